// The command-line tool runs where no Qt is installed: the dynamic linker lists no Qt library
// for the built executable.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "tests/cli/cli_test_support.h"

namespace {

std::string lddOutput(const std::string& program) {
    std::string output;
    const std::unique_ptr<FILE, int (*)(FILE*)> pipe(
        popen(("ldd '" + program + "' 2>&1").c_str(), "r"), pclose);
    if (!pipe)
        return output;
    char buffer[4096];
    while (std::size_t got = std::fread(buffer, 1, sizeof buffer, pipe.get()))
        output.append(buffer, got);
    return output;
}

TEST(CliLinkage, LoadsNoQtLibrary) {
    const std::string libraries = lddOutput(clitest::executable());
    // ldd answered for this program: the HTTP library is there.
    ASSERT_NE(libraries.find("libcurl"), std::string::npos) << libraries;
    EXPECT_EQ(libraries.find("libQt"), std::string::npos) << libraries;
}

}  // namespace
