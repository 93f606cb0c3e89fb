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

#include "app/control_names.h"
#include "app/gui_clipboard.h"
#include "app/gui_text.h"
#include "download/account_run.h"
#include "download/album_folder.h"
#include "download/download_loop.h"
#include "download/run_progress.h"
#include "platform/files.h"
#include "qzone/json_lists.h"
#include "text/gbk_literal.h"
#include "text/primitives.h"

namespace app {

// What the task of each kind hands back to the window thread.
struct AlbumListResult {
    qzone::AlbumsRead read;
    Text account;
    bool stopped = false;
};

struct PhotoListResult {
    qzone::PhotosRead read;
    Text account;
    Text albumId;
    bool stopped = false;
};

struct DownloadResult {
    std::size_t photos = 0;
    std::size_t failed = 0;
    Text coreMessage;  // the loop's own closing text (GBK), when it got to the end
    bool stopped = false;
    std::int32_t counter = 0;
};

struct AccountResult {
    download::AccountRunSummary summary;
    Text coreMessage;
    std::int32_t counter = 0;
};

namespace {

constexpr const char* kAdvertisementPage = "qrc:/app/advertisement.html";
constexpr std::chrono::milliseconds kWaitBeforeDownload{1000};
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
    "这个QQ号码的相册需要登录才能查看：请先登录这个QQ号码（相册主人的帐号）后再试。");

// The program's icon: the desktop theme's when it has one, else the copy built in.
QIcon programIcon() {
    QIcon builtIn;
    for (const char* file : kBuiltInIcons)
        builtIn.addFile(QString::fromLatin1(file));
    return QIcon::fromTheme(QString::fromLatin1(kIconName), builtIn);
}

// Surrounding white space (a pasted ID often brings a space or a line break along) goes.
Text trimmed(const Text& gbk) {
    return gui::toGbk(gui::fromGbk(gbk).trimmed());
}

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
            return read.tooLarge
                       ? QStringLiteral("相册列表获取失败：回复过大，无法读取。")
                       : QStringLiteral("相册列表获取失败：无法连接相册服务，请检查网络后重试。");
        case qzone::ListStatus::refused:
            return QStringLiteral(
                "相册列表获取失败：相册服务拒绝了请求（返回了错误），请稍后重试。");
    }
    return {};
}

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

// 下载完成 only when every photo is saved.
QString closingTitle(std::size_t failed, bool stopped) {
    if (stopped)
        return QStringLiteral("下载已停止");
    if (failed == 0)
        return QStringLiteral("下载完成");
    return QStringLiteral("下载结束（%1张失败）").arg(failed);
}

bool isFailedLine(const Text& line) {
    return text::findText(line, "下载失败"_gbk) != -1;
}

bool isAlreadyThereLine(const Text& line) {
    return text::findText(line, "已存在 "_gbk) != -1;
}

// Photo lines of the status box: "<folder>/<n>.jpg<mark> <counter>". Album lines start with
// "相册".
bool isPhotoLine(const Text& line) {
    return text::findText(line, ".jpg"_gbk) != -1 && text::findText(line, "相册"_gbk) != 1;
}

// Throttles the progress reports of a task to one per interval (the last one always goes).
class ProgressThrottle {
  public:
    bool due() {
        const auto now = std::chrono::steady_clock::now();
        if (now - last_ < kProgressInterval)
            return false;
        last_ = now;
        return true;
    }

  private:
    std::chrono::steady_clock::time_point last_{};
};

