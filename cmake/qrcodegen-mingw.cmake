# The QR code library for the win32 build: Debian packages it for Linux only, so its one C++
# source file, from Debian's source package, is compiled here, under the name that the Linux
# build's pkg-config gives it (PkgConfig::QRCODEGEN, header <qrcodegen.hpp>).
include(${CMAKE_CURRENT_LIST_DIR}/debian-sources.cmake)
bowpad_debian_source(qr-code-generator _qrcodegen_source _qrcodegen_version)

add_library(qrcodegencpp STATIC ${_qrcodegen_source}/cpp/qrcodegen.cpp)
target_include_directories(qrcodegencpp SYSTEM PUBLIC ${_qrcodegen_source}/cpp)
# Not our code: its warnings are not ours to fail on.
target_compile_options(qrcodegencpp PRIVATE -w)
add_library(PkgConfig::QRCODEGEN ALIAS qrcodegencpp)
