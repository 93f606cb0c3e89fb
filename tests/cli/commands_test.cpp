// list and download through the real executable against the fake album service on loopback:
// what is printed and saved, which requests go out, and the exit status of each ending.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <sys/mount.h>
#include <sys/wait.h>

#include "qzone/photo_list.h"
#include "qzone/service_hosts.h"
#include "tests/cli/cli_test_support.h"
#include "text/gbk_literal.h"

namespace {

using clitest::runCli;
using fixtures::FakeAlbum;
using fixtures::PhotoFault;

constexpr char kAccount[] = "10001";
constexpr char kAlbumListPath[] = "/fcgi-bin/fcg_list_album_v2";
constexpr char kPhotoListPath[] = "/fcgi-bin/fcg_list_photo_v2";
constexpr std::size_t kPhotoSize = 32 * 1024;

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

class CliCommandTest : public ::testing::Test {
  protected:
    void SetUp() override {
        service_.setAlbums(kAccount, {FakeAlbum{"A1", "旅行"_gbk, 3, kPhotoSize, {}},
                                      FakeAlbum{"B2", "家"_gbk, 2, kPhotoSize, {}}});
    }

    clitest::Finished run(std::vector<std::string> arguments) {
        return runCli(arguments, clitest::serviceEnvironment(service_));
    }
    clitest::Finished download(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), {"download", kAccount, "-o", out_.path()});
        return run(arguments);
    }
    std::string folder(const std::string& albumId) const { return out_.path() + "/" + albumId; }
    std::string photoFile(const std::string& albumId, int n) const {
        return folder(albumId) + "/" + std::to_string(n) + ".jpg";
    }
    // Every photo of the album is saved with the bytes the service served, and nothing else.
    void expectAlbumSaved(const std::string& albumId, int photos) {
        std::vector<std::string> names;
        for (int n = 1; n <= photos; ++n) {
            names.push_back(std::to_string(n) + ".jpg");
            EXPECT_EQ(clitest::readFile(photoFile(albumId, n)), service_.photoBytes(albumId, n))
                << albumId << " " << n;
        }
        std::sort(names.begin(), names.end());
        EXPECT_EQ(clitest::folderEntries(folder(albumId)), names);
    }

    fixtures::FakeAlbumService service_;
    clitest::TemporaryDirectory out_;
};

TEST_F(CliCommandTest, ListPrintsOneLinePerAlbumOrOneJsonObject) {
    // A name from the service may hold control characters: they must not reach the terminal.
    service_.setAlbums(kAccount, {FakeAlbum{"A1", "旅行"_gbk, 1, kPhotoSize, {}},
                                  FakeAlbum{"B2", "家\x1b[2J"_gbk, 1, kPhotoSize, {}}});
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::string expected;
    };
    const Case cases[] = {
        {"lines", {"list", kAccount}, "A1\t旅行\nB2\t家 [2J\n"},
        {"json",
         {"list", kAccount, "--json"},
         "{\"id\":\"A1\",\"name\":\"旅行\"}\n{\"id\":\"B2\",\"name\":\"家\\u001b[2J\"}\n"},
    };
    for (const Case& c : cases) {
        const clitest::Finished list = run(c.arguments);
        EXPECT_EQ(list.exitStatus, 0) << c.name << list.err;
        EXPECT_EQ(list.out, c.expected) << c.name;
        EXPECT_EQ(list.err, "") << c.name;
    }
}

// A name the list writes with \u escapes, emoji included, is listed whole, and an album of the
// run carries it whole into its line.
TEST_F(CliCommandTest, ANameWithEmojiComesOutWhole) {
    service_.setAlbums(kAccount, {FakeAlbum{"E1", "x", 1, kPhotoSize, {}}});
    service_.setAlbumListReply(
        "_Callback(\r\n{\"code\":0,\"data\":{\"albumList\":[{\"id\":\"E1\",\"name\":"
        "\"\\u5bb6\\u5ead\\ud83c\\udf82\"}]}}\r\n);");
    const clitest::Finished list = run({"list", kAccount});
    EXPECT_EQ(list.exitStatus, 0) << list.err;
    EXPECT_EQ(list.out, "E1\t家庭🎂\n");
    const clitest::Finished all = download({"--all"});
    EXPECT_EQ(all.exitStatus, 0) << all.err;
    EXPECT_TRUE(contains(all.out, "家庭🎂")) << all.out;
}

