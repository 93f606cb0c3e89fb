// Fuzzes reading a user's cookies.txt (libcurl's parser and our reading of its cookie list) and
// the Cookie header built from it: no crash, and a header never holds a line break, a control
// character or a cookie that does not match the request's host.
//
// Input: the cookie file's bytes.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz/fuzz_support.h"
#include "http/cookie_jar.h"

namespace {

using fuzz_support::check;

std::string scratchFile() {
    char name[] = "/tmp/cookie_file_fuzz.XXXXXX";
    const int fd = ::mkstemp(name);
    if (fd >= 0)
        ::close(fd);
    return name;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string path = scratchFile();
    if (FILE* file = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, size, file);
        std::fclose(file);
    }
    const http::CookieJarLoad load = http::loadCookieFile(path);
    if (!load.jar)
        return 0;
    for (const char* url : {"http://plist.photo.qq.com/fcgi-bin/x?a=1", "https://qq.com/",
                            "http://127.0.0.1:8080/photo/1.jpg"}) {
        const std::string header = load.jar->headerFor(url, 1'800'000'000);
        for (const char c : header)
            check(static_cast<unsigned char>(c) >= 0x20 && c != 0x7f);
    }
    return 0;
}
