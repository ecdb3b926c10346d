# The licences of what the shipped binaries contain besides bowpad's own code, for licenses/ in
# the package, and licenses/VERSIONS.txt, which names each part with its version and its file.
#
# What is compiled in was read from the binaries' link maps and debug information: the compiler's
# runtime (libstdc++, libgcc, crtbegin/crtend), in the win32 build the mingw-w64 runtime
# (crt2.o, libmingw32, libmingwex) and winpthreads (the tools' libpthread.a), the header-only
# Boost (Asio, Beast), nlohmann/json and CLI11, and in bowpad-host.exe OpenSSL and
# qr-code-generator. The Linux tools load OpenSSL and qr-code-generator from the system instead.
# tests/package/test_packages.py reads the debug information of the packaged binaries again and
# fails on a part that has no licence here.
#
# Each part's licence is the copyright file of the Debian package that holds it (for the ones the
# win32 build compiles from source, cmake/phone-win32.cmake names the source's own).
include_guard(GLOBAL)
include(${CMAKE_CURRENT_LIST_DIR}/package-text.cmake)

# The upstream version in a Debian version: without the epoch, the Debian revision and a
# repacking suffix (1:3.0.22-1~deb12u2 gives 3.0.22, 2.1.2+ds-1 gives 2.1.2).
function(bowpad_upstream_version debian_version out)
  string(REGEX REPLACE "^[0-9]+:" "" version "${debian_version}")
  string(REGEX REPLACE "-[^-]*$" "" version "${version}")
  string(REGEX REPLACE "[+~](ds|dfsg|repack).*$" "" version "${version}")
  set(${out} "${version}" PARENT_SCOPE)
endfunction()

