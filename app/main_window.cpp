#include "app/main_window.h"

#include <QDesktopServices>
#include <QEvent>
#include <QFile>
#include <QFileDialog>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QTextBlock>
#include <QUrl>
#include <QWidget>

#include <algorithm>
#include <optional>

#include "app/control_names.h"
#include "download/account_run.h"
#include "download/album_folder.h"
#include "download/download_loop.h"
#include "platform/files.h"
#include "app/gui_clipboard.h"
#include "app/gui_input_block.h"
#include "app/gui_text.h"
#include "qzone/album_list.h"
#include "qzone/json_lists.h"
#include "qzone/photo_list.h"
#include "text/gbk_literal.h"
#include "text/primitives.h"

namespace app {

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
const Text& albumListRefusedText() {
    return "相册列表获取失败：相册服务返回了错误页面，请稍后重试"_gbk;
}
const Text& noAlbumsText() {
    return "这个QQ号码没有可以下载的相册"_gbk;
}
const Text& albumListMissingText() {
    return "请先取相册列表，再点全部下载"_gbk;
}
constexpr const char* kIconName = "qzone-album-downloader";
constexpr const char* kBuiltInIcons[] = {":/app/icons/qzone-album-downloader-32.png",
                                         ":/app/icons/qzone-album-downloader-64.png",
                                         ":/app/icons/qzone-album-downloader-128.png"};
constexpr std::chrono::milliseconds kProgressInterval{100};

// The program's icon: the desktop theme's when it has one, else the copy built in.
QIcon programIcon() {
    QIcon builtIn;
    for (const char* file : kBuiltInIcons)
        builtIn.addFile(QString::fromLatin1(file));
    return QIcon::fromTheme(QString::fromLatin1(kIconName), builtIn);
}

// Keeps the user's input away from the window while a download runs (see runDownload); ended
// before a message box comes up, so that the box can be answered.
class InputPause {
  public:
    explicit InputPause(platform::QtEventPump& events) : events_(events) { block_.emplace(); }
    ~InputPause() { end(); }
    InputPause(const InputPause&) = delete;
    InputPause& operator=(const InputPause&) = delete;

    void end() {
        if (!block_)
            return;
        // Input that came in since the last round of events goes the same way.
        events_.processPending();
        block_.reset();
    }

  private:
    platform::QtEventPump& events_;
    std::optional<app::gui::InputBlock> block_;
};

// A photo list read as JSON data for the whole-account download (a name or URL with commas
// or escapes comes out whole), in the run's terms.
download::AlbumPhotoList photoListOf(const qzone::PhotosRead& read) {
    download::AlbumPhotoList list;
    switch (read.status) {
        case qzone::ListStatus::ok:
            list.status = download::AlbumPhotoList::Status::ok;
            list.urls = read.urls;
            break;
        case qzone::ListStatus::empty:
            list.status = download::AlbumPhotoList::Status::empty;
            break;
        default:
            list.status = download::AlbumPhotoList::Status::failed;
            break;
    }
    return list;
}

}  // namespace

// Double clicks on the album list and Enter in the account box, handed to the window's
// handlers.
class InputWatch : public QObject {
  public:
    InputWatch(QPlainTextEdit* albumList, QLineEdit* accountBox,
               std::function<void(int)> lineChosen, std::function<void()> accountEntered)
        : albumList_(albumList), lineChosen_(std::move(lineChosen)) {
        albumList_->viewport()->installEventFilter(this);
        // This object is the connection's context: the connection goes with it.
        connect(accountBox, &QLineEdit::returnPressed, this,
                [entered = std::move(accountEntered)] { entered(); });
    }
    ~InputWatch() override { albumList_->viewport()->removeEventFilter(this); }

  protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() != QEvent::MouseButtonDblClick)
            return false;
        auto* click = static_cast<QMouseEvent*>(event);
        if (click->button() != Qt::LeftButton)
            return false;
        const QTextBlock block = albumList_->cursorForPosition(click->position().toPoint()).block();
        // The box still selects the word under the pointer as usual.
        lineChosen_(block.blockNumber());
        return false;
    }

  private:
    QPlainTextEdit* albumList_;
    std::function<void(int)> lineChosen_;
};

namespace {}  // namespace

void WindowServices::openFolderOnDesktop(const std::string& path) {
    QDesktopServices::openUrl(
        QUrl::fromLocalFile(QFile::decodeName(QByteArray::fromStdString(path))));
}

std::optional<std::string> WindowServices::chooseFolderWithDialog(const std::string& current) {
    const QString chosen =
        QFileDialog::getExistingDirectory(nullptr, QStringLiteral("选择保存相册的文件夹"),
                                          QFile::decodeName(QByteArray::fromStdString(current)));
    if (chosen.isEmpty())
        return std::nullopt;
    return QFile::encodeName(chosen).toStdString();
}