// The parts of figures that the view shows.
ProgressState progressOf(const download::ProgressFigures& figures, std::size_t fetched) {
    ProgressState state;
    state.done = figures.settled;
    state.total = figures.total;
    state.bytes = figures.bytes;
    state.fetched = fetched;
    return state;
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

bool WindowServices::openFolderOnDesktop(const std::string& path) {
    return QDesktopServices::openUrl(
        QUrl::fromLocalFile(QFile::decodeName(QByteArray::fromStdString(path))));
}

std::optional<std::string> WindowServices::chooseFolderWithDialog(const std::string& current) {
    const QString chosen = QFileDialog::getExistingDirectory(
        QApplication::activeWindow(), QStringLiteral("选择保存相册的文件夹"),
        QFile::decodeName(QByteArray::fromStdString(current)));
    if (chosen.isEmpty())
        return std::nullopt;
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
    QWidget* form = window_.widget();
    progress_ = std::make_unique<ProgressView>(
        form->findChild<QProgressBar*>(QString::fromUtf8(controls::kProgressBar)),
        form->findChild<QLabel*>(QString::fromUtf8(controls::kProgressLine)));
    folderLabel_ = form->findChild<QLabel*>(QString::fromUtf8(controls::kFolderLabel));
    context_ = std::make_unique<QObject>();
    task_ = std::make_unique<BackgroundTask>(context_.get());
    waitBeforeDownload_ = std::make_unique<QTimer>();
    waitBeforeDownload_->setSingleShot(true);
    QObject::connect(waitBeforeDownload_.get(), &QTimer::timeout, context_.get(), [this] {
        setJob(Job::none);
        runDownload();
    });
    // The network library stops when the event loop has ended: the task's thread is gone by
    // then.
    QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, context_.get(),
                     [this] { task_->finish(); });
    inputWatch_ = std::make_unique<InputWatch>(
        qobject_cast<QPlainTextEdit*>(window_.editBox(controls::kAlbumListBox).widget()),
        qobject_cast<QLineEdit*>(window_.editBox(controls::kAccountBox).widget()),
        [this](int line) { albumListDoubleClicked(line); }, [this] { albumListClicked(); });
}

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
    // Never enabled before a list with albums has been shown.
    const bool listed = !listedAlbums_.empty() || !listedAccount_.empty();
    window_.button(controls::kFetchPhotosButton).setEnabled(idle && listed);
    window_.button(controls::kDownloadAllButton).setEnabled(idle && !listedAlbums_.empty());
    if (idle)
        window_.widget()->unsetCursor();
    else
        window_.widget()->setCursor(Qt::BusyCursor);
}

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
    box.setWindowModality(Qt::WindowModal);
    box.exec();
}

