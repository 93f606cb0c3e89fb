// The album folder opened once: refused when its name is a link, not a folder or another
// user's folder; and the clean-up of temporary files that never follows a link.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "download/album_dir.h"
#include "tests/fixtures/files.h"

namespace {

using download::openAlbumDir;
using fixtures::folderEntries;
using fixtures::readFile;
using fixtures::TemporaryDirectory;

// Tests download::openAlbumDir, download::removeLeftoverTemporaries and
// download::albumFolderRefusal against real folders made under fixtures::TemporaryDirectory. Each
// test opens a folder first and hands the resulting AlbumDir to the other calls, so the clean-up
// and the refusal check work through the object openAlbumDir returned. Refusals are checked by
// substrings of the error text, which must name both the path and the reason. Other tests inspect
// a second temporary folder afterwards to show that no link was followed. The test of another
// user's folder runs only as root.
TEST(OpenAlbumDir, CreatesAMissingFolderAndOpensAnExistingOne) {
    TemporaryDirectory root;
    const platform::Path path(root.path() + "/V13abc");
    // The same path is opened twice. The first pass creates the folder, and the second must accept
    // the folder the first pass left.
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run == 0 ? "missing" : "existing");
        download::AlbumDirResult result = openAlbumDir(path);
        ASSERT_TRUE(result.dir) << result.error;
        EXPECT_EQ(result.dir->path(), path);
        struct stat st {};
        // fstat on the returned descriptor, rather than stat on the path, shows that the
        // descriptor itself refers to a folder.
        ASSERT_EQ(::fstat(result.dir->fd(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
    }
}

// After a move, the new object holds the same descriptor number, and destroying the old object
// leaves that descriptor open.
TEST(OpenAlbumDir, MovingTheFolderObjectKeepsOneOpenDescriptor) {
    TemporaryDirectory root;
    download::AlbumDirResult result = openAlbumDir(platform::Path(root.path() + "/a"));
    ASSERT_TRUE(result.dir);
    const int fd = result.dir->fd();
    download::AlbumDir moved = std::move(*result.dir);
    result.dir.reset();  // the moved-from object must not close the descriptor
    EXPECT_EQ(moved.fd(), fd);
    // F_GETFD returns -1 on a closed descriptor, so getting exactly FD_CLOEXEC shows that the
    // descriptor is still open and carries close-on-exec and no other flag.
    EXPECT_EQ(::fcntl(fd, F_GETFD), FD_CLOEXEC);
}

// Each case is a path openAlbumDir must refuse. The checks after the loop show that refusing left
// the link's target folder and the dangling link's target name untouched.
TEST(OpenAlbumDir, RefusesWhatIsNotAFolderOfOurs) {
    TemporaryDirectory root;
    TemporaryDirectory elsewhere;
    std::ofstream(elsewhere.path() + "/precious.txt") << "keep";
    // The link leads to a real folder holding one file, so any creation or write through it would
    // show up in elsewhere.
    ASSERT_EQ(::symlink(elsewhere.path().c_str(), (root.path() + "/link").c_str()), 0);
    // The dangling link names an entry that does not exist. Creating through it would make
    // root/nowhere, which the last check rules out.
    ASSERT_EQ(::symlink((root.path() + "/nowhere").c_str(), (root.path() + "/dangling").c_str()),
              0);
    std::ofstream(root.path() + "/file") << "x";
    struct Case {
        const char* name;
        const char* reason;
    };
    // missing/child shows that only the last path element is created: with its parent absent, the
    // reason must be the cannot-create one.
    const Case cases[] = {
        {"link", "symbolic link"},
        {"dangling", "symbolic link"},
        {"file", "not a folder"},
        {"missing/child", "cannot create"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = root.path() + "/" + c.name;
        const download::AlbumDirResult result = openAlbumDir(platform::Path(path));
        EXPECT_FALSE(result.dir);
        // The full path as given and a reason phrase are both matched as substrings, so the rest
        // of the wording may change without breaking the test.
        EXPECT_NE(result.error.find(path), std::string::npos) << result.error;
        EXPECT_NE(result.error.find(c.reason), std::string::npos) << result.error;
    }
    // elsewhere must still hold exactly its one file with its original content.
    EXPECT_EQ(folderEntries(elsewhere.path()), std::vector<std::string>{"precious.txt"});
    EXPECT_EQ(readFile(elsewhere.path() + "/precious.txt"), "keep");
    EXPECT_FALSE(fixtures::fileExists(root.path() + "/nowhere"));
}

// chown to another uid needs root, so the test is skipped for other users rather than failing.
TEST(OpenAlbumDir, RefusesAFolderOfAnotherUser) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give a folder to another user";
    TemporaryDirectory root;
    const platform::Path path(root.path() + "/theirs");
    ASSERT_EQ(::mkdir(path.c_str(), 0777), 0);
    ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);  // nobody
    const download::AlbumDirResult result = openAlbumDir(path);
    EXPECT_FALSE(result.dir);
    EXPECT_NE(result.error.find("another user"), std::string::npos) << result.error;
}

// Seeds an album folder with lookalike names and with non-regular entries. Only the two regular
// files whose names carry a tag such as .1a-0 or .1-0 before the suffix are expected to go; names
// with the bare suffix stay.
TEST(RemoveLeftoverTemporaries, RemovesOnlyRegularTemporaryFilesAndFollowsNoLink) {
    TemporaryDirectory root;
    TemporaryDirectory elsewhere;
    const std::string outside = elsewhere.path() + "/target.qzpart";
    std::ofstream(outside) << "not ours";
    download::AlbumDirResult result = openAlbumDir(platform::Path(root.path() + "/album"));
    ASSERT_TRUE(result.dir);
    const std::string folder = result.dir->path().string();
    // Only names of this program's own temporary files: a user's "thesis.qzpart" stays.
    for (const char* name : {"1.jpg", "2.jpg.1a-0.qzpart", ".qzone-album.json.1-0.qzpart",
                             ".qzpart", "thesis.qzpart", "2.jpg.qzpart"})
        std::ofstream(folder + "/" + name) << "x";
    // A link with a removable name that points outside the folder must stay. The final check also
    // shows that the file behind it kept its content.
    ASSERT_EQ(::symlink(outside.c_str(), (folder + "/3.jpg.1a-0.qzpart").c_str()), 0);
    // A folder and a FIFO with removable names are kept as well, so removal depends on the entry
    // being a regular file and not only on its name.
    ASSERT_EQ(::mkdir((folder + "/4.jpg.1a-0.qzpart").c_str(), 0777), 0);
    ASSERT_EQ(::mkfifo((folder + "/5.jpg.1a-0.qzpart").c_str(), 0666), 0);
    download::removeLeftoverTemporaries(*result.dir);
    EXPECT_EQ(
        folderEntries(folder),
        (std::vector<std::string>{".qzpart", "1.jpg", "2.jpg.qzpart", "3.jpg.1a-0.qzpart",
                                  "4.jpg.1a-0.qzpart", "5.jpg.1a-0.qzpart", "thesis.qzpart"}));
    EXPECT_EQ(readFile(outside), "not ours");
}

// A folder is used as an album folder only when it is one: a record of ours, empty, or
// nothing but the files this program writes. Anything else is refused, naming it, untouched.
TEST(AlbumFolderRefusal, TakesOnlyFoldersThatHoldAlbumFiles) {
    // Each case is one folder: the names seeded in it, the mode it ends with, and the phrase a
    // refusal must contain.
    struct Case {
        const char* label;
        std::vector<std::string> names;
        mode_t mode;
        const char* refusal;  // nullptr: used
    };
    // Case 2 shows that lock, removed- and tagged temporary names all count as this program's
    // files. Case 3 shows that the record file makes any other content acceptable. The last case
    // shows that write access for others is refused even with the record present.
    const Case cases[] = {
        {"new", {}, 0755, nullptr},
        {"an older version's album",
         {"1.jpg", "2.jpg", "removed-3.jpg", ".qzone-album.lock", "4.jpg.1a-2.qzpart"},
         0755,
         nullptr},
        {"with our record, whatever else", {".qzone-album.json", "notes.txt"}, 0755, nullptr},
        {"someone's documents", {"1.jpg", "thesis.qzpart"}, 0755, "thesis.qzpart"},
        {"a hidden file of another program", {".DS_Store"}, 0755, ".DS_Store"},
        {"others may write into it", {}, 0775, "other users may write"},
        {"anyone may write into it", {".qzone-album.json"}, 01777, "other users may write"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case gets its own root, so no case sees another's files.
        TemporaryDirectory root;
        const std::string folder = root.path() + "/album";
        ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
        for (const std::string& name : c.names)
            std::ofstream(folder + "/" + name) << "x";
        // The mode is set after the files are written. 0775 lets the group write and 01777 lets
        // anyone write; the sticky bit does not save 01777 from refusal.
        ASSERT_EQ(::chmod(folder.c_str(), c.mode), 0);
        download::AlbumDirResult result = openAlbumDir(platform::Path(folder));
        // openAlbumDir must accept every one of these folders; the refusal comes only from
        // albumFolderRefusal.
        ASSERT_TRUE(result.dir) << result.error;
        const std::optional<std::string> refusal = download::albumFolderRefusal(*result.dir);
        if (!c.refusal) {
            // The streamed *refusal is evaluated only when the expectation fails, which is exactly
            // when refusal holds a value.
            EXPECT_FALSE(refusal) << *refusal;
            continue;
        }
        ASSERT_TRUE(refusal);
        EXPECT_NE(refusal->find(c.refusal), std::string::npos) << *refusal;
        EXPECT_NE(refusal->find(folder), std::string::npos) << *refusal;
        // A refusal must leave every seeded file in place with its content.
        for (const std::string& name : c.names)
            EXPECT_EQ(readFile(folder + "/" + name), "x") << name;
    }
}

}  // namespace