namespace {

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
        case qzone::ListStatus::refused:
            return &albumListRefusedText();
    }
    return nullptr;
}

}  // namespace

MainWindow::MainWindow(app::gui::Window& window, WindowState& state, WindowServices services)
    : window_(window), state_(state), services_(std::move(services)) {
    window_.button(controls::kAlbumListButton).onClicked([this] { albumListClicked(); });
    window_.button(controls::kFetchPhotosButton).onClicked([this] { fetchPhotosClicked(); });
    window_.button(controls::kDownloadButton).onClicked([this] { runDownload(); });
    window_.button(controls::kCopyButton).onClicked([this] { copyClicked(); });
    window_.editBox(controls::kUrlBox).onChanged([this] { urlBoxChanged(); });
    window_.editBox(controls::kCountBox).onChanged([this] { countBoxChanged(); });
    window_.button(controls::kDownloadAllButton).onClicked([this] { downloadAllClicked(); });
    window_.button(controls::kOpenFolderButton).onClicked([this] { openFolderClicked(); });
    window_.button(controls::kChooseFolderButton).onClicked([this] { chooseFolderClicked(); });
    window_.onClosing([this] { windowClosing(); });
    QWidget* form = window_.widget();
    progressBar_ = form->findChild<QProgressBar*>(QString::fromUtf8(controls::kProgressBar));
    progressLine_ = form->findChild<QLabel*>(QString::fromUtf8(controls::kProgressLine));
    inputWatch_ = std::make_unique<InputWatch>(
        qobject_cast<QPlainTextEdit*>(window_.editBox(controls::kAlbumListBox).widget()),
        qobject_cast<QLineEdit*>(window_.editBox(controls::kAccountBox).widget()),
        [this](int line) { albumListDoubleClicked(line); }, [this] { albumListClicked(); });
}

MainWindow::~MainWindow() {
    window_.onClosing(nullptr);
}

void MainWindow::created() {
    window_.browser(controls::kBrowser).navigate(kAdvertisementPage);
    window_.button(controls::kFetchPhotosButton).setEnabled(false);
    window_.button(controls::kDownloadAllButton).setEnabled(false);
    window_.widget()->setWindowIcon(programIcon());
}

void MainWindow::albumListClicked() {
    app::gui::EditBox& accountBox = window_.editBox(controls::kAccountBox);
    // The list request takes the account as read here; the route lookup inside it reads the
    // account box again on its own.
    const Text account = accountBox.text();
    const qzone::AlbumListOutcome outcome = qzone::listAlbums(
        account, [&accountBox] { return accountBox.text(); }, &events_);
    app::gui::EditBox& listBox = window_.editBox(controls::kAlbumListBox);
    listBox.setText(outcome.lines);
    listedAccount_ = account;
    // Never disabled here: once a list has been shown, 按钮4 stays usable.
    if (!listBox.text().empty()) {
        window_.button(controls::kFetchPhotosButton).setEnabled(true);
        window_.button(controls::kDownloadAllButton).setEnabled(true);
    }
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
    if (!download::isSafeAlbumId(albumId)) {
        services_.messageBox(albumIdUnsafeText(), promptTitle());
        return;
    }
    // An existing folder is fine; any other failure shows up as failed photos.
    platform::createDirectory(
        download::albumFolderPath(services_.runDirectoryPath, albumId).string());
    window_.editBox(controls::kStatusBox).setText("");
    const Text urls =
        qzone::fetchPhotoUrls(window_.editBox(controls::kAccountBox).text(), albumId, &events_);
    // Runs the whole download before it returns (urlBoxChanged, then countBoxChanged).
    window_.editBox(controls::kUrlBox).setText(urls);
}

void MainWindow::urlBoxChanged() {
    app::gui::EditBox& urlBox = window_.editBox(controls::kUrlBox);
    // The photos of the list: one per URL line, whatever the box's width wraps.
    const std::size_t photos = text::splitText(urlBox.text(), "\r\n").size();
    // Runs countBoxChanged, a whole download included, before it returns.
    window_.editBox(controls::kCountBox)
        .setText(text::intToText(static_cast<std::int64_t>(photos)));
    // Again, from whatever the box holds now: a nested chain may have rewritten it.
    state_.photoUrlList = text::splitText(urlBox.text(), "\r\n");
}

void MainWindow::countBoxChanged() {
    state_.photoUrlList = text::splitText(window_.editBox(controls::kUrlBox).text(), "\r\n");
    if (waitUnlessClosing(kWaitBeforeDownload))
        runDownload();
}

void MainWindow::copyClicked() {
    app::gui::setClipboardText(window_.editBox(controls::kUrlBox).text());
}

