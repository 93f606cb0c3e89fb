// The command line's arguments through the real executable: what is refused with exit status 2,
// one line naming the fault and a pointer to --help, options before or after the command, and
// the help and version texts (which must reach standard output whole).
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/cli/cli_test_support.h"
#include "text/gbk_literal.h"

namespace {

using clitest::runCli;

struct BadArguments {
    const char* name;
    // Passed to the executable as they stand after the program name; the empty list in the case
    // "nothing" runs the program with no argument at all.
    std::vector<std::string> arguments;
    const char* problem;  // a part of the one-line reason
};

// Each reason names the option or word at fault and what is allowed instead.
const BadArguments kBadArguments[] = {
    {"nothing", {}, "a command is needed: list, download, login or logout"},
    {"unknown command near one",
     {"downlaod", "10001"},
     "unknown command 'downlaod'; did you mean 'download'?"},
    {"unknown command far from all",
     {"fetch", "10001"},
     "unknown command 'fetch'; the commands are list, download, login and logout"},
    {"unknown option before the command",
     {"--jsn", "list", "10001"},
     "unknown option '--jsn'; did you mean '--json'?"},
    {"download option before list",
     {"--all", "list", "10001"},
     "--all is an option of download, not of list"},
    {"list option before login",
     {"--cookies", "c.txt", "login"},
     "--cookies is an option of list and download, not of login"},
    {"login option on list",
     {"list", "10001", "--qr-file", "code.png"},
     "--qr-file is an option of login, not of list"},
    {"login with an account", {"login", "10001"}, "login takes no argument; '10001'"},
    {"check with a code file",
     {"login", "--check", "--qr-file", "code.png"},
     "--check asks about the stored login"},
    {"timeout on logout", {"--timeout", "5", "logout"}, "--timeout is an option of"},
    {"option value before the command", {"--timeout", "never", "list", "10001"}, "not 'never'"},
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

// GoogleTest calls this PrintTo to show a parameter in failure messages, so a failing case is
// reported by its name alone rather than by its argument vector and expected text.
void PrintTo(const BadArguments& c, std::ostream* os) {
    *os << c.name;
}

// Value-parameterised fixture: the instantiation below turns each entry of kBadArguments into a
// test of its own.
class BadArgumentsTest : public ::testing::TestWithParam<BadArguments> {};

// Checks the whole shape of a refusal: exit status 2, an empty standard output, and a standard
// error of exactly two lines, which are the reason and then the pointer to --help.
TEST_P(BadArgumentsTest, ExitsWithStatus2AndTwoLines) {
    const clitest::Finished run = runCli(GetParam().arguments);
    EXPECT_EQ(run.exitStatus, 2);
    EXPECT_EQ(run.out, "");
    // The first line feed splits the reason from the rest. If there is none, the ASSERT stops the
    // test before substr could run with npos.
    const std::size_t end = run.err.find('\n');
    ASSERT_NE(end, std::string::npos) << run.err;
    const std::string problem = run.err.substr(0, end);
    // rfind from position 0 tests a prefix: it returns 0 only when the line starts with
    // "qzone-album: ".
    EXPECT_EQ(problem.rfind("qzone-album: ", 0), 0u) << run.err;
    EXPECT_NE(problem.find(GetParam().problem), std::string::npos) << run.err;
    // Everything after the first line must equal the pointer exactly, so a third line or a missing
    // final line feed fails the case.
    EXPECT_EQ(run.err.substr(end + 1), "Try 'qzone-album --help' for more information.\n");
}

// The fourth argument builds each generated test's name from the case's name.
INSTANTIATE_TEST_SUITE_P(Cli, BadArgumentsTest, ::testing::ValuesIn(kBadArguments),
                         [](const auto& info) {
                             std::string name = info.param.name;
                             // Test names may hold only letters, digits and underscores, so every
                             // other byte becomes '_'. For example, "-o without folder" turns into
                             // "_o_without_folder". The cast to unsigned char keeps isalnum
                             // defined for bytes above 127.
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return name;
                         });

TEST(CliHelp, NamesEveryCommandOptionAndExitStatus) {
    // Both spellings run with "--jobs 99", which lies outside the 1-to-16 range that the
    // kBadArguments cases refuse. An exit status of 0 therefore shows that help is handled before
    // that value is checked.
    for (const char* flag : {"--help", "-h"}) {
        // Help wins over arguments that are wrong beside it.
        const clitest::Finished run = runCli({"download", flag, "--jobs", "99"});
        EXPECT_EQ(run.exitStatus, 0) << flag;
        // Help goes to standard output only, so standard error must stay empty.
        EXPECT_EQ(run.err, "");
        // Each piece is looked for anywhere in standard output; their order in the help text is
        // not checked.
        for (const char* part :
             {"list ACCOUNT", "download ACCOUNT", "--all", "-o, --output DIR", "--jobs N",
              "--overwrite", "--json", "--version", "Exit status", "130", "143", "129",
              "QZONE_ALBUM_CONNECT_TO", "skipped", "starts with \".\"", "4 MiB", "has expired",
              "--proxy \"\" for no proxy"})
            EXPECT_NE(run.out.find(part), std::string::npos) << part;
    }
}

TEST(CliVersion, PrintsTheProjectVersion) {
    for (const char* flag : {"--version", "-V"}) {
        // The flag follows "list" with no ACCOUNT, which the "list without account" case refuses.
        // Success here shows that --version is answered before the command's own arguments are
        // required.
        const clitest::Finished run = runCli({"list", flag});
        EXPECT_EQ(run.exitStatus, 0) << flag << run.err;
        // The expected line is built from QZA_PROJECT_VERSION, a macro supplied to this test, so
        // it follows whatever version that macro carries.
        EXPECT_EQ(run.out, std::string("qzone-album ") + QZA_PROJECT_VERSION + "\n") << flag;
    }
}

// A help or version text that cannot be written whole is a failure, as for any output.
TEST(CliHelp, AFullStandardOutputFailsHelpAndVersion) {
    for (const char* flag : {"--help", "--version"}) {
        // The shell applies the redirection. Every write to /dev/full fails with ENOSPC, so exit
        // status 1 shows the program noticed its failed write instead of exiting 0.
        const std::string command = "'" + clitest::executable() + "' " + flag + " > /dev/full";
        const int status = std::system(command.c_str());
        // std::system returns a wait status. WIFEXITED rules out a death by signal before
        // WEXITSTATUS is read from it.
        ASSERT_TRUE(WIFEXITED(status)) << flag;
        EXPECT_EQ(WEXITSTATUS(status), 1) << flag;
    }
}

// Options stand before or after the command, as curl's and git's global options do; -- ends
// them wherever it stands. The fake service sees the same run either way.
TEST(CliOptions, GoBeforeOrAfterTheCommand) {
    fixtures::FakeAlbumService service;
    // The name goes in through the _gbk literal, while the expected JSON line below holds 甲 as
    // written in this file.
    service.setAlbums("10001", {fixtures::FakeAlbum{"A1", "甲"_gbk, 1, 1024, {}}});
    // The same options appear in three orders: all before the command, all after it, and mixed
    // with "--" so that 10001 is read as the ACCOUNT.
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"-q", "--json", "list", "10001"},
          std::vector<std::string>{"list", "--json", "10001", "-q"},
          std::vector<std::string>{"--timeout=5", "list", "-q", "--json", "--", "10001"}}) {
        const clitest::Finished run = runCli(arguments, clitest::serviceEnvironment(service));
        EXPECT_EQ(run.exitStatus, 0) << arguments[0] << run.err;
        // Standard output must be this one JSON object, byte for byte, in all three runs.
        EXPECT_EQ(run.out, "{\"id\":\"A1\",\"name\":\"甲\"}\n") << arguments[0];
    }
}