// No albums to be had: an unknown account, no connection, a route that names no host, an error
// page instead of the list. The same for list and for download --all, with one line naming the
// cause.
TEST_F(CliCommandTest, NoAlbumListGivesStatus3AndOneLineWithTheCause) {
    struct Case {
        const char* name;
        std::string account;
        bool serviceDown;
        std::optional<std::string> routeReply;
        int listStatus;
        const char* cause;
    };
    const Case cases[] = {
        {"unknown account", "424242", false, std::nullopt, 200, "unknown account 424242"},
        {"no connection", kAccount, true, std::nullopt, 200, "no connection"},
        {"route names no host", kAccount, false, "{}", 200, "no connection"},
        {"an error page for the list", kAccount, false, std::nullopt, 503,
         "refused: the album service answered with an error page (album list)"},
    };
    for (const Case& c : cases) {
        service_.setRouteReply(c.routeReply);
        service_.setAlbumListStatus(c.listStatus);
        std::vector<std::string> environment = clitest::serviceEnvironment(service_);
        if (c.serviceDown) {
            const std::string nowhere =
                "127.0.0.1:" + std::to_string(fixtures::unusedLoopbackPort());
            environment = {"QZONE_ALBUM_CONNECT_TO=" + std::string(qzone::kStorageRouteHost) +
                           ":80:" + nowhere + "," + qzone::kPhotoListHost + ":80:" + nowhere};
        }
        // Not waited for: the service's absence is said at once.
        for (const std::vector<std::string>& arguments :
             {std::vector<std::string>{"list", c.account, "--retry-max-time", "0"},
              std::vector<std::string>{"download", c.account, "--all", "-o", out_.path(),
                                       "--retry-max-time", "0"}}) {
            const clitest::Finished result = runCli(arguments, environment);
            EXPECT_EQ(result.exitStatus, 3) << c.name << " " << arguments[0];
            // One line naming the cause; a download adds its summary below it.
            EXPECT_EQ(result.err.rfind("qzone-album: ", 0), 0u) << result.err;
            EXPECT_TRUE(contains(result.err.substr(0, result.err.find('\n')), c.cause))
                << c.name << ": " << result.err;
            const std::string rest = result.err.substr(result.err.find('\n') + 1);
            EXPECT_TRUE(arguments[0] == "list" ? rest.empty() : rest.rfind("summary: ", 0) == 0)
                << result.err;
        }
        EXPECT_EQ(clitest::photoRequests(service_), 0u) << c.name;
    }
}

TEST_F(CliCommandTest, TypedAlbumsAreSavedWithTheWindowsRequests) {
    const clitest::Finished result = download({"A1", "B2", "A1"});
    ASSERT_EQ(result.exitStatus, 0) << result.out << result.err;
    expectAlbumSaved("A1", 3);
    expectAlbumSaved("B2", 2);
    EXPECT_TRUE(contains(result.err, "summary: 5 saved, 0 skipped, 0 failed")) << result.err;
    EXPECT_FALSE(contains(result.out, "summary")) << "results only on standard output";

    // Typed album IDs need no album list: only the photo lists, each once, as the window asks.
    EXPECT_EQ(service_.requestsTo(kAlbumListPath).size(), 0u);
    const auto lists = service_.requestsTo(kPhotoListPath);
    ASSERT_EQ(lists.size(), 2u);
    // The lists are asked for ahead, two at a time: either may come first.
    const std::string first = "http://" + std::string(qzone::kPhotoListHost) + lists[0].target;
    const std::string second = "http://" + std::string(qzone::kPhotoListHost) + lists[1].target;
    EXPECT_EQ(std::min(first, second), qzone::photoListUrl(kAccount, "A1"));
    EXPECT_EQ(std::max(first, second), qzone::photoListUrl(kAccount, "B2"));
    EXPECT_EQ(clitest::photoRequests(service_), 5u);
}

