#include "platform/user_folders.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string_view>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

constexpr std::string_view kPicturesKey = "XDG_PICTURES_DIR";
// Top folders whose contents belong to the installed system or to a package manager; a program
// there is an installed copy whoever may write into it (root may write anywhere).
constexpr std::string_view kSystemFolders[] = {
    "/usr",    "/opt", "/bin",  "/sbin", "/lib", "/lib32", "/lib64",
    "/libx32", "/etc", "/boot", "/snap", "/app", "/nix",
};
constexpr std::string_view kHomePrefix = "$HOME";

std::string withoutTrailingSeparators(std::string path) {
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// `folder` + "/" + `name`, without doubling the separator of the root folder.
std::string inFolder(const std::string& folder, std::string_view name) {
    return (folder == "/" ? "" : folder) + "/" + std::string(name);
}

std::optional<std::string> absoluteVariable(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || value[0] != '/')
        return std::nullopt;
    return std::string(value);
}

std::string configFolder(const std::string& home) {
    if (std::optional<std::string> config = absoluteVariable("XDG_CONFIG_HOME"))
        return *config;
    return inFolder(home, ".config");
}

// The text between the quotes of a line `XDG_PICTURES_DIR="..."`, read the way the desktop's
// own readers of this shell-style file read it: a backslash keeps the next character.
std::optional<std::string> quotedPicturesValue(std::string_view line) {
    const std::size_t start = line.find_first_not_of(" \t");
    if (start == std::string_view::npos)
        return std::nullopt;
    line.remove_prefix(start);
    if (!line.starts_with(kPicturesKey) || !line.substr(kPicturesKey.size()).starts_with("=\""))
        return std::nullopt;
    line.remove_prefix(kPicturesKey.size() + 2);
    std::string value;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '"')
            return value;
        if (line[i] == '\\' && i + 1 < line.size())
            ++i;
        value += line[i];
    }
    return std::nullopt;  // no closing quote
}

// The folder a value names: "$HOME/..." or an absolute path; any other value is ignored.
std::optional<std::string> picturesPath(const std::string& value, const std::string& home) {
    std::string path;
    if (value.starts_with(kHomePrefix)) {
        const std::string_view rest = std::string_view(value).substr(kHomePrefix.size());
        if (!rest.empty() && !rest.starts_with('/'))
            return std::nullopt;  // $HOMEWORK is not $HOME
        path = (home == "/" ? "" : home) + std::string(rest);
    } else if (value.starts_with('/')) {
        path = value;
    } else {
        return std::nullopt;
    }
    return path.empty() ? "/" : withoutTrailingSeparators(path);
}

// The last XDG_PICTURES_DIR of user-dirs.dirs wins, as when the shell reads the file.
std::optional<std::string> configuredPictures(const std::string& home) {
    std::ifstream file(configFolder(home) + "/user-dirs.dirs");
    std::optional<std::string> found;
    std::string line;
    while (std::getline(file, line)) {
        const std::optional<std::string> value = quotedPicturesValue(line);
        if (std::optional<std::string> path = value ? picturesPath(*value, home) : std::nullopt)
            found = std::move(path);
    }
    return found;
}

}  // namespace

bool folderIsWritable(const std::string& folder) {
    const std::string path = folder.empty() ? "/" : folder;
    std::error_code error;
    return std::filesystem::is_directory(path, error) && ::access(path.c_str(), W_OK | X_OK) == 0;
}

std::string homeFolder() {
    if (std::optional<std::string> home = absoluteVariable("HOME"))
        return withoutTrailingSeparators(*home);
    if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_dir != nullptr)
        return withoutTrailingSeparators(entry->pw_dir);
    return "";
}

std::string picturesFolder() {
    const std::string home = homeFolder();
    if (std::optional<std::string> configured = configuredPictures(home))
        return *configured;
    return inFolder(home, "Pictures");
}

bool isSystemFolder(const std::string& folder) {
    std::error_code error;
    std::string path = std::filesystem::weakly_canonical(folder.empty() ? "/" : folder, error);
    if (error)
        path = folder;
    path = withoutTrailingSeparators(path);
    if (path.empty() || path == "/")
        return true;
    for (const std::string_view top : kSystemFolders) {
        if (path.starts_with(top) && (path.size() == top.size() || path[top.size()] == '/'))
            return true;
    }
    return false;
}

bool isOwnFolder(const std::string& folder) {
    if (isSystemFolder(folder))
        return false;
    struct stat status {};
    const std::string path = folder.empty() ? "/" : folder;
    return ::stat(path.c_str(), &status) == 0 && status.st_uid == ::geteuid() &&
           folderIsWritable(folder);
}

std::string albumsFolder(const std::string& programFolder) {
    if (isOwnFolder(programFolder))
        return programFolder;
    const std::string folder = inFolder(picturesFolder(), kAlbumsFolderName);
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    return folder;
}

}  // namespace platform
