# Header-only Debian packages under /usr/include. The cross build must not search /usr/include as
# a whole (glibc's headers would shadow MinGW's), so a package's folder is linked into a folder of
# its own, and that folder alone goes on the include path. The Linux build does the same.
include_guard(GLOBAL)

# bowpad_header_folder(NAME HEADER): the interface target bowpad_<NAME> whose include folder holds
# the folder of /usr/include that HEADER begins with (nlohmann/json.hpp: nlohmann/), found as
# BOWPAD_<NAME>_INCLUDE. Once made, a second call for the same name does nothing.
function(bowpad_header_folder name header)
  if(TARGET bowpad_${name})
    return()
  endif()
  string(TOUPPER ${name} upper)
  find_path(BOWPAD_${upper}_INCLUDE ${header} PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH REQUIRED)
  string(REGEX REPLACE "/.*" "" folder ${header})
  set(linked ${CMAKE_BINARY_DIR}/header-folders/${name})
  file(MAKE_DIRECTORY ${linked})
  file(CREATE_LINK ${BOWPAD_${upper}_INCLUDE}/${folder} ${linked}/${folder} SYMBOLIC)
  add_library(bowpad_${name} INTERFACE)
  target_include_directories(bowpad_${name} SYSTEM INTERFACE ${linked})
endfunction()
