#include "app/main_window.h"

#include <optional>

#include "app/control_names.h"
#include "download/album_folder.h"
#include "download/download_loop.h"
#include "platform/files.h"
#include "platform/gui_clipboard.h"
#include "platform/gui_input_block.h"
#include "qzone/album_list.h"
#include "qzone/photo_list.h"
#include "text/gbk_literal.h"
#include "text/primitives.h"

namespace {

constexpr const char* kAdvertisementPage = "qrc:/app/advertisement.html";
constexpr std::chrono::milliseconds kWaitBeforeDownload{1000};

const Text& promptTitle() {
    return "提示"_gbk;
}
const Text& albumIdMissingText() {
    return "请先复制要下载的相册ID相册ID在上面提取"_gbk;
}
const Text& albumIdUnsafeText() {
    return "相册ID不能是“.”或“..”，也不能含有斜杠“/”、反斜杠“\\”或控制字符，请重新复制相册ID"_gbk;
}
const Text& albumListFailedText() {
    return "相册列表获取失败：连接超时或无法连接服务器，请检查网络后重试"_gbk;
}
const Text& noAlbumsText() {
    return "这个QQ号码没有可以下载的相册"_gbk;
}

// What to tell the user when a list click leaves the list box empty; nothing when it does not.
const Text* albumListProblem(qzone::ListStatus status) {
    switch (status) {
        case qzone::ListStatus::ok:
            return nullptr;
        case qzone::ListStatus::empty:
            return &noAlbumsText();
        case qzone::ListStatus::timedOut:
        case qzone::ListStatus::unreachable:
            return &albumListFailedText();
    }
    return nullptr;
}

}  // namespace

MainWindow::MainWindow(platform::gui::Window& window, WindowState& state, WindowServices services)
    : window_(window), state_(state), services_(std::move(services)) {
    window_.button(controls::kAlbumListButton).onClicked([this] { albumListClicked(); });
    window_.button(controls::kFetchPhotosButton).onClicked([this] { fetchPhotosClicked(); });
    window_.button(controls::kDownloadButton).onClicked([this] { runDownload(); });
    window_.button(controls::kCopyButton).onClicked([this] { copyClicked(); });
    window_.editBox(controls::kUrlBox).onChanged([this] { urlBoxChanged(); });
    window_.editBox(controls::kCountBox).onChanged([this] { countBoxChanged(); });
    window_.onClosing([this] { windowClosing(); });
}

MainWindow::~MainWindow() {
    window_.onClosing(nullptr);
}

void MainWindow::created() {
    window_.browser(controls::kBrowser).navigate(kAdvertisementPage);
    window_.button(controls::kFetchPhotosButton).setEnabled(false);
}

void MainWindow::albumListClicked() {
    platform::gui::EditBox& accountBox = window_.editBox(controls::kAccountBox);
    // The list request takes the account as read here; the route lookup inside it reads the
    // account box again on its own.
    const qzone::AlbumListOutcome outcome = qzone::listAlbums(
        accountBox.text(), [&accountBox] { return accountBox.text(); }, &events_);
    platform::gui::EditBox& listBox = window_.editBox(controls::kAlbumListBox);
    listBox.setText(outcome.lines);
    // Never disabled here: once a list has been shown, 按钮4 stays usable.
    if (!listBox.text().empty())
        window_.button(controls::kFetchPhotosButton).setEnabled(true);
    // A window that is closing gets no box: it would hold the program open.
    if (const Text* problem = albumListProblem(outcome.status); problem != nullptr && !closing_)
        services_.messageBox(*problem, promptTitle());
}

void MainWindow::fetchPhotosClicked() {
    const Text albumId = window_.editBox(controls::kAlbumIdBox).text();
    if (albumId.empty()) {
        services_.messageBox(albumIdMissingText(), promptTitle());
        return;
    }
    if (!isSafeAlbumId(albumId)) {
        services_.messageBox(albumIdUnsafeText(), promptTitle());
        return;
    }
    // An existing folder is fine; any other failure shows up as failed photos.
    platform::createDirectory(albumFolderPath(services_.runDirectoryPath, albumId));
    window_.editBox(controls::kStatusBox).setText("");
    const Text urls =
        qzone::fetchPhotoUrls(window_.editBox(controls::kAccountBox).text(), albumId, &events_);
    // Runs the whole download before it returns (urlBoxChanged, then countBoxChanged).
    window_.editBox(controls::kUrlBox).setText(urls);
}

void MainWindow::urlBoxChanged() {
    platform::gui::EditBox& urlBox = window_.editBox(controls::kUrlBox);
    const int lines = urlBox.lineCount();
    // Runs countBoxChanged, a whole download included, before it returns.
    window_.editBox(controls::kCountBox).setText(intToText(lines));
    // Again, from whatever the box holds now: a nested chain may have rewritten it.
    state_.photoUrlList = splitText(urlBox.text(), "\r\n");
}

void MainWindow::countBoxChanged() {
    state_.photoUrlList = splitText(window_.editBox(controls::kUrlBox).text(), "\r\n");
    if (waitUnlessClosing(kWaitBeforeDownload))
        runDownload();
}

void MainWindow::copyClicked() {
    platform::gui::setClipboardText(window_.editBox(controls::kUrlBox).text());
}

void MainWindow::runDownload() {
    if (closing_)
        return;
    platform::gui::EditBox& albumIdBox = window_.editBox(controls::kAlbumIdBox);
    platform::gui::EditBox& statusBox = window_.editBox(controls::kStatusBox);
    // The window keeps painting and answering the desktop while the photos are fetched, but
    // what the user does meanwhile is dropped, not kept for later: no handler runs nested
    // inside the download, and none runs after it on input the user gave during it.
    std::optional<platform::gui::InputBlock> inputBlock(std::in_place);
    const auto endInputBlock = [&] {
        if (!inputBlock)
            return;
        // Input that came in since the last round of events goes the same way.
        events_.processPending();
        inputBlock.reset();
    };
    DownloadSeam seam{
        state_.photoUrlList,
        state_.downloadCounter,
        services_.runDirectory,
        services_.runDirectoryPath,
        [&albumIdBox] { return albumIdBox.text(); },
        [&statusBox](const Text& line) { statusBox.append(line); },
        [&](const Text& text, const Text& title) {
            endInputBlock();
            if (!closing_)
                services_.messageBox(text, title);
        },
        &closing_,
        [this] { events_.processPending(); },
    };
    downloadAllPhotos(seam);
    endInputBlock();
}

void MainWindow::windowClosing() {
    closing_ = true;
    // Ends a wait for events at once instead of at its time limit, and makes the route lookup
    // give up instead of waiting for its answer.
    events_.requestStop();
}

bool MainWindow::waitUnlessClosing(std::chrono::milliseconds duration) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point end = Clock::now() + duration;
    while (!closing_) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now());
        if (left.count() <= 0)
            return true;
        events_.waitForEvents(left);
    }
    return false;
}
