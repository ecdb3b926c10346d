# What the phone source links in the win32 build, under the names the Linux build finds them by:
# Boost::headers (Debian's header-only Asio and Beast), OpenSSL::SSL and OpenSSL::Crypto (built
# here, cmake/openssl-mingw.cmake), qrcodegencpp (cmake/qrcodegen-mingw.cmake).
include(${CMAKE_CURRENT_LIST_DIR}/openssl-mingw.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/qrcodegen-mingw.cmake)

# Debian's header-only Boost, and nlohmann-json for the page's messages, which Linux finds in
# /usr/include.
include(${CMAKE_CURRENT_LIST_DIR}/header-folders.cmake)
bowpad_header_folder(boost boost/version.hpp)
bowpad_header_folder(json nlohmann/json.hpp)
add_library(Boost::headers INTERFACE IMPORTED GLOBAL)
set_target_properties(Boost::headers PROPERTIES
  # Asio's sockets; Windows 7's interfaces and up.
  INTERFACE_LINK_LIBRARIES "bowpad_boost;bowpad_json;ws2_32;mswsock"
  INTERFACE_COMPILE_DEFINITIONS "_WIN32_WINNT=0x0601;WIN32_LEAN_AND_MEAN")

# Both are linked into bowpad-host.exe: their licences go into the package with it, and the
# versions scripts/fetch-sources took (the newest of the archive) are said in the configure's log
# and in licenses/VERSIONS.txt.
install(FILES ${_openssl_source}/LICENSE.txt DESTINATION licenses RENAME OpenSSL-LICENSE.txt
        COMPONENT main)
install(FILES ${_qrcodegen_source}/Readme.markdown DESTINATION licenses
        RENAME qr-code-generator-README.md COMPONENT main)
# The upstream version: the Debian version without its epoch and its Debian revision.
string(REGEX REPLACE "^([0-9]+:)?(.*)-[^-]*$" "\\2" _openssl_upstream ${_openssl_version})
string(REGEX REPLACE "^([0-9]+:)?(.*)-[^-]*$" "\\2" _qrcodegen_upstream ${_qrcodegen_version})
message(STATUS "bowpad-host.exe links in OpenSSL ${_openssl_upstream} and qr-code-generator "
               "${_qrcodegen_upstream}")
set(_versions ${CMAKE_BINARY_DIR}/licenses/VERSIONS.txt)
file(WRITE ${_versions}
  "bowpad-host.exe contains these, compiled from Debian's source packages:\n"
  "  OpenSSL ${_openssl_upstream} (Debian source package openssl ${_openssl_version}): "
  "OpenSSL-LICENSE.txt\n"
  "  qr-code-generator ${_qrcodegen_upstream} (Debian source package qr-code-generator "
  "${_qrcodegen_version}): qr-code-generator-README.md\n")
install(FILES ${_versions} DESTINATION licenses COMPONENT main)
