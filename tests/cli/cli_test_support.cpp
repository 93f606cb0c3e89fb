/*
 * Starts the built qzone-album as a child process and collects what it prints, with helpers for
 * the fake album service and the saved files. The constructor builds the arguments and environment
 * before forking, then starts the child either on pipes or on a pseudo-terminal. Reader threads
 * append each output stream to `out_` or `err_` under `mutex_`, and a feeder thread writes the
 * standard input. `wait` reaps the child and joins the readers before it copies the output, so the
 * returned text is complete. The destructor kills and reaps a child that `wait` has not reaped.
 */
#include "tests/cli/cli_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include "download/photo_fetcher.h"

extern char** environ;

namespace clitest {
namespace {

// The pointers point into `strings`, so that vector must outlive the result and must not grow; the
// trailing null ends the array as execve requires.
std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (std::string& s : strings)
        out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

// Runs in the child after fork: only calls that are safe there.
[[noreturn]] void execute(const std::string& workingFolder, std::vector<char*>& argv,
                          std::vector<char*>& envp) {
    // Exit status 126 means the folder change failed and 127 means execve failed; `wait` reports
    // either as the child's exit status.
    if (!workingFolder.empty() && chdir(workingFolder.c_str()) != 0)
        _exit(126);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
}

}  // namespace

std::string executable() {
    return QZA_CLI_EXECUTABLE;
}

CliProcess::CliProcess(const std::vector<std::string>& arguments,
                       const std::vector<std::string>& environment, Output output,
                       const std::string& workingFolder, const std::string& input, int columns) {
    std::vector<std::string> argvStrings{executable()};
    argvStrings.insert(argvStrings.end(), arguments.begin(), arguments.end());
    // A variable the test names replaces the inherited one (getenv finds the first).
    auto named = [&](const std::string& entry) {
        // The name keeps its '=', so a test's "HOME=..." replaces the inherited HOME but not an
        // inherited "HOMEDIR=...".
        const std::string name = entry.substr(0, entry.find('=') + 1);
        return std::any_of(environment.begin(), environment.end(),
                           [&](const std::string& e) { return e.rfind(name, 0) == 0; });
    };
    // The proxy variables of the machine running the tests never send a request elsewhere.
    auto proxy = [](const std::string& entry) {
        // Names are compared in lower case, so HTTP_PROXY and http_proxy are both dropped.
        std::string name = entry.substr(0, entry.find('='));
        for (char& c : name)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return name == "http_proxy" || name == "https_proxy" || name == "all_proxy" ||
               name == "no_proxy";
    };
    std::vector<std::string> envStrings;
    for (char** e = environ; *e != nullptr; ++e)
        if (!named(*e) && !proxy(*e))
            envStrings.emplace_back(*e);
    envStrings.insert(envStrings.end(), environment.begin(), environment.end());
    std::vector<char*> argv = pointers(argvStrings);
    std::vector<char*> envp = pointers(envStrings);

    // Close-on-exec, so that no other child keeps a write end open.
    int outPipe[2];
    int errPipe[2];
    int inPipe[2];
    // When a pipe cannot be made, no child is started: `pid_` stays -1, and `wait` returns
    // std::nullopt.
    if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0 ||
        pipe2(inPipe, O_CLOEXEC) != 0)
        return;
    // forkpty gives the child the terminal as standard input, output and error. For errorTerminal,
    // standard output is then moved onto the pipe, which leaves only standard error on the
    // terminal.
    if (output != Output::pipes) {
        int master = -1;
        winsize size{};
        size.ws_row = 24;
        size.ws_col = static_cast<unsigned short>(columns);
        pid_ = forkpty(&master, nullptr, nullptr, &size);
        if (pid_ == 0) {
            if (output == Output::errorTerminal)
                dup2(outPipe[1], STDOUT_FILENO);
            execute(workingFolder, argv, envp);
        }
        // The child's standard input is the terminal here, so `input` is not used. The error and
        // input pipes are closed unused.
        for (int fd : {outPipe[1], errPipe[0], errPipe[1], inPipe[0], inPipe[1]})
            close(fd);
        if (pid_ > 0) {
            // Close-on-exec on the master keeps children started later from holding the terminal
            // open.
            fcntl(master, F_SETFD, FD_CLOEXEC);
            // In terminal mode, everything the terminal shows goes to `out_`. The output pipe then
            // only reaches end of file, because the child's copy of its write end closes on exec.
            std::string& shown = output == Output::terminal ? out_ : err_;
            readers_.emplace_back([this, master, &shown] { collect(master, shown); });
            readers_.emplace_back([this, fd = outPipe[0]] { collect(fd, out_); });
        } else {
            close(outPipe[0]);
        }
        return;
    }
    pid_ = fork();
    if (pid_ == 0) {
        // dup2 clears close-on-exec on the new descriptor, so these three copies are the only pipe
        // ends that survive execve.
        dup2(inPipe[0], STDIN_FILENO);
        dup2(outPipe[1], STDOUT_FILENO);
        dup2(errPipe[1], STDERR_FILENO);
        execute(workingFolder, argv, envp);
    }
    // The parent closes its copies of the child's ends so that each reader sees end of file once
    // the child has exited.
    close(inPipe[0]);
    close(outPipe[1]);
    close(errPipe[1]);
    readers_.emplace_back([this, fd = outPipe[0]] { collect(fd, out_); });
    readers_.emplace_back([this, fd = errPipe[0]] { collect(fd, err_); });
    // A run that ends without reading its input must not end the test with SIGPIPE.
    std::signal(SIGPIPE, SIG_IGN);
    // Writing on a thread of its own keeps a large input from blocking while the child waits for
    // its full output pipe to drain. Closing the pipe gives the child end of file, at once when
    // `input` is empty. A failed write, such as EPIPE from a child that has stopped reading, ends
    // the feeding.
    feeder_ = std::thread([fd = inPipe[1], input] {
        for (std::size_t at = 0; at < input.size();) {
            const ssize_t put = write(fd, input.data() + at, input.size() - at);
            if (put <= 0)
                break;
            at += static_cast<std::size_t>(put);
        }
        close(fd);
    });
}

