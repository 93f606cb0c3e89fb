# The Debian package (cpack -G DEB, or the `package` target, on a release build): both
# executables with what packaging/ installs. Runtime dependencies come from dpkg-shlibdeps.
set(QZA_PACKAGE_NAME qzone-album-downloader)
set(QZA_PACKAGE_MAINTAINER
  "Qzone album downloader maintainers <maintainers@users.noreply.c-seed-764f47a7.example>")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${QZA_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${QZA_PACKAGE_MAINTAINER})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# Debian ships no debugging symbols inside a program's package; the release build keeps them.
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "download whole Qzone photo albums")
# The long description; CPack indents it and turns the empty line into a paragraph break.
set(CPACK_PACKAGE_DESCRIPTION
  "Type a QQ account number and ask for its album list, then download one
album: every photo is saved as a numbered JPEG file in a folder named after
the album ID, inside the folder QQ空间相册 of the user's pictures folder.

The package holds the window (qzone-album-downloader, in the application
menu) and a command-line downloader (qzone-album) for every album of an
account, resumable and scriptable.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Loaded by Qt at run time, so dpkg-shlibdeps cannot see them: the X11 platform plugin
# (without it the window cannot open on an X or XWayland desktop) and the Chinese
# translations of Qt's own dialog buttons.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
# The window's texts are Chinese: without a CJK font they show as empty boxes. Any of Debian's
# Simplified Chinese fonts will do; fontconfig picks it up.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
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
