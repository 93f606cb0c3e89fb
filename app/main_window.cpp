/*
 * Drives the downloader's main window. The constructor wires each control to a handler and builds
 * the progress view, the background task, the one-shot wait timer, the input watch and the login.
 * A click starts a job on BackgroundTask: its work runs on the task's thread, and its completion
 * callback (albumListArrived, photoListArrived, runEnded) comes back to the window, while setJob
 * keeps the buttons and cursor in step with job_. A photo list goes from photoListArrived into the
 * URL box, whose change handler writes the count box, whose handler arms the timer that calls
 * runDownload. During a run, forward filters events and posts them to runEvent, which folds them
 * into follow_ and redraws the progress.
 */
#include "app/main_window.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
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
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <variant>

#include "app/control_names.h"
#include "app/gui_clipboard.h"
#include "app/gui_text.h"
#include "app/run_wording.h"
#include "app/window_login.h"
#include "download/account_run.h"
#include "download/album_folder.h"
#include "download/download_loop.h"
#include "download/run_events.h"
#include "download/run_progress.h"
#include "platform/files.h"
#include "qzone/json_lists.h"
#include "text/codepage.h"
#include "text/gbk_literal.h"
#include "text/primitives.h"

namespace app {

// What the task of each kind hands back to the window thread.
struct AlbumListResult {
    // Filled on the task's thread, either by qzone::readAlbums or by readCurrentAlbums, and read
    // back in albumListArrived.
    qzone::AlbumsRead read;
    Text account;
    // Taken from the task's stop request after the read, so the partial list of a stopped read is
    // discarded rather than shown.
    bool stopped = false;
    // With a login: what the current list came to (read holds its albums).
    std::optional<qzone::ListOutcome> current;
};

struct PhotoListResult {
    qzone::PhotosRead read;
    Text account;
    // The trimmed ID as typed; photoListArrived uses it for the album's folder and for listAlbum_.
    Text albumId;
    bool stopped = false;
    // With a login: the current list as read (read holds its URLs).
    std::optional<qzone::PhotosListing> current;
};

// A download run as the window follows it, on the window thread.
struct RunFollow {
    // The window's words for the run's events (app/run_wording.h).
    std::function<void(const download::RunEvent&)> wording;
    Text wordingMessage;  // the closing text the wording gave, if any
    std::optional<download::RunEnded> ended;
    std::size_t fetched = 0;  // photos settled that were requested
    // Every PhotoSettledEvent counts here, whatever its cause; showRun takes the larger of this
    // and the run's own figure.
    std::size_t settled = 0;
    std::size_t planned = 0;  // photos known up front
    std::size_t album = 0;    // the album in progress, from 1
    // Starts at the count given to startRun and is overwritten by each AlbumStarted.
    std::size_t albums = 0;
    QString albumName;
    bool paused = false;  // the run waits for the service
    download::ProgressFigures figures;
};

namespace {

constexpr const char* kAdvertisementPage = "qrc:/app/advertisement.html";
// How long countBoxChanged waits before runDownload starts; the stop button can cancel within it.
constexpr std::chrono::milliseconds kWaitBeforeDownload{1000};
// Minimum gap between RunProgress events posted to the window.
constexpr std::chrono::milliseconds kProgressInterval{100};
constexpr const char* kIconName = "qzone-album-downloader";
constexpr const char* kBuiltInIcons[] = {":/app/icons/qzone-album-downloader-32.png",
                                         ":/app/icons/qzone-album-downloader-64.png",
                                         ":/app/icons/qzone-album-downloader-128.png"};

// The window's words.
const QString kPrompt = QStringLiteral("提示");
const QString kAlbumIdMissing =
    QStringLiteral("请先复制要下载的相册ID（相册ID在上面的相册列表里，双击一行即可填入）。");
const QString kAlbumIdUnsafe = QStringLiteral(
    "相册ID不能是“.”或“..”，也不能含有斜杠“/”、反斜杠“\\”或控制字符，请重新复制相册ID。");
const QString kAccountMissing = QStringLiteral("请先输入要下载的QQ号码。");
const QString kListMissing = QStringLiteral("请先取相册列表，再点全部下载。");
const QString kFetchingAlbums = QStringLiteral("正在获取相册列表…");
const QString kFetchingPhotos = QStringLiteral("正在获取照片列表…");
const QString kLoginNeeded = QStringLiteral(
    "这个QQ号码的相册需要登录才能查看：请点击“扫码登录”，用手机QQ登录这个QQ号码"
    "（相册主人的帐号）后再试。");

// The program's icon: the desktop theme's when it has one, else the copy built in.
QIcon programIcon() {
    QIcon builtIn;
    for (const char* file : kBuiltInIcons)
        builtIn.addFile(QString::fromLatin1(file));
    return QIcon::fromTheme(QString::fromLatin1(kIconName), builtIn);
}

// Surrounding white space (a pasted ID often brings a space or a line break along) goes.
Text trimmed(const Text& gbk) {
    // Goes through QString so trimming works on Unicode white space; the result is GBK bytes
    // again.
    return gui::toGbk(gui::fromGbk(gbk).trimmed());
}

// An empty string means the list is fine, so callers test isEmpty. A needed login wins over every
// status.
QString albumListProblem(const qzone::AlbumsRead& read) {
    if (read.loginNeeded())
        return kLoginNeeded;
    switch (read.status) {
        case qzone::ListStatus::ok:
            return {};
        case qzone::ListStatus::empty:
            return QStringLiteral("这个QQ号码没有可以下载的相册。");
        case qzone::ListStatus::timedOut:
            return QStringLiteral("相册列表获取失败：相册服务没有及时回应，请检查网络后重试。");
        case qzone::ListStatus::unreachable:
            // An unreachable read that was too large gets its own wording rather than a network
            // hint.
            return read.tooLarge
                       ? QStringLiteral("相册列表获取失败：回复过大，无法读取。")
                       : QStringLiteral("相册列表获取失败：无法连接相册服务，请检查网络后重试。");
        case qzone::ListStatus::refused:
            return QStringLiteral(
                "相册列表获取失败：相册服务拒绝了请求（返回了错误），请稍后重试。");
    }
    // Reached only for a status outside the listed enumerators.
    return {};
}

// Unlike the album list, timedOut and unreachable share wording here, and each message names the
// album ID.
QString photoListProblem(const qzone::PhotosRead& read, const QString& albumId) {
    if (read.loginNeeded())
        return kLoginNeeded;
    const QString album = QStringLiteral("相册%1").arg(albumId);
    switch (read.status) {
        case qzone::ListStatus::ok:
            return {};
        case qzone::ListStatus::empty:
            return album + QStringLiteral("里没有照片（请确认相册ID是否正确），没有下载任何照片。");
        case qzone::ListStatus::timedOut:
        case qzone::ListStatus::unreachable:
            return album + (read.tooLarge
                                ? QStringLiteral("的照片列表过大，无法读取，没有下载任何照片。")
                                : QStringLiteral("的照片列表获取失败：无法连接相册服务，请检查网络"
                                                 "后重试。没有下载任何照片。"));
        case qzone::ListStatus::refused:
            return album + QStringLiteral(
                               "的照片列表获取失败：相册服务拒绝了请求（返回了错误），"
                               "没有下载任何照片。");
    }
    return {};
}

// The current album list of a login, on the task's thread, in the shape the window lists.
void readCurrentAlbums(qzone::CurrentLists& lists, const std::atomic<bool>& stop,
                       AlbumListResult& result) {
    // Hands the task's stop flag to the lists first, so the request below can see a stop.
    lists.setStop(&stop);
    const qzone::AlbumsListing listing = lists.albums(text::gbkToUtf8(result.account));
    // Kept even when albums came back, so albumListArrived can pass a non-ok outcome to the
    // login's own wording.
    result.current = listing.outcome;
    for (const qzone::CurrentAlbum& album : listing.albums)
        result.read.albums.push_back(listedAlbumOf(album));
    // Derived from the albums alone; the other statuses are left to the outcome, which
    // albumListArrived checks first.
    result.read.status =
        result.read.albums.empty() ? qzone::ListStatus::empty : qzone::ListStatus::ok;
}

// The current photo list of one album, the same way.
void readCurrentPhotos(qzone::CurrentLists& lists, const std::atomic<bool>& stop,
                       PhotoListResult& result) {
    lists.setStop(&stop);
    // Assigned before the loop dereferences it; each photo adds its download URL.
    result.current = lists.photos(text::gbkToUtf8(result.account), text::gbkToUtf8(result.albumId));
    for (const qzone::CurrentPhoto& photo : result.current->photos)
        result.read.urls.push_back(photo.downloadUrl());
    result.read.status =
        result.read.urls.empty() ? qzone::ListStatus::empty : qzone::ListStatus::ok;
}

// 下载完成 only when every photo is saved.
QString closingTitle(std::size_t failed, bool stopped) {
    // A stop wins over failures: a stopped run with 3 failed photos gets the stopped title.
    if (stopped)
        return QStringLiteral("下载已停止");
    if (failed == 0)
        return QStringLiteral("下载完成");
    return QStringLiteral("下载结束（%1张失败）").arg(failed);
}

}  // namespace

// Throttles the progress reports of a task to one per interval (the last one always goes).
class ProgressThrottle {
  public:
    bool due() {
        const auto now = std::chrono::steady_clock::now();
        // Only the time of the last accepted call is kept. A call within 100 ms of it is refused
        // and does not move that time.
        if (now - last_ < kProgressInterval)
            return false;
        last_ = now;
        return true;
    }

