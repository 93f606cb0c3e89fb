// The command line with a login: `qzone-album login` against the fake login pages, then list
// and download on the current lists, and what an expired login or a busy service comes to.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "qzone/service_endpoints.h"
#include "tests/cli/cli_test_support.h"
#include "tests/fixtures/fake_login_service.h"
#include "tests/fixtures/tls_relay.h"

namespace {

using fixtures::FakeAlbum;
using fixtures::FakeLoginService;

constexpr char kAccount[] = "10001";

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

class CliLoginTest : public ::testing::Test {
  protected:
    CliLoginTest() {
        std::vector<FakeAlbum> albums;
        for (int i = 0; i < 45; ++i)
            albums.push_back(FakeAlbum{"A" + std::to_string(i), "", 1, 600});
        albums[0].photoCount = 250;
        albums[1].currentName = "生日 🎂";
        photos_.setAlbums(kAccount, albums);
    }

    std::vector<std::string> environment() const {
        return {"QZONE_ALBUM_CONNECT_TO=" + login_.connectToValue(),
                "QZONE_ALBUM_SERVICE_SCHEME=http",
                "QZONE_ALBUM_QR_POLL_MS=20",
                "QZONE_ALBUM_LIST_PACE_MS=1",
                "QZONE_ALBUM_PUSH_BACK_MS=20",
                "XDG_CONFIG_HOME=" + config_.path()};
    }
    clitest::Finished run(const std::vector<std::string>& arguments) {
        return clitest::runCli(arguments, environment());
    }
    clitest::Finished logIn() {
        const clitest::Finished result = run({"login", "--qr-file", out_.path() + "/code.png",
                                              "--save-replies", out_.path() + "/login-replies"});
        EXPECT_EQ(result.exitStatus, 0) << result.err;
        return result;
    }
    std::string loginFile() const { return config_.path() + "/qzone-album/login.json"; }
    // No cookie value, signature or token the service handed out, anywhere in `text`.
    void expectNoSecret(const std::string& text) const {
        for (const std::string& secret : login_.secrets())
            EXPECT_FALSE(contains(text, secret)) << secret;
    }