// -i takes a text of album IDs: a folder, a file with no end (/dev/zero) or a binary file is
// refused at once with the reason, from a file and from standard input alike.
TEST(CliOptions, AnIdFileThatIsNoTextIsRefusedWithTheReason) {
    clitest::TemporaryDirectory folder;
    // One way of handing over the ID file: a label for messages, the shell command up to the -o
    // option, and a piece of text the error line must contain.
    struct Case {
        const char* name;
        std::string redirect;  // through a shell, for standard input
        const char* reason;
    };
    // The executable path is quoted for the shell; each case appends its own -i, and the loop
    // appends the shared -o and the redirections.
    const std::string exe = "'" + clitest::executable() + "' download 10001 ";
    // Two cases feed standard input through the shell. "< folder" makes a directory the input, and
    // "yes A1 |" writes "A1" lines without end, so only a size limit can stop that read.
    const Case cases[] = {
        {"a folder", exe + "-i '" + folder.path() + "'", "it is a folder"},
        {"a folder on standard input", exe + "-i - < '" + folder.path() + "'", "it is a folder"},
        {"/dev/zero", exe + "-i /dev/zero", "zero byte"},
        {"endless text", "yes A1 | " + exe + "-i -", "larger than 4 MiB"},
    };
    for (const Case& c : cases) {
        // The same errors file is overwritten by each case's run, so each case reads only its own
        // message.
        const std::string errors = folder.path() + "/errors";
        // Standard error goes to the file and standard output to /dev/null.
        const int status = std::system(
            (c.redirect + " -o '" + folder.path() + "' 2> '" + errors + "' > /dev/null").c_str());
        ASSERT_TRUE(WIFEXITED(status)) << c.name;
        // Refusing the ID file counts as a usage error, so the status is 2, as for the bad
        // arguments above.
        EXPECT_EQ(WEXITSTATUS(status), 2) << c.name;
        const std::string said = clitest::readFile(errors);
        // The message must start with the fixed prefix, name the case's reason, and take exactly
        // one line; a second line, such as the pointer to --help, fails the case.
        EXPECT_EQ(said.rfind("qzone-album: cannot read album IDs from ", 0), 0u) << said;
        EXPECT_NE(said.find(c.reason), std::string::npos) << c.name << ": " << said;
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    }
}

}  // namespace
