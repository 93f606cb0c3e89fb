// The main window's handlers: the chain of events from the account number to the saved album.
//
// A click on 按钮1 lists the albums; a click on 按钮4 writes the album's photo URLs into the
// off-screen box 编辑框1, whose changed handler writes the line count into 编辑框2, whose
// changed handler downloads the album. Every program write runs the box's changed handler to
// its end before it returns, so the whole download happens inside the click.
//
// 全部下载 downloads every album of the list shown as one run (download/account_run.h), each
// into the folder the single-album download would use, photos already there left as they are.
// A double click on a line of the album list puts its album ID into the album-ID box, and Enter
// in the account box lists the albums as 按钮1 does. A progress bar and a line under it follow
// either download. 打开文件夹 shows the albums folder on the desktop; 更改保存位置 picks another.
//
// While the photos are fetched the window stays painted and answers the desktop, but the
// user's input is dropped, so nothing runs nested inside the download. Closing the window ends
// the work: the wait before a download is cut short and a download in progress is cancelled.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/window_state.h"
#include "download/run_progress.h"
#include "app/gui_message_box.h"
#include "app/gui_window.h"
#include "platform/path.h"
#include "platform/qt_event_pump.h"
#include "text/types.h"

class QLabel;
class QObject;
class QProgressBar;

namespace app {

struct WindowServices {
    // The run directory as the file system names it and as the user reads it.
    platform::Path runDirectoryPath;
    Text runDirectory;
    app::gui::MessageBoxFunction messageBox = app::gui::showMessageBox;
    // Shows a folder (file-system bytes) with the desktop's standard opener.
    std::function<void(const std::string& path)> openFolder = openFolderOnDesktop;
    // Asks the user for another albums folder, starting at `current`; std::nullopt when the
    // user cancels.
    std::function<std::optional<std::string>(const std::string& current)> chooseFolder =
        chooseFolderWithDialog;
    // Keeps a folder the user chose for the next start; nothing kept when empty.
    std::function<void(const std::string& path)> rememberFolder;

    static void openFolderOnDesktop(const std::string& path);
    static std::optional<std::string> chooseFolderWithDialog(const std::string& current);
};

class MainWindow {
  public:
    // Connects the handlers to the window's controls. The handlers keep the photo URL list and
    // the download counter in `state`, which outlives the window.
    MainWindow(app::gui::Window& window, WindowState& state, WindowServices services);
    // A window that outlives its handlers no longer reports its close to them.
    ~MainWindow();
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    // The window's created event: shows the bundled page and locks 按钮4 until an album list
    // has been fetched.
    void created();

  private:
    void albumListClicked();
    void fetchPhotosClicked();
    void urlBoxChanged();
    void countBoxChanged();
    void copyClicked();
    void runDownload();
    void downloadAllClicked();
    void albumListDoubleClicked(int line);
    void openFolderClicked();
    void chooseFolderClicked();
    // Empties the progress bar and its line for a download of `photos` photos.
    void startProgress(std::size_t photos);
    // Shows the meter's figures; at most every 100 ms unless `now` is set.
    void showProgress(const download::ProgressMeter& meter, bool now = false);
    void windowClosing();
    // Processes events for `duration`; false, at once, when the window is closing.
    bool waitUnlessClosing(std::chrono::milliseconds duration);

    app::gui::Window& window_;
    WindowState& state_;
    WindowServices services_;
    // Serves the window's events while the lists are fetched and the photos downloaded.
    platform::QtEventPump events_;
    // Set when the window is asked to close; never cleared, since the program then ends. The
    // download reads it as its cancel flag.
    std::atomic<bool> closing_{false};
    // The account whose albums the list box shows (the account box may have changed since).
    Text listedAccount_;
    QProgressBar* progressBar_;
    QLabel* progressLine_;
    std::chrono::steady_clock::time_point progressShown_{};
    // Watches the album list for double clicks and the account box for Enter; declared last, so
    // it lets go of them before anything else goes.
    std::unique_ptr<QObject> inputWatch_;
};

}  // namespace app
