# OpenSSL for the win32 build: Debian has no MinGW build of any TLS library, and Wine's SChannel
# cannot serve TLS, so the static libraries are built here from Debian's source package, once per
# machine: a build is kept in the machine's cache, under a key of what makes it (the source's
# version, the options, the compiler and its version, the recipe below), and every build tree
# whose key is the same takes it from there. A build tree copies the libraries and the generated
# headers into its own openssl/ folder; a rebuild finds them done, and a reconfigure keeps them.
# Defines OpenSSL::SSL and OpenSSL::Crypto as find_package(OpenSSL) would.
#
# The cache: BOWPAD_CACHE (cache or environment), else /var/cache/bowpad as root, else
# $XDG_CACHE_HOME/bowpad or ~/.cache/bowpad. One build of a key runs at a time (flock); the
# others wait for it and take what it made. A key's folder appears whole or not at all.
#
# The build uses CMAKE_BUILD_PARALLEL_LEVEL jobs when it is set (scripts/test-win32 sets it to
# its own job count), else one per core it may run on: Ninja cannot hand its -j on to make.
include(${CMAKE_CURRENT_LIST_DIR}/debian-sources.cmake)
bowpad_debian_source(openssl _openssl_source _openssl_version)

set(_openssl_build ${CMAKE_BINARY_DIR}/openssl)
# Only what a TLS server needs, and nothing loaded at run time.
set(_openssl_options mingw no-shared no-tests no-legacy no-module no-engine
    --cross-compile-prefix=i686-w64-mingw32- --libdir=lib)
get_filename_component(_openssl_cc ${CMAKE_C_COMPILER} NAME)
string(REPLACE "i686-w64-mingw32-" "" _openssl_cc ${_openssl_cc})

if(NOT DEFINED BOWPAD_CACHE)
  if(DEFINED ENV{BOWPAD_CACHE})
    set(_cache_root $ENV{BOWPAD_CACHE})
  else()
    execute_process(COMMAND id -u OUTPUT_VARIABLE _uid OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(_uid STREQUAL "0")
      set(_cache_root /var/cache/bowpad)
    elseif(DEFINED ENV{XDG_CACHE_HOME})
      set(_cache_root $ENV{XDG_CACHE_HOME}/bowpad)
    else()
      set(_cache_root $ENV{HOME}/.cache/bowpad)
    endif()
  endif()
  set(BOWPAD_CACHE ${_cache_root} CACHE PATH
      "The machine's cache of what builds share (the win32 build's OpenSSL)")
endif()

# The recipe, run when the build tree lacks the libraries (or its key changed): it takes them from
# the cache, building them there first when the cache has none of this key. The options and the
# compiler are written into it, so that the key over its text covers them.
string(REPLACE ";" " " _openssl_configure "${_openssl_options}")
set(_openssl_recipe [=[#!/bin/sh
set -eu
entry=$1
tree=$2
if [ ! -f "$entry/done" ]; then
  mkdir -p "$(dirname "$entry")"
  exec 9>"$entry.lock"
  flock 9
  if [ ! -f "$entry/done" ]; then
    work="$entry.work.$$"
    log="$tree/openssl-build.log"
    rm -rf "$work"
    mkdir -p "$work"
    echo "openssl: building it once for this machine in $entry (log: $log)"
    if ! (cd "$work" &&
          env CC=@_openssl_cc@ perl "@_openssl_source@/Configure" @_openssl_configure@ &&
          make -j"${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" build_libs) >"$log" 2>&1; then
      tail -n 40 "$log" >&2
      echo "openssl: the build failed (log: $log)" >&2
      rm -rf "$work"
      exit 1
    fi
    staging="$entry.new.$$"
    rm -rf "$staging"
    mkdir -p "$staging/lib"
    cp "$work/libssl.a" "$work/libcrypto.a" "$staging/lib/"
    cp -R "$work/include" "$staging/include"
    touch "$staging/done"
    rm -rf "$work" "$entry"
    mv "$staging" "$entry"
  fi
  exec 9>&-
fi
# Copies keep their times, so that a tree that took them once does not link again for nothing.
mkdir -p "$tree/include"
cp -pR "$entry/include/." "$tree/include/"
cp -p "$entry/lib/libcrypto.a" "$entry/lib/libssl.a" "$tree/"
]=])
string(CONFIGURE "${_openssl_recipe}" _openssl_recipe @ONLY)
string(SHA256 _openssl_key
  "${_openssl_version}\n${CMAKE_C_COMPILER}\n${CMAKE_C_COMPILER_VERSION}\n${_openssl_recipe}")
string(SUBSTRING ${_openssl_key} 0 16 _openssl_key)
string(REGEX REPLACE "[^A-Za-z0-9.+~-]" "_" _openssl_named ${_openssl_version})
set(_openssl_entry ${BOWPAD_CACHE}/openssl-mingw/${_openssl_named}-${_openssl_key})
message(STATUS "OpenSSL for MinGW: ${_openssl_entry}")

# Rewritten only when their text changes: the key file is what a new key makes the recipe run for.
set(_openssl_script ${CMAKE_BINARY_DIR}/openssl-from-cache.sh)
file(CONFIGURE OUTPUT ${_openssl_script} CONTENT "${_openssl_recipe}" @ONLY)
set(_openssl_key_file ${CMAKE_BINARY_DIR}/openssl-key.txt)
file(CONFIGURE OUTPUT ${_openssl_key_file} CONTENT "${_openssl_entry}\n" @ONLY)

add_custom_command(
  OUTPUT ${_openssl_build}/libssl.a ${_openssl_build}/libcrypto.a
  COMMAND sh ${_openssl_script} ${_openssl_entry} ${_openssl_build}
  DEPENDS ${_openssl_key_file}
  COMMENT "OpenSSL for MinGW, from the machine's cache"
  VERBATIM)
add_custom_target(openssl_mingw DEPENDS ${_openssl_build}/libssl.a ${_openssl_build}/libcrypto.a)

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
