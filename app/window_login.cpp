/*
 * Ties the window's login to its controls and to the current lists. The constructor wires the
 * login and logout buttons and applies any stored login, and useLogin rebuilds the lists, the 已登录
 * label, the button visibility and the account box from a login or from its absence. A scan that
 * succeeds in the dialog saves the login to loginPath_ and applies it, and logging out forgets it.
 * Status lines from the lists and from the photo lister go through a shared StatusSink that queues
 * them to the window thread. tell and photoLister turn list outcomes into prompts for the user and
 * into the run's list problems.
 */
#include "app/window_login.h"

#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QWidget>

#include <mutex>

#include "app/control_names.h"
#include "app/gui_button.h"
#include "app/gui_edit_box.h"
#include "http/network_settings.h"
#include "text/codepage.h"

namespace app {
namespace {

// Each call builds a fresh fetch, so every lists object and every dialog gets its own.
qzone::ServiceFetch windowFetch() {
    // The window's requests go direct, whatever proxy the environment names.
    return qzone::engineServiceFetch(http::settingsFromEnvironment(false));
}

// "相册 A1：列出 480 张，共 500 张；1 张在服务的列表中无法读取", "" when whole.
std::string shortfallText(const std::string& albumId, const qzone::PhotosListing& listing) {
    std::string out;
    if (listing.listedShort())
        out = "列出 " + std::to_string(listing.photos.size()) + " 张，共 " +
              std::to_string(*listing.stated) + " 张";
    // The separator goes in only after a count part, so 2 unreadable entries alone give "相册 A1：2
    // 张在服务的列表中无法读取".
    if (listing.unreadable > 0)
        out += (out.empty() ? "" : "；") + std::to_string(listing.unreadable) +
               " 张在服务的列表中无法读取";
    return out.empty() ? out : "相册 " + albumId + "：" + out;
}

// Why a current list could not be had, in the run's words for a list's failure.
download::ListProblem listProblemOf(const qzone::ListOutcome& outcome) {
    // A stopped listing keeps this default-constructed problem; photoLister never passes an ok one
    // here.
    download::ListProblem problem;
    switch (outcome.status) {
        case qzone::CurrentListStatus::loginMissing:
            problem.cause = download::ListFailure::loginNeeded;
            break;
        // Both carry the service's code as the problem's status.
        case qzone::CurrentListStatus::pushedBack:
        case qzone::CurrentListStatus::refused:
            problem.cause = download::ListFailure::serviceCode;
            problem.status = outcome.code;
            break;
        case qzone::CurrentListStatus::unreachable:
            problem.cause = download::ListFailure::noConnection;
            break;
        case qzone::CurrentListStatus::ok:
        case qzone::CurrentListStatus::stopped:
            break;
    }
    return problem;
}

}  // namespace

qzone::ListedAlbum listedAlbumOf(const qzone::CurrentAlbum& album) {
    // The ID goes from UTF-8 to GBK, the name stays as given, and the photo count stays empty when
    // no total is stated.
    qzone::ListedAlbum listed{text::utf8ToGbk(album.id), album.name, std::nullopt};
    if (album.total)
        listed.photos = *album.total;
    return listed;
}

// Appends lines to the status box, queued to the window thread, until the window goes: the
// box is let go of under the lock before the window is, so a line is either delivered while
// the box is there or dropped with the window's pending events.
struct WindowLogin::StatusSink {
    std::mutex mutex;
    QObject* context = nullptr;
    gui::EditBox* box = nullptr;

