// A cache of connections, name lookups and TLS sessions that a sequence of requests shares, so
// that each request after the first goes over the connection the one before it left open
// (the pages of the album and photo lists, one after another). For requests made one at a
// time: libcurl does not let two threads use one shared connection cache at once.
#pragma once

#include <memory>

namespace http {

class ConnectionShare {
  public:
    ConnectionShare();
    ~ConnectionShare();  // closes the connections it keeps; no request may use it any more
    ConnectionShare(const ConnectionShare&) = delete;
    ConnectionShare& operator=(const ConnectionShare&) = delete;

    // The libcurl share handle (a CURLSH*), null when libcurl could not make one.
    void* handle() const;

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace http
