// Where the program keeps its albums: beside the executable for a copy the user unpacked into a
// folder of their own, otherwise (an installed program: under /usr or /opt, or in a folder of
// another user) in the pictures folder of the user running it, root included.
#pragma once

#include <string>

namespace platform {

// The folder made under the pictures folder for albums (a UTF-8 file name).
inline constexpr char kAlbumsFolderName[] = "QQ空间相册";

// True when this process may create files in the existing folder `folder` ("" is the root).
bool folderIsWritable(const std::string& folder);

// The user's home folder: $HOME, else the password database's entry for the user; "" when
// neither names one.
std::string homeFolder();

// The user's pictures folder as `xdg-user-dir PICTURES` names it: XDG_PICTURES_DIR of
// user-dirs.dirs in $XDG_CONFIG_HOME (default ~/.config), else ~/Pictures. Never ends in a
// separator; it may not exist yet.
std::string picturesFolder();

// True for the root folder and for folders inside the system's own top folders (/usr, /opt,
// /bin, /lib, /etc, /var, /snap, ...), symbolic links followed.
bool isSystemFolder(const std::string& folder);

// True when `folder` is a folder of the user running the program: owned by them, writable by
// them and not a system folder. Root's folders count only outside the system folders.
bool isOwnFolder(const std::string& folder);

// The folder albums go into when the program lives in `programFolder`: that folder itself when
// it is the user's own (isOwnFolder), otherwise the albums folder under the pictures folder,
// created (with any missing parent) here. A folder that cannot be created is still returned: every
// save into it then fails and says so.
std::string albumsFolder(const std::string& programFolder);

}  // namespace platform
