/*
 * Runs a QR-code login against the login service and returns the cookies it hands over. runQrLogin
 * fetches a code, then polls at hooks.pollInterval, feeding each poll reply to QrLoginMachine,
 * which reads the ptuiCB reply and decides whether to keep polling, fetch a fresh code, fail or
 * finish. Finishing fetches the confirmed URL and merges its Set-Cookie lines with those of the
 * confirming poll into a StoredLogin. The stop flag in the hooks is checked during waits and after
 * failed fetches.
 */
#include "qzone/qr_login.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <random>
#include <thread>

#include "qzone/reply_archive.h"

namespace qzone {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kPtuiStart = "ptuiCB(";
// A reply needs six quoted fields: code, an unused field, the finishing URL, an unused field, the
// message and the nickname.
constexpr std::size_t kPtuiFields = 6;

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
        text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.remove_suffix(1);
    return text;
}

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) !=
            std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    return true;
}

std::optional<int> integerOf(std::string_view text) {
    text = trimmed(text);
    bool negative = false;
    if (!text.empty() && text.front() == '-') {
        negative = true;
        text.remove_prefix(1);
    }
    // At most nine digits keeps value * 10 below INT_MAX, so the loop cannot overflow; a bare "-"
    // or blank text is rejected.
    if (text.empty() || text.size() > 9)
        return std::nullopt;
    int value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return negative ? -value : value;
}

// "Wdy, DD Mon YYYY HH:MM:SS GMT" or with dashes between the date's parts; -1 when unreadable.
std::int64_t httpDate(std::string_view text) {
    static const char kMonths[] = "janfebmaraprmayjunjulaugsepoctnovdec";
    const std::size_t comma = text.find(',');
    const std::string rest(
        trimmed(comma == std::string_view::npos ? text : text.substr(comma + 1)));
    int day = 0, year = 0, hour = 0, minute = 0, second = 0;
    char month[4] = {};
    // Each %*[ -] skips a run of spaces or dashes, so space-separated and dash-separated dates
    // both read. All six fields must convert, or the date is unreadable.
    if (std::sscanf(rest.c_str(), "%2d%*[ -]%3[A-Za-z]%*[ -]%4d %2d:%2d:%2d", &day, month, &year,
                    &hour, &minute, &second) != 6)
        return -1;
    for (char& c : month)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const char* found = std::strstr(kMonths, month);
    // The offset must be a multiple of three, so a match straddling two names is refused; for
    // example, "oct" is found at 27, giving month index 9.
    if (found == nullptr || (found - kMonths) % 3 != 0)
        return -1;
    // Two-digit years below 70 land in the 2000s, the rest in the 1900s.
    if (year < 100)
        year += year < 70 ? 2000 : 1900;
    std::tm tm{};
    tm.tm_mday = day;
    tm.tm_mon = static_cast<int>((found - kMonths) / 3);
    tm.tm_year = year - 1900;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // timegm reads the fields as UTC, matching the GMT the format carries.
    return static_cast<std::int64_t>(timegm(&tm));
}

