// The login kept between runs, shared by both front ends: one JSON file holding the cookies
// (with their domains, paths and expiry), the account number and the nickname, in a folder
// only its owner may enter, written atomically. Reading tolerates a damaged file: it is then
// no login, with the reason.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/cookie_jar.h"
#include "platform/result.h"
#include "qzone/login.h"

namespace qzone {

struct StoredLogin {
    std::string account;  // digits
    std::string nickname;
    std::vector<http::Cookie> cookies;
};

// $XDG_CONFIG_HOME/qzone-album/login.json, else ~/.config/qzone-album/login.json.
std::string defaultLoginPath();

// A file larger than this is not read.
inline constexpr std::size_t kMaxStoredLoginBytes = 1 << 20;

std::string storedLoginJson(const StoredLogin& login);
// std::nullopt for text that is no stored login; cookies that cannot be read are left out.
std::optional<StoredLogin> parseStoredLogin(std::string_view json);

// No file: an error of kind failed with the text "" (no login stored). A damaged one: the
// reason in the text.
platform::Result<StoredLogin> readStoredLogin(const std::string& path);
// Creates the folder (mode 0700) and writes the file (mode 0600): a new temporary file, synced,
// renamed over the old one. Returns the problem, if any.
std::optional<std::string> writeStoredLogin(const std::string& path, const StoredLogin& login);
// Removes the file; true when there is none afterwards.
bool forgetStoredLogin(const std::string& path);

// What the list requests need: the account, g_tk of p_skey, the cookies. std::nullopt when
// the login holds no p_skey (or skey).
std::optional<ServiceLogin> serviceLoginOf(const StoredLogin& login);

}  // namespace qzone