TEST_F(CliCommandTest, AllTakesEveryAlbumOfTheList) {
    // An empty album of the list is only noted, on standard error with the other diagnostics.
    service_.setAlbums(kAccount, {FakeAlbum{"A1", "旅行"_gbk, 3, kPhotoSize, {}},
                                  FakeAlbum{"E0", "空"_gbk, 0, kPhotoSize, {}},
                                  FakeAlbum{"B2", "家"_gbk, 2, kPhotoSize, {}}});
    const clitest::Finished result = download({"--all"});
    ASSERT_EQ(result.exitStatus, 0) << result.out << result.err;
    expectAlbumSaved("A1", 3);
    expectAlbumSaved("B2", 2);
    EXPECT_EQ(service_.requestsTo(kAlbumListPath).size(), 1u);
    EXPECT_TRUE(contains(result.out, "album A1 (旅行): 3 photos")) << result.out;
    EXPECT_EQ(result.err.rfind("qzone-album: album E0: no photos listed\nsummary: 5 saved", 0), 0u)
        << result.err;
    EXPECT_FALSE(contains(result.out, "E0")) << result.out;
}

TEST_F(CliCommandTest, ASecondRunSkipsEverythingAndOverwriteFetchesAgain) {
    ASSERT_EQ(download({"--all"}).exitStatus, 0);
    const std::size_t firstRun = clitest::photoRequests(service_);
    ASSERT_EQ(firstRun, 5u);

    const clitest::Finished again = download({"--all"});
    EXPECT_EQ(again.exitStatus, 0) << again.err;
    EXPECT_EQ(clitest::photoRequests(service_), firstRun) << "no photo is fetched again";
    EXPECT_TRUE(contains(again.err, "summary: 0 saved, 5 skipped, 0 failed")) << again.err;
    expectAlbumSaved("A1", 3);

    const clitest::Finished overwrite = download({"--all", "--overwrite"});
    EXPECT_EQ(overwrite.exitStatus, 0) << overwrite.err;
    EXPECT_EQ(clitest::photoRequests(service_), firstRun + 5);
    EXPECT_TRUE(contains(overwrite.err, "summary: 5 saved, 0 skipped, 0 failed")) << overwrite.err;
}

// A run that was killed left a temporary file: the next run removes it and fetches the photo.
TEST_F(CliCommandTest, ALeftoverTemporaryFileIsRemovedAndItsPhotoFetched) {
    std::filesystem::create_directory(folder("A1"));
    { std::ofstream(photoFile("A1", 2) + ".qzpart") << "half a photo"; }
    const clitest::Finished result = download({"A1"});
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    expectAlbumSaved("A1", 3);
}

TEST_F(CliCommandTest, AFailedPhotoGivesStatus1AndNoFile) {
    service_.setAlbums(kAccount,
                       {FakeAlbum{"F1",
                                  "坏"_gbk,
                                  4,
                                  kPhotoSize,
                                  {{2, PhotoFault::notFound}, {4, PhotoFault::notFound}}}});
    const clitest::Finished result = download({"F1"});
    EXPECT_EQ(result.exitStatus, 1) << result.out << result.err;
    EXPECT_EQ(clitest::folderEntries(folder("F1")), (std::vector<std::string>{"1.jpg", "3.jpg"}));
    // The photo's line among the results; the summary and its failures with the diagnostics.
    EXPECT_TRUE(contains(result.out, photoFile("F1", 2) + " failed: HTTP 404\n")) << result.out;
    EXPECT_TRUE(contains(result.err, "summary: 2 saved, 0 skipped, 2 failed")) << result.err;
    EXPECT_TRUE(contains(result.err, "failed: " + photoFile("F1", 2) + ": HTTP 404")) << result.err;
    EXPECT_TRUE(contains(result.err, "failed: " + photoFile("F1", 4) + ": HTTP 404")) << result.err;

    // The saved photos are skipped next time; the failed ones are tried again.
    const std::size_t before = clitest::photoRequests(service_);
    EXPECT_EQ(download({"F1"}).exitStatus, 1);
    EXPECT_EQ(clitest::photoRequests(service_), before + 2);
}