  private:
    std::chrono::steady_clock::time_point last_{};
};

// Double clicks on the album list and Enter in the account box, handed to the window's
// handlers.
class InputWatch : public QObject {
  public:
    // Filters the viewport, where a QPlainTextEdit's mouse events arrive, rather than the edit
    // itself.
    InputWatch(QPlainTextEdit* albumList, QLineEdit* accountBox,
               std::function<void(int)> lineChosen, std::function<void()> accountEntered)
        : albumList_(albumList), lineChosen_(std::move(lineChosen)) {
        albumList_->viewport()->installEventFilter(this);
        // This object is the connection's context: the connection goes with it.
        connect(accountBox, &QLineEdit::returnPressed, this,
                [entered = std::move(accountEntered)] { entered(); });
    }
    // MainWindow resets the watch first in its destructor, while the album box still exists.
    ~InputWatch() override { albumList_->viewport()->removeEventFilter(this); }

  protected:
    // Returns false for every event, so the edit still handles each one; only a left double click
    // reports its line.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() != QEvent::MouseButtonDblClick)
            return false;
        auto* click = static_cast<QMouseEvent*>(event);
        if (click->button() != Qt::LeftButton)
            return false;
        // Text blocks count from 0. albumListArrived writes one line per album, so the block
        // number is an index into listedAlbums_.
        const QTextBlock block = albumList_->cursorForPosition(click->position().toPoint()).block();
        // The box still selects the word under the pointer as usual.
        lineChosen_(block.blockNumber());
        return false;
    }

