// What every HTTP transfer of the program shares on libcurl: RAII handles, the rule that only
// http and https reach the wire (redirects included), bounded time-outs, no proxy from the
// environment, and the QZONE_ALBUM_CONNECT_TO test seam.
#pragma once

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "http/network_settings.h"

namespace http::curl {

struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;

struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
// Append with: list.reset(curl_slist_append(list.release(), "..."))  -- see appendLine().
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;
void appendLine(Slist& list, const std::string& line);

// Time limits of one transfer. `connect` bounds everything before the connection is made: the
// name lookup, the TCP connect and a TLS handshake. `idle` counts only from then on: how long
// the transfer may go without receiving or sending a byte (the wait for the first response byte
// included). Defaults 60 s and 30 s; the environment variables QZONE_ALBUM_CONNECT_TIMEOUT_MS
// and QZONE_ALBUM_IDLE_TIMEOUT_MS override them (tests use this).
struct Timeouts {
    std::chrono::milliseconds connect{60000};
    std::chrono::milliseconds idle{30000};
};
Timeouts currentTimeouts();

// What the environment says for every transfer: the time limits above and the entries of
// QZONE_ALBUM_CONNECT_TO ("HOST1:PORT1:HOST2:PORT2[,...]"). A long-lived engine (the transfer
// pool) reads them once at its start; a single request reads them when it is made.
ProxySettings proxyFromEnvironment();
// The proxy URL for a request to `url`; "" to go direct.
std::string proxyFor(std::string_view url, const ProxySettings& proxy);

struct CommonSettings {
    Timeouts timeouts;
    std::vector<std::string> connectTo;
    ProxySettings proxy;
};
CommonSettings settingsFromEnvironment();

// Watches one transfer for idleness and for cancellation. Must outlive the transfer. The idle
// clock starts when libcurl reports the connection made (or reused), so a slow name lookup or
// connect is judged by the connect limit alone.
struct TransferWatch {
    std::chrono::milliseconds idleLimit{30000};
    const std::atomic<bool>* cancel = nullptr;  // set to abort the transfer soon
    bool connected = false;
    std::chrono::steady_clock::time_point lastActivity{};
    curl_off_t lastDown = -1;
    curl_off_t lastUp = -1;

    // Before every transfer made with the same handle (the next hop of a redirect chain).
    void restart();
    bool cancelled() const;
};

// Applies the shared options to a fresh easy handle: http/https only (also for redirects),
// connect time-out (name lookup included), idle watch once connected (through the progress
// and pre-request callbacks), cancellation through the watch's flag, no signals, no waiting
// for a name lookup that is still running when the transfer ends (CURLOPT_QUICK_EXIT: the
// lookup's thread is left to finish on its own), no proxy unless the caller sets one
// afterwards (environment proxy and no-proxy settings are ignored), and the connect-to list
// of `settings`, which `connectTo` keeps alive.
void applyCommonOptions(CURL* easy, TransferWatch& watch, Slist& connectTo,
                        const CommonSettings& settings);
// The same with the settings the environment holds now.
void applyCommonOptions(CURL* easy, TransferWatch& watch, Slist& connectTo);

// Runs one transfer of an easy handle set up with applyCommonOptions, like curl_easy_perform,
// but looks at the watch's cancel flag at least every kCancelCheckInterval even while nothing
// moves (a name lookup that hangs, a silent server), so a cancelled transfer ends within about
// that time. `multi` may be reused for the next transfer of the same handle.
inline constexpr std::chrono::milliseconds kCancelCheckInterval{100};
struct MultiDeleter {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
using MultiHandle = std::unique_ptr<CURLM, MultiDeleter>;
// `betweenWaits`, when given, runs after every wait for the network, which then lasts at most
// `waitLimit`; its true ends the transfer as cancelled (a window's pump is served this way).
CURLcode performWatched(CURLM* multi, CURL* easy, const TransferWatch& watch,
                        const std::function<bool()>& betweenWaits = {},
                        std::chrono::milliseconds waitLimit = kCancelCheckInterval);

// A request target that can stand in a request line: bytes below 0x21, 0x7F and "#" are
// percent-encoded; every other byte, GBK bytes included, goes as it stands. A "#" typed into
// an ID is part of the value, never the start of a fragment.
std::string encodeRequestTarget(std::string_view target);

// Byte-wise comparison folding ASCII letters only (schemes, header names).
bool equalsIgnoreCase(std::string_view a, std::string_view b);

bool startsWithIgnoreCase(std::string_view text, std::string_view prefix);
std::string lowerCase(std::string_view text);
// Without leading and trailing spaces and tabs.
std::string_view trimBlanks(std::string_view text);

// A header line that cannot split into two on the wire: every CR or LF becomes a space.
std::string singleHeaderLine(std::string_view line);

}  // namespace http::curl

namespace http::curl {

// The certificates an https transfer trusts when a PEM bundle `extraCaFile` is added to the
// system's: the system bundle libcurl was built to use, then the extra file, as one PEM text.
// "" when `extraCaFile` is "" (the system's alone) or cannot be read (detail in `error`).
std::string trustBundle(const std::string& extraCaFile, std::string& error);
// Hands a bundle from trustBundle to the handle; "" leaves libcurl's default.
void applyTrust(CURL* easy, const std::string& bundle);

}  // namespace http::curl
