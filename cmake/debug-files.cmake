# Install-time helpers of cmake/release.cmake: a shipped binary is installed stripped, and its
# debug information is kept in a file of its own that the binary names in a debug link, so that a
# debugger can still read a crash of the release.

# Writes the debug information of binary (in the build tree) to debug_file, unless it is there
# already for this very binary: the package and its debug archive must get the same file, since
# the debug link holds its checksum.
function(bowpad_make_debug_file objcopy binary debug_file)
  if(EXISTS "${debug_file}" AND NOT "${binary}" IS_NEWER_THAN "${debug_file}")
    return()
  endif()
  get_filename_component(folder "${debug_file}" DIRECTORY)
  file(MAKE_DIRECTORY "${folder}")
  execute_process(COMMAND "${objcopy}" --only-keep-debug "${binary}" "${debug_file}"
    COMMAND_ERROR_IS_FATAL ANY)
endfunction()

# Installs binary into destination (relative to the install prefix), stripped with strip_option,
# with a debug link to debug_file.
function(bowpad_install_stripped objcopy binary debug_file destination strip_option)
  bowpad_make_debug_file("${objcopy}" "${binary}" "${debug_file}")
  set(folder "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${destination}")
  file(INSTALL "${binary}" DESTINATION "${folder}" USE_SOURCE_PERMISSIONS)
  get_filename_component(name "${binary}" NAME)
  execute_process(COMMAND "${objcopy}" ${strip_option} "--add-gnu-debuglink=${debug_file}"
    "${folder}/${name}" COMMAND_ERROR_IS_FATAL ANY)
endfunction()

# Installs the debug file of binary into destination.
function(bowpad_install_debug_file objcopy binary debug_file destination)
  bowpad_make_debug_file("${objcopy}" "${binary}" "${debug_file}")
  file(INSTALL "${debug_file}" DESTINATION "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${destination}")
endfunction()