  private:
    QPlainTextEdit* albumList_;
    std::function<void(int)> lineChosen_;
};

// Decodes the byte path with the platform's file name encoding before building a file URL; the
// result is whether Qt found a handler.
bool WindowServices::openFolderOnDesktop(const std::string& path) {
    return QDesktopServices::openUrl(
        QUrl::fromLocalFile(QFile::decodeName(QByteArray::fromStdString(path))));
}

// Starts the dialog at the current folder; a cancelled dialog gives an empty string and so
// nullopt.
std::optional<std::string> WindowServices::chooseFolderWithDialog(const std::string& current) {
    const QString chosen = QFileDialog::getExistingDirectory(
        QApplication::activeWindow(), QStringLiteral("选择保存相册的文件夹"),
        QFile::decodeName(QByteArray::fromStdString(current)));
    if (chosen.isEmpty())
        return std::nullopt;
    // Encoded back with the platform's file name encoding, the inverse of decodeName above.
    return QFile::encodeName(chosen).toStdString();
}

MainWindow::MainWindow(gui::Window& window, WindowState& state, WindowServices services)
    : window_(window), state_(state), services_(std::move(services)) {
    window_.button(controls::kAlbumListButton).onClicked([this] { albumListClicked(); });
    window_.button(controls::kFetchPhotosButton).onClicked([this] { fetchPhotosClicked(); });
    window_.button(controls::kDownloadButton).onClicked([this] { runDownload(); });
    window_.button(controls::kCopyButton).onClicked([this] { copyClicked(); });
    window_.editBox(controls::kUrlBox).onChanged([this] { urlBoxChanged(); });
    window_.editBox(controls::kCountBox).onChanged([this] { countBoxChanged(); });
    window_.button(controls::kDownloadAllButton).onClicked([this] { downloadAllClicked(); });
    window_.button(controls::kStopButton).onClicked([this] { stopClicked(); });
    window_.button(controls::kOpenFolderButton).onClicked([this] { openFolderClicked(); });
    window_.button(controls::kChooseFolderButton).onClicked([this] { chooseFolderClicked(); });
    window_.onClosing([this] { windowClosing(); });
    // The progress and folder widgets are found by object name; showFolder allows a null folder
    // label.
    QWidget* form = window_.widget();
    progress_ = std::make_unique<ProgressView>(
        form->findChild<QProgressBar*>(QString::fromUtf8(controls::kProgressBar)),
        form->findChild<QLabel*>(QString::fromUtf8(controls::kProgressLine)));
    folderLabel_ = form->findChild<QLabel*>(QString::fromUtf8(controls::kFolderLabel));
    // Passed to the task and used as the context of the timer and quit connections below; deleting
    // it drops those connections.
    context_ = std::make_unique<QObject>();
    task_ = std::make_unique<BackgroundTask>(context_.get());
    waitBeforeDownload_ = std::make_unique<QTimer>();
    waitBeforeDownload_->setSingleShot(true);
    // The waiting job is cleared first; runDownload then makes its own checks and starts the run.
    QObject::connect(waitBeforeDownload_.get(), &QTimer::timeout, context_.get(), [this] {
        setJob(Job::none);
        runDownload();
    });
    // The network library stops when the event loop has ended: the task's thread is gone by
    // then.
    QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, context_.get(),
                     [this] { task_->finish(); });
    // Enter in the account box does what the album list button does.
    inputWatch_ = std::make_unique<InputWatch>(
        qobject_cast<QPlainTextEdit*>(window_.editBox(controls::kAlbumListBox).widget()),
        qobject_cast<QLineEdit*>(window_.editBox(controls::kAccountBox).widget()),
        [this](int line) { albumListDoubleClicked(line); }, [this] { albumListClicked(); });
    // The login reports its warnings through tell, so they follow the closing rule there.
    login_ = std::make_unique<WindowLogin>(
        window_, [this](const QString& text) { tell(QMessageBox::Warning, text, kPrompt); },
        services_.loginPath);
}

