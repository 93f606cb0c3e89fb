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
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-translations-l10n, xdg-user-dirs")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
