#include "app/program.h"

#include <cstdio>

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QString>
#include <QtGlobal>

#include "app/gui_runtime.h"
#include "app/gui_text.h"
#include "app/main_window.h"
#include "app/window_state.h"

namespace app {

namespace {

constexpr const char* kMainWindowForm = ":/app/main_window.ui";
constexpr const char* kSettingsName = "qzone-album-downloader";
constexpr const char* kAlbumsFolderKey = "albumsFolder";
constexpr const char* kAccountKey = "lastAccount";

QSettings programSettings() {
    return QSettings(QString::fromLatin1(kSettingsName), QString::fromLatin1(kSettingsName));
}

// The albums folder the user chose in an earlier run, while it is still a folder.
std::optional<std::string> savedAlbumsFolder() {
    const QString folder =
        programSettings().value(QString::fromLatin1(kAlbumsFolderKey)).toString();
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        return std::nullopt;
    return QFile::encodeName(folder).toStdString();
}

void rememberAlbumsFolder(const std::string& path) {
    programSettings().setValue(QString::fromLatin1(kAlbumsFolderKey),
                               QFile::decodeName(QByteArray::fromStdString(path)));
}

// The account typed last time, and keeping the one typed now (GBK in the program, UTF-8 in the
// settings file).
Text savedAccount() {
    return gui::toGbk(programSettings().value(QString::fromLatin1(kAccountKey)).toString());
}

void rememberAccount(const Text& account) {
    programSettings().setValue(QString::fromLatin1(kAccountKey), gui::fromGbk(account));
}

}  // namespace

}  // namespace app

// The form and the bundled page live in this library's resources, which a static library has
// to register by hand. Outside any namespace: the macro declares the registration function
// where it stands.
static void registerResources() {
    Q_INIT_RESOURCE(app);
}

namespace app {

std::unique_ptr<app::gui::Window> loadMainWindow(std::string& error) {
    registerResources();
    return app::gui::Window::load(kMainWindowForm, error);
}

int runProgram(int& argc, char** argv, ProgramOptions options) {
    // Made before the run time, which calls its exit routine when it ends at the latest.
    WindowState state(std::move(options.networkLibrary));
    // A folder given by the caller wins over the one the user chose in an earlier run.
    std::optional<std::string> runDirectory = options.runDirectory;
    if (!runDirectory)
        runDirectory = savedAlbumsFolder();
    app::gui::Runtime runtime(argc, argv, runDirectory);
    runtime.registerExitRoutine([&state] { state.release(); });
    state.socketGuard->initialise();

    std::string error;
    const std::unique_ptr<app::gui::Window> window = loadMainWindow(error);
    if (!window) {
        std::fprintf(stderr, "cannot load the main window: %s\n", error.c_str());
        return 1;
    }
    WindowServices services;
    services.runDirectoryPath = platform::Path(runtime.runDirectoryPath());
    services.runDirectory = runtime.runDirectoryText();
    services.messageBox = std::move(options.messageBox);
    if (!options.runDirectory) {
        services.rememberFolder = rememberAlbumsFolder;
        services.lastAccount = savedAccount();
        services.rememberAccount = rememberAccount;
    }
    MainWindow handlers(*window, state, std::move(services));
    handlers.created();
    window->show();
    if (options.started)
        options.started(*window, state);
    runtime.runEventLoop();
    return 0;
}

}  // namespace app