// Order matters. The closing hook goes first, the input watch goes while the album box exists, and
// the task and the timer go before the context their callbacks are tied to.
MainWindow::~MainWindow() {
    window_.onClosing(nullptr);
    inputWatch_.reset();
    task_.reset();  // stops the run and waits for its thread
    waitBeforeDownload_.reset();
    context_.reset();
    window_.widget()->unsetCursor();
}

void MainWindow::created() {
    window_.browser(controls::kBrowser).navigate(kAdvertisementPage);
    // Off until a list arrives; from then on setJob keeps them in step.
    window_.button(controls::kFetchPhotosButton).setEnabled(false);
    window_.button(controls::kDownloadAllButton).setEnabled(false);
    window_.button(controls::kStopButton).setEnabled(false);
    window_.widget()->setWindowIcon(programIcon());
    // No page of its own to open: the link is not shown.
    if (QWidget* more =
            window_.widget()->findChild<QWidget*>(QString::fromUtf8(controls::kMoreLink)))
        more->hide();
    if (!services_.lastAccount.empty())
        window_.editBox(controls::kAccountBox).setText(services_.lastAccount);
    showFolder();
}

void MainWindow::setJob(Job job) {
    job_ = job;
    const bool idle = job == Job::none;
    window_.button(controls::kAlbumListButton).setEnabled(idle);
    window_.button(controls::kChooseFolderButton).setEnabled(idle);
    window_.button(controls::kStopButton).setEnabled(!idle);
    if (login_)
        login_->setEnabled(idle);
    // Never enabled before a list with albums has been shown.
    const bool listed = !listedAlbums_.empty() || !listedAccount_.empty();
    window_.button(controls::kFetchPhotosButton).setEnabled(idle && listed);
    window_.button(controls::kDownloadAllButton).setEnabled(idle && !listedAlbums_.empty());
    if (idle)
        window_.widget()->unsetCursor();
    else
        window_.widget()->setCursor(Qt::BusyCursor);
}

// With services_.messageBox set, the text goes out as GBK instead of a box. Otherwise the box
// shows plain text, so nothing in an album name or ID is read as markup.
void MainWindow::tell(QMessageBox::Icon icon, const QString& text, const QString& title) {
    // A window that is closing gets no box: it would hold the program open.
    if (closing_)
        return;
    if (services_.messageBox) {
        services_.messageBox(gui::toGbk(text), gui::toGbk(title));
        return;
    }
    QMessageBox box(icon, title, text, QMessageBox::Ok, window_.widget());
    box.setTextFormat(Qt::PlainText);
    // exec runs a local event loop, so queued task callbacks can still arrive while the box is
    // open.
    box.setWindowModality(Qt::WindowModal);
    box.exec();
}

void MainWindow::showFolder() {
    if (folderLabel_ != nullptr)
        folderLabel_->setText(QStringLiteral("保存位置：") + gui::fromGbk(services_.runDirectory));
}

// A typed account wins; with the box empty, requests go to the account of the last list that had
// albums.
Text MainWindow::accountForRequests() {
    const Text typed = trimmed(window_.editBox(controls::kAccountBox).text());
    return typed.empty() ? listedAccount_ : typed;
}

