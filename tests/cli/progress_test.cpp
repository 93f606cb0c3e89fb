// What a download prints, by where its output goes: a terminal gets one line per album redrawn
// in place, a pipe one plain line per photo without control characters, --json one object per
// event.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/cli/cli_test_support.h"
#include "text/gbk_literal.h"

namespace {

using fixtures::FakeAlbum;
using fixtures::PhotoFault;

constexpr char kAccount[] = "10001";

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

class CliProgressTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Six photos, the fifth missing.
        service_.setAlbums(
            kAccount, {FakeAlbum{"P1", "进度"_gbk, 6, 64 * 1024, {{5, PhotoFault::notFound}}}});
    }

    clitest::Finished download(clitest::Output output, std::vector<std::string> extra = {},
                               const std::string& term = "xterm") {
        std::vector<std::string> arguments{"download", kAccount, "P1", "-o", out_.path()};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        std::vector<std::string> environment = clitest::serviceEnvironment(service_);
        environment.push_back("TERM=" + term);
        clitest::CliProcess process(arguments, environment, output);
        std::optional<clitest::Finished> finished = process.wait(std::chrono::seconds(120));
        if (!finished) {
            ADD_FAILURE() << "still running";
            return {};
        }
        return *finished;
    }
    std::string file(int n) const { return out_.path() + "/P1/" + std::to_string(n) + ".jpg"; }

    fixtures::FakeAlbumService service_;
    clitest::TemporaryDirectory out_;
};

TEST_F(CliProgressTest, APipeGetsOnePlainLinePerPhoto) {
    const clitest::Finished result = download(clitest::Output::pipes);
    EXPECT_EQ(result.exitStatus, 1);
    for (char control : {'\r', '\x1b', '\b'})
        EXPECT_EQ(result.out.find(control), std::string::npos) << int(control);
    const std::vector<std::string> expected = {
        "album P1: 6 photos into " + out_.path() + "/P1",
        file(1) + " saved 65536 bytes",
        file(2) + " saved 65536 bytes",
        file(3) + " saved 65536 bytes",
        file(4) + " saved 65536 bytes",
        file(5) + " failed: HTTP 404",
        file(6) + " saved 65536 bytes",
        "album P1: 5 saved, 0 skipped, 1 failed",
    };
    EXPECT_EQ(linesOf(result.out), expected);
    EXPECT_EQ(result.err, "summary: 5 saved, 0 skipped, 1 failed (320.0 KiB)\nfailed: " + file(5) +
                              ": HTTP 404\n");
}

TEST_F(CliProgressTest, ATerminalGetsOneLineRedrawnInPlace) {
    const clitest::Finished result = download(clitest::Output::terminal);
    EXPECT_EQ(result.exitStatus, 1);
    // The terminal turns each line feed into CR LF; a redraw is a CR that no LF follows.
    std::size_t redraws = 0;
    for (std::size_t at = result.out.find('\r'); at != std::string::npos;
         at = result.out.find('\r', at + 1))
        redraws += (at + 1 < result.out.size() && result.out[at + 1] != '\n') ? 1 : 0;
    EXPECT_GE(redraws, 6u) << result.out;
    EXPECT_TRUE(contains(result.out, "P1: 6/6 photos")) << result.out;
    // Lines of their own: the failed photo, the album's last state and the summary; the failure
    // was shown once, so the summary does not repeat it.
    EXPECT_TRUE(contains(result.out, file(5) + " failed: HTTP 404\r\n")) << result.out;
    EXPECT_EQ(result.out.find("HTTP 404"), result.out.rfind("HTTP 404")) << result.out;
    EXPECT_TRUE(contains(result.out, "summary: 5 saved, 0 skipped, 1 failed")) << result.out;
    EXPECT_FALSE(contains(result.out, file(1) + " saved")) << "no line per saved photo";
    const std::size_t lineFeeds = std::count(result.out.begin(), result.out.end(), '\n');
    EXPECT_EQ(lineFeeds, 3u) << result.out;
}

// The live line belongs to standard error, and only to a terminal that can redraw: standard
// output keeps its plain lines whatever standard error is.
TEST_F(CliProgressTest, TheLiveLineGoesToAnErrorTerminalAndNeverToStandardOutput) {
    struct Case {
        const char* term;
        bool live;
    };
    for (const Case c : {Case{"xterm", true}, Case{"dumb", false}}) {
        const clitest::Finished result =
            download(clitest::Output::errorTerminal, {"--overwrite"}, c.term);
        EXPECT_EQ(result.exitStatus, 1) << c.term;
        EXPECT_EQ(result.out.find('\r'), std::string::npos) << c.term << result.out;
        EXPECT_TRUE(contains(result.out, file(6) + " saved 65536 bytes\n")) << result.out;
        EXPECT_TRUE(contains(result.err, "summary: 5 saved, 0 skipped, 1 failed")) << result.err;
        EXPECT_EQ(contains(result.err, "\x1b[KP1: "), c.live) << c.term << ": " << result.err;
        EXPECT_EQ(contains(result.err, "6/6 photos"), c.live) << c.term << ": " << result.err;
    }
}

