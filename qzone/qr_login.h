// The QR-code login: the reader of the login page's ptuiCB(...) replies, the cookies a reply
// sets, the state machine that turns poll replies into steps (pure logic, testable without a
// network) and the driver that shows codes and polls through the service seam.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/cookie_jar.h"
#include "platform/result.h"
#include "qzone/service_endpoints.h"
#include "qzone/service_fetch.h"
#include "qzone/stored_login.h"

namespace qzone {

class ReplyArchive;

// ptuiCB('CODE','0','URL','0','MESSAGE','NICKNAME'): the code as a number, the other fields as
// they stand (UTF-8). The nickname runs to the reply's last quote, so quotes and commas in it
// stay.
struct PtuiReply {
    int code = 0;
    std::string url;
    std::string message;
    std::string nickname;
};
std::optional<PtuiReply> readPtuiReply(std::string_view body);

// Poll codes of the login page.
inline constexpr int kQrConfirmed = 0;
inline constexpr int kQrExpired = 65;
inline constexpr int kQrNotScanned = 66;
inline constexpr int kQrScanned = 67;
// How many codes one attempt shows before it gives up.
inline constexpr int kMaxQrCodes = 3;

// The cookies of Set-Cookie header values received from `host` at `now` (seconds since the
// epoch): Domain, Path, Expires / Max-Age and Secure read; a cookie with an empty value or
// already expired is left out.
std::vector<http::Cookie> cookiesFromSetCookie(const std::vector<std::string>& lines,
                                               std::string_view host, std::int64_t now);

// The account number of login cookies: p_uin, else uin, without its leading "o" and zeros;
// "" when neither holds digits.
std::string accountOfCookies(const std::vector<http::Cookie>& cookies);

enum class QrStage {
    waitingForScan,  // a code is shown
    scanned,         // scanned, waiting for the phone's confirmation
    newCode,         // the code expired; a new one is shown
    loggedIn,
    failed,
};

struct QrEvent {
    QrStage stage = QrStage::waitingForScan;
    std::string message;   // failed: why (the service's words or ours)
    std::string nickname;  // loggedIn
    std::string account;   // loggedIn
};

// What to do after each reply of the login page.
class QrLoginMachine {
  public:
    enum class Next { poll, newCode, finish, fail };
    struct Step {
        Next next = Next::poll;
        std::optional<QrEvent> announce;  // a state change to report
        std::string url;                  // finish: the success URL
    };

    // A new code is on show (the first one included).
    Step codeShown();
    // A poll's reply: its HTTP status and body.
    Step polled(int status, std::string_view body);
    const std::string& nickname() const { return nickname_; }

  private:
    Step fail(std::string message);

    int codes_ = 0;
    std::optional<QrStage> stage_;
    std::string nickname_;
};

struct QrLoginHooks {
    std::function<void(const std::string& png)> showCode;  // every new code's PNG image
    std::function<void(const QrEvent&)> changed;           // every state change
    const std::atomic<bool>* stop = nullptr;               // set to give up at once
    std::chrono::milliseconds pollInterval{2000};
    ReplyArchive* archive = nullptr;  // every reply, blanked, when given
};

// One whole login attempt: shows codes, polls until the phone confirms, then fetches the
// success URL without following its redirect and keeps the cookies it sets. The result is the
// login to store; an error says why in words fit for the user (no cookie value in it).
platform::Result<StoredLogin> runQrLogin(const ServiceFetch& fetch,
                                         const ServiceEndpoints& endpoints,
                                         const QrLoginHooks& hooks);

}  // namespace qzone