void MainWindow::albumListClicked() {
    if (busy() || closing_)
        return;
    const Text account = trimmed(window_.editBox(controls::kAccountBox).text());
    if (account.empty()) {
        tell(QMessageBox::Information, kAccountMissing, kPrompt);
        return;
    }
    // Remembered before the request, whether or not the list then comes through.
    if (services_.rememberAccount)
        services_.rememberAccount(account);
    setJob(Job::albumList);
    progress_->begin(0);
    progress_->say(kFetchingAlbums);
    BackgroundTask* task = task_.get();
    auto result = std::make_shared<AlbumListResult>();
    result->account = account;
    // A non-null lists means a login is present, and the read goes through it instead of
    // qzone::readAlbums.
    std::shared_ptr<qzone::CurrentLists> lists = login_->lists();
    task_->start(
        [task, result, lists, network = services_.network()] {
            if (lists)
                readCurrentAlbums(*lists, task->stopFlag(), *result);
            else
                result->read = qzone::readAlbums(result->account, network, {}, nullptr, &task->pump());
            // Read after the request, so a stop during it marks the whole result as stopped.
            result->stopped = task->stopRequested();
        },
        [this, result] { albumListArrived(*result); });
}

void MainWindow::albumListArrived(const AlbumListResult& result) {
    progress_->end(result.stopped ? QStringLiteral("已停止。") : QString());
    if (result.stopped) {
        setJob(Job::none);
        return;
    }
    const qzone::AlbumsRead& read = result.read;
    // Names as read, emoji and all; each album's photo count when the list gives it.
    QString lines;
    for (const qzone::ListedAlbum& album : read.albums) {
        lines +=
            gui::fromGbk(album.id) + QStringLiteral("----") + QString::fromStdString(album.name);
        if (album.photos)
            lines += QStringLiteral("（%1张）").arg(*album.photos);
        lines += QStringLiteral("\n");
    }
    window_.editBox(controls::kAlbumListBox).setDisplayText(lines);
    // Replaced even when empty, which turns download-all off in setJob below.
    listedAlbums_ = read.albums;
    if (!read.albums.empty())
        listedAccount_ = result.account;
    progress_->say(read.albums.empty() ? QString()
                                       : QStringLiteral("共%1个相册。").arg(read.albums.size()));
    // The buttons come back before any message, since tell may block in a modal box.
    setJob(Job::none);
    // A login outcome that is not ok has its own wording, which replaces the generic problem text.
    if (result.current && result.current->status != qzone::CurrentListStatus::ok) {
        login_->tell(*result.current);
        return;
    }
    const QString problem = albumListProblem(read);
    if (!problem.isEmpty())
        tell(QMessageBox::Warning, problem, kPrompt);
    else if (read.truncated)
        tell(QMessageBox::Information,
             QStringLiteral("这个QQ号码的相册太多，只列出了前%1个。").arg(read.albums.size()),
             kPrompt);
}

void MainWindow::fetchPhotosClicked() {
    if (busy() || closing_)
        return;
    const Text albumId = trimmed(window_.editBox(controls::kAlbumIdBox).text());
    if (albumId.empty()) {
        tell(QMessageBox::Information, kAlbumIdMissing, kPrompt);
        return;
    }
    // Checked before any request, since the ID later names a folder under the run directory.
    if (!download::isSafeAlbumId(albumId)) {
        tell(QMessageBox::Warning, kAlbumIdUnsafe, kPrompt);
        return;
    }
    // Clears the previous run's status lines.
    window_.editBox(controls::kStatusBox).setText("");
    setJob(Job::photoList);
    progress_->begin(0);
    progress_->say(kFetchingPhotos);
    BackgroundTask* task = task_.get();
    auto result = std::make_shared<PhotoListResult>();
    // Falls back to the listed account when the account box is empty.
    result->account = accountForRequests();
    result->albumId = albumId;
    std::shared_ptr<qzone::CurrentLists> lists = login_->lists();
    task_->start(
        [task, result, lists, network = services_.network()] {
            if (lists)
                readCurrentPhotos(*lists, task->stopFlag(), *result);
            else
                result->read =
                    qzone::readPhotos(result->account, result->albumId, network, {}, nullptr,
                                      &task->pump());
            result->stopped = task->stopRequested();
        },
        [this, result] { photoListArrived(*result); });
}

