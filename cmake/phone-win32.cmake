# What the phone source links in the win32 build, under the names the Linux build finds them by:
# Boost::headers (Debian's header-only Asio and Beast), OpenSSL::SSL and OpenSSL::Crypto (built
# here, cmake/openssl-mingw.cmake), qrcodegencpp (cmake/qrcodegen-mingw.cmake).
include(${CMAKE_CURRENT_LIST_DIR}/openssl-mingw.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/qrcodegen-mingw.cmake)

# The cross build must not search /usr/include as a whole (glibc's headers would shadow MinGW's):
# the folders of Boost and of nlohmann-json (the page's messages) alone are linked in.
find_path(BOWPAD_BOOST_INCLUDE boost/version.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH
          REQUIRED)
find_path(BOWPAD_JSON_INCLUDE nlohmann/json.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH REQUIRED)
set(_boost_folder ${CMAKE_BINARY_DIR}/phone-third-party)
file(MAKE_DIRECTORY ${_boost_folder})
file(CREATE_LINK ${BOWPAD_BOOST_INCLUDE}/boost ${_boost_folder}/boost SYMBOLIC)
file(CREATE_LINK ${BOWPAD_JSON_INCLUDE}/nlohmann ${_boost_folder}/nlohmann SYMBOLIC)
add_library(Boost::headers INTERFACE IMPORTED GLOBAL)
set_target_properties(Boost::headers PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES ${_boost_folder}
  INTERFACE_SYSTEM_INCLUDE_DIRECTORIES ${_boost_folder}
  # Asio's sockets; Windows 7's interfaces and up.
  INTERFACE_LINK_LIBRARIES "ws2_32;mswsock"
  INTERFACE_COMPILE_DEFINITIONS "_WIN32_WINNT=0x0601;WIN32_LEAN_AND_MEAN")

# Both are linked into bowpad-host.exe: their licences go into the package with it.
install(FILES ${_openssl_source}/LICENSE.txt DESTINATION licenses RENAME OpenSSL-LICENSE.txt
        COMPONENT main)
install(FILES ${_qrcodegen_source}/Readme.markdown DESTINATION licenses
        RENAME qr-code-generator-README.md COMPONENT main)
