// The file services the program uses: the program's directory and creating one folder level.
// Photos themselves are written by the photo fetcher, through temporary files of its own.
// Paths are the file system's own bytes (UTF-8 on the systems the program runs on).
#pragma once

#include <string>

namespace platform {

// The folder of the running executable, without a trailing separator ("" for the root folder,
// so that "" + "/" + name still names a file in it).
std::string executableDirectory();

// Creates one folder level. False, and nothing else happens, when it exists already or its
// parent does not.
bool createDirectory(const std::string& path);

}  // namespace platform
