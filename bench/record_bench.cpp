// Durable saving at the speed of the disk, on the file system of the temporary folder (ext4 on
// the developers' machines; QZA_BENCH_DIR names another folder):
//
// 1. 100 albums of 100 photos of 4 KiB from the fake album service on loopback, through one
//    photo engine with each album's folder prepared and its record kept (every photo synced
//    and entered in its record before its name), against one `curl --parallel
//    --parallel-max 8` given every URL with an output file each (target <= 2x).
// 2. The time per photo of one album of 16,000 photos against one of 2,000 (target <= 1.3x):
//    the record's work per photo does not grow with the album.
//
// Runs 3 times each and prints the medians.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/scratch_folder.h"
#include "download/photo_fetcher.h"
#include "download/prepared_album.h"
#include "http/network_library.h"
#include "tests/fixtures/fake_album_service.h"

extern char** environ;

namespace {

constexpr int kRuns = 3;
constexpr std::size_t kPhotoSize = 4096;

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct AlbumUrls {
    std::string id;
    TextArray urls;
};

// Every album into its own folder under `root` through one engine; seconds, or -1 when a photo
// failed.
double engineRun(const std::vector<AlbumUrls>& albums, const std::string& root) {
    const auto start = std::chrono::steady_clock::now();
    download::FetchOptions options;
    download::PhotoEngine engine(options);
    std::vector<download::PreparedAlbum> prepared(albums.size());
    std::size_t failed = 0;
    for (std::size_t a = 0; a < albums.size(); ++a) {
        const platform::Path folder = platform::Path(root) / albums[a].id;
        if (std::optional<std::string> problem =
                prepared[a].open(folder, albums[a].urls, download::PlanMode::resume)) {
            std::fprintf(stderr, "%s\n", problem->c_str());
            return -1;
        }
        download::AlbumBatch batch;
        prepared[a].attach(batch);
        for (std::size_t i = 0; i < albums[a].urls.size(); ++i)
            batch.jobs.push_back({albums[a].urls[i], folder / (std::to_string(i + 1) + ".jpg")});
        batch.settled = [&failed, &prepared, a,
                         count = albums[a].urls.size()](const download::PhotoOutcome& outcome) {
            failed += outcome.saved ? 0 : 1;
            if (outcome.index + 1 == count)
                prepared[a].flush();
        };
        engine.add(std::move(batch));
    }
    engine.runToEnd();
    return failed == 0 ? secondsSince(start) : -1;
}

// One curl process, 8 transfers at once, every URL into its own file.
double curlRun(const std::vector<AlbumUrls>& albums, const std::string& root) {
    const std::string config = root + "/curl.config";
    {
        std::ofstream out(config);
        for (const AlbumUrls& album : albums) {
            std::filesystem::create_directories(root + "/" + album.id);
            for (std::size_t i = 0; i < album.urls.size(); ++i)
                out << "url = \"" << album.urls[i] << "\"\noutput = \"" << root << "/" << album.id
                    << "/" << i + 1 << ".jpg\"\n";
        }
    }
    std::vector<std::string> args{"curl",   "--silent",   "--show-error",
                                  "--fail", "--parallel", "--parallel-max",
                                  "8",      "-K",         config};
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    return secondsSince(start);
}

std::vector<AlbumUrls> albumsOf(fixtures::FakeAlbumService& service, int albums, int photos) {
    std::vector<fixtures::FakeAlbum> fake;
    std::vector<AlbumUrls> out;
    for (int a = 0; a < albums; ++a) {
        const std::string id = "A" + std::to_string(a);
        fake.push_back(fixtures::FakeAlbum{id, "a", photos, kPhotoSize, {}, {}});
        AlbumUrls album{id, {}};
        for (int n = 1; n <= photos; ++n)
            album.urls.push_back(service.photoUrl(id, n));
        out.push_back(std::move(album));
    }
    service.setAlbums("1", std::move(fake));
    return out;
}

}  // namespace

int main() {
    http::startNetworkLibrary();
    fixtures::FakeAlbumService service;
    service.setKeepAlive(true);

    // 1. A whole account of small photos against curl.
    const char* albumCount = std::getenv("QZA_BENCH_ALBUMS");  // fewer for a quick look
    const std::vector<AlbumUrls> account =
        albumsOf(service, albumCount ? std::atoi(albumCount) : 100, 100);
    std::vector<double> ours;
    std::vector<double> theirs;
    for (int run = 0; run < kRuns; ++run) {
        {
            bench::ScratchFolder folder("record");
            ours.push_back(engineRun(account, folder.path()));
        }
        {
            bench::ScratchFolder folder("record");
            theirs.push_back(curlRun(account, folder.path()));
        }
        if (ours.back() < 0 || theirs.back() < 0) {
            std::fprintf(stderr, "a run failed\n");
            return 1;
        }
    }
    const double accountRatio = median(ours) / median(theirs);
    std::printf(
        "100 albums x 100 photos x 4 KiB: engine %.2f s, curl --parallel-max 8 %.2f s: "
        "%.2fx (target <= 2x)\n",
        median(ours), median(theirs), accountRatio);

    // 2. The time per photo of a large album against a smaller one.
    std::vector<double> small;
    std::vector<double> large;
    for (int run = 0; run < kRuns; ++run) {
        for (const int photos : {2000, 16000}) {
            const std::vector<AlbumUrls> album = albumsOf(service, 1, photos);
            bench::ScratchFolder folder("record");
            const double seconds = engineRun(album, folder.path());
            if (seconds < 0) {
                std::fprintf(stderr, "a run failed\n");
                return 1;
            }
            (photos == 2000 ? small : large).push_back(seconds / photos * 1000);
        }
    }
    const double growth = median(large) / median(small);
    std::printf(
        "time per photo: 2,000 photos %.3f ms, 16,000 photos %.3f ms: %.2fx "
        "(target <= 1.3x)\n",
        median(small), median(large), growth);
    http::stopNetworkLibrary();
    return accountRatio <= 2.0 && growth <= 1.3 ? 0 : 2;
}
