// One run per album folder: a second process is refused while the first holds the lock and
// gets it once the first is gone, however it ended.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "download/album_dir.h"
#include "download/folder_lock.h"
#include "tests/fixtures/files.h"

namespace {

using download::lockAlbumFolder;
using download::openAlbumDir;

// Tests download::lockAlbumFolder on AlbumDir objects from openAlbumDir in two setups: two objects
// for the same folder in one process, and a forked child holding the lock while the parent tries.
// The lock lasts as long as the FolderLockResult holding it. It is freed when that scope ends,
// when the child exits, or when the child is killed. Two pipes order the processes: the child
// reports its lock result on one and blocks on the other until the parent closes it.
TEST(FolderLock, ASecondLockOnTheSameFolderIsRefusedUntilTheFirstGoes) {
    fixtures::TemporaryDirectory root;
    download::AlbumDirResult first = openAlbumDir(platform::Path(root.path() + "/a"));
    // Two opens of the same path give two separate objects, so the refusal is between them and not
    // one object locking twice.
    download::AlbumDirResult second = openAlbumDir(platform::Path(root.path() + "/a"));
    ASSERT_TRUE(first.dir && second.dir);
    {
        download::FolderLockResult held = lockAlbumFolder(*first.dir);
        ASSERT_TRUE(held.lock) << held.error;
        const download::FolderLockResult refused = lockAlbumFolder(*second.dir);
        EXPECT_FALSE(refused.lock);
        // The error is compared exactly, folder path included.
        EXPECT_EQ(refused.error, "another download is using this folder (" + root.path() + "/a)");
    }
    // held went out of scope at the closing brace, which freed the lock.
    EXPECT_TRUE(lockAlbumFolder(*second.dir).lock);
}

TEST(FolderLock, AnotherProcessHoldingTheLockRefusesUsUntilItEnds) {
    for (const bool killed : {false, true}) {
        SCOPED_TRACE(killed ? "holder killed with SIGKILL" : "holder exits");
        fixtures::TemporaryDirectory root;
        const platform::Path path(root.path() + "/a");
        int locked[2];
        int release[2];
        ASSERT_EQ(::pipe(locked), 0);
        ASSERT_EQ(::pipe(release), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(locked[0]);
            ::close(release[1]);  // or the read below never sees the parent close its end
            download::AlbumDirResult dir = openAlbumDir(path);
            // Exiting without writing makes the parent's read return 0, which fails its assertion.
            if (!dir.dir)
                ::_exit(2);
            download::FolderLockResult lock = lockAlbumFolder(*dir.dir);
            const char answer = lock.lock ? 'y' : 'n';
            (void)!::write(locked[1], &answer, 1);
            char ignored;
            (void)!::read(release[0], &ignored, 1);  // until told, or killed
            ::_exit(0);
        }
        ::close(locked[1]);
        ::close(release[0]);
        char answer = 0;
        // The parent waits until the child holds the lock, so the refusal below cannot race the
        // child.
        ASSERT_EQ(::read(locked[0], &answer, 1), 1);
        ASSERT_EQ(answer, 'y');
        download::AlbumDirResult dir = openAlbumDir(path);
        ASSERT_TRUE(dir.dir);
        const download::FolderLockResult refused = lockAlbumFolder(*dir.dir);
        EXPECT_FALSE(refused.lock);
        EXPECT_NE(refused.error.find("another download is using this folder"), std::string::npos);
        // A killed holder never releases the lock itself. Closing release makes the child's read
        // return 0, so it exits normally.
        if (killed)
            ::kill(child, SIGKILL);
        else
            ::close(release[1]);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_EQ(killed, WIFSIGNALED(status));
        EXPECT_TRUE(lockAlbumFolder(*dir.dir).lock);
        // In the killed case the parent still holds release[1] open and closes it only now.
        if (killed)
            ::close(release[1]);
        ::close(locked[0]);
    }
}

}  // namespace