// Readers are joined only after the child is killed and reaped, since until then their descriptors
// need not reach end of file.
CliProcess::~CliProcess() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    for (std::thread& reader : readers_)
        reader.join();
    if (feeder_.joinable())
        feeder_.join();
}

// Until end of file, or EIO: a terminal's master side reads that once the child has gone.
void CliProcess::collect(int fd, std::string& into) {
    char buffer[4096];
    for (;;) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        // The lock lets `outputSoFar` read while the readers are still appending.
        std::lock_guard lock(mutex_);
        into.append(buffer, static_cast<std::size_t>(got));
    }
    close(fd);
}

void CliProcess::signal(int number) {
    if (pid_ > 0)
        kill(pid_, number);
}

std::optional<Finished> CliProcess::wait(std::chrono::milliseconds limit) {
    if (pid_ <= 0)
        return std::nullopt;
    int status = 0;
    const bool ended = waitFor([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, limit);
    if (!ended)
        return std::nullopt;
    // With `pid_` at -1, `signal` and the destructor leave the reaped id alone, because the system
    // may give that id to another process.
    pid_ = -1;
    for (std::thread& reader : readers_)
        reader.join();
    readers_.clear();
    Finished finished;
    // A child killed by SIGKILL (9) gives 128 + 9 = 137.
    finished.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::lock_guard lock(mutex_);
    finished.out = out_;
    finished.err = err_;
    return finished;
}

std::string CliProcess::outputSoFar() {
    std::lock_guard lock(mutex_);
    return out_;
}

Finished runCli(const std::vector<std::string>& arguments,
                const std::vector<std::string>& environment, std::chrono::milliseconds limit,
                const std::string& workingFolder, const std::string& input) {
    CliProcess process(arguments, environment, Output::pipes, workingFolder, input);
    std::optional<Finished> finished = process.wait(limit);
    // The process's destructor kills the child that is still running; the returned Finished keeps
    // exitStatus -1.
    if (!finished) {
        ADD_FAILURE() << "qzone-album is still running after " << limit.count() << " ms";
        return {};
    }
    return *finished;
}

std::vector<std::string> serviceEnvironment(const fixtures::FakeAlbumService& service) {
    // No login a user of this machine stored may turn a test onto the logged-in lists.
    return {"QZONE_ALBUM_CONNECT_TO=" + service.connectToValue(),
            "XDG_CONFIG_HOME=/nonexistent/qzone-album-tests"};
}

std::size_t photoRequests(const fixtures::FakeAlbumService& service) {
    std::size_t count = 0;
    for (const fixtures::RecordedRequest& request : service.requests())
        count += request.target.rfind("/photo/", 0) == 0 ? 1 : 0;
    return count;
}

std::vector<std::string> temporaryFiles(const std::string& folder) {
    std::vector<std::string> found;
    const std::string suffix = download::kTemporarySuffix;
    for (const std::string& name : folderEntries(folder))
        if (name.size() >= suffix.size() &&
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
            found.push_back(name);
    return found;
}

std::size_t displayColumns(const std::string& text) {
    std::size_t columns = 0;
    for (std::size_t at = 0; at < text.size(); ++at) {
        const auto byte = static_cast<unsigned char>(text[at]);
        // Only lead bytes are counted. "旅行" is the bytes E6 97 85 E8 A1 8C, so it has two lead
        // bytes within E3..E9 and takes 4 columns; an ellipsis starts with E2, so it takes 1.
        if ((byte & 0xC0) == 0x80)
            continue;                                     // a continuation byte
        columns += byte >= 0xE3 && byte <= 0xE9 ? 2 : 1;  // U+3000..U+9FFF: CJK, two columns
    }
    return columns;
}

bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    // The condition is tested before the deadline, so with a limit of 0 it is still tried once.
    for (;;) {
        if (condition())
            return true;
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace clitest
