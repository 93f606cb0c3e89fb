#include "app/window_login.h"

#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QWidget>

#include <mutex>
#include <thread>

#include "app/control_names.h"
#include "http/network_settings.h"
#include "platform/gui_button.h"
#include "platform/gui_edit_box.h"
#include "text/codepage.h"
#include "text/gbk_literal.h"

namespace app {
namespace {

qzone::ServiceFetch windowFetch() {
    // The window's requests go direct, whatever proxy the environment names.
    return qzone::engineServiceFetch(http::settingsFromEnvironment(false));
}

// Runs `work` on a thread of its own while the window keeps answering; its result.
template <typename Work>
auto whileAnswering(Work work, platform::QtEventPump& events) {
    std::atomic<bool> done{false};
    decltype(work()) result;
    std::thread worker([&] {
        result = work();
        done = true;
        events.wakeUp();
    });
    while (!done)
        events.waitForEvents(std::chrono::milliseconds(40));
    worker.join();
    return result;
}

// "相册 A1：列出 480 张，共 500 张；1 张在服务的列表中无法读取", "" when whole.
std::string shortfallText(const std::string& albumId, const qzone::PhotosListing& listing) {
    std::string out;
    if (listing.listedShort())
        out = "列出 " + std::to_string(listing.photos.size()) + " 张，共 " +
              std::to_string(*listing.stated) + " 张";
    if (listing.unreadable > 0)
        out += (out.empty() ? "" : "；") + std::to_string(listing.unreadable) +
               " 张在服务的列表中无法读取";
    return out.empty() ? out : "相册 " + albumId + "：" + out;
}

}  // namespace

// Appends lines to the status box, queued to the window thread, until the window goes: the
// box is let go of under the lock before the window is, so a line is either delivered while
// the box is there or dropped with the window's pending events.
struct WindowLogin::StatusSink {
    std::mutex mutex;
    QObject* context = nullptr;
    platform::gui::EditBox* box = nullptr;

    void line(const std::string& utf8) {
        std::lock_guard lock(mutex);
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

WindowLogin::WindowLogin(platform::gui::Window& window,
                         platform::gui::MessageBoxFunction messageBox, std::string loginPath)
    : window_(window),
      messageBox_(std::move(messageBox)),
      loginPath_(std::move(loginPath)),
      settings_(qzone::serviceSettingsFromEnvironment()),
      status_(std::make_shared<StatusSink>()) {
    status_->context = window_.widget();
    status_->box = &window_.editBox(controls::kStatusBox);
    window_.button(controls::kLoginButton).onClicked([this] { openDialog(); });
    window_.button(controls::kLogoutButton).onClicked([this] { logOut(); });
    const platform::Result<qzone::StoredLogin> stored = qzone::readStoredLogin(loginPath_);
    useLogin(stored ? std::optional(stored.value()) : std::nullopt);
}

WindowLogin::~WindowLogin() {
    std::lock_guard lock(status_->mutex);
    status_->box = nullptr;
}

void WindowLogin::useLogin(const std::optional<qzone::StoredLogin>& login) {
    std::optional<qzone::ServiceLogin> service =
        login ? qzone::serviceLoginOf(*login) : std::nullopt;
    lists_ = service
                 ? std::make_shared<qzone::CurrentLists>(windowFetch(), *service, settings_.lists)
                 : nullptr;
    if (lists_)
        lists_->setNotices([status = status_](const qzone::ListNotice& notice) {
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
    platform::gui::EditBox& accountBox = window_.editBox(controls::kAccountBox);
    if (lists_ && accountBox.text().empty())
        accountBox.setText(login->account);
}

void WindowLogin::openDialog() {
    dialog_.reset();
    dialog_ =
        std::make_unique<LoginDialog>(window_.widget(), windowFetch(), settings_,
                                      [this](const qzone::StoredLogin& login) { loggedIn(login); });
    dialog_->dialog()->show();
}

void WindowLogin::loggedIn(const qzone::StoredLogin& login) {
    if (std::optional<std::string> problem = qzone::writeStoredLogin(loginPath_, login))
        messageBox_(text::utf8ToGbk("登录成功，但登录信息未能保存：" + *problem), "提示"_gbk);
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
            messageBox_("登录已失效或尚未登录，请点击确定后用手机QQ扫码登录。"_gbk, "提示"_gbk);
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
    messageBox_(text::utf8ToGbk(text), "提示"_gbk);
}

std::optional<Text> WindowLogin::albumLines(const Text& account, platform::QtEventPump& events,
                                            const std::atomic<bool>& closing) {
    std::shared_ptr<qzone::CurrentLists> lists = lists_;
    lists->setStop(&closing);
    const qzone::AlbumsListing listing = whileAnswering(
        [lists, account = text::gbkToUtf8(account)] { return lists->albums(account); }, events);
    if (closing)
        return std::nullopt;
    if (listing.outcome.status != qzone::CurrentListStatus::ok) {
        tell(listing.outcome);
        return std::nullopt;
    }
    Text lines;
    for (const qzone::CurrentAlbum& album : listing.albums)
        lines += text::utf8ToGbk(album.id) + "----" + text::utf8ToGbk(album.name) + "\r\n";
    return lines;
}

std::optional<Text> WindowLogin::photoUrlLines(const Text& account, const Text& albumId,
                                               platform::QtEventPump& events,
                                               const std::atomic<bool>& closing) {
    std::shared_ptr<qzone::CurrentLists> lists = lists_;
    lists->setStop(&closing);
    const qzone::PhotosListing listing =
        whileAnswering([lists, account = text::gbkToUtf8(account),
                        id = text::gbkToUtf8(albumId)] { return lists->photos(account, id); },
                       events);
    if (closing)
        return std::nullopt;
    if (listing.outcome.status != qzone::CurrentListStatus::ok) {
        tell(listing.outcome);
        return std::nullopt;
    }
    if (const std::string shortfall = shortfallText(text::gbkToUtf8(albumId), listing);
        !shortfall.empty())
        status_->line(shortfall);
    Text lines;
    for (const qzone::CurrentPhoto& photo : listing.photos)
        lines += photo.downloadUrl() + "\r\n";
    return lines;
}

std::function<download::AlbumPhotoList(const Text&)> WindowLogin::photoLister(const Text& account) {
    return [lists = lists_, status = status_,
            account = text::gbkToUtf8(account)](const Text& albumId) {
        const qzone::PhotosListing listing = lists->photos(account, text::gbkToUtf8(albumId));
        if (const std::string shortfall = shortfallText(text::gbkToUtf8(albumId), listing);
            !shortfall.empty())
            status->line(shortfall);
        download::AlbumPhotoList list;
        if (listing.outcome.status != qzone::CurrentListStatus::ok)
            return list;
        list.status = listing.photos.empty() ? download::AlbumPhotoList::Status::empty
                                             : download::AlbumPhotoList::Status::ok;
        for (const qzone::CurrentPhoto& photo : listing.photos) {
            list.urls.push_back(photo.downloadUrl());
            list.photos.push_back({photo.width, photo.height, photo.uploadtime,
                                   photo.downloadUrl() != photo.url ? photo.url : ""});
        }
        return list;
    };
}

}  // namespace app
