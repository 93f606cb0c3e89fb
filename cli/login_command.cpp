/*
 * Runs the login commands and builds the login-backed list service that list and download use.
 * runLoginCommand handles logout directly. Otherwise it starts the network library, runs the QR
 * login or the check, and stops the library again. login shows each QR image through showCode,
 * reports stage changes through stageLine and stores the result. check reads the stored login and
 * asks the lists once. currentServiceFor turns a given or stored login into CurrentLists with an
 * optional reply archive, and the last two functions word listing results for the user.
 */
#include "cli/login_command.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cli/qr_render.h"
#include "cli/session.h"
#include "http/network_library.h"
#include "qzone/qr_login.h"
#include "qzone/reply_archive.h"
#include "qzone/stored_login.h"

namespace cli {
namespace {

// Every message goes to standard error and is flushed at once, so it shows up even when the stream
// is buffered.
void say(const std::string& line) {
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
}

// Writes path + ".part" with a single write, then renames it onto path only when every byte was
// written. A reader of path never sees a half-written image. The file is created with mode 0600,
// and O_NOFOLLOW refuses to open the .part name through a symbolic link.
bool writeFile(const std::string& path, const std::string& bytes) {
    const std::string temporary = path + ".part";
    const int fd =
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return false;
    const bool written =
        ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    ::close(fd);
    return written && ::rename(temporary.c_str(), path.c_str()) == 0;
}

void showCode(const std::string& png, const std::string& qrFile, bool noColour) {
    // A failed image file is only reported; the code is still drawn on the terminal below.
    if (!qrFile.empty() && !writeFile(qrFile, png))
        say("cannot write the QR code to " + qrFile + ": " + std::strerror(errno));
    const std::optional<std::vector<std::vector<bool>>> modules = qrModules(png);
    // When the PNG cannot be turned into modules, the message points to --qr-file, or to the file
    // already written when one was asked for.
    if (!modules) {
        say(qrFile.empty() ? "the QR code could not be drawn here; run again with --qr-file "
                             "FILE.png and open that image"
                           : "the QR code could not be drawn here; open " + qrFile);
        return;
    }
    // Colours are used only when standard error is a terminal and --no-colour style output was not
    // asked for.
    const bool colours = ::isatty(STDERR_FILENO) && !noColour;
    std::fputs(qrText(*modules, colours).c_str(), stderr);
    std::fflush(stderr);
}

std::string stageLine(const qzone::QrEvent& event) {
    switch (event.stage) {
        case qzone::QrStage::waitingForScan:
            return "waiting for the scan: open the QQ app on your phone and scan this code with "
                   "its camera (the app refuses codes read from a screenshot)";
        case qzone::QrStage::scanned:
            return "scanned: confirm the login on the phone";
        case qzone::QrStage::newCode:
            return "the code expired; here is a new one";
        case qzone::QrStage::loggedIn:
            return "logged in as " + event.nickname + " (" + event.account + ")";
        case qzone::QrStage::failed:
            return "login failed: " + event.message;
    }
    // Reached only for a stage value outside the listed enumerators.
    return "";
}

int login(const Options& options) {
    const qzone::ServiceSettings& service = options.service;
    // The archive lives until login returns, so the raw pointer placed in hooks stays valid for
    // the whole of runQrLogin.
    std::unique_ptr<qzone::ReplyArchive> archive;
    if (!options.saveReplies.empty())
        archive = std::make_unique<qzone::ReplyArchive>(options.saveReplies);
    qzone::QrLoginHooks hooks;
    hooks.pollInterval = service.qrPollInterval;
    hooks.archive = archive.get();
    // options is captured by reference; it outlives runQrLogin, which is the only place the hook
    // can run here.
    hooks.showCode = [&](const std::string& png) {
        showCode(png, options.qrFile, options.noColour);
    };
    hooks.changed = [quiet = options.quiet](const qzone::QrEvent& event) {
        // A failure is said once, below, with what became of it; -q keeps only the outcome.
        if (event.stage == qzone::QrStage::loggedIn ||
            (!quiet && event.stage != qzone::QrStage::failed))
            say(stageLine(event));
    };
    const platform::Result<qzone::StoredLogin> result = qzone::runQrLogin(
        qzone::engineServiceFetch(options.network), service.lists.endpoints, hooks);
    // A failed login and a login that cannot be stored both give kServiceStatus, so only the
    // message tells them apart.
    if (!result) {
        say("login failed: " + result.error().text);
        return kServiceStatus;
    }
    const std::string& path = options.loginFile;
    // writeStoredLogin returns a problem in words, or nullopt when the login was stored.
    if (std::optional<std::string> problem = qzone::writeStoredLogin(path, result.value())) {
        say("the login could not be stored: " + *problem);
        return kServiceStatus;
    }
    say("the login is stored in " + path + "; 'qzone-album logout' forgets it");
    return 0;
}

int check(const Options& options) {
    const platform::Result<qzone::StoredLogin> stored = qzone::readStoredLogin(options.loginFile);
    // An empty error text from readStoredLogin is worded as no stored login at all, with the hint
    // to log in; any other text is shown as it is.
    if (!stored) {
        say(stored.error().text.empty() ? "no login is stored: run 'qzone-album login'"
                                        : stored.error().text);
        return kServiceStatus;
    }
    // A stored login can be readable and still yield no ServiceLogin; that case is refused before
    // any request is made.
    const std::optional<qzone::ServiceLogin> login = qzone::serviceLoginOf(stored.value());
    if (!login) {
        say("the stored login holds no login key: run 'qzone-album login'");
        return kServiceStatus;
    }
    std::unique_ptr<qzone::ReplyArchive> archive;
    if (!options.saveReplies.empty())
        archive = std::make_unique<qzone::ReplyArchive>(options.saveReplies);
    qzone::CurrentLists lists(qzone::engineServiceFetch(options.network), *login,
                              options.service.lists, archive.get());
    const qzone::ListOutcome outcome = lists.check();
    const std::string who = stored.value().nickname + " (" + stored.value().account + ")";
    // Only ok is accepted. loginMissing is worded as an expired login, and every other status goes
    // through describeListOutcome.
    if (outcome.status == qzone::CurrentListStatus::ok) {
        say("the stored login of " + who + " is accepted");
        return 0;
    }
    say(outcome.status == qzone::CurrentListStatus::loginMissing
            ? "the stored login of " + who + " has expired: run 'qzone-album login'"
            : "the login could not be checked: " + describeListOutcome(outcome));
    return kServiceStatus;
}

}  // namespace

int runLoginCommand(const Options& options) {
    // logout needs no network, so it is handled before the network library is started. A failed
    // removal reports errno and exits with kFailedStatus, not kServiceStatus.
    if (options.command == Command::logout) {
        if (!qzone::forgetStoredLogin(options.loginFile)) {
            say("cannot remove " + options.loginFile + ": " + std::strerror(errno));
            return kFailedStatus;
        }
        if (!options.quiet)
            say("logged out: the stored login is forgotten");
        return 0;
    }
    if (http::startNetworkLibrary() != 0) {
        say("no connection: the network library could not be started");
        return kServiceStatus;
    }
    // The network library is stopped after either path, whatever status that path returned.
    const int status = options.check ? check(options) : login(options);
    http::stopNetworkLibrary();
    return status;
}

std::optional<qzone::ServiceLogin> storedServiceLogin(const std::string& loginFile,
                                                      std::string& problem) {
    const platform::Result<qzone::StoredLogin> stored = qzone::readStoredLogin(loginFile);
    // A read failure passes the error text up in problem, which may be empty.
    if (!stored) {
        problem = stored.error().text;
        return std::nullopt;
    }
    std::optional<qzone::ServiceLogin> login = qzone::serviceLoginOf(stored.value());
    // A login file holding no login key also sets problem; login is nullopt then.
    if (!login)
        problem = "the stored login holds no login key; run 'qzone-album login'";
    return login;
}

std::shared_ptr<CurrentService> currentServiceFor(const Options& options,
                                                  const std::optional<qzone::ServiceLogin>& given,
                                                  std::string& problem) {
    // --classic gives nullptr without reading any login.
    if (options.classic)
        return nullptr;
    // A given login (from --cookies) is used as it is. Only without one is the stored login read,
    // and when that fails too the result is nullptr with problem set by storedServiceLogin.
    std::optional<qzone::ServiceLogin> login = given;
    if (!login)
        login = storedServiceLogin(options.loginFile, problem);
    if (!login)
        return nullptr;
    auto service = std::make_shared<CurrentService>();
    // The archive is owned by the CurrentService beside lists, and lists receives only a raw
    // pointer to it.
    if (!options.saveReplies.empty())
        service->archive = std::make_unique<qzone::ReplyArchive>(options.saveReplies);
    service->lists =
        std::make_shared<qzone::CurrentLists>(qzone::engineServiceFetch(options.network), *login,
                                              options.service.lists, service->archive.get());
    return service;
}

// The shortfall part appears only when a stated total exceeds listed plus unreadable; the
// unreadable part follows it. Example: "album X" with listed 249, unreadable 1 and stated 250
// gives 250 < 250 false, so only "album X: 1 unreadable in the service's list". With stated 252 it
// gives "album X: 249 of 252 listed, 1 unreadable in the service's list". With no stated total and
// nothing unreadable the result is "".
std::string listingShortfall(const std::string& what, std::size_t listed, std::size_t unreadable,
                             std::optional<std::size_t> stated) {
    std::string out;
    if (stated && listed + unreadable < *stated)
        out = what + ": " + std::to_string(listed) + " of " + std::to_string(*stated) + " listed";
    if (unreadable > 0)
        out += (out.empty() ? what + ": " : ", ") + std::to_string(unreadable) +
               " unreadable in the service's list";
    return out;
}

std::string describeListOutcome(const qzone::ListOutcome& outcome) {
    switch (outcome.status) {
        case qzone::CurrentListStatus::ok:
            return "listed";
        case qzone::CurrentListStatus::loginMissing:
            return kLoginExpired;
        case qzone::CurrentListStatus::pushedBack:
            return "the service kept refusing for being busy (" + outcome.message +
                   "); stopped: run the same command later to go on where it stopped";
        case qzone::CurrentListStatus::refused:
            return "refused by the service: " + outcome.message;
        case qzone::CurrentListStatus::unreachable:
            return "no connection: the album service could not be reached (" + outcome.message +
                   ")";
        case qzone::CurrentListStatus::stopped:
            return "stopped";
    }
    // A status outside the enumerators shows the service's message unchanged.
    return outcome.message;
}

}  // namespace cli
