// The album ID rule that keeps every photo inside run directory / album ID, and the folder's
// name as the file system gets it.
#include <gtest/gtest.h>

#include <string>

#include "download/album_folder.h"
#include "text/gbk_literal.h"

namespace {

// Checks download::isSafeAlbumId against a table of IDs given as GBK bytes through the _gbk
// literal, and download::albumFolderPath against examples. A safe ID is one folder name under the
// run directory. It is not empty and does not start with a dot. It holds no slash, no backslash,
// and no tab, line break or delete character, and this holds even when a high byte that could
// start a two-byte character comes first. A backslash that serves as the second byte of a Chinese
// character is accepted.
TEST(IsSafeAlbumId, AcceptsOneFolderNameAndRefusesEverythingThatLeadsElsewhere) {
    struct Case {
        const char* label;
        std::string albumId;
        bool safe;
    };
    const Case cases[] = {
        {"service album ID", "V13jHp5R0k3S5c", true},
        {"Chinese", "旅行相册"_gbk, true},
        {"spaces only", "  ", true},
        {"dot inside", "a.b", true},
        {"dot at the end", "a.", true},
        {"backslash as trail byte of a Chinese character", "\x81\x5C", true},
        {"empty: the run directory itself", "", false},
        {"dot", ".", false},
        {"dot dot", "..", false},
        {"three dots", "...", false},
        {"hidden folder", ".config", false},
        {"dot before a Chinese name", ".相册"_gbk, false},
        {"slash inside", "a/b", false},
        {"leading slash", "/etc", false},
        {"parent path", "../x", false},
        {"backslash", "a\\b", false},
        {"tab", "a\tb", false},
        {"line break", "a\r\nb", false},
        {"delete character", "a\x7F", false},
        {"lead byte before a slash decodes to a slash", "\x81/x", false},
        {"euro sign byte before a backslash", "\x80\\", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(download::isSafeAlbumId(c.albumId), c.safe);
    }
}

// The run directory keeps its UTF-8 bytes while the GBK album ID is converted to UTF-8, and an
// empty run directory gives a path at the root.
TEST(AlbumFolderPath, KeepsTheRunDirectoryBytesAndGivesTheAlbumIdInUtf8) {
    using platform::Path;
    EXPECT_EQ(download::albumFolderPath(Path("/opt/qza"), "12345"), Path("/opt/qza/12345"));
    EXPECT_EQ(download::albumFolderPath(Path("/home/ü/下载"), "相册"_gbk),
              Path("/home/ü/下载/相册"));
    EXPECT_EQ(download::albumFolderPath(Path(""), "a"), Path("/a"));
}

}  // namespace
