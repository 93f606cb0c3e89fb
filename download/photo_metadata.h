// What a backup keeps beside a photo when asked: N.json, UTF-8 JSON with what the list said of
// the photo and of its album (the habit of other gallery downloaders), so that titles and
// descriptions survive outside this program's record.
#pragma once

#include <string>
#include <string_view>

#include "download/resume_record.h"

namespace download {

struct PhotoMetadata {
    std::string albumId;
    std::string albumName;
    std::string file;  // "3.jpg"
    std::string url;   // where it came from
    bool video = false;
    PhotoFacts facts;
};

// "3.jpg" -> "3.json"; "" for a name without an ending.
std::string metadataFileName(std::string_view photoFile);

// The JSON object, one line with a newline; text that is no valid UTF-8 is replaced, never
// refused.
std::string metadataJson(const PhotoMetadata& metadata);

}  // namespace download
