// The 扫码登录 dialog: the QR code drawn sharp (whole-pixel scaling, at least 200 px), the
// login's state in words, closable at any time. The login runs on a thread of its own; its
// events come back to the window thread queued, so the window never waits for it.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "platform/result.h"
#include "qzone/qr_login.h"
#include "qzone/service_settings.h"

class QDialog;
class QLabel;
class QWidget;

namespace app {

class LoginDialog {
  public:
    // `done` runs on the window thread with the login, once it is complete; a dialog closed
    // before gives no call.
    LoginDialog(QWidget* parent, qzone::ServiceFetch fetch, qzone::ServiceSettings settings,
                std::function<void(const qzone::StoredLogin&)> done);
    // Stops the login and waits for its thread.
    ~LoginDialog();
    LoginDialog(const LoginDialog&) = delete;
    LoginDialog& operator=(const LoginDialog&) = delete;

    QDialog* dialog() const { return dialog_.get(); }
    // The state line and the code on show, for tests.
    std::string stateText() const;
    bool showsCode() const;

  private:
    void showCode(const std::string& png);
    void showEvent(const qzone::QrEvent& event);

    std::unique_ptr<QDialog> dialog_;
    QLabel* code_;
    QLabel* state_;
    std::atomic<bool> stop_{false};
    std::thread worker_;
};

// The words of a login state in the window.
std::string loginStateText(const qzone::QrEvent& event);

}  // namespace app
