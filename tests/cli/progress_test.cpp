// What a download prints, by where its output goes: a terminal gets one line per album redrawn
// in place, a pipe one plain line per photo without control characters, --json one object per
// event.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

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

    clitest::Finished download(clitest::Output output, std::vector<std::string> extra = {}) {
        std::vector<std::string> arguments{"download", kAccount, "P1", "-o", out_.path()};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        clitest::CliProcess process(arguments, clitest::serviceEnvironment(service_), output);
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
        "summary: 5 saved, 0 skipped, 1 failed (320.0 KiB)",
        "failed: " + file(5) + ": HTTP 404",
    };
    EXPECT_EQ(linesOf(result.out), expected);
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
    // Lines of their own: the failed photo, the album's last state, the summary and its failure.
    EXPECT_TRUE(contains(result.out, file(5) + " failed: HTTP 404\r\n")) << result.out;
    EXPECT_TRUE(contains(result.out, "summary: 5 saved, 0 skipped, 1 failed")) << result.out;
    EXPECT_FALSE(contains(result.out, file(1) + " saved")) << "no line per saved photo";
    const std::size_t lineFeeds = std::count(result.out.begin(), result.out.end(), '\n');
    EXPECT_EQ(lineFeeds, 4u) << result.out;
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