TEST_F(CliCommandTest, ATypedAlbumWithoutPhotosFailsAndCreatesNoFolder) {
    const clitest::Finished result = download({"NOPE", "B2"});
    EXPECT_EQ(result.exitStatus, 1) << result.out << result.err;
    EXPECT_TRUE(contains(result.err, "album NOPE: no photos listed")) << result.err;
    EXPECT_FALSE(clitest::fileExists(folder("NOPE")));
    expectAlbumSaved("B2", 2);
}

TEST_F(CliCommandTest, AnUnsafeAlbumIdIsRefusedBeforeAnyRequest) {
    for (const char* id : {"..", ".", ".hidden", "a/b", "..\\x", "tab\there", ""}) {
        const clitest::Finished result = download({"B2", id});
        EXPECT_EQ(result.exitStatus, 2) << id;
        EXPECT_TRUE(contains(result.err, "unsafe album ID")) << result.err;
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    }
    EXPECT_TRUE(service_.requests().empty());
    EXPECT_TRUE(clitest::folderEntries(out_.path()).empty());
}

// The album list comes from the network: an ID in it that would lead out of DIR is skipped.
TEST_F(CliCommandTest, AnUnsafeAlbumIdInTheListIsSkippedAndCountedAsFailed) {
    service_.setAlbums(kAccount, {FakeAlbum{"..", "上"_gbk, 1, kPhotoSize, {}},
                                  FakeAlbum{"B2", "家"_gbk, 2, kPhotoSize, {}}});
    const std::string inner = out_.path() + "/inner";
    const clitest::Finished result = run({"download", kAccount, "--all", "-o", inner});
    EXPECT_EQ(result.exitStatus, 1) << result.out << result.err;
    EXPECT_TRUE(contains(result.err, "album ..: unsafe album ID")) << result.err;
    EXPECT_TRUE(contains(result.err, "failed: album ..: unsafe album ID")) << result.err;
    EXPECT_EQ(clitest::folderEntries(out_.path()), std::vector<std::string>{"inner"});
    EXPECT_EQ(clitest::folderEntries(inner + "/B2"), (std::vector<std::string>{"1.jpg", "2.jpg"}));
    EXPECT_EQ(clitest::photoRequests(service_), 2u);
}

// DIR is created when missing, one level; a folder that cannot be had is named in one line.
TEST_F(CliCommandTest, TheOutputFolderIsCreatedOrNamedInTheError) {
    { std::ofstream(out_.path() + "/a-file") << "x"; }
    struct Case {
        const char* name;
        std::string dir;
        int status;
        std::string message;
    };
    const Case cases[] = {
        {"missing", out_.path() + "/new/", 0, ""},
        {"parents missing", out_.path() + "/no/such/", 0, ""},
        {"under a file", out_.path() + "/a-file/sub", 1,
         "cannot create folder " + out_.path() + "/a-file/sub"},
        {"a file", out_.path() + "/a-file", 1, "cannot use " + out_.path() + "/a-file as a folder"},
    };
    for (const Case& c : cases) {
        const clitest::Finished result = run({"download", kAccount, "B2", "-o", c.dir});
        EXPECT_EQ(result.exitStatus, c.status) << c.name << result.err;
        if (c.status == 0) {
            EXPECT_EQ(clitest::folderEntries(c.dir + "B2"),
                      (std::vector<std::string>{"1.jpg", "2.jpg"}));
        } else {
            EXPECT_TRUE(contains(result.err, c.message)) << c.name << ": " << result.err;
            EXPECT_TRUE(contains(result.err, "\nfailed: " + c.message)) << result.err;
        }
    }
}