void MainWindow::photoListArrived(const PhotoListResult& result) {
    if (result.stopped) {
        progress_->end(QStringLiteral("已停止。"));
        setJob(Job::none);
        return;
    }
    if (result.current) {
        if (result.current->outcome.status != qzone::CurrentListStatus::ok) {
            progress_->end(QString());
            setJob(Job::none);
            login_->tell(result.current->outcome);
            return;
        }
        // Reached only with an ok login outcome; the listing goes to the login's noteShortfall
        // before the usual checks.
        login_->noteShortfall(result.albumId, *result.current);
    }
    const QString problem = photoListProblem(result.read, gui::fromGbk(result.albumId));
    if (!problem.isEmpty()) {
        // Nothing to save: no folder is made.
        progress_->end(QString());
        setJob(Job::none);
        tell(QMessageBox::Warning, problem, kPrompt);
        return;
    }
    // An existing folder is fine; any other failure shows up as photos not written.
    platform::createDirectory(
        download::albumFolderPath(services_.runDirectoryPath, result.albumId).string());
    // These tie the URL list to its album and account; runDownload refuses to start without
    // listAlbum_.
    listAlbum_ = result.albumId;
    listAccount_ = result.account;
    Text urls;
    for (const Text& url : result.read.urls)
        urls += url + "\r\n";
    // Made idle before the text is set, because countBoxChanged, reached through the chain below,
    // returns while busy.
    setJob(Job::none);
    // Fires urlBoxChanged, which writes the count, which starts the wait before the download.
    window_.editBox(controls::kUrlBox).setText(urls);
}

void MainWindow::urlBoxChanged() {
    gui::EditBox& urlBox = window_.editBox(controls::kUrlBox);
    // Re-read on each change, so an edit in the box changes the list the download uses.
    state_.photoUrlList = text::splitText(urlBox.text(), "\r\n");
    // The photos of the list: one per URL line, whatever the box's width wraps.
    window_.editBox(controls::kCountBox)
        .setText(text::intToText(static_cast<std::int64_t>(state_.photoUrlList.size())));
}

void MainWindow::countBoxChanged() {
    // The count box is for reading: only the program writes it, right after a new URL list.
    if (busy() || closing_)
        return;
    // Takes the list afresh from the box, with the same split as urlBoxChanged.
    state_.photoUrlList = text::splitText(window_.editBox(controls::kUrlBox).text(), "\r\n");
    setJob(Job::waiting);
    progress_->say(
        QStringLiteral("照片列表共%1张照片，即将开始下载…").arg(state_.photoUrlList.size()));
    // Single shot; stopClicked and windowClosing can cancel it before it fires.
    waitBeforeDownload_->start(kWaitBeforeDownload);
}

void MainWindow::copyClicked() {
    gui::setClipboardText(window_.editBox(controls::kUrlBox).text());
}

void MainWindow::runDownload() {
    if (busy() || closing_)
        return;
    // A download needs an album from fetchPhotosClicked; pasted URLs alone are refused.
    if (listAlbum_.empty()) {
        // A list that no photo-list request brought belongs to no album: it goes nowhere.
        tell(QMessageBox::Information, QStringLiteral("请先点“取照片下载”获取照片列表。"), kPrompt);
        return;
    }
    // Shared so that the lambda stored in follow_ can be copied while every copy drives one
    // wording object.
    auto wording = std::make_shared<AlbumDownloadWording>(statusOutput(state_.photoUrlList.size()));
    startRun(state_.photoUrlList.size(), 1,
             [wording](const download::RunEvent& event) { (*wording)(event); });
    // Everything the work needs is copied in; this is used only through forward, which posts back
    // to runEvent.
    auto work = [this, task = task_.get(), urls = state_.photoUrlList, albumId = listAlbum_,
                 runDirectoryPath = services_.runDirectoryPath, network = services_.network()] {
        ProgressThrottle throttle;
        // The throttle lives on the work's stack, and the event callback captures it by reference
        // while downloadAllPhotos runs.
        const download::DownloadSeam seam{
            urls,
            runDirectoryPath,
            [albumId] { return albumId; },
            [&](const download::RunEvent& event) { forward(*task, throttle, event); },
            &task->stopFlag(),
            {},
            network,
        };
        download::downloadAllPhotos(seam);
    };
    task_->start(std::move(work), [this] { runEnded(); });
}

// Status lines append to the status box. The closing text is stored in follow_ for runEnded, so
// this output needs a followed run while it is used.
StatusOutput MainWindow::statusOutput(std::size_t photos) {
    return StatusOutput{
        state_.downloadCounter,
        services_.runDirectory,
        [this](const Text& line) { window_.editBox(controls::kStatusBox).append(line); },
        [this](const Text& text, const Text&) { follow_->wordingMessage = text; },
        photos,
    };
}

