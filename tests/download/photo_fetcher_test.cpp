// The photo fetcher against photo hosts on loopback: the fake album service in keep-alive mode,
// and recorders for exact request bytes. Files go into a temporary album folder.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "download/photo_fetcher.h"
#include "http/cookie_jar.h"
#include "tests/fixtures/fake_album_service.h"
#include "tests/fixtures/files.h"
#include "tests/fixtures/http_recorder.h"
#include "tests/fixtures/loopback_server.h"
#include "tests/fixtures/sample_jpeg.h"

namespace {

using download::FetchOptions;
using download::PhotoFailure;
using download::PhotoJob;
using download::PhotoOutcome;
using fixtures::FakeAlbum;
using fixtures::folderEntries;
using fixtures::PhotoFault;
using fixtures::readFile;

const std::string kAlbum = "A7";

class PhotoFetcherTest : public ::testing::Test {
  protected:
    PhotoFetcherTest() {
        service_.setKeepAlive(true);
        // Retries come quickly here; the production waits are 0.5 s and 2 s.
        options_.retry.delays = {std::chrono::milliseconds(20)};
    }

    // An album of `count` photos and one job per photo, into the temporary folder.
    void setPhotos(int count, std::map<int, PhotoFault> faults = {}, std::size_t size = 4096) {
        service_.setAlbums("10001", {FakeAlbum{kAlbum, "album", count, size, std::move(faults)}});
        jobs_.clear();
        for (int n = 1; n <= count; ++n)
            jobs_.push_back({service_.photoUrl(kAlbum, n), platform::Path(path(n))});
    }

    std::string path(int n) const { return folder_.path() + "/" + std::to_string(n) + ".jpg"; }

    bool fetch() {
        outcomes_.clear();
        return download::fetchPhotos(jobs_, options_,
                                     [this](const PhotoOutcome& o) { outcomes_.push_back(o); });
    }

    std::vector<std::string> temporaries() const {
        std::vector<std::string> out;
        for (const std::string& name : folderEntries(folder_.path()))
            if (name.ends_with(download::kTemporarySuffix))
                out.push_back(name);
        return out;
    }

