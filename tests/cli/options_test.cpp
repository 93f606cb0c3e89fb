// The command line's arguments through the real executable: what is refused with exit status 2
// and a usage line, and the help and version texts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/cli/cli_test_support.h"

namespace {

using clitest::runCli;

struct BadArguments {
    const char* name;
    std::vector<std::string> arguments;
    const char* problem;  // a part of the one-line reason
};

const BadArguments kBadArguments[] = {
    {"nothing", {}, "subcommand is required"},
    {"unknown command", {"fetch", "10001"}, ""},
    {"list without account", {"list"}, "ACCOUNT"},
    {"list with two accounts", {"list", "10001", "10002"}, ""},
    {"account not a number", {"list", "abc"}, "QQ number"},
    {"account with a query", {"download", "10001&x=1", "A1"}, "QQ number"},
    {"download without albums", {"download", "10001"}, "album IDs or --all"},
    {"album IDs beside --all", {"download", "10001", "A1", "--all"}, "excludes"},
    {"jobs 0", {"download", "10001", "A1", "--jobs", "0"}, "--jobs"},
    {"jobs 17", {"download", "10001", "A1", "-j", "17"}, "--jobs"},
    {"jobs not a number", {"download", "10001", "A1", "--jobs", "many"}, "--jobs"},
    {"-o without folder", {"download", "10001", "A1", "-o"}, ""},
    {"empty folder", {"download", "10001", "A1", "-o", ""}, "empty"},
    {"unknown option", {"download", "10001", "A1", "--resume"}, "--resume"},
    {"overwrite on list", {"list", "10001", "--overwrite"}, "--overwrite"},
};

void PrintTo(const BadArguments& c, std::ostream* os) {
    *os << c.name;
}

class BadArgumentsTest : public ::testing::TestWithParam<BadArguments> {};

TEST_P(BadArgumentsTest, ExitsWithStatus2AndAUsageLine) {
    const clitest::Finished run = runCli(GetParam().arguments);
    EXPECT_EQ(run.exitStatus, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err.rfind("qzone-album: ", 0), 0u) << run.err;
    EXPECT_NE(run.err.find(GetParam().problem), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("usage: qzone-album list ACCOUNT"), std::string::npos) << run.err;
}

INSTANTIATE_TEST_SUITE_P(Cli, BadArgumentsTest, ::testing::ValuesIn(kBadArguments),
                         [](const auto& info) {
                             std::string name = info.param.name;
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return name;
                         });

TEST(CliHelp, NamesEveryCommandOptionAndExitStatus) {
    for (const char* flag : {"--help", "-h"}) {
        // Help wins over arguments that are wrong beside it.
        const clitest::Finished run = runCli({"download", flag, "--jobs", "99"});
        EXPECT_EQ(run.exitStatus, 0) << flag;
        EXPECT_EQ(run.err, "");
        for (const char* part : {"list ACCOUNT", "download ACCOUNT", "--all", "-o, --output DIR",
                                 "--jobs N", "--overwrite", "--json", "--version", "Exit status",
                                 "130", "143", "QZONE_ALBUM_CONNECT_TO", "skipped"})
            EXPECT_NE(run.out.find(part), std::string::npos) << part;
    }
}

TEST(CliVersion, PrintsTheProjectVersion) {
    const clitest::Finished run = runCli({"--version"});
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.out, std::string("qzone-album ") + QZA_PROJECT_VERSION + "\n");
}

}  // namespace
