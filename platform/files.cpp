/*
 * Finds the running program's folder through the /proc/self/exe link, falling back to the working
 * directory, and creates single directories with mkdir.
 */
#include "platform/files.h"

#include <filesystem>
#include <string>
#include <system_error>

#include <sys/stat.h>

namespace platform {

std::string executableDirectory() {
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return std::filesystem::current_path(error).native();
    std::string folder = program.parent_path().native();
    // Stripping the trailing slashes turns a program in "/" into "", the root case the header
    // describes.
    while (!folder.empty() && folder.back() == '/')
        folder.pop_back();
    return folder;
}

bool createDirectory(const std::string& path) {
    return ::mkdir(path.c_str(), 0777) == 0;
}

}  // namespace platform
