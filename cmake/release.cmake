# What a release is made of: the version in every binary, the install rules, the debug files and
# the packages.
#
# Both packages have one layout. bin/ holds what runs together (the module, FifoInt.dll, which
# the module loads from the host's data directory, bowpad-host and bowpad-game, which find the
# other two beside them); include/, lib/ (the CMake package config; on Windows the import library
# and the .def) and examples/ serve host developers; licenses/ holds the licences of what the
# binaries contain besides bowpad (cmake/licenses.cmake). Two components: "main" makes
# bowpad-<version>-<target>.<ext>, "debug" the debug files in bowpad-<version>-<target>-debug.
#
# The win32 build makes its DLLs in a second configure (cmake/win32.cmake): that pass installs
# them, and this pass installs everything else and then that pass's files.

include(${CMAKE_CURRENT_LIST_DIR}/package-text.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/licenses.cmake)

set(BOWPAD_DEBUG_DIR ${CMAKE_BINARY_DIR}/debug)
# Installing and packaging never rebuild the tree; scripts/package builds what it ships.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

if(WIN32)
  enable_language(RC)
endif()

# The version resource of a Windows binary.
function(bowpad_version_resource target description)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    set(BOWPAD_RC_FILETYPE VFT_APP)
    set(BOWPAD_RC_FILE ${target}.exe)
  else()
    set(BOWPAD_RC_FILETYPE VFT_DLL)
    set(BOWPAD_RC_FILE ${target}.dll)
  endif()
  set(BOWPAD_RC_NAME ${target})
  set(BOWPAD_RC_DESCRIPTION ${description})
  set(rc ${CMAKE_BINARY_DIR}/version/${target}.rc)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/version.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
endfunction()

