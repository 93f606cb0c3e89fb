// The window's login: the 扫码登录 and 退出登录 buttons and the 已登录 line beside the account
// box, the stored login (shared with the command line), and the current lists the window's
// list requests and downloads use while it is there. The lists are asked for on the window's
// background task, as the anonymous ones are; this unit words what they come to.
#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/gui_window.h"
#include "app/login_dialog.h"
#include "download/account_run.h"
#include "qzone/current_lists.h"
#include "qzone/json_lists.h"
#include "qzone/service_settings.h"
#include "qzone/stored_login.h"
#include "text/types.h"

namespace app {

class WindowLogin {
  public:
    // `prompt` shows a 提示 with the given text, parented to the window.
    WindowLogin(gui::Window& window, std::function<void(const QString& text)> prompt,
                std::string loginPath);
    ~WindowLogin();
    WindowLogin(const WindowLogin&) = delete;
    WindowLogin& operator=(const WindowLogin&) = delete;

    // Whether a login is there: the window then lists and downloads with the current lists.
    bool active() const { return lists_ != nullptr; }
    // The current lists of the login, for a task to use on its thread (it keeps them alive).
    std::shared_ptr<qzone::CurrentLists> lists() const { return lists_; }

    // Says what a listing that is not ok came to; an expired login offers 扫码登录.
    void tell(const qzone::ListOutcome& outcome);
    // Says in the status box when an album was listed short or with unreadable entries.
    void noteShortfall(const Text& albumId, const qzone::PhotosListing& listing);
    // For the whole-account run: lists photos on the run's thread.
    std::function<download::AlbumPhotoList(const Text& albumId)> photoLister(const Text& account);

    // 扫码登录 and 退出登录 usable or not (not while the window is busy).
    void setEnabled(bool enabled);

    // Opens the 扫码登录 dialog (again).
    void openDialog();
    LoginDialog* dialog() const { return dialog_.get(); }

  private:
    void loggedIn(const qzone::StoredLogin& login);
    void logOut();
    void useLogin(const std::optional<qzone::StoredLogin>& login);

    gui::Window& window_;
    std::function<void(const QString& text)> prompt_;
    std::string loginPath_;
    qzone::ServiceSettings settings_;
    // Takes status lines from any thread (a run's list thread may outlive the window).
    struct StatusSink;
    std::shared_ptr<StatusSink> status_;
    std::shared_ptr<qzone::CurrentLists> lists_;
    std::unique_ptr<LoginDialog> dialog_;
};

// An album of the current list as the window lists it: the ID as requests carry it, the name
// whole (UTF-8), its photo count when stated.
qzone::ListedAlbum listedAlbumOf(const qzone::CurrentAlbum& album);

}  // namespace app
