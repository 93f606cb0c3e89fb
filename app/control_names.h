// The object names of the main window's controls, as its form names them.
#pragma once

namespace app::controls {

inline constexpr const char* kAccountBox = "编辑框帐号";
inline constexpr const char* kAlbumListButton = "按钮1";
inline constexpr const char* kAlbumListBox = "编辑框4";
inline constexpr const char* kAlbumIdBox = "编辑框相册ID";
inline constexpr const char* kFetchPhotosButton = "按钮4";
inline constexpr const char* kCountBox = "编辑框2";
inline constexpr const char* kStatusBox = "编辑框3";
inline constexpr const char* kBrowser = "互联网浏览器1";
inline constexpr const char* kDownloadButton = "按钮3";
inline constexpr const char* kCopyButton = "按钮2";
inline constexpr const char* kUrlBox = "编辑框1";
inline constexpr const char* kDownloadAllButton = "按钮全部下载";
inline constexpr const char* kOpenFolderButton = "按钮打开文件夹";
inline constexpr const char* kChooseFolderButton = "按钮更改保存位置";
inline constexpr const char* kProgressBar = "进度条1";
inline constexpr const char* kProgressLine = "标签进度";
inline constexpr const char* kStopButton = "按钮停止";
inline constexpr const char* kFolderLabel = "标签保存位置";
inline constexpr const char* kMoreLink = "超级链接框1";
// The row beside the account box that holds the login controls.
inline constexpr const char* kLoginArea = "登录区";
inline constexpr const char* kLoginButton = "按钮扫码登录";
inline constexpr const char* kLogoutButton = "按钮退出登录";
inline constexpr const char* kLoginLabel = "标签登录";

}  // namespace app::controls