# A shipped binary: stripped in the package, its debug file in the debug package.
function(bowpad_install_binary target destination)
  get_target_property(type ${target} TYPE)
  set(strip --strip-all)
  # An ELF library keeps the symbols it links by; a DLL links by its export table, so its COFF
  # symbol table goes too.
  if(type STREQUAL "SHARED_LIBRARY" AND NOT WIN32)
    set(strip --strip-unneeded)
  endif()
  set(binary "$<TARGET_FILE:${target}>")
  set(debug_file "${BOWPAD_DEBUG_DIR}/$<TARGET_FILE_NAME:${target}>.debug")
  set(helpers "${PROJECT_SOURCE_DIR}/cmake/debug-files.cmake")
  install(CODE "include(\"${helpers}\")
    bowpad_install_stripped(\"${CMAKE_OBJCOPY}\" \"${binary}\" \"${debug_file}\" ${destination} ${strip})"
    COMPONENT main)
  install(CODE "include(\"${helpers}\")
    bowpad_install_debug_file(\"${CMAKE_OBJCOPY}\" \"${binary}\" \"${debug_file}\" ${destination})"
    COMPONENT debug)
endfunction()

set(_tools_pass OFF)
if(NOT BOWPAD_DLLS_ONLY)
  set(_tools_pass ON)
endif()
set(_module_pass ON)
if(WIN32 AND NOT BOWPAD_DLLS_ONLY)
  set(_module_pass OFF)
endif()

# The module and the FIFO library: here, or in the win32 build's DLL pass.
if(_module_pass)
  if(WIN32)
    bowpad_version_resource(bowpad "bowpad controller module")
    bowpad_version_resource(FifoInt "bowpad FIFO library")
    # The .def lists the exports, for toolchains that make their own import library from it.
    set(_def ${CMAKE_BINARY_DIR}/bowpad.def)
    target_link_options(bowpad PRIVATE -Wl,--output-def,${_def})
    install(FILES $<TARGET_LINKER_FILE:bowpad> ${_def} DESTINATION lib COMPONENT main)
  endif()
  bowpad_install_binary(bowpad bin)
  bowpad_install_binary(FifoInt bin)
endif()

if(_tools_pass)
  foreach(tool bowpad-host bowpad-game)
    if(TARGET ${tool})
      bowpad_install_binary(${tool} bin)
    endif()
  endforeach()
  if(WIN32)
    if(TARGET bowpad-host)
      bowpad_version_resource(bowpad-host "bowpad reference host")
    endif()
    if(TARGET bowpad-game)
      bowpad_version_resource(bowpad-game "bowpad game simulator")
    endif()
    # The DLL pass's files, component by component.
    foreach(component main debug)
      install(CODE "execute_process(COMMAND \"${CMAKE_COMMAND}\" --install \"${CMAKE_BINARY_DIR}/dlls\"
          --prefix \"\${CMAKE_INSTALL_PREFIX}\" --component ${component} COMMAND_ERROR_IS_FATAL ANY)"
        COMPONENT ${component})
    endforeach()
    set(_module_file bowpad.dll)
    set(_package_target win32)
    set(_package_readme ${PROJECT_SOURCE_DIR}/cmake/package-readme-win32.txt)
  else()
    set(_module_file libbowpad.so)
    set(_package_target linux-${CMAKE_SYSTEM_PROCESSOR})
    set(_package_readme ${PROJECT_SOURCE_DIR}/cmake/package-readme-linux.txt)
  endif()

  install(FILES include/bowpad/module_api.h include/bowpad/fifo_api.h
    DESTINATION include/bowpad COMPONENT main)
  install(DIRECTORY sessions/ DESTINATION sessions COMPONENT main FILES_MATCHING PATTERN "*.jsonl")
  install(FILES examples/CMakeLists.txt examples/example_host.cpp examples/example-host.script
    DESTINATION examples COMPONENT main)
  install(FILES LICENSE DESTINATION . COMPONENT main)
  # The documents as the package has them: README.txt for Notepad on Windows, the others
  # without the repository's parts.
  set(_text ${CMAKE_BINARY_DIR}/package-text)
  set(_readme_newline LF)
  if(WIN32)
    set(_readme_newline CRLF)
  endif()
  bowpad_copy_text(${_package_readme} ${_text}/README.txt ${_readme_newline})
  bowpad_package_document(${PROJECT_SOURCE_DIR}/CHANGELOG.md ${_text}/CHANGELOG.md)
  bowpad_package_document(${PROJECT_SOURCE_DIR}/docs/integrating.md ${_text}/docs/integrating.md)
  bowpad_package_document(${PROJECT_SOURCE_DIR}/docs/phone.md ${_text}/docs/phone.md)
  install(FILES ${_text}/README.txt ${_text}/CHANGELOG.md DESTINATION . COMPONENT main)
  install(FILES ${_text}/docs/integrating.md ${_text}/docs/phone.md DESTINATION docs
    COMPONENT main)

  bowpad_register_common_third_party()
  bowpad_install_licenses()

  # find_package(bowpad): the imported target bowpad::bowpad.
  include(CMakePackageConfigHelpers)
  set(_config_dir ${CMAKE_BINARY_DIR}/package-config)
  configure_file(cmake/bowpadConfig.cmake.in ${_config_dir}/bowpadConfig.cmake @ONLY)
  write_basic_package_version_file(${_config_dir}/bowpadConfigVersion.cmake
    COMPATIBILITY SameMinorVersion)
  install(FILES ${_config_dir}/bowpadConfig.cmake ${_config_dir}/bowpadConfigVersion.cmake
    DESTINATION lib/cmake/bowpad COMPONENT main)

  set(CPACK_PACKAGE_NAME bowpad)
  set(CPACK_PACKAGE_VENDOR "The bowpad developers")
  set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
  set(CPACK_PACKAGE_FILE_NAME bowpad-${PROJECT_VERSION}-${_package_target})
  if(WIN32)
    set(CPACK_GENERATOR ZIP)
  else()
    set(CPACK_GENERATOR TGZ)
  endif()
  set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
  set(CPACK_COMPONENTS_ALL main debug)
  set(CPACK_ARCHIVE_MAIN_FILE_NAME ${CPACK_PACKAGE_FILE_NAME})
  set(CPACK_ARCHIVE_DEBUG_FILE_NAME ${CPACK_PACKAGE_FILE_NAME}-debug)
  set(CPACK_PACKAGE_DIRECTORY ${PROJECT_SOURCE_DIR}/build/packages)
  set(CPACK_VERBATIM_VARIABLES ON)
  include(CPack)
endif()
