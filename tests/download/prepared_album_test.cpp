// An album folder kept by its record across runs that are killed, run on a full disk, or see
// the album change in between: every photo of the list ends at its number, once, byte for
// byte, and nothing the folder held is lost.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "download/photo_fetcher.h"
#include "download/prepared_album.h"
#include "tests/fixtures/fake_album_service.h"
#include "tests/fixtures/files.h"

namespace {

using download::PhotoOutcome;
using fixtures::FakeAlbum;
using fixtures::PhotoFault;
using fixtures::readFile;
using namespace std::chrono_literals;

constexpr char kAlbum[] = "K";

struct RunResult {
    std::string error;  // the folder could not be used
    std::size_t saved = 0;
    std::size_t skipped = 0;
    std::size_t failed = 0;
    std::size_t diskFull = 0;
    std::optional<std::string> recordProblem;
};

class PreparedAlbumTest : public ::testing::Test {
  protected:
    PreparedAlbumTest() { service_.setKeepAlive(true); }

    std::string folder() const { return root_.path() + "/" + kAlbum; }

    void setOrder(const std::vector<int>& order, std::size_t size = 600,
                  std::map<int, PhotoFault> faults = {}) {
        order_ = order;
        service_.setAlbums("1", {FakeAlbum{kAlbum, "k", 0, size, std::move(faults), order}});
    }

    TextArray urls(const std::string& host = "") const {
        TextArray out;
        for (const int n : order_) {
            std::string url = service_.photoUrl(kAlbum, n);
            if (!host.empty())
                url.replace(url.find("127.0.0.1"), 9, host);
            out.push_back(url);
        }
        return out;
    }

    // One run over the folder as the front ends do it: prepare, fetch what is not there, flush.
    RunResult run(const TextArray& list, download::PlanMode mode = download::PlanMode::resume) {
        RunResult result;
        download::PreparedAlbum album;
        if (std::optional<std::string> problem = album.open(platform::Path(folder()), list, mode)) {
            result.error = *problem;
            return result;
        }
        download::FetchOptions options;
        options.retry.delays = {10ms};
        download::PhotoEngine engine(options);
        download::AlbumBatch batch;
        album.attach(batch);
        for (std::size_t i = 0; i < list.size(); ++i)
            batch.jobs.push_back(
                {list[i], platform::Path(folder()) / (std::to_string(i + 1) + ".jpg")});
        batch.settled = [&](const PhotoOutcome& outcome) {
            ++(outcome.skipped ? result.skipped : outcome.saved ? result.saved : result.failed);
            if (outcome.failure == download::PhotoFailure::diskFull)
                ++result.diskFull;
        };
        engine.add(std::move(batch));
        engine.runToEnd();
        result.recordProblem = album.flush();
        return result;
    }

    // Every photo of the list at its number, byte for byte; no copy of a listed photo
    // elsewhere; nothing half-written.
    void expectAlbum() {
        std::set<std::string> listed;
        for (std::size_t i = 0; i < order_.size(); ++i) {
            const std::string bytes = service_.photoBytes(kAlbum, order_[i]);
            listed.insert(bytes);
            EXPECT_TRUE(readFile(folder() + "/" + std::to_string(i + 1) + ".jpg") == bytes)
                << i + 1 << ".jpg should hold photo " << order_[i];
        }
        for (const std::string& name : fixtures::folderEntries(folder())) {
            EXPECT_EQ(name.find(".qzpart"), std::string::npos) << name;
            if (name.starts_with("removed-"))
                EXPECT_FALSE(listed.count(readFile(folder() + "/" + name)))
                    << name << " is a second copy of a photo of the list";
            else
                EXPECT_LE(download::numberOfPhotoName(name), order_.size()) << name;
        }
    }

    std::size_t photoRequests() const {
        std::size_t count = 0;
        for (const auto& request : service_.requests())
            count += request.target.find("/photo/") != std::string::npos ? 1 : 0;
        return count;
    }

    fixtures::FakeAlbumService service_;
    fixtures::TemporaryDirectory root_;
    std::vector<int> order_;
};

// The album changes between runs that are killed without warning at any moment (during the
// renumbering, between a photo's record entry and its rename, while the record is written).
TEST_F(PreparedAlbumTest, RunsKilledAtAnyMomentWhileTheAlbumChangesLoseAndMixUpNothing) {
    std::mt19937 random(7);
    std::vector<int> order;
    for (int n = 1; n <= 40; ++n)
        order.push_back(n);
    int next = 41;
    std::map<int, PhotoFault> slow;
    for (int n = 1; n <= 200; n += 3)
        slow[n] = PhotoFault::slow;
    for (int round = 0; round < 14; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // Insertions at the front and inside, removals, a move.
        std::uniform_int_distribution<std::size_t> place(0, order.size() - 1);
        order.insert(order.begin(), next++);
        order.insert(order.begin() + static_cast<std::ptrdiff_t>(place(random)), next++);
        order.erase(order.begin() + static_cast<std::ptrdiff_t>(place(random)));
        std::swap(order[place(random)], order[place(random)]);
        if (round % 4 == 3)
            std::reverse(order.begin(), order.end());
        setOrder(order, 600, slow);
        const TextArray list = urls();
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            run(list);
            ::_exit(0);
        }
        std::this_thread::sleep_for(
            std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 120)(random)));
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
    }
    order.insert(order.begin() + 3, next++);
    setOrder(order);
    const RunResult last = run(urls());
    EXPECT_EQ(last.error, "");
    EXPECT_EQ(last.failed, 0u);
    EXPECT_FALSE(last.recordProblem) << *last.recordProblem;
    expectAlbum();
}

