// The file-system path type: joining keeps the bytes as they are, and a path is never made
// from, nor turned into, a plain string (GBK text) without saying so.
#include "platform/path.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <type_traits>

namespace {

using platform::Path;

// The point of the type: GBK text (a std::string) and paths do not mix by accident.
static_assert(!std::is_convertible_v<std::string, Path>);
static_assert(!std::is_convertible_v<const char*, Path>);
static_assert(!std::is_convertible_v<Path, std::string>);
static_assert(!std::is_convertible_v<Path, const char*>);
static_assert(std::is_constructible_v<Path, std::string>);

TEST(Path, JoiningAddsOneSlashAndChangesNoByte) {
    struct Case {
        const char* label;
        Path folder;
        std::string name;
        std::string joined;
    };
    const Case cases[] = {
        {"plain", Path("/opt/qza"), "12345", "/opt/qza/12345"},
        {"UTF-8 bytes", Path("/home/ü/下载"), "相册", "/home/ü/下载/相册"},
        {"empty folder", Path(""), "a", "/a"},
        {"trailing slash kept", Path("out/"), "a", "out//a"},
        {"relative", Path("."), "1.jpg", "./1.jpg"},
        {"bytes that are not UTF-8", Path("/r"), "\xCF\xE0\xB2\xE1", "/r/\xCF\xE0\xB2\xE1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const Path joined = c.folder / c.name;
        EXPECT_EQ(joined.string(), c.joined);
        EXPECT_STREQ(joined.c_str(), c.joined.c_str());
    }
    EXPECT_EQ((Path("/r") / "A1" / "2.jpg").string(), "/r/A1/2.jpg");
}

TEST(Path, SplitsIntoFolderAndFileNameAtTheLastSlash) {
    struct Case {
        std::string path;
        std::string parent;
        std::string fileName;
    };
    const Case cases[] = {
        {"/r/A1/2.jpg", "/r/A1", "2.jpg"},
        {"2.jpg", ".", "2.jpg"},
        {"/2.jpg", "", "2.jpg"},
        {"/r/A1/", "/r/A1", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(Path(c.path).parent(), Path(c.parent));
        EXPECT_EQ(Path(c.path).fileName(), c.fileName);
    }
}

TEST(Path, ComparesByteForByte) {
    EXPECT_EQ(Path("/r/a"), Path(std::string("/r/a")));
    EXPECT_NE(Path("/r/a"), Path("/r/a/"));
    EXPECT_NE(Path("/r/a"), Path("/r/A"));
    const std::set<Path> folders{Path("/r/b"), Path("/r/a"), Path("/r/b")};
    EXPECT_EQ(folders.size(), 2u);
    EXPECT_EQ(*folders.begin(), Path("/r/a"));
    EXPECT_TRUE(Path().empty());
    std::ostringstream shown;
    shown << Path("/r/相册");
    EXPECT_EQ(shown.str(), "/r/相册");
}

}  // namespace
