// Creating one folder level and finding the program's own folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/files.h"
#include "tests/fixtures/files.h"

namespace {

using fixtures::folderEntries;

TEST(CreateDirectory, MakesOneLevelAndFailsQuietlyOtherwise) {
    fixtures::TemporaryDirectory root;
    struct Case {
        const char* label;
        std::string path;
        bool created;
    };
    // The cases share one root and run in order: the second repeats the first path, so it fails
    // only because the first created it.
    const Case cases[] = {
        {"new folder", root.path() + "/album", true},
        {"exists already", root.path() + "/album", false},
        {"parent missing", root.path() + "/missing/album", false},
        {"Chinese name", root.path() + "/相册", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(platform::createDirectory(c.path), c.created);
    }
    // The listing shows the failed cases left nothing behind, not even the "missing" parent.
    EXPECT_EQ(folderEntries(root.path()), (std::vector<std::string>{"album", "相册"}));
}

TEST(ExecutableDirectory, IsTheTestProgramsFolderWithoutTrailingSeparator) {
    const std::string folder = platform::executableDirectory();
    ASSERT_FALSE(folder.empty());
    EXPECT_NE(folder.back(), '/');
    // The running program's file name, read from the /proc/self/exe link, must exist inside the
    // returned folder; this ties the check to Linux.
    EXPECT_TRUE(std::filesystem::exists(
        folder + "/" + std::filesystem::read_symlink("/proc/self/exe").filename().string()));
}

}  // namespace
