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

// Each reason names the option or word at fault and what is allowed instead.
const BadArguments kBadArguments[] = {
    {"nothing", {}, "a command is needed: list or download"},
    {"unknown command near one",
     {"downlaod", "10001"},
     "unknown command 'downlaod'; did you mean 'download'?"},
    {"unknown command far from all",
     {"fetch", "10001"},
     "unknown command 'fetch'; the commands are list and download"},
    {"option before the command", {"--json", "list", "10001"}, "the command comes first"},
    {"list without account", {"list"}, "list needs an ACCOUNT"},
    {"list with two accounts",
     {"list", "10001", "10002"},
     "list takes one ACCOUNT; '10002' is one too many"},
    {"account not a number",
     {"list", "abc"},
     "ACCOUNT must be a QQ number (digits only), not 'abc'"},
    {"account with a query", {"download", "10001&x=1", "A1"}, "QQ number"},
    {"download without albums",
     {"download", "10001"},
     "download needs album IDs, -i FILE or --all"},
    {"album IDs beside --all",
     {"download", "10001", "A1", "--all"},
     "give album IDs (or -i FILE) or --all, not both"},
    {"input file beside --all", {"download", "10001", "-i", "ids.txt", "--all"}, "not both"},
    {"jobs 0",
     {"download", "10001", "A1", "--jobs", "0"},
     "--jobs takes a number from 1 to 16, not '0'"},
    {"jobs 17 attached",
     {"download", "10001", "A1", "-j17"},
     "--jobs takes a number from 1 to 16, not '17'"},
    {"jobs not a number", {"download", "10001", "A1", "--jobs=many"}, "not 'many'"},
    {"jobs without value",
     {"download", "10001", "A1", "-j"},
     "-j/--jobs needs a value: a number from 1 to 16"},
    {"jobs twice",
     {"download", "10001", "A1", "-j", "2", "--jobs", "3"},
     "-j/--jobs is given twice"},
    {"-o without folder", {"download", "10001", "A1", "-o"}, "-o/--output needs a value: a folder"},
    {"empty folder", {"download", "10001", "A1", "-o", ""}, "the name given is empty"},
    {"unknown option",
     {"download", "10001", "A1", "--resume"},
     "download has no option '--resume' (its options: --all"},
    {"unknown short option", {"list", "10001", "-x"}, "list has no option '-x'"},
    {"overwrite on list",
     {"list", "10001", "--overwrite"},
     "--overwrite is an option of download, not of list"},
    {"flag with a value",
     {"download", "10001", "A1", "--overwrite=yes"},
     "--overwrite takes no value"},
    {"timeout not positive",
     {"list", "10001", "--timeout", "0"},
     "--timeout takes a number of seconds greater than 0"},
    {"quiet and verbose",
     {"list", "10001", "-qv"},
     "-q/--quiet and -v/--verbose exclude each other"},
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
