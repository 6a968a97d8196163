# The Debian package of the install rules, written by scripts/package with CPack's DEB generator.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quorvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Quorvane developers")
set(CPACK_PACKAGE_CONTACT "The Quorvane developers <packages@quorvane.com>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop client for Amazon S3 and compatible storage")
set(CPACK_PACKAGE_DESCRIPTION "Quorvane browses buckets, folders, object versions and deleted
objects across several accounts, queues uploads, downloads, copies and moves
that resume after a restart, keeps local folders in step with bucket prefixes
and plans deletes before they run.")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${QV_PRODUCT_SITE})
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Used at run time but not linked: the Secret Service that keeps the keys, the tray library that
# is loaded when a tray host runs, the opener of links, and the fonts for CJK names and emoji.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
    "gnome-keyring, libayatana-appindicator3-1, xdg-utils, fonts-noto-cjk, fonts-noto-color-emoji")
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_SOURCE_DIR}/dist)
include(CPack)
