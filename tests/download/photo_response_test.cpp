// Which responses to a photo request carry a photo worth saving.
#include <gtest/gtest.h>

#include <string>

#include "download/photo_response.h"

namespace {

// A header block with no status line; with it, the cases expect a non-empty body to count as a
// photo and an empty body not to.
const std::string kNotCaptured(5000, ' ');

// Builds a raw header block from the status line, the given header lines and the blank line that
// ends the block, so `lines` must end each line with "\r\n" itself; headers("HTTP/1.1 200") gives
// "HTTP/1.1 200\r\n\r\n".
std::string headers(const std::string& statusLine, const std::string& lines = "") {
    return statusLine + "\r\n" + lines + "\r\n";
}

TEST(IsPhotoResponse, SavesOnlyCompleteBodiesOfSuccessfulResponses) {
    // One response as received: the body bytes, the raw header block, and whether it should count
    // as a photo worth saving.
    struct Case {
        const char* label;
        std::string body;
        std::string rawHeaders;
        bool photo;
    };
    // Only 200 passes here, and a declared length must match exactly: with Content-Length 4, a
    // 3-byte or 8-byte body fails unless the response is chunked.
    const Case cases[] = {
        {"200 with matching length", "JPEG", headers("HTTP/1.1 200 OK", "Content-Length: 4\r\n"),
         true},
        {"200 without length (chunked)", "JPEG",
         headers("HTTP/1.1 200 OK", "Transfer-Encoding: chunked\r\n"), true},
        {"length in lower case with leading zeros", "JPEG",
         headers("HTTP/1.1 200 OK", "content-length:  004\r\n"), true},
        {"header block not captured", "JPEG", kNotCaptured, true},
        {"failed request", "", kNotCaptured, false},
        {"empty body from 200", "", headers("HTTP/1.1 200 OK", "Content-Length: 0\r\n"), false},
        {"404 error page", "<html>not found</html>", headers("HTTP/1.1 404 Not Found"), false},
        {"500", "oops", headers("HTTP/1.1 500 Internal Server Error"), false},
        {"redirect not followed", "moved", headers("HTTP/1.1 302 Found"), false},
        {"cut short", "JPE", headers("HTTP/1.1 200 OK", "Content-Length: 4\r\n"), false},
        {"longer than announced", "JPEGJPEG", headers("HTTP/1.1 200 OK", "Content-Length: 4\r\n"),
         false},
        {"another header ending in the name", "JPEG",
         headers("HTTP/1.1 200 OK", "X-Original-Content-Length: 99\r\nContent-Length: 4\r\n"),
         true},
        {"status line without reason", "JPEG", headers("HTTP/1.1 200"), true},
        // The chunked framing decides the body's end; a Content-Length beside it is ignored.
        {"chunked with a stale length", "JPEGJPEG",
         headers("HTTP/1.1 200 OK", "Content-Length: 4\r\nTransfer-Encoding: chunked\r\n"), true},
        {"chunked with a stale length, lower-case names", "JPEGJPEG",
         headers("HTTP/1.1 200 OK", "content-length: 4\r\ntransfer-encoding: chunked\r\n"), true},
        {"chunked 404 error page", "<html>not found</html>",
         headers("HTTP/1.1 404 Not Found", "Transfer-Encoding: chunked\r\n"), false},
    };
    for (const Case& c : cases) {
        // Names the failing case in the test output, since all cases share one loop.
        SCOPED_TRACE(c.label);
        EXPECT_EQ(isPhotoResponse(c.body, c.rawHeaders), c.photo);
    }
}

}  // namespace
