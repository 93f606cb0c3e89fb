// What every HTTP transfer of the program shares on libcurl: RAII handles, the rule that only
// http and https reach the wire (redirects included), bounded time-outs, the proxy and the
// connect-to map of the settings (never libcurl's own reading of the environment).
#pragma once

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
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
// included). The settings' connectTimeout and idleTimeout.
struct Timeouts {
    std::chrono::milliseconds connect{60000};
    std::chrono::milliseconds idle{30000};
};

// The proxy URL for a request to `url`; "" to go direct.
std::string proxyFor(std::string_view url, const ProxySettings& proxy);

// What a handle takes from the settings.
struct CommonSettings {
    Timeouts timeouts;
    std::vector<std::string> connectTo;
    ProxySettings proxy;
};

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

// What a single request and a pooled transfer both set on a fresh easy handle besides the
// shared options: HTTP/1.1 with redirects followed hop by hop by the caller, a body limit, a
// speed floor (a reply slower than `speedFloorBytesPerSecond` over `speedFloorPeriod` is given
// up), the trusted certificates, the error text buffer and where body and header bytes go.
struct TransferSetup {
    CommonSettings common;
    std::uint64_t maxBodyBytes = 0;
    long speedFloorBytesPerSecond = 0;
    std::chrono::seconds speedFloorPeriod{0};
    const std::string* trust = nullptr;  // a bundle from trustBundle; nullptr for the system's
    char* errorText = nullptr;           // CURL_ERROR_SIZE bytes
    curl_write_callback onBody = nullptr;
    curl_write_callback onHeader = nullptr;
    void* receiver = nullptr;  // handed to both callbacks
};
// applyCommonOptions, then the options of `setup`.
void applyTransferOptions(CURL* easy, TransferWatch& watch, Slist& connectTo,
                          const TransferSetup& setup);

// How single requests and pooled transfers alike read a libcurl code, in the caller's own enum
// (which names these kinds alike): a TLS failure, a time-out (the speed floor's is tooSlow; the
// idle watch's abort is a time-out too), a broken connection, a body cut short or too large, a
// reply that is not HTTP; `otherwise` for the codes each caller reads its own way. `errorText`
// is the handle's error buffer.
template <typename Kind>
Kind kindOf(CURLcode code, const char* errorText, Kind otherwise) {
    switch (code) {
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
            return Kind::tlsFailed;
        case CURLE_OPERATION_TIMEDOUT:
            return std::strstr(errorText, "too slow") != nullptr ? Kind::tooSlow : Kind::timedOut;
        case CURLE_ABORTED_BY_CALLBACK:
            return Kind::timedOut;  // the idle watch: nothing moved for its limit
        case CURLE_FILESIZE_EXCEEDED:
            return Kind::tooLarge;
        case CURLE_PARTIAL_FILE:
            return Kind::cutShort;
        case CURLE_WEIRD_SERVER_REPLY:
        case CURLE_BAD_CONTENT_ENCODING:
            return Kind::garbled;
        case CURLE_GOT_NOTHING:
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
            return Kind::reset;
        default:
            return otherwise;
    }
}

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