void MainWindow::showFolder() {
    if (folderLabel_ != nullptr)
        folderLabel_->setText(QStringLiteral("保存位置：") + gui::fromGbk(services_.runDirectory));
}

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
    if (services_.rememberAccount)
        services_.rememberAccount(account);
    setJob(Job::albumList);
    progress_->begin(0);
    progress_->say(kFetchingAlbums);
    BackgroundTask* task = task_.get();
    auto result = std::make_shared<AlbumListResult>();
    result->account = account;
    task_->start(
        [task, result] {
            result->read = qzone::readAlbums(result->account, {}, nullptr, &task->pump());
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
    Text lines;
    for (const qzone::AlbumEntry& album : read.albums)
        lines += album.id + "----" + album.name + "\r\n";
    window_.editBox(controls::kAlbumListBox).setText(lines);
    listedAlbums_ = read.albums;
    if (!read.albums.empty())
        listedAccount_ = result.account;
    progress_->say(read.albums.empty() ? QString()
                                       : QStringLiteral("共%1个相册。").arg(read.albums.size()));
    setJob(Job::none);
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
    if (!download::isSafeAlbumId(albumId)) {
        tell(QMessageBox::Warning, kAlbumIdUnsafe, kPrompt);
        return;
    }
    window_.editBox(controls::kStatusBox).setText("");
    setJob(Job::photoList);
    progress_->begin(0);
    progress_->say(kFetchingPhotos);
    BackgroundTask* task = task_.get();
    auto result = std::make_shared<PhotoListResult>();
    result->account = accountForRequests();
    result->albumId = albumId;
    task_->start(
        [task, result] {
            result->read =
                qzone::readPhotos(result->account, result->albumId, {}, nullptr, &task->pump());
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
    listAlbum_ = result.albumId;
    listAccount_ = result.account;
    Text urls;
    for (const Text& url : result.read.urls)
        urls += url + "\r\n";
    setJob(Job::none);
    // Fires urlBoxChanged, which writes the count, which starts the wait before the download.
    window_.editBox(controls::kUrlBox).setText(urls);
}

void MainWindow::urlBoxChanged() {
    gui::EditBox& urlBox = window_.editBox(controls::kUrlBox);
    state_.photoUrlList = text::splitText(urlBox.text(), "\r\n");
    // The photos of the list: one per URL line, whatever the box's width wraps.
    window_.editBox(controls::kCountBox)
        .setText(text::intToText(static_cast<std::int64_t>(state_.photoUrlList.size())));
}

void MainWindow::countBoxChanged() {
    // The count box is for reading: only the program writes it, right after a new URL list.
    if (busy() || closing_)
        return;
    state_.photoUrlList = text::splitText(window_.editBox(controls::kUrlBox).text(), "\r\n");
    setJob(Job::waiting);
    progress_->say(
        QStringLiteral("照片列表共%1张照片，即将开始下载…").arg(state_.photoUrlList.size()));
    waitBeforeDownload_->start(kWaitBeforeDownload);
}

void MainWindow::copyClicked() {
    gui::setClipboardText(window_.editBox(controls::kUrlBox).text());
}

void MainWindow::runDownload() {
    if (busy() || closing_)
        return;
    if (listAlbum_.empty()) {
        // A list that no photo-list request brought belongs to no album: it goes nowhere.
        tell(QMessageBox::Information, QStringLiteral("请先点“取照片下载”获取照片列表。"), kPrompt);
        return;
    }
    setJob(Job::download);
    const std::size_t photos = state_.photoUrlList.size();
    progress_->begin(photos);
    progress_->update(ProgressState{0, photos, 0, 0, 0, 0, {}});
    BackgroundTask* task = task_.get();
    auto result = std::make_shared<DownloadResult>();
    result->photos = photos;
    result->counter = state_.downloadCounter;
    const Text runDirectory = services_.runDirectory;
    const platform::Path runDirectoryPath = services_.runDirectoryPath;
    auto work = [task, result, urls = state_.photoUrlList, albumId = listAlbum_, runDirectory,
                 runDirectoryPath, this] {
        auto meter = std::make_shared<download::ProgressMeter>();
        meter->planned(urls.size());
        ProgressThrottle throttle;
        std::size_t settled = 0;
        std::size_t fetched = 0;
        const auto report = [&](bool now) {
            if (!now && !throttle.due())
                return;
            task->post([this, state = progressOf(meter->figures(), fetched)] {
                progress_->update(state);
            });
        };
        download::DownloadSeam seam{
            urls,
            result->counter,
            runDirectory,
            runDirectoryPath,
            [albumId] { return albumId; },
            [&](const Text& line) {
                meter->settled(0, settled++, true, false);
                ++fetched;
                if (isFailedLine(line))
                    ++result->failed;
                task->post([this, line] { window_.editBox(controls::kStatusBox).append(line); });
                report(false);
            },
            [&](const Text& text, const Text&) { result->coreMessage = text; },
            &task->stopFlag(),
            {},
            [&](const download::FetchProgress& progress) {
                meter->received(progress);
                report(false);
            },
        };
        download::downloadAllPhotos(seam);
        report(true);
        result->stopped = task->stopRequested();
    };
    task_->start(std::move(work), [this, result] { downloadEnded(*result); });
}

void MainWindow::downloadEnded(const DownloadResult& result) {
    state_.downloadCounter = result.counter;
    setJob(Job::none);
    const std::size_t saved = result.photos - std::min(result.photos, result.failed);
    QString text;
    if (result.stopped) {
        text = QStringLiteral("下载已停止：已保存的照片都留在文件夹里，没有留下写了一半的文件。");
        progress_->end(QStringLiteral("已停止。"));
    } else if (result.failed == 0) {
        text = result.photos == 0
                   ? QStringLiteral("照片列表里没有照片，没有下载任何照片。")
                   : QStringLiteral(
                         "这个相册的%1张照片全部下载完成。如需下载其他相册，请更换相册ID继续。")
                         .arg(result.photos);
        progress_->end();
    } else {
        text = QStringLiteral("保存了%1张照片，%2张失败。\n").arg(saved).arg(result.failed) +
               gui::fromGbk(result.coreMessage);
        progress_->end();
    }
    tell(result.failed == 0 ? QMessageBox::Information : QMessageBox::Warning, text,
         closingTitle(result.failed, result.stopped));
}

void MainWindow::downloadAllClicked() {
    if (busy() || closing_)
        return;
    if (listedAlbums_.empty()) {
        tell(QMessageBox::Information, kListMissing, kPrompt);
        return;
    }
    window_.editBox(controls::kStatusBox).setText("");
    setJob(Job::downloadAll);
    progress_->begin(0);
    progress_->say(kFetchingPhotos);
    BackgroundTask* task = task_.get();
    auto result = std::make_shared<AccountResult>();
    result->counter = state_.downloadCounter;
    std::vector<download::AccountAlbum> albums;
    for (const qzone::AlbumEntry& entry : listedAlbums_)
        albums.push_back({entry.id, entry.name});
    auto work = [task, result, albums = std::move(albums), account = listedAccount_,
                 runDirectory = services_.runDirectory,
                 runDirectoryPath = services_.runDirectoryPath, this] {
        ProgressThrottle throttle;
        std::size_t fetched = 0;
        const download::ProgressMeter* last = nullptr;
        const auto report = [&](bool now) {
            if (last == nullptr || (!now && !throttle.due()))
                return;
            task->post(
                [this, state = progressOf(last->figures(), fetched)] { progress_->update(state); });
        };
        download::AccountRunSeam seam{
            albums,
            // Runs on threads of the run's own and may outlive it: everything by value.
            [account](const Text& albumId) {
                const qzone::PhotosRead read = qzone::readPhotos(account, albumId);
                download::AlbumPhotoList list;
                if (read.status == qzone::ListStatus::ok) {
                    list.status = download::AlbumPhotoList::Status::ok;
                    list.urls = read.urls;
                } else if (read.status == qzone::ListStatus::empty) {
                    list.status = download::AlbumPhotoList::Status::empty;
                }
                return list;
            },
            result->counter,
            runDirectory,
            runDirectoryPath,
            [&](const Text& line) {
                if (isPhotoLine(line) && !isAlreadyThereLine(line))
                    ++fetched;
                task->post([this, line] { window_.editBox(controls::kStatusBox).append(line); });
                report(false);
            },
            [&](const Text& text, const Text&) { result->coreMessage = text; },
            &task->stopFlag(),
            {},
            [&](const download::ProgressMeter& meter) {
                last = &meter;
                report(false);
            },
        };
        result->summary = download::downloadAccount(seam);
        report(true);
    };
    task_->start(std::move(work), [this, result] { downloadAllEnded(*result); });
}

void MainWindow::downloadAllEnded(const AccountResult& result) {
    state_.downloadCounter = result.counter;
    setJob(Job::none);
    const download::AccountRunSummary& summary = result.summary;
    progress_->end(summary.cancelled ? QStringLiteral("已停止。") : QString());
    QString text = gui::fromGbk(download::accountRunMessage(summary));
    if (summary.cancelled)
        text = QStringLiteral(
                   "全部下载已停止：已保存的照片都留在文件夹里，没有留下写了一半的文件。\n") +
               text;
    const bool trouble = summary.failed > 0 || summary.listsFailed > 0 ||
                         summary.foldersFailed > 0 || summary.unsafeIds > 0;
    tell(trouble ? QMessageBox::Warning : QMessageBox::Information, text,
         closingTitle(summary.failed, summary.cancelled));
}

void MainWindow::stopClicked() {
    if (job_ == Job::waiting) {
        waitBeforeDownload_->stop();
        setJob(Job::none);
        progress_->end(QStringLiteral("已停止，没有下载任何照片。"));
        return;
    }
    if (task_ && task_->running()) {
        task_->stop();
        progress_->say(QStringLiteral("正在停止…"));
        window_.button(controls::kStopButton).setEnabled(false);
    }
}

void MainWindow::albumListDoubleClicked(int line) {
    if (line < 0 || static_cast<std::size_t>(line) >= listedAlbums_.size())
        return;
    window_.editBox(controls::kAlbumIdBox).setText(listedAlbums_[line].id);
}

void MainWindow::openFolderClicked() {
    // The folder is there from the start; made again should something have removed it.
    platform::createDirectory(services_.runDirectoryPath.string());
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
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    services_.runDirectoryPath = platform::Path(path);
    services_.runDirectory = gui::toGbk(QFile::decodeName(QByteArray::fromStdString(path)));
    if (services_.rememberFolder)
        services_.rememberFolder(path);
    showFolder();
}

void MainWindow::windowClosing() {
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