    fixtures::FakeAlbumService photos_;
    FakeLoginService login_{photos_};
    clitest::TemporaryDirectory config_;
    clitest::TemporaryDirectory out_;
};

TEST_F(CliLoginTest, LoginIsStoredPrivatelyAndListUsesTheCurrentLists) {
    login_.setExpiringCodes(1);
    const clitest::Finished loggedIn = logIn();
    EXPECT_TRUE(contains(loggedIn.err, "scan this code with its camera"));
    EXPECT_TRUE(contains(loggedIn.err, "the code expired; here is a new one"));
    EXPECT_TRUE(contains(loggedIn.err, "scanned: confirm the login on the phone"));
    EXPECT_TRUE(contains(loggedIn.err, "logged in as Tom's \"cat\", 🐱 (10001)"));
    EXPECT_TRUE(contains(loggedIn.err, "█"));  // the code itself, in half blocks
    EXPECT_EQ(clitest::readFile(out_.path() + "/code.png").substr(1, 3), "PNG");
    struct stat info {};
    ASSERT_EQ(::stat(loginFile().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    const clitest::Finished check = run({"login", "--check"});
    EXPECT_EQ(check.exitStatus, 0) << check.err;

    const clitest::Finished listed = run({"list", kAccount});
    ASSERT_EQ(listed.exitStatus, 0) << listed.err;
    EXPECT_TRUE(contains(listed.out, "A0\t\nA1\t生日 🎂\n"));
    EXPECT_TRUE(contains(listed.out, "A44\t"));
    EXPECT_EQ(login_.requestsTo(qzone::kAlbumListPath).size(), 4u);  // the check, 3 pages
    std::string saved;
    for (const auto& entry : std::filesystem::directory_iterator(out_.path() + "/login-replies"))
        saved += clitest::readFile(entry.path().string());
    EXPECT_TRUE(contains(saved, "ptuiCB('0'"));
    EXPECT_TRUE(contains(saved, "Set-Cookie: p_skey=(blanked)"));
    expectNoSecret(loggedIn.out + loggedIn.err + check.out + check.err + listed.out + listed.err +
                   saved);

    const clitest::Finished classic = run({"list", kAccount, "--classic"});
    EXPECT_EQ(login_.requestsTo(qzone::kAlbumListPath).size(), 4u);
    EXPECT_EQ(photos_.requestsTo("/GetRoute").size(), 1u);

    EXPECT_EQ(run({"logout"}).exitStatus, 0);
    EXPECT_FALSE(clitest::fileExists(loginFile()));
    EXPECT_EQ(run({"login", "--check"}).exitStatus, 3);
}

TEST_F(CliLoginTest, DownloadOfTwoHundredFiftyPhotosLosesOnlyTheUnreadableOne) {
    logIn();
    login_.setBrokenPhoto("A0", 120);
    const std::string replies = out_.path() + "/replies";
    const clitest::Finished result =
        run({"download", kAccount, "A0", "-o", out_.path(), "--save-replies", replies, "-v"});
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_TRUE(contains(result.err, "album A0: 1 unreadable in the service's list")) << result.err;
    EXPECT_EQ(clitest::readFile(out_.path() + "/A0/120.jpg"), photos_.photoBytes("A0", 120));
    EXPECT_EQ(clitest::readFile(out_.path() + "/A0/121.jpg"), photos_.photoBytes("A0", 122));
    EXPECT_EQ(clitest::readFile(out_.path() + "/A0/249.jpg"), photos_.photoBytes("A0", 250));
    EXPECT_FALSE(clitest::fileExists(out_.path() + "/A0/250.jpg"));
    std::string saved;
    for (const auto& entry : std::filesystem::directory_iterator(replies))
        saved += clitest::readFile(entry.path().string());
    EXPECT_TRUE(contains(saved, "cgi_list_photo"));
    expectNoSecret(result.out + result.err + saved);
}

// What a backup of today's lists keeps: a video as N.mp4 (asked for with the photo list's page
// as Referer), a video without an address counted and told apart from the failures, N.json with
// the list's words beside each file, and photos known by the list's keys: a backup made from
// the classic lists (photos known by their addresses) carries on without a fetch, and so does
// a reordered album.
TEST_F(CliLoginTest, VideosMetadataAndPhotosKnownByTheListsKeys) {
    FakeAlbum album{"V", "", 4, 600};
    album.currentName = "视频";
    album.videos = {{2, true}, {3, false}};
    photos_.setAlbums(kAccount, {album});
    logIn();
    const std::string folder = out_.path() + "/V/";
    const clitest::Finished classic =
        run({"download", kAccount, "V", "-o", out_.path(), "--classic", "--json"});
    EXPECT_EQ(classic.exitStatus, 0) << classic.err;
    const auto fetches = [&](int n) {
        return photos_.requestsTo("/photo/V/" + std::to_string(n) + ".jpg").size();
    };
    EXPECT_EQ(fetches(1), 1u);

    // The classic lists know no videos: 2.jpg and 3.jpg are the covers, kept out of the
    // numbering now.
    const clitest::Finished current =
        run({"download", kAccount, "--all", "-o", out_.path(), "--json", "--write-metadata"});
    EXPECT_EQ(current.exitStatus, 0) << current.err;
    EXPECT_EQ(fetches(1), 1u);
    EXPECT_EQ(fetches(4), 1u);
    EXPECT_EQ(clitest::readFile(folder + "1.jpg"), photos_.photoBytes("V", 1));
    EXPECT_EQ(clitest::readFile(folder + "2.mp4"), photos_.videoBytes("V", 2));
    EXPECT_EQ(clitest::readFile(folder + "removed-2.jpg"), photos_.photoBytes("V", 2));
    EXPECT_EQ(clitest::readFile(folder + "removed-3.jpg"), photos_.photoBytes("V", 3));
    EXPECT_FALSE(clitest::fileExists(folder + "3.jpg"));
    EXPECT_FALSE(clitest::fileExists(folder + "3.mp4"));
    EXPECT_EQ(clitest::readFile(folder + "4.jpg"), photos_.photoBytes("V", 4));
    const auto video = photos_.requestsTo("/video/V/2.mp4");
    ASSERT_EQ(video.size(), 1u);
    EXPECT_EQ(video[0].header("Referer").value_or(""),
              "http://" + std::string(qzone::kPhotoListPageHost) + qzone::kPhotoListPagePath);
    EXPECT_TRUE(contains(current.out, "{\"event\":\"video\",\"album\":\"V\",\"number\":3,"))
        << current.out;
    EXPECT_TRUE(contains(current.out, "\"videos_not_downloaded\":1")) << current.out;
    EXPECT_TRUE(contains(current.out, "\"failed\":0")) << current.out;
    const std::string metadata = clitest::readFile(folder + "1.json");
    EXPECT_TRUE(contains(metadata, "\"name\": \"视频\"")) << metadata;
    EXPECT_TRUE(contains(metadata, "\"name\": \"photo 1\"")) << metadata;
    EXPECT_TRUE(contains(metadata, "\"uploadtime\": \"2020-01-02 03:04:05\"")) << metadata;
    EXPECT_TRUE(contains(clitest::readFile(folder + "2.json"), "\"type\": \"video\""));

    // Reordered: files follow their keys, nothing is fetched, nothing moves out.
    album.order = {4, 1, 2, 3};
    photos_.setAlbums(kAccount, {album});
    const clitest::Finished reordered = run({"download", kAccount, "V", "-o", out_.path()});
    EXPECT_EQ(reordered.exitStatus, 0) << reordered.err;
    EXPECT_EQ(fetches(1) + fetches(4), 2u);
    EXPECT_EQ(photos_.requestsTo("/video/V/2.mp4").size(), 1u);
    EXPECT_EQ(clitest::readFile(folder + "1.jpg"), photos_.photoBytes("V", 4));
    EXPECT_EQ(clitest::readFile(folder + "2.jpg"), photos_.photoBytes("V", 1));
    EXPECT_EQ(clitest::readFile(folder + "3.mp4"), photos_.videoBytes("V", 2));
    EXPECT_TRUE(contains(reordered.err + reordered.out, "1 video not downloaded"))
        << reordered.err << reordered.out;
    EXPECT_TRUE(contains(reordered.out, "/V/4 not downloaded: a video the list gives no address"))
        << reordered.out;
}

// The pages of the lists go one after another over one kept connection, not one each.
TEST_F(CliLoginTest, ListPagesShareOneConnection) {
    logIn();
    login_.setKeepAlive(true);
    const int before = login_.connections();
    const clitest::Finished listed = run({"list", kAccount});
    ASSERT_EQ(listed.exitStatus, 0) << listed.err;
    EXPECT_EQ(login_.requestsTo(qzone::kAlbumListPath).size(), 3u);  // 45 albums, 3 pages
    EXPECT_EQ(login_.connections() - before, 1);
}

TEST_F(CliLoginTest, AnExpiredLoginSaysToLogInAgain) {
    logIn();
    login_.expireLogin();
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"list", kAccount},
          std::vector<std::string>{"download", kAccount, "--all", "-o", out_.path()}}) {
        const clitest::Finished result = run(arguments);
        EXPECT_EQ(result.exitStatus, 3) << arguments[0];
        EXPECT_TRUE(contains(result.err,
                             "the login is missing or expired: run 'qzone-album "
                             "login'"))
            << result.err;
    }
}