void MainWindow::startRun(std::size_t plannedPhotos, std::size_t albums,
                          std::function<void(const download::RunEvent&)> wording) {
    // One album makes a single download and more make a download-all; either way the job is not
    // none, so the window counts as busy.
    setJob(albums > 1 ? Job::downloadAll : Job::download);
    // A fresh follow for each run; runEnded moves it out again.
    follow_ = std::make_unique<RunFollow>();
    follow_->wording = std::move(wording);
    follow_->planned = plannedPhotos;
    follow_->albums = albums;
    progress_->begin(plannedPhotos);
    // With no count known up front, for example when no listed album gave a count, the line says
    // photos are being fetched instead of showing 0 of 0.
    if (plannedPhotos > 0)
        progress_->update(ProgressState{0, plannedPhotos, 0, 0, 0, albums, {}});
    else
        progress_->say(kFetchingPhotos);
}

// On the task's thread: what the window shows goes on to it, queued; the many byte counts in
// between are left out (the figures carry them).
void MainWindow::forward(BackgroundTask& task, ProgressThrottle& throttle,
                         const download::RunEvent& event) {
    // Byte and per-photo finish events come too often and are dropped. RunProgress carries the
    // byte totals and is limited to one per 100 ms.
    if (std::holds_alternative<download::BytesReceived>(event) ||
        std::holds_alternative<download::PhotoFinished>(event))
        return;
    if (std::holds_alternative<download::RunProgress>(event) && !throttle.due())
        return;
    // The event is copied into the posted call, since the original belongs to the task's thread.
    task.post([this, event] { runEvent(event); });
}

void MainWindow::runEvent(const download::RunEvent& event) {
    RunFollow& run = *follow_;
    if (const auto* photo = std::get_if<download::PhotoSettledEvent>(&event)) {
        ++run.settled;
        // Only saved and failed count as fetched; any other cause counts only as settled.
        if (photo->cause == download::PhotoCause::saved ||
            photo->cause == download::PhotoCause::failed)
            ++run.fetched;
    } else if (const auto* progress = std::get_if<download::RunProgress>(&event)) {
        run.figures = progress->figures;
    } else if (const auto* album = std::get_if<download::AlbumStarted>(&event)) {
        // index counts from 0 and album from 1, so the first album shows as 1 of the count.
        run.album = album->index + 1;
        run.albums = album->count;
        run.albumName = QString::fromStdString(album->name);
    } else if (std::holds_alternative<download::RunPaused>(event)) {
        run.paused = true;
    } else if (std::holds_alternative<download::RunResumed>(event)) {
        run.paused = false;
    } else if (const auto* ended = std::get_if<download::RunEnded>(&event)) {
        run.ended = *ended;
    }
    // The wording sees each forwarded event after the counts are updated.
    if (run.wording)
        run.wording(event);
    showRun();
}

void MainWindow::showRun() {
    const RunFollow& run = *follow_;
    ProgressState state;
    // Takes the larger count, since throttled figures can lag the settle events. With figures at
    // 40 of 50 and 42 settle events, done is 42 and total stays 50; total never drops below done.
    state.done = std::max(run.figures.settled, run.settled);
    state.total = std::max(run.figures.total, state.done);
    state.fetched = run.fetched;
    state.bytes = run.figures.bytes;
    state.album = run.album;
    state.albums = run.albums;
    state.albumName = run.albumName;
    state.paused = run.paused;
    progress_->update(state);
}

void MainWindow::runEnded() {
    // Moved out so the follow ends with this call; its wording message is still read below.
    std::unique_ptr<RunFollow> run = std::move(follow_);
    setJob(Job::none);
    // A run that ended without a RunEnded event is read as default values.
    const download::RunEnded ended = run->ended.value_or(download::RunEnded{});
    // A stop counts from either the run's report or the task's flag, so a stop after the last
    // event still reads as stopped.
    const bool stopped = ended.stop == download::RunStop::user || task_->stopRequested();
    progress_->end(stopped ? QStringLiteral("已停止。") : QString());
    const std::size_t failed = ended.failed;
    QString text;
    if (stopped)
        text =
            QStringLiteral("下载已停止：已保存%1张照片，都留在文件夹里，没有留下写了一半的文件。")
                .arg(ended.saved);
    else
        text = gui::fromGbk(run->wordingMessage);
    // Any failure kind or any stop reason makes the box a warning, even when every photo was
    // saved.
    const bool trouble = failed > 0 || ended.listsFailed > 0 || ended.foldersFailed > 0 ||
                         ended.unsafeIds > 0 || ended.stop != download::RunStop::none;
    tell(trouble ? QMessageBox::Warning : QMessageBox::Information, text,
         closingTitle(failed, stopped));
}

