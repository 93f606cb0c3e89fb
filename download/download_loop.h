// The download loop: saves every photo of the current URL list as a numbered JPEG file in the
// album folder, with one status line per photo and a completion message.
//
// It reads and writes the window's state only through DownloadSeam, so that it runs with or
// without a window; the application binds the seam to its globals and controls.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "download/photo_fetcher.h"
#include "http/network_settings.h"
#include "platform/path.h"
#include "text/types.h"

namespace download {

struct DownloadSeam {
    // The photo URLs, member i naming photo i.jpg; read once, when the loop starts.
    const TextArray& photoUrlList;
    // Photos attempted since the program started; +1 per status line, never reset.
    std::int32_t& downloadCounter;
    // The run directory as the user reads it (GBK) and as the file system names it.
    Text runDirectory;
    platform::Path runDirectoryPath;
    // The album-ID box, read once per photo when the loop starts.
    std::function<Text()> albumIdText;
    // Appends one line (ending in "\r\n") to the status box.
    std::function<void(const Text& line)> appendStatusLine;
    // The completion message: text and title.
    std::function<void(const Text& text, const Text& title)> showMessage;
    // Set from anywhere to end the download within a second: no further status line and no
    // completion message; photos already saved stay.
    const std::atomic<bool>* cancel = nullptr;
    // Called every ~50 ms while photos are being fetched (a window keeps itself painted).
    std::function<void()> idle;
    // Body bytes of the photos in flight as they arrive (a window shows its progress).
    std::function<void(const FetchProgress&)> received;
    // What the photo requests work under (the front end's settings).
    http::NetworkSettings network;
};

// Fetches the photos of the list, a few at a time over reused connections, and saves photo i
// as run directory / album ID / i.jpg. Status lines appear in list order, line i as soon as
// photos 1..i are settled. A photo that cannot be had (no connection, a status other than 2xx,
// a body cut short, after the retries that make sense), an album ID that would lead outside its
// folder, or a file that cannot be written gives a "下载失败" status line and no file of its
// own; the completion message then counts the photos that could not be fetched apart from
// those that could not be written.
void downloadAllPhotos(const DownloadSeam& seam);

}  // namespace download
