// Ctrl-C and SIGTERM through the real executable: during a download the run winds down, keeps
// the photos it saved, leaves no temporary file, prints its summary and exits with 128 + the
// signal; during a list request, which cannot be interrupted, it ends at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "tests/cli/cli_test_support.h"
#include "text/gbk_literal.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using fixtures::FakeAlbum;
using fixtures::PhotoFault;

constexpr char kAccount[] = "10001";

struct SignalCase {
    const char* name;
    int signal;
    int exitStatus;
};

const SignalCase kSignals[] = {
    {"SIGINT", SIGINT, 130}, {"SIGTERM", SIGTERM, 143}, {"SIGHUP", SIGHUP, 129}};

void PrintTo(const SignalCase& c, std::ostream* os) {
    *os << c.name;
}

class CliSignalTest : public ::testing::TestWithParam<SignalCase> {
  protected:
    // Starts a run; the time from the signal to the end of the process is printed, not asserted.
    clitest::Finished signalAndWait(clitest::CliProcess& process) {
        const Clock::time_point sent = Clock::now();
        process.signal(GetParam().signal);
        std::optional<clitest::Finished> finished = process.wait(20s);
        if (!finished) {
            ADD_FAILURE() << "still running 20 s after " << GetParam().name;
            return {};
        }
        std::printf("%s: ended %.0f ms after the signal\n", GetParam().name,
                    std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
        return *finished;
    }

    fixtures::FakeAlbumService service_;
    clitest::TemporaryDirectory out_;
};

TEST_P(CliSignalTest, MidAlbumKeepsSavedPhotosAndLeavesNoTemporaryFile) {
    // Photos 4 to 6 never answer: without the signal the album would not end.
    service_.setAlbums(
        kAccount,
        {FakeAlbum{
            "S1",
            "停"_gbk,
            6,
            64 * 1024,
            {{4, PhotoFault::noAnswer}, {5, PhotoFault::noAnswer}, {6, PhotoFault::noAnswer}}}});
    std::vector<std::string> environment = clitest::serviceEnvironment(service_);
    environment.push_back("QZONE_ALBUM_IDLE_TIMEOUT_MS=120000");
    clitest::CliProcess process({"download", kAccount, "S1", "-o", out_.path()}, environment);
    const std::string folder = out_.path() + "/S1";
    const std::vector<std::string> saved = {"1.jpg", "2.jpg", "3.jpg"};
    ASSERT_TRUE(clitest::waitFor(
        [&] {
            if (clitest::photoRequests(service_) < 6)
                return false;
            for (const std::string& name : saved)
                if (!clitest::fileExists(folder + "/" + name))
                    return false;
            return true;
        },
        30s))
        << "the first photos were not saved: " << process.outputSoFar();

    const clitest::Finished result = signalAndWait(process);
    EXPECT_EQ(result.exitStatus, GetParam().exitStatus) << result.out << result.err;
    EXPECT_EQ(clitest::folderEntries(folder), saved) << "no temporary or partial file is left";
    EXPECT_NE(result.err.find("summary: 3 saved, 0 skipped, 0 failed"), std::string::npos)
        << result.err;
    EXPECT_NE(
        result.err.find(std::string("stopped by ") + GetParam().name + "; 3 photos not fetched"),
        std::string::npos)
        << result.err;
}

// The route never answers; the lookup would wait for its time limit.
TEST_P(CliSignalTest, DuringTheAlbumListEndsAtOnce) {
    service_.setAlbums(kAccount, {FakeAlbum{"L1", "列"_gbk, 2, 1024, {}}});
    service_.setRouteAnswers(false);
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"list", kAccount},
          std::vector<std::string>{"download", kAccount, "--all", "-o", out_.path()}}) {
        const std::size_t before = service_.requests().size();
        clitest::CliProcess process(arguments, clitest::serviceEnvironment(service_));
        ASSERT_TRUE(clitest::waitFor([&] { return service_.requests().size() > before; }, 30s))
            << "the route was not asked";
        const clitest::Finished result = signalAndWait(process);
        EXPECT_EQ(result.exitStatus, GetParam().exitStatus) << arguments[0] << result.err;
        if (arguments[0] == "download") {
            EXPECT_NE(result.err.find("summary: 0 saved"), std::string::npos) << result.err;
        }
    }
    EXPECT_TRUE(clitest::folderEntries(out_.path()).empty());
}

