// Arbitrary URLs through the engine: the host the login's cookies are matched for is the host
// the request goes to. Every connection, whatever host the URL names, is sent to a loopback
// listener of this process (connect-to "::127.0.0.1:PORT"), which reads what arrives: the Host
// line must name the host the URL parser read, and the Cookie line must be there exactly when
// that host is under the cookie domains. A URL the parser refuses sends nothing.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>

#include "fuzz/fuzz_support.h"
#include "http/curl_common.h"
#include "http/fetch.h"
#include "http/url.h"

using fuzz_support::check;

namespace {

// Accepts one connection at a time, keeps the request head, answers "204" and closes.
class Listener {
  public:
    Listener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        check(fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
              ::listen(fd_, 16) == 0 &&
              ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0);
        port_ = ntohs(address.sin_port);
    }
    int port() const { return port_; }

    // The head of the request `send` makes, read on another thread while `send` runs;
    // std::nullopt when nothing arrived.
    template <typename Send>
    std::optional<std::string> headOf(Send send) {
        std::atomic<bool> sent{false};
        std::atomic<bool> returned{false};
        std::optional<std::string> head;
        std::thread reader([&] {
            head = readUntil(sent);
            returned = true;
        });
        send();
        sent = true;
        // A reader still waiting in accept() is woken by a connection of our own.
        if (!returned)
            poke();
        reader.join();
        return head;
    }

  private:
    void poke() const {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<std::uint16_t>(port_));
        ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::close(fd);
    }

    // Accepts connections until one brings a request, or one brings nothing after `sent`
    // (a wake-up, or one left from an earlier input).
    std::optional<std::string> readUntil(const std::atomic<bool>& sent) {
        for (;;) {
            std::optional<std::string> head = readOne();
            if (head || sent)
                return head;
        }
    }

    std::optional<std::string> readOne() {
        const int connection = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0)
            return std::nullopt;
        std::string head;
        char buffer[4096];
        while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
            const ssize_t n = ::read(connection, buffer, sizeof buffer);
            if (n <= 0)
                break;
            head.append(buffer, static_cast<std::size_t>(n));
        }
        static constexpr char kReply[] = "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n";
        if (!head.empty())
            (void)::write(connection, kReply, sizeof kReply - 1);
        ::close(connection);
        if (head.empty())
            return std::nullopt;
        return head;
    }

    int fd_ = -1;
    int port_ = 0;
};

// The value of the first header line of that name, lower case; std::nullopt when none.
std::optional<std::string> headerValue(const std::string& head, std::string_view name) {
    std::size_t at = head.find("\r\n");
    while (at != std::string::npos && at + 2 < head.size()) {
        const std::size_t end = head.find("\r\n", at + 2);
        const std::string_view line = std::string_view(head).substr(at + 2, end - at - 2);
        const std::size_t colon = line.find(':');
        if (colon != std::string_view::npos &&
            http::curl::equalsIgnoreCase(line.substr(0, colon), name))
            return http::curl::lowerCase(http::curl::trimBlanks(line.substr(colon + 1)));
        at = end;
    }
    return std::nullopt;
}

// "host" of "host:port" or "[v6]:port".
std::string withoutPort(const std::string& hostPort) {
    if (!hostPort.empty() && hostPort.front() == '[')
        return hostPort.substr(0, hostPort.find(']') + 1);
    return hostPort.substr(
        0, hostPort.rfind(':') == std::string::npos ? hostPort.size() : hostPort.rfind(':'));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Listener listener;
    const std::string url(reinterpret_cast<const char*>(data), size);
    http::NetworkSettings settings;
    settings.connectTo = {"::127.0.0.1:" + std::to_string(listener.port())};
    settings.cookieDomains = {"qq.com"};
    http::Cookie login;
    login.domain = "qq.com";
    login.includeSubdomains = true;
    login.name = "p_skey";
    login.value = "v";
    settings.loginCookies = http::CookieJar({login});
    http::Request request;
    request.url = url;
    request.cookiePolicy = http::CookiePolicy::login;
    request.timeLimit = std::chrono::milliseconds(500);
    const std::optional<http::Url> parsed = http::parseUrl(url);
    if (parsed && parsed->secure)
        return 0;  // no TLS listener here: the https decision is the same code
    const std::optional<std::string> head =
        listener.headOf([&] { (void)http::fetch(request, settings); });
    if (!parsed) {
        check(!head);
        return 0;
    }
    if (!head)
        return 0;  // libcurl refused to send it
    const std::optional<std::string> host = headerValue(*head, "Host");
    check(host.has_value() && withoutPort(*host) == parsed->host);
    const bool cookie = headerValue(*head, "Cookie").has_value();
    check(cookie == http::hostUnder(parsed->host, settings.cookieDomains));
    return 0;
}