TEST_F(CliCommandTest, WithoutOutputFolderTheAlbumGoesIntoTheCurrentFolder) {
    const clitest::Finished result =
        runCli({"download", kAccount, "B2"}, clitest::serviceEnvironment(service_),
               std::chrono::seconds(120), out_.path());
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    expectAlbumSaved("B2", 2);
}

// A small file system of its own; needs the right to mount (root in a container will do).
class SmallFileSystem {
  public:
    SmallFileSystem(const std::string& path, const char* size) : path_(path) {
        std::filesystem::create_directory(path_);
        const std::string options = std::string("size=") + size;
        mounted_ = mount("tmpfs", path_.c_str(), "tmpfs", 0, options.c_str()) == 0;
    }
    ~SmallFileSystem() {
        if (mounted_)
            umount2(path_.c_str(), MNT_DETACH);
    }
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;
    bool mounted() const { return mounted_; }

  private:
    std::string path_;
    bool mounted_ = false;
};

TEST_F(CliCommandTest, AFullDiskStopsTheRunWithCompleteFilesOnly) {
    SmallFileSystem disk(out_.path() + "/small", "200k");
    if (!disk.mounted())
        GTEST_SKIP() << "cannot mount a small file system here";
    service_.setAlbums(kAccount, {FakeAlbum{"D1", "满"_gbk, 8, 60000, {}},
                                  FakeAlbum{"D2", "满"_gbk, 2, 60000, {}}});
    const clitest::Finished result =
        run({"download", kAccount, "--all", "--jobs", "1", "-o", out_.path() + "/small"});
    EXPECT_EQ(result.exitStatus, 1) << result.out << result.err;
    EXPECT_TRUE(contains(result.err, "disk full: cannot write " + out_.path() + "/small/D1/"))
        << result.err;
    EXPECT_TRUE(contains(result.err, "stopped: disk full")) << result.err;
    // Every photo not fetched is counted, those of the album not started too.
    unsigned saved = 0;
    unsigned failed = 0;
    const std::size_t summary = result.err.find("summary: ");
    ASSERT_NE(summary, std::string::npos) << result.err;
    ASSERT_EQ(std::sscanf(result.err.c_str() + summary, "summary: %u saved, 0 skipped, %u failed",
                          &saved, &failed),
              2);
    EXPECT_TRUE(contains(result.err, "stopped: disk full; " + std::to_string(10 - saved - failed) +
                                         " photos not fetched"))
        << result.err;
    const std::vector<std::string> files = clitest::folderEntries(out_.path() + "/small/D1");
    EXPECT_FALSE(files.empty());
    for (const std::string& name : files)
        EXPECT_EQ(clitest::readFile(out_.path() + "/small/D1/" + name),
                  service_.photoBytes("D1", std::stoi(name)))
            << name;
    // The next album's folder may have been prepared ahead; no photo reached it.
    if (clitest::fileExists(out_.path() + "/small/D2")) {
        for (const std::string& name : clitest::folderEntries(out_.path() + "/small/D2"))
            EXPECT_FALSE(name.ends_with(".jpg")) << "the run stops there: " << name;
    }
}

TEST_F(CliCommandTest, AFailedWriteToStandardOutputFailsTheRun) {
    // Through a shell, for the redirection: the same environment, standard output a full disk.
    std::string command;
    for (const std::string& variable : clitest::serviceEnvironment(service_))
        command += "'" + variable + "' ";
    const std::string errors = out_.path() + "/errors";
    command = "env " + command + "'" + clitest::executable() + "' list " + kAccount +
              " > /dev/full 2> '" + errors + "'";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(clitest::readFile(errors),
              "qzone-album: cannot write to standard output: No space left on device\n");
}

