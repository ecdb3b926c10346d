# OpenSSL for the win32 build: Debian has no MinGW build of any TLS library, and Wine's SChannel
# cannot serve TLS, so the static libraries are built here from Debian's source package, once per
# build tree: a rebuild finds them done, and a reconfigure keeps them. Defines OpenSSL::SSL and
# OpenSSL::Crypto as find_package(OpenSSL) would.
#
# The build uses CMAKE_BUILD_PARALLEL_LEVEL jobs when it is set (scripts/test-win32 sets it to
# its own job count), else one per core: Ninja cannot hand its -j on to make.
include(ExternalProject)
include(${CMAKE_CURRENT_LIST_DIR}/debian-sources.cmake)
bowpad_debian_source(openssl _openssl_source _openssl_version)

set(_openssl_build ${CMAKE_BINARY_DIR}/openssl)
cmake_host_system_information(RESULT _openssl_cores QUERY NUMBER_OF_LOGICAL_CORES)
# Only what a TLS server needs, and nothing loaded at run time.
set(_openssl_options mingw no-shared no-tests no-legacy no-module no-engine
    --cross-compile-prefix=i686-w64-mingw32- --libdir=lib)
get_filename_component(_openssl_cc ${CMAKE_C_COMPILER} NAME)
string(REPLACE "i686-w64-mingw32-" "" _openssl_cc ${_openssl_cc})

# A script of its own: the job count is read when the build runs, not when CMake configures.
set(_openssl_make ${CMAKE_BINARY_DIR}/openssl-make.sh)
file(WRITE ${_openssl_make}
  "#!/bin/sh\nexec make -j\"\${CMAKE_BUILD_PARALLEL_LEVEL:-${_openssl_cores}}\" build_libs\n")

ExternalProject_Add(openssl_mingw
  SOURCE_DIR ${_openssl_source}
  BINARY_DIR ${_openssl_build}
  # Configure reads CC and prefixes it: the posix thread model's gcc, as for the tools.
  CONFIGURE_COMMAND ${CMAKE_COMMAND} -E env CC=${_openssl_cc}
                    perl ${_openssl_source}/Configure ${_openssl_options}
  BUILD_COMMAND sh ${_openssl_make}
  INSTALL_COMMAND ""
  BUILD_BYPRODUCTS ${_openssl_build}/libssl.a ${_openssl_build}/libcrypto.a
  LOG_CONFIGURE ON
  LOG_BUILD ON
  LOG_OUTPUT_ON_FAILURE ON)

# The generated headers (opensslconf.h and others) land in the build tree's include/.
file(MAKE_DIRECTORY ${_openssl_build}/include)
add_library(OpenSSL::Crypto STATIC IMPORTED GLOBAL)
set_target_properties(OpenSSL::Crypto PROPERTIES
  IMPORTED_LOCATION ${_openssl_build}/libcrypto.a
  INTERFACE_INCLUDE_DIRECTORIES "${_openssl_build}/include;${_openssl_source}/include"
  INTERFACE_LINK_LIBRARIES "ws2_32;crypt32;bcrypt;user32;advapi32")
add_library(OpenSSL::SSL STATIC IMPORTED GLOBAL)
set_target_properties(OpenSSL::SSL PROPERTIES
  IMPORTED_LOCATION ${_openssl_build}/libssl.a
  INTERFACE_LINK_LIBRARIES OpenSSL::Crypto)
add_dependencies(OpenSSL::Crypto openssl_mingw)
add_dependencies(OpenSSL::SSL openssl_mingw)
