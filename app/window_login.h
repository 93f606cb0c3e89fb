// The window's login: the 扫码登录 and 退出登录 buttons and the 已登录 line beside the account
// box, the stored login (shared with the command line), and the current lists the window's
// list and downloads use while it is there.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

#include "app/login_dialog.h"
#include "download/account_run.h"
#include "platform/gui_message_box.h"
#include "platform/gui_window.h"
#include "platform/qt_event_pump.h"
#include "qzone/current_lists.h"
#include "qzone/service_settings.h"
#include "qzone/stored_login.h"
#include "text/types.h"

namespace app {

class WindowLogin {
  public:
    WindowLogin(platform::gui::Window& window, platform::gui::MessageBoxFunction messageBox,
                std::string loginPath);
    ~WindowLogin();
    WindowLogin(const WindowLogin&) = delete;
    WindowLogin& operator=(const WindowLogin&) = delete;

    // Whether a login is there: the window then lists and downloads with the current lists.
    bool active() const { return lists_ != nullptr; }

    // The album lines ("ID----name\r\n") of an account, asked for on a thread while `events`
    // keeps the window answering; std::nullopt when there are none (the 提示 has been shown).
    std::optional<Text> albumLines(const Text& account, platform::QtEventPump& events,
                                   const std::atomic<bool>& closing);
    // The photo URL lines of one album, the same way.
    std::optional<Text> photoUrlLines(const Text& account, const Text& albumId,
                                      platform::QtEventPump& events,
                                      const std::atomic<bool>& closing);
    // For the whole-account run: lists photos on the run's thread.
    std::function<download::AlbumPhotoList(const Text& albumId)> photoLister(const Text& account);

    // Opens the 扫码登录 dialog (again).
    void openDialog();
    LoginDialog* dialog() const { return dialog_.get(); }

  private:
    void loggedIn(const qzone::StoredLogin& login);
    void logOut();
    void useLogin(const std::optional<qzone::StoredLogin>& login);
    // Says what a listing that is not ok came to; an expired login offers 扫码登录.
    void tell(const qzone::ListOutcome& outcome);

    platform::gui::Window& window_;
    platform::gui::MessageBoxFunction messageBox_;
    std::string loginPath_;
    qzone::ServiceSettings settings_;
    // Takes status lines from any thread (a run's list thread may outlive the window).
    struct StatusSink;
    std::shared_ptr<StatusSink> status_;
    std::shared_ptr<qzone::CurrentLists> lists_;
    std::unique_ptr<LoginDialog> dialog_;
};

}  // namespace app
