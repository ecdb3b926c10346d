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

# Both are linked into bowpad-host.exe: their licences go into the package with it
# (cmake/licenses.cmake), with the versions scripts/fetch-sources took (the newest of the
# archive), which the configure's log says too.
include(${CMAKE_CURRENT_LIST_DIR}/licenses.cmake)
bowpad_upstream_version(${_openssl_version} _openssl_upstream)
bowpad_upstream_version(${_qrcodegen_version} _qrcodegen_upstream)
message(STATUS "bowpad-host.exe links in OpenSSL ${_openssl_upstream} and qr-code-generator "
               "${_qrcodegen_upstream}")
bowpad_third_party(NAME OpenSSL VERSION ${_openssl_upstream} FILE ${_openssl_source}/LICENSE.txt
  AS OpenSSL-LICENSE.txt BINARIES bowpad-host.exe
  ORIGIN "compiled from Debian's source package openssl ${_openssl_version}")
bowpad_third_party(NAME qr-code-generator VERSION ${_qrcodegen_upstream}
  FILE ${_qrcodegen_source}/Readme.markdown AS qr-code-generator-README.md BINARIES bowpad-host.exe
  ORIGIN "compiled from Debian's source package qr-code-generator ${_qrcodegen_version}")
