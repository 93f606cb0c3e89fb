// The main window's handlers: from the account number to the saved album.
//
// A click on 按钮1 (or Enter in the account box) lists the albums; a click on 按钮4 asks for the
// album's photo list and, once it is there, writes its URLs into the hidden box 编辑框1, whose
// changed handler writes the photo count into 编辑框2, whose changed handler downloads the
// album into the folder of the album the list belongs to, a second later. The count box is for
// reading only. 全部下载 downloads every album of the list read, as one run.
//
// The requests and the downloads run on a thread of their own (app/background_task.h): the
// window thread never waits for them, and what they report reaches the window queued. While
// one runs, the buttons that would start another are disabled, the window shows a busy
// cursor, the status box can still be scrolled and 停止 ends the run: photos saved stay,
// nothing is left half-written, and the closing box says it was stopped. Closing the window
// stops the run the same way, without a box.
#pragma once

#include <QMessageBox>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/background_task.h"
#include "app/gui_message_box.h"
#include "app/gui_window.h"
#include "app/progress_view.h"
#include "app/run_wording.h"
#include "app/window_state.h"
#include "download/run_events.h"
#include "http/connection_share.h"
#include "http/network_settings.h"
#include "platform/path.h"
#include "qzone/json_lists.h"
#include "qzone/stored_login.h"
#include "text/types.h"

class QLabel;
class QObject;
class QTimer;

namespace app {

struct AlbumListResult;
struct PhotoListResult;
struct RunFollow;
class ProgressThrottle;
class WindowLogin;

struct WindowServices {
    // The run directory as the file system names it and as the user reads it.
    platform::Path runDirectoryPath;
    Text runDirectory;
    // Stands in for the message boxes (tests); unset, the window shows its own, parented to it
    // with an icon that fits.
    gui::MessageBoxFunction messageBox;
    // Shows a folder (file-system bytes) with the desktop's standard opener; false when none
    // could be started.
    std::function<bool(const std::string& path)> openFolder = openFolderOnDesktop;
    // Asks the user for another albums folder, starting at `current`; std::nullopt when the
    // user cancels.
    std::function<std::optional<std::string>(const std::string& current)> chooseFolder =
        chooseFolderWithDialog;
    // Keeps a folder the user chose for the next start; nothing kept when empty.
    std::function<void(const std::string& path)> rememberFolder;
    // The settings of the requests an action makes, taken when the action starts: the
    // environment's test seams, no proxy, and a kept connection for the action's lists.
    std::function<http::NetworkSettings()> network = [] {
        http::NetworkSettings settings = http::settingsFromEnvironment(false);
        settings.connections = std::make_shared<http::ConnectionShare>();
        return settings;
    };
    // The account typed last time (GBK), and where the one typed now is kept; both may be
    // empty.
    Text lastAccount;
    std::function<void(const Text& account)> rememberAccount;
    // The stored login, shared with the command line.
    std::string loginPath = qzone::defaultLoginPath();

    static bool openFolderOnDesktop(const std::string& path);
    static std::optional<std::string> chooseFolderWithDialog(const std::string& current);
};

class MainWindow {
  public:
    // Connects the handlers to the window's controls. The handlers keep the photo URL list and
    // the download counter in `state`, which outlives the window.
    MainWindow(gui::Window& window, WindowState& state, WindowServices services);
    // Stops a run still going and waits for its thread.
    ~MainWindow();
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    // The window's created event: shows the bundled page and locks 按钮4 until an album list
    // has been fetched.
    void created();

    // True while a list request, the wait before a download or a download is going on.
    bool busy() const { return job_ != Job::none; }

  private:
    enum class Job { none, albumList, photoList, waiting, download, downloadAll };

    void albumListClicked();
    void albumListArrived(const AlbumListResult& result);
    void fetchPhotosClicked();
    void photoListArrived(const PhotoListResult& result);
    void urlBoxChanged();
    void countBoxChanged();
    void copyClicked();
    void runDownload();
    void downloadAllClicked();
    // A download run: followed from its start, its events arriving queued, to its end.
    void startRun(std::size_t plannedPhotos, std::size_t albums,
                  std::function<void(const download::RunEvent&)> wording);
    void forward(BackgroundTask& task, ProgressThrottle& throttle, const download::RunEvent& event);
    void runEvent(const download::RunEvent& event);
    void showRun();
    void runEnded();
    StatusOutput statusOutput(std::size_t photos);
    void stopClicked();
    void albumListDoubleClicked(int line);
    void openFolderClicked();
    void chooseFolderClicked();
    void windowClosing();

    void setJob(Job job);
    void showFolder();
    void tell(QMessageBox::Icon icon, const QString& text, const QString& title);
    Text accountForRequests();

    gui::Window& window_;
    WindowState& state_;
    WindowServices services_;
    Job job_ = Job::none;
    bool closing_ = false;
    // The account whose albums the list box shows, and those albums as read.
    Text listedAccount_;
    std::vector<qzone::ListedAlbum> listedAlbums_;
    // The album (and account) the photo URL list belongs to: a download of the list goes into
    // this album's folder, whatever the album-ID box says by then.
    Text listAlbum_;
    Text listAccount_;
    std::unique_ptr<ProgressView> progress_;
    std::unique_ptr<RunFollow> follow_;
    QLabel* folderLabel_ = nullptr;
    // Where the task's reports are delivered; before the task, so that it goes after it.
    std::unique_ptr<QObject> context_;
    std::unique_ptr<BackgroundTask> task_;
    std::unique_ptr<QTimer> waitBeforeDownload_;
    // The login beside the account box; with it the lists come from the current endpoints.
    std::unique_ptr<WindowLogin> login_;
    // Watches the album list for double clicks and the account box for Enter; declared last, so
    // it lets go of them before anything else goes.
    std::unique_ptr<QObject> inputWatch_;
};

}  // namespace app