// On a terminal the ^C is echoed where the cursor stands, at the end of the live line: what the
// run prints after the signal starts on a line of its own, and the live line's last state stays.
TEST_P(CliSignalTest, OnATerminalWhatFollowsTheSignalStartsOnANewLine) {
    service_.setAlbums(
        kAccount,
        {FakeAlbum{
            "S1", "停"_gbk, 3, 64 * 1024, {{2, PhotoFault::noAnswer}, {3, PhotoFault::noAnswer}}}});
    std::vector<std::string> environment = clitest::serviceEnvironment(service_);
    environment.push_back("QZONE_ALBUM_IDLE_TIMEOUT_MS=120000");
    environment.push_back("TERM=xterm");
    clitest::CliProcess download({"download", kAccount, "S1", "-o", out_.path()}, environment,
                                 clitest::Output::terminal);
    ASSERT_TRUE(
        clitest::waitFor([&] { return clitest::fileExists(out_.path() + "/S1/1.jpg"); }, 30s));
    ASSERT_TRUE(clitest::waitFor(
        [&] { return download.outputSoFar().find("S1: 1/3 photos") != std::string::npos; }, 30s))
        << download.outputSoFar();
    const clitest::Finished stopped = signalAndWait(download);
    EXPECT_EQ(stopped.exitStatus, GetParam().exitStatus);
    EXPECT_NE(stopped.out.find(" left\r\nS1: 1/3 photos, 64.0 KiB in "), std::string::npos)
        << stopped.out;
    EXPECT_NE(stopped.out.find(" not fetched)\r\nsummary: 1 saved"), std::string::npos)
        << stopped.out;

    service_.setRouteAnswers(false);
    clitest::CliProcess list({"list", kAccount}, environment, clitest::Output::terminal);
    ASSERT_TRUE(clitest::waitFor(
        [&] { return list.outputSoFar().find("fetching the album list") != std::string::npos; },
        30s));
    const clitest::Finished listed = signalAndWait(list);
    EXPECT_EQ(listed.exitStatus, GetParam().exitStatus);
    ASSERT_GE(listed.out.size(), 2u);
    EXPECT_EQ(listed.out.substr(listed.out.size() - 2), "\r\n") << listed.out;
}

// Albums of --all whose folders were made ahead, before any of their photos came: a stopped run
// leaves no folder holding only its lock (and a record of nothing).
TEST_P(CliSignalTest, AStoppedRunLeavesNoFolderWithoutPhotos) {
    std::vector<FakeAlbum> albums{
        FakeAlbum{"F1", "先"_gbk, 3, 64 * 1024, {{3, PhotoFault::noAnswer}}}};
    for (const char* id : {"F2", "F3", "F4"})
        albums.push_back(FakeAlbum{
            id, "后"_gbk, 2, 64 * 1024, {{1, PhotoFault::noAnswer}, {2, PhotoFault::noAnswer}}});
    service_.setAlbums(kAccount, albums);
    std::vector<std::string> environment = clitest::serviceEnvironment(service_);
    environment.push_back("QZONE_ALBUM_IDLE_TIMEOUT_MS=120000");
    clitest::CliProcess process({"download", kAccount, "--all", "-o", out_.path()}, environment);
    ASSERT_TRUE(clitest::waitFor(
        [&] {
            return clitest::fileExists(out_.path() + "/F1/2.jpg") &&
                   clitest::fileExists(out_.path() + "/F2");
        },
        30s))
        << process.outputSoFar();
    const clitest::Finished result = signalAndWait(process);
    EXPECT_EQ(result.exitStatus, GetParam().exitStatus) << result.err;
    EXPECT_EQ(clitest::folderEntries(out_.path()), std::vector<std::string>{"F1"});
    const std::vector<std::string> kept = clitest::folderEntries(out_.path() + "/F1");
    EXPECT_NE(std::find(kept.begin(), kept.end(), "1.jpg"), kept.end());
}

INSTANTIATE_TEST_SUITE_P(Cli, CliSignalTest, ::testing::ValuesIn(kSignals),
                         [](const auto& info) { return std::string(info.param.name); });

// A reader that stops early (`| head -2`) ends the run as a signal does: no file half-written,
// the summary on standard error, and exit status 1 for the closed standard output.
TEST(CliClosedOutput, ARunWhoseReaderWentAwayEndsCleanly) {
    fixtures::FakeAlbumService service;
    // Photos come slowly, the last ones never: the run goes on writing lines after head has
    // gone (at the latest when the silent photos give up, after 5 s each attempt).
    std::map<int, PhotoFault> faults;
    for (int n = 3; n <= 24; ++n)
        faults[n] = PhotoFault::slow;
    for (int n = 25; n <= 30; ++n)
        faults[n] = PhotoFault::noAnswer;
    service.setAlbums(kAccount, {FakeAlbum{"H1", "头"_gbk, 30, 16 * 1024, faults}});
    clitest::TemporaryDirectory out;
    std::string command = "env";
    for (const std::string& variable : clitest::serviceEnvironment(service))
        command += " '" + variable + "'";
    command += " QZONE_ALBUM_IDLE_TIMEOUT_MS=5000 '" + clitest::executable() + "' download " +
               kAccount + " H1 --jobs 2 -o '" + out.path() + "/photos' 2> '" + out.path() +
               "/errors' | head -2 > '" + out.path() + "/head'; echo ${PIPESTATUS[0]} > '" +
               out.path() + "/status'";
    const std::string script = out.path() + "/run.sh";
    std::ofstream(script) << command << "\n";
    const auto started = Clock::now();
    ASSERT_EQ(std::system(("bash '" + script + "'").c_str()), 0);
    EXPECT_LT(Clock::now() - started, 60s);
    EXPECT_EQ(clitest::readFile(out.path() + "/status"), "1\n");
    const std::string errors = clitest::readFile(out.path() + "/errors");
    EXPECT_NE(errors.find("summary: "), std::string::npos) << errors;
    EXPECT_NE(errors.find("stopped: standard output was closed"), std::string::npos) << errors;
    for (const std::string& name : clitest::folderEntries(out.path() + "/photos/H1")) {
        EXPECT_FALSE(name.ends_with(".qzpart")) << name;
        if (name.ends_with(".jpg")) {
            const int n = std::stoi(name);
            EXPECT_EQ(clitest::readFile(out.path() + "/photos/H1/" + name),
                      service.photoBytes("H1", n))
                << name;
        }
    }
}

}  // namespace