    void line(const std::string& utf8) {
        std::lock_guard lock(mutex);
        // Checked under the lock, so once the destructor has cleared the box, no line is queued.
        if (box == nullptr)
            return;
        QMetaObject::invokeMethod(
            context,
            [self = this, text = text::utf8ToGbk(utf8 + "\r\n")] {
                std::lock_guard lock(self->mutex);
                if (self->box != nullptr)
                    self->box->append(text);
            },
            Qt::QueuedConnection);
    }
};

WindowLogin::WindowLogin(gui::Window& window, std::function<void(const QString& text)> prompt,
                         std::string loginPath)
    : window_(window),
      prompt_(std::move(prompt)),
      loginPath_(std::move(loginPath)),
      settings_(qzone::serviceSettingsFromEnvironment()),
      status_(std::make_shared<StatusSink>()) {
    // Queued lines run in the window widget's context and append to the status box.
    status_->context = window_.widget();
    status_->box = &window_.editBox(controls::kStatusBox);
    window_.button(controls::kLoginButton).onClicked([this] { openDialog(); });
    window_.button(controls::kLogoutButton).onClicked([this] { logOut(); });
    // A stored login that cannot be read counts as no login.
    const platform::Result<qzone::StoredLogin> stored = qzone::readStoredLogin(loginPath_);
    useLogin(stored ? std::optional(stored.value()) : std::nullopt);
}

WindowLogin::~WindowLogin() {
    std::lock_guard lock(status_->mutex);
    // Taking the lock means that no queued line is in the middle of appending when the box is let
    // go; lines that come later are dropped.
    status_->box = nullptr;
}

void WindowLogin::useLogin(const std::optional<qzone::StoredLogin>& login) {
    std::optional<qzone::ServiceLogin> service =
        login ? qzone::serviceLoginOf(*login) : std::nullopt;
    // Each call replaces the lists object, and tasks that hold the old one keep it alive; when
    // there is no service login, lists_ is null, which is what active() reports.
    lists_ = service
                 ? std::make_shared<qzone::CurrentLists>(windowFetch(), *service, settings_.lists)
                 : nullptr;
    if (lists_)
        lists_->setNotices([status = status_](const qzone::ListNotice& notice) {
            // The wait in milliseconds is rounded up to whole seconds: 1500 gives 2, 1000 gives 1
            // and 1 gives 1.
            status->line("相册服务繁忙，" + std::to_string((notice.wait.count() + 999) / 1000) +
                         " 秒后重试");
        });
    QLabel* label = window_.widget()->findChild<QLabel*>(QString::fromUtf8(controls::kLoginLabel));
    if (label != nullptr)
        label->setText(lists_ ? QString::fromStdString("已登录：" + login->nickname + "（" +
                                                       login->account + "）")
                              : QString());
    if (label != nullptr && lists_)
        label->setToolTip(label->text());
    window_.button(controls::kLoginButton).widget()->setVisible(!lists_);
    window_.button(controls::kLogoutButton).widget()->setVisible(lists_ != nullptr);
    gui::EditBox& accountBox = window_.editBox(controls::kAccountBox);
    // The account is filled in only when the box is empty, so an account the user typed is kept.
    if (lists_ && accountBox.text().empty())
        accountBox.setText(login->account);
}

void WindowLogin::setEnabled(bool enabled) {
    window_.button(controls::kLoginButton).setEnabled(enabled);
    window_.button(controls::kLogoutButton).setEnabled(enabled);
}

void WindowLogin::openDialog() {
    // The old dialog is destroyed before the new one is made.
    dialog_.reset();
    dialog_ =
        std::make_unique<LoginDialog>(window_.widget(), windowFetch(), settings_,
                                      [this](const qzone::StoredLogin& login) { loggedIn(login); });
    dialog_->dialog()->show();
}

void WindowLogin::loggedIn(const qzone::StoredLogin& login) {
    // The login is still used for this session when saving it failed.
    if (std::optional<std::string> problem = qzone::writeStoredLogin(loginPath_, login))
        prompt_(QString::fromStdString("登录成功，但登录信息未能保存：" + *problem));
    useLogin(login);
    if (dialog_)
        dialog_->dialog()->close();
}

void WindowLogin::logOut() {
    qzone::forgetStoredLogin(loginPath_);
    useLogin(std::nullopt);
}

void WindowLogin::tell(const qzone::ListOutcome& outcome) {
    std::string text;
    switch (outcome.status) {
        case qzone::CurrentListStatus::ok:
        case qzone::CurrentListStatus::stopped:
            return;
        case qzone::CurrentListStatus::loginMissing:
            // The prompt comes before the dialog, so the dialog opens once the user has confirmed
            // it.
            prompt_(QStringLiteral("登录已失效或尚未登录，请点击确定后用手机QQ扫码登录。"));
            openDialog();
            return;
        case qzone::CurrentListStatus::pushedBack:
            text =
                "相册服务繁忙，已等待多次仍被拒绝，已停止。请稍后再试，已保存的照片不会重复下载。";
            break;
        case qzone::CurrentListStatus::refused:
            text = "相册服务拒绝了请求：" + outcome.message;
            break;
        case qzone::CurrentListStatus::unreachable:
            text = "无法连接相册服务：" + outcome.message;
            break;
    }
    prompt_(QString::fromStdString(text));
}

void WindowLogin::noteShortfall(const Text& albumId, const qzone::PhotosListing& listing) {
    if (const std::string shortfall = shortfallText(text::gbkToUtf8(albumId), listing);
        !shortfall.empty())
        status_->line(shortfall);
}

// The lister captures the lists and the account as they are now, so a later login or logout does
// not change a run already under way; the IDs go from GBK to UTF-8 for the service.
std::function<download::AlbumPhotoList(const Text&)> WindowLogin::photoLister(const Text& account) {
    return [lists = lists_, status = status_,
            account = text::gbkToUtf8(account)](const Text& albumId) {
        const qzone::PhotosListing listing = lists->photos(account, text::gbkToUtf8(albumId));
        if (const std::string shortfall = shortfallText(text::gbkToUtf8(albumId), listing);
            !shortfall.empty())
            status->line(shortfall);
        download::AlbumPhotoList list;
        // A failed listing returns only its problem, with no URLs or photos.
        if (listing.outcome.status != qzone::CurrentListStatus::ok) {
            list.problem = listProblemOf(listing.outcome);
            return list;
        }
        // A listing with no photos is marked empty rather than ok.
        list.status = listing.photos.empty() ? download::AlbumPhotoList::Status::empty
                                             : download::AlbumPhotoList::Status::ok;
        for (const qzone::CurrentPhoto& photo : listing.photos) {
            // URLs and listed photos are pushed in the same order, so their indices match.
            list.urls.push_back(photo.downloadUrl());
            list.photos.push_back(qzone::listedPhotoOf(photo, listing.page));
        }
        return list;
    };
}

}  // namespace app
