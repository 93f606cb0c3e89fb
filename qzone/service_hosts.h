// The album service's fixed endpoints. The album-list host is not here: the storage route names
// it for every request.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qzone {

// Serves "/GetRoute": which host holds an account's album list.
inline constexpr char kStorageRouteHost[] = "route.store.qq.com";
// Serves "/fcgi-bin/fcg_list_photo_v2".
inline constexpr char kPhotoListHost[] = "plist.photo.qq.com";
// Both hosts are reached on the default http port, so their URLs name no port.
inline constexpr int kServicePort = 80;

// The service's own domains: the login's cookies, its token g_tk and the own account number go
// to these hosts and the hosts below them, never anywhere else (a route reply or a photo list
// can name any host).
inline constexpr std::string_view kServiceDomains[] = {"qq.com"};
std::vector<std::string> serviceDomains();

// Whether the connection for `url` goes to a service host (as http/url.h reads the URL).
bool isServiceUrl(std::string_view url);

}  // namespace qzone