# The Debian package that holds file, its version and its copyright file; empty when dpkg does
# not know the file.
function(bowpad_debian_package file out_package out_version out_copyright)
  set(${out_package} "" PARENT_SCOPE)
  file(REAL_PATH "${file}" real)
  execute_process(COMMAND dpkg-query -S "${real}" OUTPUT_VARIABLE owner RESULT_VARIABLE failed
    ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(failed OR NOT owner MATCHES "^([^:, ]+)(:[^:, ]+)?: ")
    return()
  endif()
  set(package ${CMAKE_MATCH_1})
  execute_process(COMMAND dpkg-query -W -f=\${Version} "${package}${CMAKE_MATCH_2}"
    OUTPUT_VARIABLE version OUTPUT_STRIP_TRAILING_WHITESPACE)
  file(REAL_PATH "/usr/share/doc/${package}/copyright" copyright)
  set(${out_package} ${package} PARENT_SCOPE)
  set(${out_version} ${version} PARENT_SCOPE)
  set(${out_copyright} ${copyright} PARENT_SCOPE)
endfunction()

# A part the binaries contain:
#   bowpad_third_party(NAME name VERSION version FILE licence AS name-in-licenses
#                      [ORIGIN "where it came from"] [BINARIES "the binaries that contain it"])
# Parts that share a licence file name it alike; the file is shipped once.
function(bowpad_third_party)
  cmake_parse_arguments(arg "" "NAME;VERSION;FILE;AS;ORIGIN;BINARIES" "" ${ARGN})
  if(NOT EXISTS "${arg_FILE}")
    message(WARNING "licenses: no licence file for ${arg_NAME} (${arg_FILE}): the package lacks it")
    return()
  endif()
  set(line "  ${arg_NAME} ${arg_VERSION}")
  if(arg_ORIGIN)
    string(APPEND line " (${arg_ORIGIN})")
  endif()
  string(APPEND line ", in ${arg_BINARIES}: ${arg_AS}")
  set_property(GLOBAL APPEND PROPERTY BOWPAD_THIRD_PARTY_LINES "${line}")
  set_property(GLOBAL APPEND PROPERTY BOWPAD_THIRD_PARTY_FILES "${arg_FILE}|${arg_AS}")
endfunction()

# A part from a Debian package that holds file: its licence is that package's copyright file,
# its version the header's (version_text) or else the package's.
function(bowpad_debian_third_party name file as binaries version_text)
  bowpad_debian_package("${file}" package debian_version copyright)
  if(NOT package)
    message(WARNING "licenses: no Debian package holds ${file}, so ${name} has no licence file")
    return()
  endif()
  set(version "${version_text}")
  if(NOT version)
    bowpad_upstream_version("${debian_version}" version)
  endif()
  bowpad_third_party(NAME "${name}" VERSION "${version}" FILE "${copyright}" AS "${as}"
    ORIGIN "Debian package ${package} ${debian_version}" BINARIES "${binaries}")
endfunction()

# The first match of regex in file, as its first group.
function(bowpad_header_value file regex out)
  file(STRINGS "${file}" lines REGEX "${regex}" LIMIT_COUNT 1)
  string(REGEX REPLACE ".*${regex}.*" "\\1" value "${lines}")
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

# The parts every build's tools and libraries contain.
function(bowpad_register_common_third_party)
  if(WIN32)
    set(everything "bowpad.dll, FifoInt.dll, bowpad-host.exe and bowpad-game.exe")
    set(host bowpad-host.exe)
    set(tools "bowpad-host.exe and bowpad-game.exe")
  else()
    set(everything "libbowpad.so, FifoInt.dll, bowpad-host and bowpad-game")
    set(host bowpad-host)
    set(tools "bowpad-host and bowpad-game")
  endif()

  # The compiler's runtime: libstdc++'s templates and, on Windows, the whole of libstdc++ and
  # libgcc, linked statically.
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libstdc++.a
    OUTPUT_VARIABLE libstdcxx OUTPUT_STRIP_TRAILING_WHITESPACE)
  # The version is the Debian package's: MinGW-w64's GCC tells CMake only its major version.
  bowpad_debian_third_party("GCC runtime (libstdc++, libgcc)" "${libstdcxx}" GCC-runtime.txt
    "${everything}" "")

  if(WIN32)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libmingwex.a
      OUTPUT_VARIABLE mingwex OUTPUT_STRIP_TRAILING_WHITESPACE)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libpthread.a
      OUTPUT_VARIABLE pthread OUTPUT_STRIP_TRAILING_WHITESPACE)
    bowpad_debian_third_party("mingw-w64 runtime" "${mingwex}" mingw-w64.txt "${everything}" "")
    # The tools' posix threads; the DLLs use the win32 thread model.
    bowpad_debian_third_party("winpthreads" "${pthread}" mingw-w64.txt "${tools}" "")
  endif()

  # Header-only libraries, from /usr/include on both targets (cmake/phone-win32.cmake and
  # tools/game/CMakeLists.txt point the cross build at them).
  find_file(BOWPAD_BOOST_VERSION_HEADER boost/version.hpp PATHS /usr/include
    NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  find_file(BOWPAD_JSON_HEADER nlohmann/json.hpp PATHS /usr/include
    NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  find_file(BOWPAD_CLI11_VERSION_HEADER CLI/Version.hpp PATHS /usr/include
    NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  if(BOWPAD_BOOST_VERSION_HEADER)
    bowpad_header_value(${BOWPAD_BOOST_VERSION_HEADER} "define BOOST_VERSION ([0-9]+)" number)
    math(EXPR major "${number} / 100000")
    math(EXPR minor "${number} / 100 % 1000")
    math(EXPR patch "${number} % 100")
    bowpad_debian_third_party("Boost (Asio, Beast and what they use)"
      ${BOWPAD_BOOST_VERSION_HEADER} Boost.txt "${host}" "${major}.${minor}.${patch}")
  endif()
  if(BOWPAD_JSON_HEADER)
    # Newer releases define the version in a header of their own.
    get_filename_component(json_folder ${BOWPAD_JSON_HEADER} DIRECTORY)
    set(version_header ${json_folder}/detail/abi_macros.hpp)
    if(NOT EXISTS ${version_header})
      set(version_header ${BOWPAD_JSON_HEADER})
    endif()
    foreach(part MAJOR MINOR PATCH)
      bowpad_header_value(${version_header} "define NLOHMANN_JSON_VERSION_${part} ([0-9]+)"
        ${part})
    endforeach()
    bowpad_debian_third_party("nlohmann/json" ${BOWPAD_JSON_HEADER} nlohmann-json.txt "${host}"
      "${MAJOR}.${MINOR}.${PATCH}")
  endif()
  if(BOWPAD_CLI11_VERSION_HEADER)
    bowpad_header_value(${BOWPAD_CLI11_VERSION_HEADER} "define CLI11_VERSION \"([^\"]+)\"" cli11)
    bowpad_debian_third_party("CLI11" ${BOWPAD_CLI11_VERSION_HEADER} CLI11.txt "${tools}"
      "${cli11}")
  endif()
endfunction()

# Writes licenses/ into the build tree (with CRLF line ends on Windows, for Notepad) and installs
# it with the package.
function(bowpad_install_licenses)
  set(folder ${CMAKE_BINARY_DIR}/licenses)
  get_property(lines GLOBAL PROPERTY BOWPAD_THIRD_PARTY_LINES)
  get_property(files GLOBAL PROPERTY BOWPAD_THIRD_PARTY_FILES)
  file(REMOVE_RECURSE ${folder})
  set(text "The binaries of this package contain, besides bowpad's own code (LICENSE):\n")
  foreach(line IN LISTS lines)
    string(APPEND text "${line}\n")
  endforeach()
  set(newline LF)
  if(WIN32)
    set(newline CRLF)
  endif()
  bowpad_write_text(${folder}/VERSIONS.txt "${text}" ${newline})
  set(shipped "")
  foreach(entry IN LISTS files)
    string(REPLACE "|" ";" entry "${entry}")
    list(GET entry 0 source)
    list(GET entry 1 as)
    if(as IN_LIST shipped)
      continue()
    endif()
    list(APPEND shipped ${as})
    # Notepad's text: only the .txt files change their line ends.
    if(as MATCHES "\\.txt$")
      bowpad_copy_text(${source} ${folder}/${as} ${newline})
    else()
      configure_file(${source} ${folder}/${as} COPYONLY)
    endif()
  endforeach()
  install(DIRECTORY ${folder}/ DESTINATION licenses COMPONENT main)
endfunction()