void MainWindow::downloadAllClicked() {
    if (busy() || closing_)
        return;
    if (listedAlbums_.empty()) {
        tell(QMessageBox::Information, kListMissing, kPrompt);
        return;
    }
    window_.editBox(controls::kStatusBox).setText("");
    download::AccountRunInput input;
    std::size_t planned = 0;
    // planned sums the listed counts. An album without a count adds 0, so planned can fall below
    // the real total.
    for (const qzone::ListedAlbum& album : listedAlbums_) {
        input.albums.push_back({album.id, album.name});
        planned += album.photos.value_or(0);
    }
    // Runs on the run's own threads and may outlive the run: everything by value.
    if (std::shared_ptr<qzone::CurrentLists> lists = login_->lists()) {
        // A stop ends the run's list requests too.
        lists->setStop(&task_->stopFlag());
        // With a login, the login's lister is used and the pump goes unused; without one, each
        // album is read for the listed account with the run's pump as its stop.
        input.listPhotos = [lister = login_->photoLister(listedAccount_)](
                               const download::RunAlbum& album, platform::EventPump&) { return lister(album.id); };
    } else {
        input.listPhotos = [account = listedAccount_, network = services_.network()](
                               const download::RunAlbum& album, platform::EventPump& stop) {
            return download::photoListOf(
                qzone::readPhotos(account, album.id, network, {}, nullptr, &stop));
        };
    }
    input.runDirectory = services_.runDirectoryPath;
    // Photos already on disk are skipped.
    input.fetch.skipExisting = true;
    input.fetch.network = services_.network();
    auto wording = std::make_shared<AccountRunWording>(statusOutput(planned));
    startRun(planned, listedAlbums_.size(),
             [wording](const download::RunEvent& event) { (*wording)(event); });
    // input is moved into the work; the throttle works as in runDownload.
    auto work = [this, task = task_.get(), input = std::move(input)] {
        ProgressThrottle throttle;
        download::runAlbums(
            input, [&](const download::RunEvent& event) { forward(*task, throttle, event); },
            &task->stopFlag());
    };
    task_->start(std::move(work), [this] { runEnded(); });
}

void MainWindow::stopClicked() {
    // During the wait no task runs yet, so cancelling the timer is the whole stop.
    if (job_ == Job::waiting) {
        waitBeforeDownload_->stop();
        setJob(Job::none);
        progress_->end(QStringLiteral("已停止，没有下载任何照片。"));
        return;
    }
    if (task_ && task_->running()) {
        task_->stop();
        progress_->say(QStringLiteral("正在停止…"));
        // Stays off until a completion handler calls setJob, so the stop is not sent twice.
        window_.button(controls::kStopButton).setEnabled(false);
    }
}

void MainWindow::albumListDoubleClicked(int line) {
    // A line past the list, such as the empty line after the last album's newline, is ignored.
    if (line < 0 || static_cast<std::size_t>(line) >= listedAlbums_.size())
        return;
    window_.editBox(controls::kAlbumIdBox).setText(listedAlbums_[line].id);
}

void MainWindow::openFolderClicked() {
    // The folder is there from the start; made again should something have removed it.
    platform::createDirectory(services_.runDirectoryPath.string());
    // A false return gets the path shown in words instead.
    if (!services_.openFolder(services_.runDirectoryPath.string()))
        tell(QMessageBox::Information,
             QStringLiteral("没有找到可以打开文件夹的文件管理器。相册保存在：\n") +
                 gui::fromGbk(services_.runDirectory),
             kPrompt);
}

void MainWindow::chooseFolderClicked() {
    if (busy())
        return;
    const std::optional<std::string> chosen =
        services_.chooseFolder(services_.runDirectoryPath.string());
    if (!chosen || chosen->empty())
        return;
    std::string path = *chosen;
    // Trailing slashes go but a lone slash stays: /home/me/ becomes /home/me.
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    services_.runDirectoryPath = platform::Path(path);
    // runDirectory is the GBK text for the label and messages; runDirectoryPath is the path used
    // for files.
    services_.runDirectory = gui::toGbk(QFile::decodeName(QByteArray::fromStdString(path)));
    if (services_.rememberFolder)
        services_.rememberFolder(path);
    showFolder();
}

void MainWindow::windowClosing() {
    // closing_ silences tell and stops new jobs; a job still waiting is cancelled and made idle.
    closing_ = true;
    waitBeforeDownload_->stop();
    if (job_ == Job::waiting)
        setJob(Job::none);
    // The list requests end at once, a download within about a second; the thread is joined
    // when the event loop ends.
    if (task_)
        task_->stop();
}

}  // namespace app
