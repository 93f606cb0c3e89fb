// Ctrl-C and SIGTERM through the real executable: during a download the run winds down, keeps
// the photos it saved, leaves no temporary file, prints its summary and exits with 128 + the
// signal; during a list request, which cannot be interrupted, it ends at once.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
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

const SignalCase kSignals[] = {{"SIGINT", SIGINT, 130}, {"SIGTERM", SIGTERM, 143}};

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
    EXPECT_NE(result.out.find("summary: 3 saved, 0 skipped, 0 failed"), std::string::npos)
        << result.out;
    EXPECT_NE(
        result.out.find(std::string("stopped by ") + GetParam().name + "; 3 photos not fetched"),
        std::string::npos)
        << result.out;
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
            EXPECT_NE(result.out.find("summary: 0 saved"), std::string::npos) << result.out;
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

INSTANTIATE_TEST_SUITE_P(Cli, CliSignalTest, ::testing::ValuesIn(kSignals),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
