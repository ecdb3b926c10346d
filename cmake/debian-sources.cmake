# The upstream sources that scripts/fetch-sources takes from Debian's archive for the win32
# build, which compiles them itself: bowpad_debian_source(PACKAGE VAR [VERSION_VAR]) sets VAR to
# the unpacked tree and VERSION_VAR to the Debian version it came from, or stops the configure
# with what to run. Searched in BOWPAD_SOURCES (cache or environment), then where fetch-sources
# puts them as root and as another user.
set(BOWPAD_SOURCES "$ENV{BOWPAD_SOURCES}" CACHE PATH
    "Folder of the sources fetched by scripts/fetch-sources (empty: the usual places)")

function(bowpad_debian_source package out)
  set(candidates ${BOWPAD_SOURCES} /usr/local/src/bowpad)
  if(DEFINED ENV{XDG_CACHE_HOME})
    list(APPEND candidates $ENV{XDG_CACHE_HOME}/bowpad/sources)
  endif()
  list(APPEND candidates $ENV{HOME}/.cache/bowpad/sources)
  foreach(folder IN LISTS candidates)
    if(folder AND EXISTS ${folder}/${package}.version AND IS_DIRECTORY ${folder}/${package})
      file(STRINGS ${folder}/${package}.version version LIMIT_COUNT 1)
      message(STATUS "${package}: Debian source ${version} in ${folder}/${package}")
      set(${out} ${folder}/${package} PARENT_SCOPE)
      if(ARGC GREATER 2)
        set(${ARGV2} ${version} PARENT_SCOPE)
      endif()
      return()
    endif()
  endforeach()
  string(REPLACE ";" ", " searched "${candidates}")
  message(FATAL_ERROR
    "The win32 build compiles ${package} from Debian's source package, which is not here "
    "(searched: ${searched}). Run scripts/install-deps, or scripts/fetch-sources [FOLDER] "
    "and configure with -DBOWPAD_SOURCES=FOLDER.")
endfunction()