    fixtures::FakeAlbumService service_;
    fixtures::TemporaryDirectory folder_;
    std::vector<PhotoJob> jobs_;
    FetchOptions options_;
    std::vector<PhotoOutcome> outcomes_;
};

TEST_F(PhotoFetcherTest, SavesEveryPhotoByteForByteOverFewerConnectionsThanPhotos) {
    setPhotos(12, {}, 300 * 1024);
    std::map<std::size_t, std::uint64_t> received;
    options_.progress = [&](const download::FetchProgress& p) {
        received[p.index] = p.received;
        EXPECT_EQ(p.total.value_or(0), 300u * 1024);
    };
    ASSERT_TRUE(fetch());

    ASSERT_EQ(outcomes_.size(), 12u);
    for (int n = 1; n <= 12; ++n) {
        const PhotoOutcome& o = outcomes_[static_cast<std::size_t>(n - 1)];
        EXPECT_EQ(o.index, static_cast<std::size_t>(n - 1));
        EXPECT_TRUE(o.saved) << n << ": " << download::describeFailure(o);
        EXPECT_EQ(o.attempts, 1);
        EXPECT_EQ(o.bytes, 300u * 1024);
        EXPECT_EQ(readFile(path(n)), service_.photoBytes(kAlbum, n)) << n;
    }
    EXPECT_LE(service_.connections(), download::kMaxPhotosInFlight);
    EXPECT_TRUE(temporaries().empty());
    EXPECT_EQ(received.size(), 12u);
    // Nothing in the requests asks the server to close the connection.
    for (const fixtures::RecordedRequest& request : service_.requests())
        EXPECT_FALSE(request.header("Connection").has_value());
}

TEST_F(PhotoFetcherTest, OutcomesComeInListOrderWhenTheFirstPhotoIsTheSlowest) {
    // Photo 1 is answered only after every other photo has been asked for, so the others are
    // fetched while it is still in flight.
    setPhotos(7, {{1, PhotoFault::answersLast}});
    int idleCalls = 0;
    options_.idle = [&] { ++idleCalls; };
    ASSERT_TRUE(fetch());
    ASSERT_EQ(outcomes_.size(), 7u);
    for (std::size_t i = 0; i < outcomes_.size(); ++i) {
        EXPECT_EQ(outcomes_[i].index, i);
        EXPECT_TRUE(outcomes_[i].saved);
    }
    EXPECT_EQ(readFile(path(1)), service_.photoBytes(kAlbum, 1));
    EXPECT_GT(idleCalls, 0);
}

TEST_F(PhotoFetcherTest, OneAtATimeWhenTheLimitIsOne) {
    setPhotos(5);
    options_.maxInFlight = 1;
    ASSERT_TRUE(fetch());
    EXPECT_EQ(outcomes_.size(), 5u);
    EXPECT_EQ(service_.connections(), 1);
    for (int n = 1; n <= 5; ++n)
        EXPECT_EQ(readFile(path(n)), service_.photoBytes(kAlbum, n));
}

// What each kind of failure becomes, how often it is tried, and that it leaves no file.
TEST_F(PhotoFetcherTest, TransientFailuresAreTriedAgainAndOthersAreNot) {
    struct Case {
        const char* label;
        PhotoFault fault;
        bool saved;
        std::set<PhotoFailure> failures;  // a reset may arrive as either
        int status;
        int attempts;
    };
    const Case cases[] = {
        {"503 once, then the photo", PhotoFault::failsOnce, true, {PhotoFailure::none}, 200, 2},
        {"500 every time", PhotoFault::alwaysFails, false, {PhotoFailure::httpStatus}, 500, 3},
        {"404", PhotoFault::notFound, false, {PhotoFailure::httpStatus}, 404, 1},
        {"404 with a 6,000-byte header block",
         PhotoFault::hugeHeaderNotFound,
         false,
         {PhotoFailure::httpStatus},
         404,
         1},
        {"reset mid-body",
         PhotoFault::resetMidBody,
         false,
         {PhotoFailure::reset, PhotoFailure::cutShort},
         200,
         3},
        {"a healthy photo after the others", PhotoFault::none, true, {PhotoFailure::none}, 200, 1},
    };
    std::map<int, PhotoFault> faults;
    for (std::size_t i = 0; i < std::size(cases); ++i)
        faults[static_cast<int>(i) + 1] = cases[i].fault;
    setPhotos(static_cast<int>(std::size(cases)), faults);
    ASSERT_TRUE(fetch());

    ASSERT_EQ(outcomes_.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        const PhotoOutcome& o = outcomes_[i];
        const int n = static_cast<int>(i) + 1;
        SCOPED_TRACE(c.label);
        EXPECT_EQ(o.saved, c.saved);
        EXPECT_TRUE(c.failures.contains(o.failure)) << download::describeFailure(o);
        EXPECT_EQ(o.status, c.status);
        EXPECT_EQ(o.attempts, c.attempts);
        EXPECT_EQ(service_.requestsTo("/photo/" + kAlbum + "/" + std::to_string(n) + ".jpg").size(),
                  static_cast<std::size_t>(c.attempts));
        EXPECT_EQ(fixtures::fileExists(path(n)), c.saved);
        if (c.saved) {
            EXPECT_EQ(readFile(path(n)), service_.photoBytes(kAlbum, n));
        }
    }
    EXPECT_EQ(download::describeFailure(outcomes_[2]), "HTTP 404");
    EXPECT_TRUE(temporaries().empty());
}

TEST_F(PhotoFetcherTest, ARetryWaitsAsLongAsRetryAfterAsks) {
    std::atomic<int> asked{0};
    fixtures::HttpRecorder host([&](const fixtures::RecordedRequest&) {
        return ++asked == 1 ? fixtures::httpResponse(429, "later", {"Retry-After: 1"})
                            : fixtures::httpResponse(200, fixtures::baseJpeg());
    });
    jobs_ = {{host.url("/1.jpg"), platform::Path(path(1))}};
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(fetch());
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
    ASSERT_EQ(outcomes_.size(), 1u);
    EXPECT_TRUE(outcomes_[0].saved);
    EXPECT_EQ(outcomes_[0].attempts, 2);
    EXPECT_EQ(readFile(path(1)), fixtures::baseJpeg());
}

TEST_F(PhotoFetcherTest, HostsThatCannotBeReachedOrNamedFailWithTheirReason) {
    setPhotos(0);
    const std::string nobody =
        "http://127.0.0.1:" + std::to_string(fixtures::unusedLoopbackPort()) + "/1.jpg";
    jobs_ = {{nobody, platform::Path(path(1))},
             {"", platform::Path(path(2))},
             {"no scheme or host", platform::Path(path(3))}};
    ASSERT_TRUE(fetch());
    ASSERT_EQ(outcomes_.size(), 3u);
    EXPECT_EQ(outcomes_[0].failure, PhotoFailure::noConnection);
    EXPECT_EQ(outcomes_[0].attempts, 3);
    EXPECT_EQ(outcomes_[1].failure, PhotoFailure::badUrl);
    EXPECT_EQ(outcomes_[2].failure, PhotoFailure::badUrl);
    EXPECT_TRUE(folderEntries(folder_.path()).empty());
}

TEST_F(PhotoFetcherTest, ATransferBelowTheSpeedFloorFails) {
    setPhotos(2, {{1, PhotoFault::drip}});
    options_.speedFloor = {1000, std::chrono::seconds(1)};
    options_.retry.maxAttempts = 1;
    ASSERT_TRUE(fetch());
    ASSERT_EQ(outcomes_.size(), 2u);
    EXPECT_EQ(outcomes_[0].failure, PhotoFailure::tooSlow) << outcomes_[0].detail;
    EXPECT_FALSE(fixtures::fileExists(path(1)));
    EXPECT_TRUE(outcomes_[1].saved);
    EXPECT_TRUE(temporaries().empty());
}

TEST_F(PhotoFetcherTest, CancelEndsTheFetchKeepsSavedFilesAndRemovesTemporaries) {
    // Photo 3 is never answered, so nothing after photo 2 can be handed over; the cancel comes
    // from another thread while the fetch waits for it.
    setPhotos(6, {{3, PhotoFault::noAnswer}});
    std::atomic<bool> cancel{false};
    options_.cancel = &cancel;
    std::thread canceller;
    outcomes_.clear();
    const bool finished = download::fetchPhotos(jobs_, options_, [&](const PhotoOutcome& outcome) {
        outcomes_.push_back(outcome);
        if (outcome.index == 1)
            canceller = std::thread([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                cancel = true;
            });
    });
    canceller.join();

    EXPECT_FALSE(finished);
    // After the cancel only photos that reached their files are handed over, to be counted.
    std::vector<PhotoOutcome> inOrder;
    for (const PhotoOutcome& outcome : outcomes_) {
        if (outcome.afterCancel)
            EXPECT_TRUE(outcome.saved && fixtures::fileExists(path(outcome.index + 1)));
        else
            inOrder.push_back(outcome);
    }
    ASSERT_EQ(inOrder.size(), 2u);
    EXPECT_TRUE(inOrder[1].saved);
    EXPECT_EQ(readFile(path(2)), service_.photoBytes(kAlbum, 2));
    EXPECT_TRUE(temporaries().empty());
    EXPECT_FALSE(fixtures::fileExists(path(3)));
}

TEST_F(PhotoFetcherTest, WriteFailuresAreReportedAsSuchAndNotRetried) {
    setPhotos(3);
    // A folder path whose parent is a file fails even for root.
    const std::string notAFolder = folder_.path() + "/plain-file";
    { std::ofstream(notAFolder) << "x"; }
    jobs_[0].path = platform::Path(notAFolder) / "1.jpg";
    // A folder that stands at photo 2's name cannot be replaced by the photo.
    ASSERT_EQ(::mkdir(path(2).c_str(), 0700), 0);
    { std::ofstream(path(2) + "/inside") << "kept"; }
    ASSERT_TRUE(fetch());

    ASSERT_EQ(outcomes_.size(), 3u);
    EXPECT_EQ(outcomes_[0].failure, PhotoFailure::writeFailed);
    EXPECT_EQ(outcomes_[1].failure, PhotoFailure::writeFailed);
    EXPECT_EQ(download::describeFailure(outcomes_[1]), "cannot write the file");
    EXPECT_EQ(outcomes_[0].attempts, 1);
    EXPECT_EQ(outcomes_[1].attempts, 1);
    EXPECT_TRUE(outcomes_[2].saved);
    EXPECT_EQ(readFile(path(2) + "/inside"), "kept");
    EXPECT_TRUE(temporaries().empty());
}

// Whatever another local user plants in the album folder at the names a run uses, nothing
// outside the folder changes and the run never blocks: at a temporary name the photo fails
// with its reason; a link or FIFO at a final name is left as it is, and its photo fails too.
TEST_F(PhotoFetcherTest, PlantedLinksAndFifosAreNeverFollowedNorWaitedFor) {
    setPhotos(4);
    const std::string outside = folder_.path() + "-outside";
    { std::ofstream(outside) << "precious"; }
    // The temporary names of this process's next runs, planted ahead.
    for (unsigned run = 0; run < 64; ++run) {
        char tag[40];
        std::snprintf(tag, sizeof tag, ".%x-%x", static_cast<unsigned>(::getpid()), run);
        const std::string temporary = std::string(tag) + download::kTemporarySuffix;
        ::symlink(outside.c_str(), (path(1) + temporary).c_str());
        ::mkfifo((path(2) + temporary).c_str(), 0600);
    }
    ASSERT_EQ(::symlink(outside.c_str(), path(3).c_str()), 0);
    ASSERT_EQ(::mkfifo(path(4).c_str(), 0600), 0);
    ASSERT_TRUE(fetch());

    ASSERT_EQ(outcomes_.size(), 4u);
    EXPECT_EQ(outcomes_[0].failure, PhotoFailure::writeFailed);
    EXPECT_EQ(outcomes_[1].failure, PhotoFailure::writeFailed);
    EXPECT_NE(outcomes_[0].detail.find("exists"), std::string::npos) << outcomes_[0].detail;
    // A link or FIFO at a photo's own name is left alone: the photo fails, saying why.
    for (const std::size_t i : {2u, 3u}) {
        EXPECT_EQ(outcomes_[i].failure, PhotoFailure::writeFailed);
        EXPECT_NE(outcomes_[i].detail.find("not a regular file"), std::string::npos)
            << outcomes_[i].detail;
    }
    struct stat st {};
    ASSERT_EQ(::lstat(path(3).c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(::lstat(path(4).c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(readFile(outside), "precious");
    std::filesystem::remove(outside);
}

TEST_F(PhotoFetcherTest, ABodyBeyondThePhotoLimitFailsAndLeavesNothing) {
    // No length announced and no end: only the size limit stops it.
    setPhotos(2, {{1, PhotoFault::endless}}, 64 * 1024);
    options_.maxPhotoBytes = 1 << 20;
    ASSERT_TRUE(fetch());

    ASSERT_EQ(outcomes_.size(), 2u);
    EXPECT_EQ(outcomes_[0].failure, PhotoFailure::tooLarge);
    EXPECT_EQ(outcomes_[0].attempts, 1) << "a photo too large stays too large";
    EXPECT_FALSE(fixtures::fileExists(path(1)));
    EXPECT_TRUE(outcomes_[1].saved);
    EXPECT_TRUE(temporaries().empty());
}

TEST_F(PhotoFetcherTest, ResumeLeavesExistingPhotosAloneButFetchesEmptyFiles) {
    setPhotos(3);
    { std::ofstream(path(2)) << "kept"; }
    { std::ofstream(path(3)); }  // empty: what an old failed download left
    options_.skipExisting = true;
    ASSERT_TRUE(fetch());
    ASSERT_EQ(outcomes_.size(), 3u);
    EXPECT_FALSE(outcomes_[2].skipped);
    EXPECT_TRUE(outcomes_[1].saved);
    EXPECT_TRUE(outcomes_[1].skipped);
    EXPECT_EQ(outcomes_[1].attempts, 0);
    EXPECT_EQ(readFile(path(2)), "kept");
    EXPECT_TRUE(service_.requestsTo("/photo/A7/2.jpg").empty());
    EXPECT_EQ(readFile(path(3)), service_.photoBytes(kAlbum, 3));
}

TEST_F(PhotoFetcherTest, LeftoverTemporariesAreRemovedAndNothingElse) {
    for (const char* name :
         {"1.jpg", "2.jpg.3f-0.qzpart", "3.jpg.3f-1.qzpart", "notes.txt", ".qzpart", "my.qzpart"})
        std::ofstream(folder_.path() + "/" + name) << "x";
    download::removeLeftoverTemporaries(platform::Path(folder_.path()));
    EXPECT_EQ(folderEntries(folder_.path()),
              (std::vector<std::string>{".qzpart", "1.jpg", "my.qzpart", "notes.txt"}));
}

// The first bytes of the body decide the file's ending; a reply that is no image, and the
// service's small stand-in GIF where the list promised a larger photo, leave no file at all.
TEST_F(PhotoFetcherTest, TheBodysOwnTypeNamesTheFileAndWhatIsNoPhotoIsRefused) {
    const std::string gif96 = std::string("GIF89a\x60\x00\x60\x00", 10) + std::string(600, '\0');
    struct Case {
        const char* what;
        std::string body;
        int width, height;  // as the list gives them
        const char* file;   // "" when nothing may be saved
        PhotoFailure failure;
    };
    const std::vector<Case> cases{
        {"JPEG", std::string(fixtures::baseJpeg()), 0, 0, "1.jpg", PhotoFailure::none},
        {"PNG", std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16) + "png", 0, 0, "1.png",
         PhotoFailure::none},
        {"GIF listed at its size", gif96, 96, 96, "1.gif", PhotoFailure::none},
        {"WebP", std::string("RIFF\x10\0\0\0WEBPVP8 ", 16) + "webp", 0, 0, "1.webp",
         PhotoFailure::none},
        {"HEIC",
         std::string("\0\0\0\x18"
                     "ftypheic\0\0\0\0",
                     16) +
             "heic",
         0, 0, "1.heic", PhotoFailure::none},
        {"HTML page", "<!DOCTYPE html><html>login</html>", 0, 0, "", PhotoFailure::notAnImage},
        {"error text", "error: no such photo", 800, 600, "", PhotoFailure::notAnImage},
        {"placeholder GIF", gif96, 1024, 768, "", PhotoFailure::placeholder},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fixtures::TemporaryDirectory folder;
        fixtures::HttpRecorder host(fixtures::respondWith(fixtures::httpResponse(200, c.body)));
        PhotoJob job{host.url("/p.jpg"), platform::Path(folder.path()) / "1.jpg"};
        job.width = c.width;
        job.height = c.height;
        std::vector<PhotoOutcome> got;
        ASSERT_TRUE(download::fetchPhotos({job}, options_,
                                          [&](const PhotoOutcome& o) { got.push_back(o); }));
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].failure, c.failure);
        EXPECT_EQ(got[0].attempts, 1) << "a reply that is no photo is not asked for again";
        if (*c.file) {
            EXPECT_EQ(got[0].fileName, c.file);
            EXPECT_EQ(folderEntries(folder.path()), std::vector<std::string>{c.file});
            EXPECT_EQ(readFile(folder.path() + "/" + c.file), c.body);
        } else {
            EXPECT_FALSE(got[0].saved);
            EXPECT_TRUE(folderEntries(folder.path()).empty());
        }
    }
}

// An original that answers 403 or 404 gives way to the list's ordinary copy, and the outcome
// says which one is on disk; a copy is not asked for when the original comes, nor for another
// failure of the original.
TEST_F(PhotoFetcherTest, TheOriginalIsPreferredAndTheCopyTakesOverWhenItIsRefused) {
    const std::string copy = std::string(fixtures::baseJpeg()) + "copy";
    const std::string original = std::string(fixtures::baseJpeg()) + "original";
    fixtures::HttpRecorder host([&](const fixtures::RecordedRequest& request) {
        if (request.target == "/copy.jpg")
            return fixtures::httpResponse(200, copy);
        if (request.target == "/there.jpg")
            return fixtures::httpResponse(200, original);
        if (request.target == "/gone.jpg")
            return fixtures::httpResponse(404, "<html>gone</html>");
        if (request.target == "/denied.jpg")
            return fixtures::httpResponse(403, "<html>no</html>");
        return fixtures::httpResponse(410, "<html>other</html>");
    });
    const auto job = [&](int n, const char* target) {
        PhotoJob j{host.url(target), platform::Path(path(n))};
        j.copyUrl = host.url("/copy.jpg");
        return j;
    };
    jobs_ = {job(1, "/there.jpg"), job(2, "/gone.jpg"), job(3, "/denied.jpg"),
             job(4, "/other.jpg")};
    ASSERT_TRUE(fetch());
    ASSERT_EQ(outcomes_.size(), 4u);
    EXPECT_TRUE(outcomes_[0].saved && !outcomes_[0].fromCopy);
    EXPECT_EQ(readFile(path(1)), original);
    for (int i : {1, 2}) {
        EXPECT_TRUE(outcomes_[i].saved && outcomes_[i].fromCopy) << i;
        EXPECT_EQ(outcomes_[i].attempts, 2) << i;
        EXPECT_EQ(readFile(path(i + 1)), copy);
    }
    EXPECT_FALSE(outcomes_[3].saved);
    EXPECT_EQ(download::describeFailure(outcomes_[3]), "HTTP 410");
    std::size_t copies = 0;
    for (const fixtures::RecordedRequest& request : host.requests())
        copies += request.target == "/copy.jpg";
    EXPECT_EQ(copies, 2u);
}

// A photo saved as the list's copy gets its original once the original can be had; while the
// original is still refused the copy stays, and the photo is already there, not failed.
TEST_F(PhotoFetcherTest, ASavedCopyMakesWayForItsOriginalOnlyWhenTheOriginalComes) {
    const std::string png = std::string("\x89PNG\r\n\x1A\n") + std::string(600, 'p');
    fixtures::HttpRecorder host([&](const fixtures::RecordedRequest& request) {
        if (request.target == "/original.png")
            return fixtures::httpResponse(200, png);
        return fixtures::httpResponse(403, "<html>no</html>");
    });
    const std::string copy = std::string(fixtures::baseJpeg()) + "copy";
    for (int n : {1, 2, 3})
        std::ofstream(path(n)) << copy;
    const auto job = [&](int n, const char* target) {
        PhotoJob j{host.url(target), platform::Path(path(n))};
        j.upgrades = std::to_string(n) + ".jpg";
        return j;
    };
    jobs_ = {job(1, "/original.png"), job(2, "/denied.jpg")};
    jobs_.push_back({host.url("/denied.jpg"), platform::Path(path(3))});
    ASSERT_TRUE(fetch());
    ASSERT_EQ(outcomes_.size(), 3u);
    EXPECT_TRUE(outcomes_[0].saved && !outcomes_[0].skipped && !outcomes_[0].fromCopy);
    EXPECT_EQ(outcomes_[0].fileName, "1.png");
    EXPECT_EQ(readFile(folder_.path() + "/1.png"), png);
    EXPECT_TRUE(outcomes_[1].saved && outcomes_[1].skipped && outcomes_[1].fromCopy);
    EXPECT_EQ(outcomes_[1].fileName, "2.jpg");
    EXPECT_EQ(readFile(path(2)), copy);
    EXPECT_FALSE(outcomes_[2].saved) << "a photo without a copy of its own fails as before";
    EXPECT_EQ(readFile(path(3)), copy);
}

// A photo whose upload time the list gives is dated by it; its bytes are as they came.
TEST_F(PhotoFetcherTest, ASavedPhotoIsDatedByItsUploadTime) {
    setPhotos(2);
    jobs_[0].uploaded = 1336278896;
    ASSERT_TRUE(fetch());
    struct stat dated {
    }, undated{};
    ASSERT_EQ(::stat(path(1).c_str(), &dated), 0);
    ASSERT_EQ(::stat(path(2).c_str(), &undated), 0);
    EXPECT_EQ(dated.st_mtime, 1336278896);
    EXPECT_GT(undated.st_mtime, 1336278896) << "without an upload time: the download's time";
    EXPECT_EQ(readFile(path(1)), service_.photoBytes(kAlbum, 1));
}

// The request for a photo, byte for byte as the program has always sent it.
TEST(PhotoRequestTest, CarriesItsHeaderLinesAndNoCookie) {
    fixtures::HttpRecorder host(
        fixtures::respondWith(fixtures::httpResponse(200, fixtures::baseJpeg())));
    fixtures::TemporaryDirectory folder;
    const std::string url = host.url("/a/b%20c.jpg?x=1");
    const std::string hostPort = host.hostPort();
    ASSERT_TRUE(download::fetchPhotos({{url, platform::Path(folder.path()) / "1.jpg"}}, {},
                                      [](const PhotoOutcome&) {}));
    // Without a scheme the URL names the same host, port and path.
    ASSERT_TRUE(download::fetchPhotos({{url.substr(7), platform::Path(folder.path()) / "2.jpg"}},
                                      {}, [](const PhotoOutcome&) {}));

    const std::vector<fixtures::RecordedRequest> requests = host.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].raw,
              "GET /a/b%20c.jpg?x=1 HTTP/1.1\r\n"
              "Host: " +
                  hostPort +
                  "\r\n"
                  "User-Agent: Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 6.1; Qelt; .NET CLR "
                  "2.0.50727; .NET CLR 3.0.04506.648; .NET CLR 3.5.21022)\r\n"
                  "Referer: " +
                  url +
                  "\r\n"
                  "Accept: */*\r\n"
                  "Accept-Language: zh-cn\r\n"
                  "Content-Type: application/x-www-form-urlencoded\r\n"
                  "\r\n");
    EXPECT_EQ(requests[1].header("Referer"), url.substr(7));
    EXPECT_EQ(requests[1].requestLine, requests[0].requestLine);
    EXPECT_EQ(readFile(folder.path() + "/2.jpg"), fixtures::baseJpeg());
}