// A photo address on another server of the service (another host or port) is the same photo.
TEST_F(PreparedAlbumTest, AChangedPhotoHostFetchesNothingAndMovesNothingAside) {
    setOrder({1, 2, 3, 4});
    ASSERT_EQ(run(urls()).saved, 4u);
    const std::size_t before = photoRequests();
    const RunResult again = run(urls("localhost"));
    EXPECT_EQ(again.skipped, 4u);
    EXPECT_EQ(photoRequests(), before);
    expectAlbum();
}

// A file the record does not know is never taken for the photo at its number: it goes aside,
// and when the photo fetched for that number has its bytes, it comes back instead of a copy.
TEST_F(PreparedAlbumTest, UnknownNumberedFilesAreCheckedByContentNotByPlace) {
    setOrder({1, 2, 3});
    ASSERT_EQ(run(urls()).saved, 3u);
    // As a killed older version left it: photo 4's file at 5.jpg, unknown to the record.
    { std::ofstream(folder() + "/5.jpg") << service_.photoBytes(kAlbum, 4); }
    { std::ofstream(folder() + "/4.jpg") << "a file the user put there"; }
    setOrder({1, 2, 3, 5, 4});
    const RunResult result = run(urls());
    EXPECT_EQ(result.failed, 0u);
    expectAlbum();
    EXPECT_EQ(readFile(folder() + "/removed-4.jpg"), "a file the user put there");
    EXPECT_FALSE(fixtures::fileExists(folder() + "/removed-5.jpg"));  // folded back as 5.jpg
}

// A name taken by a link, a FIFO or a folder is left alone; its photo fails with the reason.
TEST_F(PreparedAlbumTest, ANameHeldByANonRegularFileIsLeftAloneAndItsPhotoFails) {
    fixtures::TemporaryDirectory elsewhere;
    const std::string outside = elsewhere.path() + "/secret";
    { std::ofstream(outside) << "secret"; }
    ASSERT_EQ(::mkdir(folder().c_str(), 0755), 0);
    ASSERT_EQ(::symlink(outside.c_str(), (folder() + "/2.jpg").c_str()), 0);
    ASSERT_EQ(::mkfifo((folder() + "/3.jpg").c_str(), 0644), 0);
    setOrder({1, 2, 3});
    const RunResult result = run(urls());
    EXPECT_EQ(result.saved, 1u);
    EXPECT_EQ(result.failed, 2u);
    struct stat st {};
    ASSERT_EQ(::lstat((folder() + "/2.jpg").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(::lstat((folder() + "/3.jpg").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(readFile(outside), "secret");
}

// A disk that fills mid-album, then room again and a photo added at the front: the record was
// never behind the folder, so every photo ends at its number.
TEST_F(PreparedAlbumTest, AFullDiskMidAlbumThenAChangedAlbumEndsWithEveryPhotoAtItsNumber) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a small file system takes root";
    const std::string mountPoint = root_.path();
    if (::mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=2m,mode=0755") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs: " << std::strerror(errno);
    struct Unmount {
        std::string path;
        ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
    } unmount{mountPoint};

    std::vector<int> order;
    for (int n = 1; n <= 60; ++n)
        order.push_back(n);
    setOrder(order, 64 * 1024);  // 3.75 MiB in all
    const RunResult full = run(urls());
    EXPECT_GT(full.diskFull, 0u);
    EXPECT_GT(full.saved, 0u);

    ASSERT_EQ(::mount("tmpfs", mountPoint.c_str(), "tmpfs", MS_REMOUNT, "size=16m,mode=0755"), 0);
    order.insert(order.begin(), 61);
    std::swap(order[10], order[20]);
    setOrder(order, 64 * 1024);
    const RunResult after = run(urls());
    EXPECT_EQ(after.error, "");
    EXPECT_EQ(after.failed, 0u);
    EXPECT_FALSE(after.recordProblem) << *after.recordProblem;
    expectAlbum();
}

}  // namespace
