# Every third-party library comes from Debian; this file finds them once.
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(Boost 1.81 REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(CURL REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
find_package(pugixml REQUIRED)
find_package(ZLIB REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc i18n)
find_package(GTest REQUIRED)

pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlienc libbrotlidec)
pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0)

find_library(ISAL_LIBRARY isal REQUIRED)
add_library(qv_isal INTERFACE)
target_link_libraries(qv_isal INTERFACE ${ISAL_LIBRARY})

if(QV_BUILD_SHELL)
  pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
  pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
  pkg_check_modules(SOUP REQUIRED IMPORTED_TARGET libsoup-3.0)
  # The icon is drawn once as SVG; the window and the icon theme get PNGs rendered from it.
  find_program(QV_RSVG_CONVERT rsvg-convert REQUIRED)
  set(QV_ICON_SIZES 48 128 256)
  set(QV_ICON_DIR ${CMAKE_BINARY_DIR}/generated/icons)
endif()

# Asio is used header-only in its standalone-compatible Boost form.
add_library(qv_asio INTERFACE)
target_link_libraries(qv_asio INTERFACE Boost::headers Threads::Threads)
target_compile_definitions(qv_asio INTERFACE BOOST_ASIO_NO_DEPRECATED BOOST_ASIO_DISABLE_BOOST_COROUTINE)
# Each thread keeps more freed handler and coroutine-frame blocks for reuse: a transfer's chain of
# frames is deeper than Asio's default of two. It changes a type's layout, so it is set for every
# target alike.
add_compile_definitions(BOOST_ASIO_RECYCLING_ALLOCATOR_CACHE_SIZE=16)

# Python of the machine image (has moto, boto3, botocore); Debian's python3 lacks them.
if(EXISTS "$ENV{HOME}/.pyenv/shims/python3")
  set(QV_PYTHON "$ENV{HOME}/.pyenv/shims/python3" CACHE FILEPATH "Python with boto3 and moto")
else()
  find_program(QV_PYTHON python3 REQUIRED)
endif()