// A typed album without photos is a failed album, not a failed photo: counted apart in both
// summaries, with exit status 1, and its error shown once even when everything goes to one
// terminal.
TEST_F(CliCommandTest, AFailedAlbumIsCountedApartFromFailedPhotos) {
    const std::vector<std::string> arguments{"download", kAccount, "A1", "ZZ", "-o", out_.path()};
    std::vector<std::string> json = arguments;
    json.push_back("--json");
    const clitest::Finished events = run(json);
    EXPECT_EQ(events.exitStatus, 1);
    const std::string summary = events.out.substr(events.out.rfind("{\"event\":\"summary\""));
    EXPECT_TRUE(contains(summary, "\"failed\":0,\"failed_albums\":1,")) << summary;

    std::vector<std::string> again = arguments;
    again.push_back("--overwrite");
    clitest::CliProcess terminal(again, clitest::serviceEnvironment(service_),
                                 clitest::Output::terminal);
    const std::optional<clitest::Finished> shown = terminal.wait(std::chrono::seconds(60));
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->exitStatus, 1);
    EXPECT_TRUE(contains(shown->out, "summary: 3 saved, 0 skipped, 0 failed, 1 album failed"))
        << shown->out;
    const std::string error = "album ZZ: no photos listed";
    EXPECT_TRUE(contains(shown->out, error)) << shown->out;
    EXPECT_EQ(shown->out.find(error), shown->out.rfind(error)) << shown->out;
}

// A typed ID is sent as typed: a character that would change the query is percent-encoded, and
// the folder is named by the ID itself.
TEST_F(CliCommandTest, ATypedAlbumIdIsPercentEncodedInItsRequest) {
    service_.setAlbums(kAccount, {FakeAlbum{"X%41", "百分"_gbk, 2, kPhotoSize, {}},
                                  FakeAlbum{"XA", "别的"_gbk, 1, kPhotoSize, {}}});
    const clitest::Finished result = download({"X%41"});
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    expectAlbumSaved("X%41", 2);
    EXPECT_FALSE(clitest::fileExists(folder("XA")));
    const auto lists = service_.requestsTo(kPhotoListPath);
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_TRUE(contains(lists[0].target, "&albumid=X%2541&")) << lists[0].target;
}

TEST_F(CliCommandTest, AlbumIdsComeFromAFileStandardInputOrAfterDoubleDash) {
    const std::string file = out_.path() + "/ids.txt";
    const std::string ids = "# wanted\n  A1  \n\nB2\r\n# done\n";
    { std::ofstream(file) << ids; }
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::string input;
        std::vector<std::string> albums;
    };
    const Case cases[] = {
        {"a file", {"-i", file}, "", {"A1", "B2"}},
        {"standard input", {"-i", "-"}, ids, {"A1", "B2"}},
        {"typed first, each once", {"B2", "--input=-"}, "A1\nB2\n", {"A1", "B2"}},
        {"after --", {"--", "A1"}, "", {"A1"}},
    };
    for (const Case& c : cases) {
        clitest::TemporaryDirectory into;
        std::vector<std::string> arguments{"download", kAccount, "-o", into.path()};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        const clitest::Finished result = runCli(arguments, clitest::serviceEnvironment(service_),
                                                std::chrono::seconds(60), "", c.input);
        EXPECT_EQ(result.exitStatus, 0) << c.name << ": " << result.err;
        EXPECT_EQ(clitest::folderEntries(into.path()), c.albums) << c.name;
    }
    const clitest::Finished missing = runCli({"download", kAccount, "-i", out_.path() + "/none"});
    EXPECT_EQ(missing.exitStatus, 2);
    EXPECT_EQ(missing.err, "qzone-album: cannot read album IDs from " + out_.path() +
                               "/none: No such file or directory\n");
}