// The login's cookies go with a photo of a service host and nowhere else: not across a
// redirect to another host, not to a host hidden behind user-info.
TEST(PhotoRequestTest, LoginCookiesStayWithTheServiceHosts) {
    fixtures::HttpRecorder elsewhere(
        fixtures::respondWith(fixtures::httpResponse(200, fixtures::baseJpeg())));
    fixtures::HttpRecorder service(fixtures::respondWith(
        fixtures::httpResponse(302, "", {"Location: " + elsewhere.url("/x.jpg")})));
    fixtures::TemporaryDirectory folder;
    download::FetchOptions options;
    options.network.connectTo = {"photo.qq.com:80:" + service.hostPort()};
    options.network.cookieDomains = {"qq.com"};
    http::Cookie login;
    login.domain = "qq.com";
    login.includeSubdomains = true;
    login.name = "p_skey";
    login.value = "secret";
    options.network.loginCookies = http::CookieJar({login});
    const std::vector<PhotoJob> jobs = {
        {"http://photo.qq.com/a.jpg", platform::Path(folder.path()) / "1.jpg"},
        {"http://" + elsewhere.hostPort() + "@photo.qq.com/b.jpg",
         platform::Path(folder.path()) / "2.jpg"},
    };
    std::vector<PhotoOutcome> outcomes;
    download::fetchPhotos(jobs, options,
                          [&](const PhotoOutcome& outcome) { outcomes.push_back(outcome); });
    ASSERT_EQ(service.requests().size(), 1u);
    EXPECT_EQ(service.requests()[0].header("Cookie"), "p_skey=secret");
    ASSERT_EQ(elsewhere.requests().size(), 1u);
    EXPECT_EQ(elsewhere.requests()[0].target, "/x.jpg");
    EXPECT_EQ(elsewhere.requests()[0].headerCount("Cookie"), 0);
    ASSERT_EQ(outcomes.size(), 2u);
    EXPECT_TRUE(outcomes[0].saved);
    EXPECT_FALSE(outcomes[1].saved);
    EXPECT_EQ(readFile(folder.path() + "/1.jpg"), fixtures::baseJpeg());
}

}  // namespace