// Reads one Set-Cookie line. The text before the first ';' is name=value, and each later
// ';'-separated part is an attribute matched case-insensitively. The cookie defaults to the
// requesting host without subdomains. It comes back only with a name, a value, no expiry at or
// before now, and a domain the host lies under.
std::optional<http::Cookie> cookieOf(std::string_view line, std::string_view host,
                                     std::int64_t now) {
    std::size_t end = line.find(';');
    const std::string_view pair = line.substr(0, end);
    const std::size_t equals = pair.find('=');
    if (equals == std::string_view::npos)
        return std::nullopt;
    http::Cookie cookie;
    cookie.name = std::string(trimmed(pair.substr(0, equals)));
    cookie.value = std::string(trimmed(pair.substr(equals + 1)));
    cookie.domain = std::string(host);
    bool expired = false;
    std::optional<std::int64_t> maxAge;
    while (end != std::string_view::npos) {
        line.remove_prefix(end + 1);
        end = line.find(';');
        const std::string_view attribute = trimmed(line.substr(0, end));
        const std::size_t eq = attribute.find('=');
        const std::string_view value =
            eq == std::string_view::npos ? std::string_view() : trimmed(attribute.substr(eq + 1));
        if (startsWithNoCase(attribute, "domain=") && !value.empty()) {
            std::string_view domain = value;
            // A leading dot is dropped; any usable Domain attribute marks the cookie for
            // subdomains.
            if (domain.front() == '.')
                domain.remove_prefix(1);
            cookie.domain = std::string(domain);
            cookie.includeSubdomains = true;
        } else if (startsWithNoCase(attribute, "path=") && !value.empty()) {
            cookie.path = std::string(value);
        } else if (startsWithNoCase(attribute, "max-age=")) {
            // An unreadable or empty Max-Age counts as 0, which expires the cookie.
            maxAge = integerOf(value).value_or(0);
        } else if (startsWithNoCase(attribute, "expires=")) {
            const std::int64_t when = httpDate(value);
            if (when >= 0) {
                cookie.expires = when;
                expired = when <= now;
            }
        } else if (startsWithNoCase(attribute, "secure")) {
            cookie.secure = true;
        }
    }
    // Max-Age wins over Expires whatever their order, because it is applied after all attributes;
    // for example, Max-Age=60 gives expires = now + 60.
    if (maxAge) {
        expired = *maxAge <= 0;
        cookie.expires = now + *maxAge;
    }
    for (char& c : cookie.domain)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // As browsers do: a Domain must be the host itself or a domain the host lies under.
    const std::string lowerHost = [&] {
        std::string h(host);
        for (char& c : h)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return h;
    }();
    // For example, host "a.example.com" accepts domain "example.com", since a dot precedes it, but
    // not "ample.com", since an 'x' does.
    const bool hostUnder =
        !cookie.domain.empty() &&
        (lowerHost == cookie.domain ||
         (lowerHost.size() > cookie.domain.size() && lowerHost.ends_with(cookie.domain) &&
          lowerHost[lowerHost.size() - cookie.domain.size() - 1] == '.'));
    if (cookie.name.empty() || cookie.value.empty() || expired || !hostUnder)
        return std::nullopt;
    return cookie;
}

std::string hostOf(std::string_view url) {
    const std::size_t scheme = url.find("://");
    if (scheme == std::string_view::npos)
        return "";
    url.remove_prefix(scheme + 3);
    url = url.substr(0, url.find_first_of("/?#"));
    return std::string(url.substr(0, url.find(':')));
}

// Keeps one cookie per name, domain and path: the later one wins.
void keep(std::vector<http::Cookie>& cookies, std::vector<http::Cookie> more) {
    for (http::Cookie& cookie : more) {
        // Matching is exact, after cookieOf lowercased the domain; a replaced cookie moves to the
        // end.
        std::erase_if(cookies, [&](const http::Cookie& old) {
            return old.name == cookie.name && old.domain == cookie.domain &&
                   old.path == cookie.path;
        });
        cookies.push_back(std::move(cookie));
    }
}

std::int64_t unixNow() {
    return static_cast<std::int64_t>(std::time(nullptr));
}

bool stopped(const QrLoginHooks& hooks) {
    // With a null stop flag the login ends only by success or failure.
    return hooks.stop != nullptr && hooks.stop->load();
}

// Waits, giving up early when asked to stop; returns false then.
bool pause(const QrLoginHooks& hooks, std::chrono::milliseconds wait) {
    const Clock::time_point until = Clock::now() + wait;
    while (Clock::now() < until) {
        if (stopped(hooks))
            return false;
        // Sleeps in slices of at most 50 ms so a stop is noticed quickly; a zero wait skips the
        // loop, and only the flag is checked.
        std::this_thread::sleep_for(
            std::min<Clock::duration>(std::chrono::milliseconds(50), until - Clock::now()));
    }
    return !stopped(hooks);
}

platform::Error failure(std::string text) {
    return {platform::ErrorKind::failed, std::move(text)};
}

}  // namespace