// --dry-run asks for the photo lists and nothing else, creates nothing, and judges each photo
// as a real run would: a numbered file that is there and not empty is skipped.
TEST_F(CliCommandTest, DryRunSaysWhatWouldBeFetchedAndWritesNothing) {
    std::filesystem::create_directories(folder("A1"));
    { std::ofstream(photoFile("A1", 1)) << "photo"; }
    { std::ofstream(photoFile("A1", 2)); }
    const std::string missing = out_.path() + "/not/yet";
    const clitest::Finished result =
        run({"download", kAccount, "A1", "B2", "--dry-run", "-o", out_.path()});
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(result.out, photoFile("A1", 1) + " would be skipped, the file exists\n" +
                              photoFile("A1", 2) + " would be fetched\n" + photoFile("A1", 3) +
                              " would be fetched\n" + photoFile("B2", 1) + " would be fetched\n" +
                              photoFile("B2", 2) + " would be fetched\n");
    EXPECT_EQ(result.err, "summary (dry run): 4 would be fetched, 1 skipped (0 B)\n");
    EXPECT_EQ(clitest::photoRequests(service_), 0u);
    EXPECT_EQ(clitest::folderEntries(out_.path()), std::vector<std::string>{"A1"});
    EXPECT_EQ(clitest::folderEntries(folder("A1")), (std::vector<std::string>{"1.jpg", "2.jpg"}));
    const clitest::Finished elsewhere =
        run({"download", kAccount, "A1", "--dry-run", "-o", missing});
    EXPECT_EQ(elsewhere.exitStatus, 0) << elsewhere.err;
    EXPECT_FALSE(clitest::fileExists(out_.path() + "/not"));
}

TEST_F(CliCommandTest, QuietKeepsErrorsAndTheSummaryVerboseAddsTheRequests) {
    service_.setAlbums(kAccount,
                       {FakeAlbum{"A1", "旅行"_gbk, 3, kPhotoSize, {{2, PhotoFault::notFound}}}});
    const clitest::Finished quiet = download({"A1", "ZZ", "-q"});
    EXPECT_EQ(quiet.exitStatus, 1);
    // Albums are reported in their order: the album without photos after the one before it.
    EXPECT_EQ(quiet.out, "");
    EXPECT_EQ(quiet.err,
              "qzone-album: album ZZ: no photos listed (is the album ID right?)\n"
              "summary: 2 saved, 0 skipped, 1 failed, 1 album failed (64.0 KiB)\n"
              "failed: " +
                  photoFile("A1", 2) +
                  ": HTTP 404\n"
                  "failed: album ZZ: no photos listed (is the album ID right?)\n");

    // An album of its own: the service counts the requests of a photo over the whole test.
    service_.setAlbums(kAccount,
                       {FakeAlbum{"V1", "又"_gbk, 3, kPhotoSize, {{3, PhotoFault::failsOnce}}}});
    const clitest::Finished verbose = download({"V1", "--verbose"});
    EXPECT_EQ(verbose.exitStatus, 0);
    EXPECT_TRUE(contains(verbose.err, " -> " + photoFile("V1", 1) + ": 1 attempt; saved\n"))
        << verbose.err;
    EXPECT_TRUE(contains(verbose.err, "qzone-album: GET " + qzone::photoListUrl(kAccount, "V1")))
        << verbose.err;
    EXPECT_TRUE(contains(verbose.err, photoFile("V1", 3) + ": 2 attempts; the last: saved\n"))
        << verbose.err;
}

// A photo whose server accepts the connection and then says nothing fails after --timeout
// seconds (each attempt), with that wait named.
TEST_F(CliCommandTest, TimeoutLimitsEveryWaitAndNamesIt) {
    service_.setAlbums(kAccount,
                       {FakeAlbum{"T1", "慢"_gbk, 2, kPhotoSize, {{2, PhotoFault::noAnswer}}}});
    const auto started = std::chrono::steady_clock::now();
    const clitest::Finished result = download({"T1", "--timeout", "1"});
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_TRUE(contains(result.out, photoFile("T1", 2) +
                                         " failed: timed out: the service accepted the connection "
                                         "but sent nothing for 1 s\n"))
        << result.out;
}

}  // namespace
