// What the command-line tests share: the built qzone-album as a child process (its output read
// from pipes, standard output and standard error apart, or from a pseudo-terminal, both together
// as a user's terminal shows them; signals sent to it by its id; its exit status), and the fake
// album service it is pointed at.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/fixtures/fake_album_service.h"
#include "tests/fixtures/files.h"

namespace clitest {

using fixtures::fileExists;
using fixtures::folderEntries;
using fixtures::readFile;
using fixtures::TemporaryDirectory;

// pipes: standard output and standard error on pipes of their own; terminal: both on one
// pseudo-terminal; errorTerminal: standard output on a pipe, standard error on a terminal (the
// live line there, the results apart: `qzone-album ... > file` at a prompt).
enum class Output { pipes, terminal, errorTerminal };

struct Finished {
    int exitStatus = -1;  // the process's exit status; 128 + N when a signal N killed it
    std::string out;      // standard output (on a terminal: everything the terminal showed)
    std::string err;      // standard error ("" on a terminal; errorTerminal: what it showed)
};

class CliProcess {
  public:
    // Starts qzone-album with `arguments`, the test's environment with `environment`
    // ("NAME=value") in place of what it names, in `workingFolder` when given; `input` is its
    // standard input (which is empty when none is given). A terminal is `columns` wide.
    CliProcess(const std::vector<std::string>& arguments,
               const std::vector<std::string>& environment, Output output = Output::pipes,
               const std::string& workingFolder = "", const std::string& input = "",
               int columns = 100);
    ~CliProcess();  // kills a process still running
    CliProcess(const CliProcess&) = delete;
    CliProcess& operator=(const CliProcess&) = delete;

    void signal(int number);
    // Waits for the end; std::nullopt when it is still running after `limit`.
    std::optional<Finished> wait(std::chrono::milliseconds limit);
    // Standard output (or the terminal) so far.
    std::string outputSoFar();

  private:
    void collect(int fd, std::string& into);

    pid_t pid_ = -1;
    std::thread feeder_;
    std::mutex mutex_;
    std::string out_;
    std::string err_;
    std::vector<std::thread> readers_;
};

// Runs qzone-album to its end with its output on pipes; fails the test when it is still running
// after `limit` (and kills it).
Finished runCli(const std::vector<std::string>& arguments,
                const std::vector<std::string>& environment = {},
                std::chrono::milliseconds limit = std::chrono::seconds(120),
                const std::string& workingFolder = "", const std::string& input = "");

// Polls `condition` every 20 ms until it holds or `limit` has passed.
bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit);

// Columns a line of UTF-8 text takes on a terminal (an ellipsis one, a CJK character two).
std::size_t displayColumns(const std::string& text);

// The built executable.
std::string executable();

// The environment that sends the service's hosts to `service`.
std::vector<std::string> serviceEnvironment(const fixtures::FakeAlbumService& service);
// Requests for photos the service has received.
std::size_t photoRequests(const fixtures::FakeAlbumService& service);
// Names in `folder` that end like a temporary file of the photo fetcher.
std::vector<std::string> temporaryFiles(const std::string& folder);

}  // namespace clitest
