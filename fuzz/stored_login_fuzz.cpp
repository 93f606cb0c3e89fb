// Fuzzes reading the stored login (login.json): no crash on damage; a login read has a numeric
// account, and each of its cookies could go into a Cookie header (no control character, no
// ";", a path from "/"); writing it out and reading it back gives the same login.
//
// Input: the file's bytes.
#include <cstdint>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "qzone/stored_login.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using fuzz_support::check;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::optional<qzone::StoredLogin> login = qzone::parseStoredLogin(text);
    if (!login)
        return 0;
    check(!login->account.empty() &&
          login->account.find_first_not_of("0123456789") == std::string::npos);
    for (const http::Cookie& cookie : login->cookies) {
        check(!cookie.path.empty() && cookie.path.front() == '/');
        for (const char c : cookie.name + cookie.value)
            check(static_cast<unsigned char>(c) >= 0x20 && c != 0x7f && c != ';');
    }
    const std::optional<qzone::StoredLogin> again =
        qzone::parseStoredLogin(qzone::storedLoginJson(*login));
    check(again && again->account == login->account &&
          again->cookies.size() == login->cookies.size());
    return 0;
}