// Every redraw of the live line fits the terminal's 100 columns: a long album name is cut, the
// figures never are; the line that stays is whole.
TEST_F(CliProgressTest, TheLiveLineShortensTheAlbumNameNotTheFigures) {
    const std::string name = std::string(120, 'n');
    service_.setAlbums(kAccount, {FakeAlbum{"P1", name + "\xBD\xF8"_gbk, 4, 64 * 1024, {}}});
    clitest::CliProcess process(
        {"download", kAccount, "--all", "-o", out_.path()},
        [&] {
            auto e = clitest::serviceEnvironment(service_);
            e.push_back("TERM=xterm");
            return e;
        }(),
        clitest::Output::errorTerminal);
    const std::optional<clitest::Finished> result = process.wait(std::chrono::seconds(120));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->exitStatus, 0) << result->err;
    std::size_t drawn = 0;
    for (std::size_t at = result->err.find("\x1b[K"); at != std::string::npos;
         at = result->err.find("\x1b[K", at + 1)) {
        const std::size_t end = result->err.find_first_of("\r\n", at);
        const std::string line = result->err.substr(at + 3, end - at - 3);
        if (line.rfind("P1 ", 0) != 0)
            continue;
        ++drawn;
        EXPECT_LT(line.size(), 100u + 2) << line;  // "…" takes 3 bytes and one column
        EXPECT_TRUE(contains(line, "\xE2\x80\xA6: ")) << line;
        EXPECT_TRUE(contains(line, " photos, ")) << line;
        EXPECT_TRUE(contains(line, " left")) << line;
    }
    EXPECT_GE(drawn, 1u) << result->err;
    // The album's last line on standard output is not cut.
    EXPECT_TRUE(contains(result->out, "album P1 (" + name)) << result->out;
}

// At 40 columns the figures give up words (the rate, "photos") before any of them is cut; the
// label keeps the start of the album ID.
TEST_F(CliProgressTest, ANarrowTerminalGetsShorterFiguresNeverCutOnes) {
    service_.setAlbums(
        kAccount,
        {FakeAlbum{"P1", std::string(60, 'n'), 12, 256 * 1024, {{12, PhotoFault::answersLast}}}});
    std::vector<std::string> environment = clitest::serviceEnvironment(service_);
    environment.push_back("TERM=xterm");
    clitest::CliProcess process({"download", kAccount, "--all", "-o", out_.path(), "-j", "2"},
                                environment, clitest::Output::errorTerminal, "", "", 40);
    const std::optional<clitest::Finished> result = process.wait(std::chrono::seconds(120));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->exitStatus, 0) << result->err;
    // Each form of the figures, whole: the count, then any of bytes, rate and time left.
    const std::regex figures(R"(P1 n*(\xE2\x80\xA6)?: \d+/12( photos)?(, [0-9.]+ (B|KiB|MiB))?)"
                             R"((, [0-9.]+ (B|KiB|MiB)/s)?(, (\d+:\d\d|-:--) left)?)");
    std::size_t drawn = 0;
    for (std::size_t at = result->err.find("\x1b[K"); at != std::string::npos;
         at = result->err.find("\x1b[K", at + 1)) {
        const std::size_t end = result->err.find_first_of("\r\n", at);
        const std::string line = result->err.substr(at + 3, end - at - 3);
        if (line.rfind("P1", 0) != 0)
            continue;
        ++drawn;
        EXPECT_LT(clitest::displayColumns(line), 40u) << line;
        EXPECT_TRUE(std::regex_match(line, figures)) << line;
        EXPECT_TRUE(contains(line, " left")) << line;
    }
    EXPECT_GE(drawn, 1u) << result->err;
}

// A dry run tells scripts which album each photo belongs to, as a real run does.
TEST_F(CliProgressTest, DryRunJsonHasAlbumEvents) {
    const clitest::Finished result = download(clitest::Output::pipes, {"--dry-run", "--json"});
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    std::vector<nlohmann::json> events;
    for (const std::string& line : linesOf(result.out))
        events.push_back(nlohmann::json::parse(line));
    ASSERT_EQ(events.size(), 9u) << result.out;
    EXPECT_EQ(events[0]["event"], "album");
    EXPECT_EQ(events[0]["album"], "P1");
    EXPECT_EQ(events[0]["photos"], 6);
    EXPECT_EQ(events[1]["outcome"], "would_fetch");
    EXPECT_EQ(events[7]["event"], "album_end");
    EXPECT_EQ(events[7]["would_fetch"], 6);
    EXPECT_EQ(events[8]["event"], "summary");
}

TEST_F(CliProgressTest, JsonGivesOneObjectPerEvent) {
    const clitest::Finished result = download(clitest::Output::pipes, {"--json"});
    EXPECT_EQ(result.exitStatus, 1);
    std::vector<nlohmann::json> events;
    for (const std::string& line : linesOf(result.out)) {
        ASSERT_TRUE(nlohmann::json::accept(line)) << line;
        events.push_back(nlohmann::json::parse(line));
    }
    ASSERT_EQ(events.size(), 9u) << result.out;
    EXPECT_EQ(events[0]["event"], "album");
    EXPECT_EQ(events[0]["photos"], 6);
    for (int n = 1; n <= 6; ++n) {
        const nlohmann::json& photo = events[static_cast<std::size_t>(n)];
        EXPECT_EQ(photo["event"], "photo");
        EXPECT_EQ(photo["number"], n);
        EXPECT_EQ(photo["file"], file(n));
        EXPECT_EQ(photo["outcome"], n == 5 ? "failed" : "saved");
    }
    EXPECT_EQ(events[5]["reason"], "HTTP 404");
    EXPECT_EQ(events[5]["status"], 404);
    EXPECT_EQ(events[7]["event"], "album_end");
    EXPECT_EQ(events[7]["failed"], 1);
    const nlohmann::json& summary = events[8];
    EXPECT_EQ(summary["event"], "summary");
    EXPECT_EQ(summary["saved"], 5);
    EXPECT_EQ(summary["exit_status"], 1);
    ASSERT_EQ(summary["failures"].size(), 1u);
    EXPECT_EQ(summary["failures"][0]["number"], 5);
    EXPECT_TRUE(summary["signal"].is_null());
}

}  // namespace