// For example, ptuiCB('5','0','','0','msg','nick') yields code 5, url "", message "msg" and
// nickname "nick". The fields are taken from the first "ptuiCB(" to the last ')' in the body.
std::optional<PtuiReply> readPtuiReply(std::string_view body) {
    const std::size_t start = body.find(kPtuiStart);
    if (start == std::string_view::npos)
        return std::nullopt;
    std::string_view rest = body.substr(start + kPtuiStart.size());
    const std::size_t close = rest.rfind(')');
    if (close == std::string_view::npos)
        return std::nullopt;
    rest = trimmed(rest.substr(0, close));
    std::vector<std::string_view> fields;
    // Every field but the last ends at a quote followed by a comma and the next quote; the last
    // one (the nickname) runs to the final quote, whatever it holds.
    while (fields.size() + 1 < kPtuiFields) {
        if (rest.empty() || rest.front() != '\'')
            return std::nullopt;
        rest.remove_prefix(1);
        std::size_t at = 0;
        // A quote not followed by a comma and another quote belongs to the field, so the search
        // continues past it.
        for (;; ++at) {
            at = rest.find('\'', at);
            if (at == std::string_view::npos)
                return std::nullopt;
            std::string_view after = trimmed(rest.substr(at + 1));
            if (!after.empty() && after.front() == ',') {
                after = trimmed(after.substr(1));
                if (!after.empty() && after.front() == '\'') {
                    fields.push_back(rest.substr(0, at));
                    rest = after;
                    break;
                }
            }
        }
    }
    if (rest.size() < 2 || rest.front() != '\'' || rest.back() != '\'')
        return std::nullopt;
    fields.push_back(rest.substr(1, rest.size() - 2));
    // A code that is not a plain integer of up to nine digits makes the whole reply unreadable.
    const std::optional<int> code = integerOf(fields[0]);
    if (!code)
        return std::nullopt;
    return PtuiReply{*code, std::string(fields[2]), std::string(fields[4]), std::string(fields[5])};
}

std::vector<http::Cookie> cookiesFromSetCookie(const std::vector<std::string>& lines,
                                               std::string_view host, std::int64_t now) {
    std::vector<http::Cookie> cookies;
    // Lines are applied in order, so a later line with the same name, domain and path replaces an
    // earlier one.
    for (const std::string& line : lines)
        if (std::optional<http::Cookie> cookie = cookieOf(line, host, now))
            keep(cookies, {std::move(*cookie)});
    return cookies;
}

std::string accountOfCookies(const std::vector<http::Cookie>& cookies) {
    // p_uin is tried before uin. Within a name, a cookie whose value is empty, all zeros, longer
    // than 20 digits or not all digits is skipped in favour of the next one.
    for (const char* name : {"p_uin", "uin"}) {
        for (const http::Cookie& cookie : cookies) {
            if (cookie.name != name)
                continue;
            std::string_view value = cookie.value;
            if (!value.empty() && (value.front() == 'o' || value.front() == 'O'))
                value.remove_prefix(1);
            const std::size_t digits = value.find_first_not_of('0');
            if (digits == std::string_view::npos)
                continue;
            value.remove_prefix(digits);
            if (value.size() <= 20 && std::all_of(value.begin(), value.end(),
                                                  [](char c) { return c >= '0' && c <= '9'; }))
                return std::string(value);
        }
    }
    return "";
}

QrLoginMachine::Step QrLoginMachine::codeShown() {
    ++codes_;
    // The count lets the first code announce waiting for scan and each later one announce a new
    // code. It also resets the stage, so a scan of the new code is announced again.
    const QrStage stage = codes_ == 1 ? QrStage::waitingForScan : QrStage::newCode;
    stage_ = stage;
    Step step;
    step.announce = QrEvent{stage, "", "", ""};
    return step;
}

