// Where an album's photos are saved: the folder named after the album ID under the run
// directory, and the rule that keeps every album ID inside that folder.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "platform/path.h"
#include "text/types.h"

namespace download {

// False for an album ID that would name anything but one folder directly under the run
// directory or is hidden there: empty, beginning with "." (which covers "." and ".." and hidden
// folders such as ".config"), holding a "/" or "\" character or a control character (in the GBK
// text or in the name the file system would get).
bool isSafeAlbumId(const Text& albumId);

// The album folder as the file system names it: the run directory's own bytes + "/" + the
// album ID in UTF-8.
platform::Path albumFolderPath(const platform::Path& runDirectoryPath, const Text& albumId);

// The file name of the photo at `number` (from 1) in the album's photo list: "3.jpg". The same
// in GBK and in the file system's bytes. A photo of another type is saved under its own ending
// ("3.png"); this is the name it is fetched under.
std::string photoFileName(std::size_t number);

// The name of the non-empty regular file in `folder` that holds number `number` under any of
// the photo endings ("3.jpg", "3.png", ...); nullopt when there is none.
std::optional<std::string> existingPhotoName(const platform::Path& folder, std::size_t number);

}  // namespace download