void MainWindow::runDownload() {
    if (closing_)
        return;
    app::gui::EditBox& albumIdBox = window_.editBox(controls::kAlbumIdBox);
    app::gui::EditBox& statusBox = window_.editBox(controls::kStatusBox);
    // The window keeps painting and answering the desktop while the photos are fetched, but
    // what the user does meanwhile is dropped, not kept for later: no handler runs nested
    // inside the download, and none runs after it on input the user gave during it.
    InputPause inputPause(events_);
    startProgress(state_.photoUrlList.size());
    download::ProgressMeter meter;
    meter.planned(state_.photoUrlList.size());
    std::size_t settled = 0;
    download::DownloadSeam seam{
        state_.photoUrlList,
        state_.downloadCounter,
        services_.runDirectory,
        services_.runDirectoryPath,
        [&albumIdBox] { return albumIdBox.text(); },
        [&](const Text& line) {
            // One status line per photo, in list order.
            meter.settled(0, settled++, true, false);
            showProgress(meter);
            statusBox.append(line);
        },
        [&](const Text& text, const Text& title) {
            showProgress(meter, true);
            inputPause.end();
            if (!closing_)
                services_.messageBox(text, title);
        },
        &closing_,
        [this] { events_.processPending(); },
        [&](const download::FetchProgress& progress) {
            meter.received(progress);
            showProgress(meter);
        },
    };
    download::downloadAllPhotos(seam);
    showProgress(meter, true);
}

void MainWindow::downloadAllClicked() {
    if (closing_)
        return;
    const std::vector<qzone::AlbumEntry> entries =
        qzone::albumEntriesFromLines(window_.editBox(controls::kAlbumListBox).text());
    if (entries.empty()) {
        services_.messageBox(albumListMissingText(), promptTitle());
        return;
    }
    app::gui::EditBox& statusBox = window_.editBox(controls::kStatusBox);
    statusBox.setText("");
    // As during a single album's download: painted and answering, the user's input dropped.
    InputPause inputPause(events_);
    startProgress(0);
    const download::ProgressMeter* lastMeter = nullptr;
    download::AccountRunSeam seam{
        {},
        // Runs on the run's own thread and may outlive this click: everything by value.
        [account = listedAccount_.empty() ? window_.editBox(controls::kAccountBox).text()
                                          : listedAccount_](const Text& albumId) {
            return photoListOf(qzone::readPhotos(account, albumId));
        },
        state_.downloadCounter,
        services_.runDirectory,
        services_.runDirectoryPath,
        [&statusBox](const Text& line) { statusBox.append(line); },
        [&](const Text& text, const Text& title) {
            if (lastMeter != nullptr)
                showProgress(*lastMeter, true);
            inputPause.end();
            if (!closing_)
                services_.messageBox(text, title);
        },
        &closing_,
        [this] { events_.processPending(); },
        [&](const download::ProgressMeter& meter) {
            lastMeter = &meter;
            showProgress(meter);
        },
    };
    for (const qzone::AlbumEntry& entry : entries)
        seam.albums.push_back({entry.id, entry.name});
    download::downloadAccount(seam);
}

void MainWindow::albumListDoubleClicked(int line) {
    const TextArray lines =
        text::splitText(window_.editBox(controls::kAlbumListBox).text(), "\r\n");
    if (line < 0 || static_cast<std::size_t>(line) >= lines.size())
        return;
    const std::vector<qzone::AlbumEntry> entries = qzone::albumEntriesFromLines(lines[line]);
    if (entries.empty())
        return;
    window_.editBox(controls::kAlbumIdBox).setText(entries.front().id);
}

void MainWindow::openFolderClicked() {
    // The folder is there from the start; made again should something have removed it.
    platform::createDirectory(services_.runDirectoryPath.string());
    services_.openFolder(services_.runDirectoryPath.string());
}

void MainWindow::chooseFolderClicked() {
    const std::optional<std::string> chosen =
        services_.chooseFolder(services_.runDirectoryPath.string());
    if (!chosen || chosen->empty())
        return;
    std::string path = *chosen;
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    services_.runDirectoryPath = platform::Path(path);
    services_.runDirectory =
        app::gui::toGbk(QFile::decodeName(QByteArray::fromStdString(path)));
    if (services_.rememberFolder)
        services_.rememberFolder(path);
}

void MainWindow::startProgress(std::size_t photos) {
    progressBar_->setRange(0, static_cast<int>(std::max<std::size_t>(photos, 1)));
    progressBar_->setValue(0);
    progressLine_->clear();
    progressShown_ = {};
}

void MainWindow::showProgress(const download::ProgressMeter& meter, bool now) {
    const auto time = std::chrono::steady_clock::now();
    if (!now && time - progressShown_ < kProgressInterval)
        return;
    progressShown_ = time;
    const download::ProgressFigures figures = meter.figures(time);
    const auto clamp = [](std::size_t n) {
        return static_cast<int>(std::min<std::size_t>(n, 1u << 30));
    };
    progressBar_->setRange(0, std::max(clamp(figures.total), 1));
    progressBar_->setValue(clamp(figures.settled));
    progressLine_->setText(app::gui::fromGbk(download::progressLine(figures)));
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

}  // namespace app