TEST_F(CliLoginTest, APushingBackServiceIsWaitedForThenTheRunStopsResumably) {
    logIn();
    login_.setListFault(FakeLoginService::ListFault{-10001, "使用人数过多", 200, 2});
    const clitest::Finished waited = run({"download", kAccount, "A2", "-o", out_.path()});
    EXPECT_EQ(waited.exitStatus, 0) << waited.err;
    EXPECT_TRUE(contains(waited.err, "the service is busy; asking again in 1 s"));
    EXPECT_TRUE(clitest::fileExists(out_.path() + "/A2/1.jpg"));

    login_.setListFault(FakeLoginService::ListFault{-10001, "使用人数过多"});
    const clitest::Finished stopped = run({"download", kAccount, "A3", "A4", "-o", out_.path()});
    EXPECT_EQ(stopped.exitStatus, 3);
    EXPECT_TRUE(contains(stopped.err, "run the same command later to go on where it stopped"))
        << stopped.err;
    EXPECT_FALSE(clitest::fileExists(out_.path() + "/A4"));
}

TEST_F(CliLoginTest, AFailedLoginExitsThreeAndStoresNothing) {
    login_.setQrOutcome(FakeLoginService::QrOutcome::refused);
    const clitest::Finished result = run({"login"});
    EXPECT_EQ(result.exitStatus, 3);
    EXPECT_TRUE(contains(result.err, "login failed: 本次登录已被拒绝"));
    EXPECT_FALSE(clitest::fileExists(loginFile()));
}

}  // namespace