// Every failure path sets the stage to failed and carries its message in the announcement, which
// runQrLogin reuses as the error text.
QrLoginMachine::Step QrLoginMachine::fail(std::string message) {
    stage_ = QrStage::failed;
    Step step;
    step.next = Next::fail;
    step.announce = QrEvent{QrStage::failed, std::move(message), "", ""};
    return step;
}

QrLoginMachine::Step QrLoginMachine::polled(int status, std::string_view body) {
    // A 403 gets its own message because the poll carries only the qrsig cookie.
    if (status == 403)
        return fail("the login page refused the poll (HTTP 403: the QR cookie was not accepted)");
    if (status != 200)
        return fail("the login page answered with HTTP " + std::to_string(status));
    const std::optional<PtuiReply> reply = readPtuiReply(body);
    if (!reply)
        return fail("the login page's reply could not be read");
    Step step;
    switch (reply->code) {
        case kQrNotScanned:
            return step;
        case kQrScanned:
            // Repeated scanned replies are announced only once per code.
            if (stage_ != QrStage::scanned) {
                stage_ = QrStage::scanned;
                step.announce = QrEvent{QrStage::scanned, "", "", ""};
            }
            return step;
        case kQrExpired:
            // codes_ counts every code shown, the first included, so the login gives up when the
            // kMaxQrCodes-th code expires.
            if (codes_ >= kMaxQrCodes)
                return fail("the QR code expired " + std::to_string(kMaxQrCodes) +
                            " times without being confirmed; giving up");
            step.next = Next::newCode;
            return step;
        case kQrConfirmed:
            // The nickname is kept only together with a finishing URL, which runQrLogin then
            // fetches.
            if (reply->url.empty())
                return fail("the login page confirmed the login but named no page to finish it");
            nickname_ = reply->nickname;
            step.next = Next::finish;
            step.url = reply->url;
            return step;
        // Any other code ends the login, with the service's message when it sent one.
        default:
            return fail(reply->message.empty()
                            ? "the login page ended the login (code " +
                                  std::to_string(reply->code) + ")"
                            : reply->message + " (code " + std::to_string(reply->code) + ")");
    }
}

namespace {

// The qrsig cookie is the only cookie each poll carries, and its value is also hashed into the
// poll URL; shown starts the elapsed time the poll URL reports.
struct ShownCode {
    http::Cookie qrsig;
    Clock::time_point shown;
};

platform::Result<ShownCode> showNewCode(const ServiceFetch& fetch,
                                        const ServiceEndpoints& endpoints,
                                        const QrLoginHooks& hooks) {
    // There is one generator per thread, seeded once; each code request gets a fresh t between
    // 0.0001 and 0.9999.
    static thread_local std::mt19937_64 random{std::random_device{}()};
    const double t = std::uniform_real_distribution<double>(0.0001, 0.9999)(random);
    platform::Result<ServiceReply> reply = fetch({qrShowUrl(endpoints, t), {}, hooks.stop});
    if (!reply)
        return failure("the QR code could not be fetched: " + reply.error().text);
    if (reply.value().status != 200)
        return failure("the QR code could not be fetched: HTTP " +
                       std::to_string(reply.value().status));
    const std::vector<http::Cookie> cookies =
        cookiesFromSetCookie(reply.value().setCookies, kLoginHost, unixNow());
    for (const http::Cookie& cookie : cookies)
        if (cookie.name == kQrCookie) {
            // showCode receives the body only once the qrsig cookie is found, so a code without it
            // is never displayed.
            if (hooks.showCode)
                hooks.showCode(reply.value().body);
            return ShownCode{cookie, Clock::now()};
        }
    return failure("the QR code came without its qrsig cookie");
}

platform::Result<StoredLogin> finish(const ServiceFetch& fetch, const std::string& url,
                                     const std::string& nickname,
                                     std::vector<http::Cookie> cookies) {
    // The finishing URL comes from the confirmed poll reply and may lie on another host, whose
    // name hostOf supplies for cookie matching.
    platform::Result<ServiceReply> reply = fetch({url, {}});
    if (!reply)
        return failure("the login could not be finished: " + reply.error().text);
    // Statuses below 400, redirects included, are accepted; only the Set-Cookie lines of this
    // reply are used.
    if (reply.value().status >= 400)
        return failure("the login could not be finished: HTTP " +
                       std::to_string(reply.value().status));
    // Cookies from the finishing page replace those from the poll that have the same name, domain
    // and path.
    keep(cookies, cookiesFromSetCookie(reply.value().setCookies, hostOf(url), unixNow()));
    StoredLogin login;
    login.account = accountOfCookies(cookies);
    login.nickname = nickname;
    const bool hasKey = std::any_of(cookies.begin(), cookies.end(),
                                    [](const auto& cookie) { return cookie.name == "p_skey"; });
    // Both p_skey and an account are required; the message names the first one missing, checking
    // the key before the account.
    if (!hasKey || login.account.empty())
        return failure(std::string("the login was confirmed but the service did not hand over ") +
                       (hasKey ? "the account number (no p_uin or uin cookie)"
                               : "the album login key (no p_skey cookie)"));
    login.cookies = std::move(cookies);
    return login;
}

}  // namespace

