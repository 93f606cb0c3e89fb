// The download loop against curl on loopback, each side a process of its own, and the loop's
// peak memory.
//
// 1. An album of 200 photos of 256 KiB from the fake album service (keep-alive), through
//    downloadAllPhotos in a fresh process, against one curl process fetching the same URLs into
//    files one at a time over its kept-alive connection (target <= 1.05x).
// 2. One photo of 64 MiB, the same way, against `curl -o` into a file on the same file system
//    (target <= 1.10x).
// 3. The peak resident memory of a fresh process that downloads 50 photos of 8 MiB (target
//    <= 40 MiB), next to that of the same process with an empty album.
//
// Both sides pay a process start; the service runs in this process and serves both alike.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "bench/process_memory.h"
#include "bench/scratch_folder.h"
#include "download/download_loop.h"
#include "http/network_library.h"
#include "tests/fixtures/fake_album_service.h"

extern char** environ;

namespace {

constexpr int kAlbumPhotos = 200;
constexpr std::size_t kAlbumPhotoSize = 256 * 1024;
constexpr std::size_t kHugePhotoSize = 64 * 1024 * 1024;
constexpr int kLargePhotos = 50;
constexpr std::size_t kLargePhotoSize = 8 * 1024 * 1024;
constexpr double kPeakTargetMiB = 40.0;
constexpr int kRuns = 9;
constexpr char kChildFlag[] = "--download-child";
constexpr char kAlbum[] = "album";

void emptyFolder(const std::string& path) {
    for (const auto& entry : std::filesystem::directory_iterator(path))
        std::filesystem::remove_all(entry.path());
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Runs a program to its end; false when it could not start or did not exit with 0.
bool runProcess(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return false;
    int status = 0;
    return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

double timedMs(const std::function<bool()>& work, bool& ok) {
    const auto start = std::chrono::steady_clock::now();
    ok = work() && ok;
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

// --- the download process ---

// Downloads the URLs listed in `urlFile` into runDirectory/album with the program's loop, then
// leaves its peak memory in runDirectory/peak. Exits with 1 when a photo failed.
int childMain(const std::string& urlFile, const std::string& runDirectory) {
    http::startNetworkLibrary();
    TextArray urls;
    std::ifstream in(urlFile);
    for (std::string line; std::getline(in, line);)
        urls.push_back(line);
    std::filesystem::create_directories(runDirectory + "/" + kAlbum);
    std::size_t failedLines = 0;
    download::DownloadSeam seam{
        urls,
        platform::Path(runDirectory),
        [] { return Text(kAlbum); },
        [&failedLines](const download::RunEvent& event) {
            const auto* photo = std::get_if<download::PhotoSettledEvent>(&event);
            if (photo != nullptr && photo->cause != download::PhotoCause::saved)
                ++failedLines;
        },
        nullptr,
        {},
    };
    download::downloadAllPhotos(seam);
    http::stopNetworkLibrary();
    if (failedLines != 0)
        std::fprintf(stderr, "child: %zu photos failed\n", failedLines);
    std::ofstream(runDirectory + "/peak") << ownPeakKiB() << "\n";
    return failedLines == 0 ? 0 : 1;
}

// --- the two sides ---

struct Album {
    std::vector<std::string> urls;
    std::string urlFile;  // one URL a line, for the download process
};

Album writeAlbum(const fixtures::FakeAlbumService& service, const std::string& albumId, int count,
                 const std::string& listFolder) {
    Album album;
    album.urlFile = listFolder + "/" + albumId + ".urls";
    std::ofstream urls(album.urlFile);
    for (int n = 1; n <= count; ++n) {
        album.urls.push_back(service.photoUrl(albumId, n));
        urls << album.urls.back() << "\n";
    }
    return album;
}

// curl's config: every URL with its output file i.jpg in `folder`.
std::string writeCurlConfig(const Album& album, const std::string& folder) {
    const std::string path = folder + ".curl";
    std::ofstream config(path);
    for (std::size_t i = 0; i < album.urls.size(); ++i)
        config << "url = \"" << album.urls[i] << "\"\noutput = \"" << folder << "/" << (i + 1)
               << ".jpg\"\n";
    return path;
}

bool runLoop(const std::string& self, const Album& album, const std::string& runDirectory) {
    return runProcess({self, kChildFlag, album.urlFile, runDirectory});
}

// One curl process, one transfer after the other; it keeps its connection alive between them.
bool runCurl(const std::string& config) {
    return runProcess({"curl", "--silent", "--show-error", "--fail", "--config", config});
}

bool sameFiles(const std::string& a, const std::string& b, int count) {
    for (int n = 1; n <= count; ++n) {
        const std::string name = "/" + std::to_string(n) + ".jpg";
        std::error_code error;
        if (std::filesystem::file_size(a + name, error) != std::filesystem::file_size(b + name) ||
            error)
            return false;
    }
    return true;
}

// Alternating runs, so that a busy spell of the machine hits both sides alike; every run starts
// from empty folders, as the first download of an album does. The first run warms up.
int compare(const std::string& title, const std::string& self, const Album& album, int count,
            const std::string& curlLabel, double target) {
    bench::ScratchFolder loopFolder("loop");
    bench::ScratchFolder curlFolder("curl");
    const std::string curlConfig = writeCurlConfig(album, curlFolder.path());
    std::vector<double> loopTimes, curlTimes;
    bool ok = true;
    for (int run = 0; run <= kRuns; ++run) {
        emptyFolder(loopFolder.path());
        emptyFolder(curlFolder.path());
        const double loopMs = timedMs([&] { return runLoop(self, album, loopFolder.path()); }, ok);
        const double curlMs = timedMs([&] { return runCurl(curlConfig); }, ok);
        if (std::getenv("QZA_BENCH_VERBOSE") != nullptr)
            std::printf("  run %d: loop %.1f ms, curl %.1f ms\n", run, loopMs, curlMs);
        if (run == 0)
            continue;
        loopTimes.push_back(loopMs);
        curlTimes.push_back(curlMs);
    }
    std::filesystem::remove(curlConfig);
    if (!ok || !sameFiles(loopFolder.path() + "/" + kAlbum, curlFolder.path(), count)) {
        std::fprintf(stderr, "%s: a download failed\n", title.c_str());
        return 1;
    }
    const double loopMedian = median(loopTimes), curlMedian = median(curlTimes);
    const double loopBest = *std::min_element(loopTimes.begin(), loopTimes.end());
    const double curlBest = *std::min_element(curlTimes.begin(), curlTimes.end());
    std::printf("%s, %d runs each, processes        median     fastest\n", title.c_str(), kRuns);
    std::printf("  downloadAllPhotos                   %8.1f ms %8.1f ms\n", loopMedian, loopBest);
    std::printf("  %-35s %8.1f ms %8.1f ms\n", curlLabel.c_str(), curlMedian, curlBest);
    std::printf("  ratio (target <= %.2fx)             %8.3fx  %8.3fx\n", target,
                loopMedian / curlMedian, loopBest / curlBest);
    return 0;
}

long peakOf(const std::string& self, const Album& album, const std::string& runDirectory,
            bool& ok) {
    ok = runLoop(self, album, runDirectory) && ok;
    long peak = 0;
    std::ifstream(runDirectory + "/peak") >> peak;
    return peak;
}

int measurePeakMemory(const std::string& self, const Album& large, const Album& empty,
                      const std::string& folder) {
    bool ok = true;
    const long baseline = peakOf(self, empty, folder + "/empty", ok);
    const long peak = peakOf(self, large, folder + "/large", ok);
    if (!ok || baseline <= 0 || peak <= 0) {
        std::fprintf(stderr, "the download process failed\n");
        return 1;
    }
    std::printf("album of %d x %zu MiB in a fresh process\n", kLargePhotos,
                kLargePhotoSize / (1024 * 1024));
    std::printf("  peak RSS, empty album  %8.1f MiB\n", baseline / 1024.0);
    std::printf("  peak RSS, 50 x 8 MiB   %8.1f MiB (target <= %.0f MiB)\n", peak / 1024.0,
                kPeakTargetMiB);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == kChildFlag)
        return childMain(argv[2], argv[3]);
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    fixtures::FakeAlbumService service;
    service.setKeepAlive(true);
    service.setAlbums("1", {fixtures::FakeAlbum{"many", "m", kAlbumPhotos, kAlbumPhotoSize, {}},
                            fixtures::FakeAlbum{"huge", "h", 1, kHugePhotoSize, {}},
                            fixtures::FakeAlbum{"large", "l", kLargePhotos, kLargePhotoSize, {}},
                            fixtures::FakeAlbum{"none", "n", 0, 0, {}}});
    bench::ScratchFolder lists("lists");
    const Album many = writeAlbum(service, "many", kAlbumPhotos, lists.path());
    const Album huge = writeAlbum(service, "huge", 1, lists.path());
    const Album large = writeAlbum(service, "large", kLargePhotos, lists.path());
    const Album none = writeAlbum(service, "none", 0, lists.path());

    int status = compare("album of 200 x 256 KiB", self, many, kAlbumPhotos,
                         "curl, keep-alive, one at a time", 1.05);
    status |= compare("one photo of 64 MiB", self, huge, 1, "curl -o file", 1.10);
    status |= measurePeakMemory(self, large, none, lists.path());
    return status;
}