// The run's --timeout reaches the login's and the current lists' requests, with the options
// before the command as for list and download: a silent album list ends the run in seconds.
TEST_F(CliLoginTest, OptionsBeforeTheCommandAndTheTimeoutReachTheLoginAndTheLists) {
    const clitest::Finished quiet = run({"-q", "--timeout", "5", "login"});
    ASSERT_EQ(quiet.exitStatus, 0) << quiet.err;
    EXPECT_FALSE(contains(quiet.err, "waiting for the scan")) << quiet.err;
    EXPECT_TRUE(contains(quiet.err, "logged in as")) << quiet.err;

    login_.setAlbumListDelay(std::chrono::minutes(2));
    const auto start = std::chrono::steady_clock::now();
    const clitest::Finished listed = run({"--timeout", "2", "list", kAccount});
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(listed.exitStatus, 3) << listed.err;
    EXPECT_TRUE(contains(listed.err, "no connection")) << listed.err;
    EXPECT_LT(took, std::chrono::seconds(10)) << listed.err;

    EXPECT_EQ(run({"-q", "logout"}).exitStatus, 0);
    EXPECT_FALSE(clitest::fileExists(loginFile()));
}

// The real https path: the login pages and the lists reached through TLS with a test CA's
// certificate (the connect-to map sends port 443 of the service's hosts to a TLS relay in front
// of the fake), p_skey Secure as the live service sets it, and the list then sending it.
TEST_F(CliLoginTest, LoginThenListOverHttps) {
    fixtures::TlsRelay relay(login_.hosts(), login_.port());
    ASSERT_TRUE(relay.ready()) << "the openssl tool or socat could not set up the TLS relay";
    login_.setSecureLogin(true);
    std::vector<std::string> environment = {
        "QZONE_ALBUM_CONNECT_TO=" + relay.connectToValue() + "," + login_.connectToValue(),
        "QZONE_ALBUM_CA_FILE=" + relay.caFile(), "QZONE_ALBUM_QR_POLL_MS=20",
        "QZONE_ALBUM_LIST_PACE_MS=1", "XDG_CONFIG_HOME=" + config_.path()};

    const clitest::Finished loggedIn = clitest::runCli({"login"}, environment);
    ASSERT_EQ(loggedIn.exitStatus, 0) << loggedIn.err;
    EXPECT_TRUE(contains(clitest::readFile(loginFile()), "\"secure\": true"));

    const clitest::Finished listed = clitest::runCli({"list", kAccount}, environment);
    ASSERT_EQ(listed.exitStatus, 0) << listed.err;
    EXPECT_TRUE(contains(listed.out, "A44\t"));
    const std::vector<fixtures::RecordedRequest> lists = login_.requestsTo(qzone::kAlbumListPath);
    ASSERT_FALSE(lists.empty());
    EXPECT_TRUE(contains(lists.front().headerBlock, std::string("p_skey=") + login_.pSkey()));
    expectNoSecret(loggedIn.out + loggedIn.err + listed.out + listed.err);
}
