// The bash completion script as bash runs it, with and without the bash-completion package's
// helpers: folder and file names holding spaces stay one candidate, "--output=DIR" completes as
// "-o DIR" does, and options may come before the command.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/cli/cli_test_support.h"

namespace {

// Path of the bash-completion package's helpers; every case runs without them, and again with them
// only when this file exists.
constexpr char kBashCompletionHelpers[] = "/usr/share/bash-completion/bash_completion";

// One completion request: the words the completion function sees, the raw line, and the candidates
// expected, listed sorted because complete() sorts what it finds.
struct CompletionCase {
    const char* name;
    // The last word is the one being completed, since the script points COMP_CWORD at it.
    std::vector<std::string> words;  // as readline splits the line ("=" is a word of its own)
    const char* line;                // the line typed so far
    std::vector<std::string> expected;
};

// Names are completed against the folder the test builds: "my dir", "mydir2", "other" and "my
// ids.txt". So "my" matches folders only after -o, --output and --save-replies, and also the file
// after -i and --qr-file, while "other" never matches.
const CompletionCase kCases[] = {
    {"folder with a space after -o",
     {"qzone-album", "download", "10001", "-o", "my"},
     "qzone-album download 10001 -o my",
     {"my dir", "mydir2"}},
    {"--output=",
     {"qzone-album", "download", "10001", "--output", "=", "my"},
     "qzone-album download 10001 --output=my",
     {"my dir", "mydir2"}},
    {"file with a space after -i",
     {"qzone-album", "download", "10001", "-i", "my"},
     "qzone-album download 10001 -i my",
     {"my dir", "my ids.txt", "mydir2"}},
    {"command after an option",
     {"qzone-album", "-q", "l"},
     "qzone-album -q l",
     {"list", "login", "logout"}},
    {"login's own options, not list's",
     {"qzone-album", "--timeout", "5", "login", "--c"},
     "qzone-album --timeout 5 login --c",
     {"--check"}},
    {"folder with a space after --save-replies before the command",
     {"qzone-album", "--save-replies", "my"},
     "qzone-album --save-replies my",
     {"my dir", "mydir2"}},
    {"file with a space after --qr-file",
     {"qzone-album", "login", "--qr-file", "my"},
     "qzone-album login --qr-file my",
     {"my dir", "my ids.txt", "mydir2"}},
    {"option of list after options before it",
     {"qzone-album", "--timeout", "5", "list", "10001", "--js"},
     "qzone-album --timeout 5 list 10001 --js",
     {"--json"}},
    {"download's own option",
     {"qzone-album", "download", "1", "--al"},
     "qzone-album download 1 --al",
     {"--all"}},
};

// Runs the completion for one line in `folder`; the candidates, sorted.
std::vector<std::string> complete(const CompletionCase& c, const std::string& folder,
                                  bool withHelpers) {
    // Each word is wrapped in single quotes so a bash array element keeps its spaces, e.g. "my
    // dir" stays one element.
    std::string words;
    for (const std::string& word : c.words)
        words += " '" + word + "'";
    const std::string script = folder + "/complete.sh";
    {
        // The stream closes at the end of this block, so the script is flushed before bash reads
        // it.
        std::ofstream out(script);
        // Completion of relative names happens in the working directory, so the script moves into
        // the test folder first.
        out << "cd '" << folder << "' || exit 1\n";
        if (withHelpers)
            out << "source " << kBashCompletionHelpers << "\n";
        // Sets the variables bash sets before calling a completion function, with the cursor at
        // the end of the line; for five words COMP_CWORD is 4. Then prints one COMPREPLY entry per
        // line.
        out << "source '" << QZA_BASH_COMPLETION << "'\n"
            << "COMP_WORDS=(" << words << ")\n"
            << "COMP_CWORD=$((${#COMP_WORDS[@]} - 1))\n"
            << "COMP_LINE='" << c.line << "'\n"
            << "COMP_POINT=${#COMP_LINE}\n"
            << "_qzone_album\n"
            << "printf '%s\\n' \"${COMPREPLY[@]}\"\n";
    }
    std::vector<std::string> found;
    // Standard error is dropped, so a failing script shows only as missing candidates; if popen
    // fails the empty list fails the comparison.
    FILE* pipe = ::popen(("bash --norc --noprofile '" + script + "' 2>/dev/null").c_str(), "r");
    if (pipe == nullptr)
        return found;
    std::string output;
    char buffer[4096];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        output.append(buffer, got);
    ::pclose(pipe);
    std::istringstream lines(output);
    // Blank lines are skipped: with an empty COMPREPLY, printf still prints its format once,
    // giving one empty line.
    for (std::string line; std::getline(lines, line);)
        if (!line.empty())
            found.push_back(line);
    // Sorting makes the comparison independent of the order in which the script or the helpers
    // produce candidates.
    std::sort(found.begin(), found.end());
    return found;
}

TEST(CliCompletion, KeepsNamesWholeAndFindsTheCommandAfterOptions) {
    clitest::TemporaryDirectory folder;
    std::filesystem::create_directory(folder.path() + "/my dir");
    std::filesystem::create_directory(folder.path() + "/mydir2");
    std::filesystem::create_directory(folder.path() + "/other");
    std::ofstream(folder.path() + "/my ids.txt") << "A1\n";
    // Runs without the helpers are always made; runs with them are added only where the package is
    // installed.
    std::vector<bool> helpers{false};
    if (std::filesystem::exists(kBashCompletionHelpers))
        helpers.push_back(true);
    // Each failure names its case and whether the helpers were loaded.
    for (const bool withHelpers : helpers)
        for (const CompletionCase& c : kCases)
            EXPECT_EQ(complete(c, folder.path(), withHelpers), c.expected)
                << c.name << (withHelpers ? " (with bash-completion)" : "");
}

}  // namespace
