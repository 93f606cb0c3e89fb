// A cache of connections, name lookups and TLS sessions that the requests of a run share, so
// that a request goes over the connection an earlier one left open (the route lookup, then the
// pages of the album and photo lists). libcurl does not let two threads use one shared
// connection cache at once: a request takes the cache for its duration (lease()), and a request
// made while another holds it goes on a connection of its own.
#pragma once

#include <memory>
#include <mutex>

namespace http {

class ConnectionShare {
  public:
    ConnectionShare();
    ~ConnectionShare();  // closes the connections it keeps; no request may use it any more
    ConnectionShare(const ConnectionShare&) = delete;
    ConnectionShare& operator=(const ConnectionShare&) = delete;

    // The libcurl share handle (a CURLSH*), null when libcurl could not make one.
    void* handle() const;

    // Holds the cache for one request; empty when another request holds it.
    class Lease {
      public:
        Lease() = default;
        explicit Lease(std::unique_lock<std::mutex> lock) : lock_(std::move(lock)) {}
        explicit operator bool() const { return lock_.owns_lock(); }

      private:
        std::unique_lock<std::mutex> lock_;
    };
    Lease lease();

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace http
