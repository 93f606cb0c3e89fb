/*
 * Builds the JSON file kept beside a photo: metadataFileName derives its name from the photo
 * file's name, and metadataJson serializes a PhotoMetadata with its album and the list's facts.
 */
#include "download/photo_metadata.h"

#include <nlohmann/json.hpp>

namespace download {

std::string metadataFileName(std::string_view photoFile) {
    // Only the last dot counts: "a.b.jpg" gives "a.b.json", while ".jpg" (dot at 0) gives "".
    const std::size_t dot = photoFile.rfind('.');
    if (dot == std::string_view::npos || dot == 0)
        return {};
    return std::string(photoFile.substr(0, dot)) + ".json";
}

std::string metadataJson(const PhotoMetadata& metadata) {
    // ordered_json keeps the keys in the order written here instead of sorting them.
    const nlohmann::ordered_json object = {
        {"album", {{"id", metadata.albumId}, {"name", metadata.albumName}}},
        {"file", metadata.file},
        {"type", metadata.video ? "video" : "photo"},
        {"name", metadata.facts.title},
        {"desc", metadata.facts.desc},
        {"uploadtime", metadata.facts.uploaded},
        {"url", metadata.url},
    };
    // Indents by two spaces, leaves non-ASCII unescaped, and replaces invalid UTF-8 with U+FFFD
    // rather than throwing; the newline ends the file.
    return object.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

}  // namespace download
