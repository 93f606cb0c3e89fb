// Several GET transfers at once on one libcurl multi handle, each streaming its body into a
// file: connections to a host are kept open and reused, at most a given number run at a time,
// and every transfer ends with a typed result. The caller decides what to fetch, when to try
// again and what becomes of the files.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "http/network_settings.h"

namespace http::transfers {

// One GET request, as the caller composed it.
struct GetRequest {
    std::string host;  // name, IPv4 address or bracketed IPv6 address
    int port = 0;      // 0: the scheme's default port
    bool secure = false;
    std::string objectName;  // path and query; spaces and control bytes go percent-encoded
    std::string agent;       // the User-Agent line; none when empty
    // Further header lines, separated by "\r\n", sent in this order. No Cookie line: the pool
    // adds the settings' login cookies that match each hop (see TransferPool).
    std::string headerText;
    // The body of the final response goes into a new file of this name in the folder `outputDir`
    // (an open directory descriptor). The name must be free: the file is created exclusively,
    // without following a link and without blocking on a FIFO, so whatever stands at that name
    // fails the transfer and is left as it is.
    int outputDir = -1;
    std::string outputName;
    // true: a complete 2xx body is synced to disk before the transfer is reported. false: the
    // caller makes it durable itself (with other files, in one pass): it is only closed.
    bool syncBody = true;
};

// How a transfer ended.
enum class Ending {
    complete,      // a whole response arrived (any status) and its body is in the file
    badUrl,        // the host or target cannot be used: nothing was sent
    noConnection,  // name not resolved, connection refused or unreachable
    timedOut,      // connecting took too long, or nothing moved for the idle limit
    tooSlow,       // below the speed floor for the floor's whole period
    reset,         // the connection broke before or during the response
    cutShort,      // the body ended before its announced length or its last chunk
    writeFailed,   // the output file could not be created, written, synced or closed
    diskFull,      // writing found no space (ENOSPC) or no quota (EDQUOT) left
    tooLarge,      // the body is larger than the pool's size limit
    refused,       // a redirect to a scheme or from https to plain http that is never followed
    garbled,       // the reply was not HTTP, or its status line or framing could not be read
    tlsFailed,     // the TLS handshake or the server's certificate failed
    aborted,       // abort() or destruction of the pool
    failed,        // anything else libcurl reports (detail says what)
};

struct TransferResult {
    Ending ending = Ending::failed;
    int status = 0;  // status of the final response, 0 when none arrived
    std::uint64_t bodyBytes = 0;
    // Seconds a 429 or 503 response asked the client to wait, when it said so.
    std::optional<std::chrono::seconds> retryAfter;
    std::string detail;        // libcurl's error text, or the failed file operation's
    bool createdFile = false;  // the output file was created (and is the caller's to remove)
};

// One body may hold at most this many bytes; a photo beyond it is no photo this program keeps.
inline constexpr std::uint64_t kMaxBodyBytes = std::uint64_t{1} << 30;

struct PoolLimits {
    int maxConnectionsPerHost = 6;  // connections opened and kept per host
    std::uint64_t maxBodyBytes = kMaxBodyBytes;
    long speedFloorBytesPerSecond = 1024;
    std::chrono::seconds speedFloorPeriod{60};
};

// A body's progress, for a progress display.
struct Progress {
    std::size_t id = 0;
    std::uint64_t received = 0;
    std::optional<std::uint64_t> total;  // the announced length, when there is one
};

struct Finished {
    std::size_t id = 0;
    TransferResult result;
};

// Owns the multi handle, its connection cache, a share of name lookups and TLS sessions across
// its transfers, and every running transfer. One thread drives it: the first thread that calls
// a member is the only one that may call any (a debug build asserts it); construction and
// destruction may happen elsewhere.
class TransferPool {
  public:
    // Every transfer works under `settings` (time limits, proxy, connect-to map, extra CA
    // bundle) and carries the settings' login cookies that match the URL of each hop, to the
    // settings' cookie domains only: a redirect to another host gets none.
    TransferPool(const PoolLimits& limits, const NetworkSettings& settings);
    ~TransferPool();  // aborts what still runs; output files are closed, not removed
    TransferPool(const TransferPool&) = delete;
    TransferPool& operator=(const TransferPool&) = delete;

    // Starts a transfer under the caller's id. A request that cannot start (unusable host,
    // output file that cannot be created) finishes at once: the next perform() reports it.
    // A complete body is synced to disk and its file closed before the transfer is reported.
    void start(std::size_t id, const GetRequest& request);
    std::size_t running() const;

    // Moves every transfer along, waiting at most `wait` for the network, and returns those
    // that ended since the last call. Redirects are followed here (to http and https only).
    std::vector<Finished> perform(std::chrono::milliseconds wait);
    // The transfers whose body came in complete since the last call and whose file is on its
    // way to disk: off the network (their connection serves another transfer), reported by a
    // later perform() once synced.
    std::vector<std::size_t> bodiesComplete();
    // Body progress of every transfer whose count moved since the last call, the transfers
    // that ended meanwhile included.
    std::vector<Progress> progress();
    // Ends every running transfer at once; each is reported by the next perform() as aborted.
    void abortAll();

    struct Transfer;

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace http::transfers
