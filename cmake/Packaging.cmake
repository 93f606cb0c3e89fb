# The Debian packages (cpack -G DEB, or the `package` target, on a release build), two from one
# build: qzone-album (install component "cli": the command line, its manual page, shell
# completions and the scheduled-backup examples; no Qt, no fonts) for servers and scripts, and
# qzone-album-downloader (component "window": the window, its menu entry, icons, AppStream
# description and manual page), which depends on the first. Runtime dependencies come from
# dpkg-shlibdeps, per package.
set(QZA_PACKAGE_NAME qzone-album-downloader)
set(QZA_CLI_PACKAGE_NAME qzone-album)
set(QZA_PACKAGE_MAINTAINER
  "Qzone album downloader maintainers <maintainers@users.noreply.c-seed-764f47a7.example>")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${QZA_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${QZA_PACKAGE_MAINTAINER})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# Debian ships no debugging symbols inside a program's package; the release build keeps them.
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL)
if(QZA_BUILD_CLI)
  list(APPEND CPACK_COMPONENTS_ALL cli)
endif()
if(QZA_BUILD_APP)
  list(APPEND CPACK_COMPONENTS_ALL window)
endif()
set(CPACK_COMPONENTS_GROUPING IGNORE)
# The window's package depends on the command line's of the same version.
set(CPACK_COMPONENT_WINDOW_DEPENDS cli)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

set(CPACK_DEBIAN_CLI_PACKAGE_NAME ${QZA_CLI_PACKAGE_NAME})
set(CPACK_DEBIAN_CLI_PACKAGE_SECTION web)
# The first line is the summary; CPack indents the rest and turns the empty line into a
# paragraph break.
set(CPACK_DEBIAN_CLI_DESCRIPTION
  "download whole Qzone photo albums from the command line
qzone-album lists the albums of a QQ account on the Qzone web album service
and downloads them: every album into a folder of its own, every photo as a
numbered JPEG file. A second run fetches only what is new, so it suits
nightly backups from a systemd timer or cron (an example timer is in
/usr/share/doc/qzone-album/examples).

This package holds the command line alone, without a graphical toolkit or
fonts, for servers, NAS boxes and scripts. The window is in the package
qzone-album-downloader.")

set(CPACK_DEBIAN_WINDOW_PACKAGE_NAME ${QZA_PACKAGE_NAME})
set(CPACK_DEBIAN_WINDOW_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_WINDOW_DESCRIPTION
  "download whole Qzone photo albums
Type a QQ account number and ask for its album list, then download one
album: every photo is saved as a numbered JPEG file in a folder named after
the album ID, inside the folder QQ空间相册 of the user's pictures folder.

This package holds the window (qzone-album-downloader, in the application
menu); it brings in the command-line downloader qzone-album for every album
of an account, resumable and scriptable.")
# Loaded by Qt at run time, so dpkg-shlibdeps cannot see it: the X11 platform plugin (without
# it the window cannot open on an X or XWayland desktop).
set(CPACK_DEBIAN_WINDOW_PACKAGE_DEPENDS "qt6-qpa-plugins")
# The window's texts are Chinese: without a CJK font they show as empty boxes. Any of Debian's
# Simplified Chinese fonts will do; fontconfig picks it up. Qt's Chinese translations serve its
# own dialog buttons.
set(CPACK_DEBIAN_WINDOW_PACKAGE_RECOMMENDS
  "fonts-noto-cjk | fonts-wqy-microhei | fonts-wqy-zenhei, qt6-translations-l10n, xdg-user-dirs")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Reproducible packages: the time of the last commit is every file's time in the package
# (unless SOURCE_DATE_EPOCH is set already), read when cpack runs so that a later commit counts.
# A source tree without git history falls back to the release date.
set(QZA_FALLBACK_SOURCE_DATE_EPOCH 1797076800)  # 2026-12-12 12:00:00 UTC
set(qza_cpack_project_config ${CMAKE_BINARY_DIR}/QzaCPackProjectConfig.cmake)
file(CONFIGURE OUTPUT ${qza_cpack_project_config} @ONLY CONTENT [=[
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  execute_process(COMMAND git -C "@CMAKE_SOURCE_DIR@" log -1 --format=%ct
    OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR NOT epoch MATCHES "^[0-9]+$")
    set(epoch @QZA_FALLBACK_SOURCE_DATE_EPOCH@)
  endif()
  set(ENV{SOURCE_DATE_EPOCH} ${epoch})
endif()
]=])
set(CPACK_PROJECT_CONFIG_FILE ${qza_cpack_project_config})
include(CPack)