platform::Result<StoredLogin> runQrLogin(const ServiceFetch& plainFetch,
                                         const ServiceEndpoints& endpoints,
                                         const QrLoginHooks& hooks) {
    // Every fetch of the login, polls included, goes through archived with the label "login".
    const ServiceFetch fetch = archived(plainFetch, hooks.archive, "login");
    QrLoginMachine machine;
    auto announce = [&](const QrLoginMachine::Step& step) {
        if (step.announce && hooks.changed)
            hooks.changed(*step.announce);
    };
    // A stop is reported as timedOut with this text, not as a network failure.
    const platform::Error gaveUp{platform::ErrorKind::timedOut, "the login was given up"};
    platform::Result<ShownCode> code = showNewCode(fetch, endpoints, hooks);
    if (!code)
        return code.error();
    announce(machine.codeShown());
    for (;;) {
        // The wait comes before every poll, the first one included.
        if (!pause(hooks, hooks.pollInterval))
            return gaveUp;
        const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(
            Clock::now() - code.value().shown);
        const http::Cookie& qrsig = code.value().qrsig;
        // Only qrsig is sent as a cookie, and the stop flag is passed along with the request.
        platform::Result<ServiceReply> reply =
            fetch({qrPollUrl(endpoints, hash33(qrsig.value), since.count()),
                   http::CookieJar({qrsig}), hooks.stop});
        // A failed fetch after a stop counts as giving up, not as the page being unreachable.
        if (!reply && stopped(hooks))
            return gaveUp;
        if (!reply)
            return failure("the login page could not be reached: " + reply.error().text);
        const QrLoginMachine::Step step = machine.polled(reply.value().status, reply.value().body);
        announce(step);
        switch (step.next) {
            case QrLoginMachine::Next::poll:
                break;
            case QrLoginMachine::Next::fail:
                // The message comes from the machine's announcement, which has already gone
                // through changed.
                return failure(step.announce ? step.announce->message : "the login failed");
            case QrLoginMachine::Next::newCode:
                // A failed code fetch returns its error without a failed announcement, as do
                // network failures and giving up.
                code = showNewCode(fetch, endpoints, hooks);
                if (!code)
                    return code.error();
                announce(machine.codeShown());
                break;
            case QrLoginMachine::Next::finish: {
                // The merged set starts from the confirming poll's Set-Cookie lines, read against
                // the login host.
                platform::Result<StoredLogin> login =
                    finish(fetch, step.url, machine.nickname(),
                           cookiesFromSetCookie(reply.value().setCookies, kLoginHost, unixNow()));
                // The final stage is announced here: loggedIn with the nickname and account, or
                // failed with the error text.
                if (login && hooks.changed)
                    hooks.changed(
                        {QrStage::loggedIn, "", login.value().nickname, login.value().account});
                else if (!login && hooks.changed)
                    hooks.changed({QrStage::failed, login.error().text, "", ""});
                return login;
            }
        }
    }
}

}  // namespace qzone
