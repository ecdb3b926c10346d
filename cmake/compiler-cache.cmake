# Compiles through ccache when it is installed (scripts/install-deps installs it), so that a build
# tree made again, another preset's DLL pass of the same compiler, or another clone on the machine
# takes what an earlier build compiled. The source tree is ccache's base_dir, which makes the paths
# it hashes relative, and the build tree's own path is mapped out of the debug info, so that what
# is kept does not depend on where the trees lie. BOWPAD_CCACHE=OFF compiles directly.
include_guard(GLOBAL)

option(BOWPAD_CCACHE "Compile through ccache when it is installed" ON)
if(BOWPAD_CCACHE)
  find_program(BOWPAD_CCACHE_PROGRAM ccache)
  if(BOWPAD_CCACHE_PROGRAM)
    set(_bowpad_launcher ${CMAKE_COMMAND} -E env CCACHE_BASEDIR=${PROJECT_SOURCE_DIR}
        ${BOWPAD_CCACHE_PROGRAM})
    set(CMAKE_C_COMPILER_LAUNCHER ${_bowpad_launcher})
    set(CMAKE_CXX_COMPILER_LAUNCHER ${_bowpad_launcher})
    add_compile_options(-fdebug-prefix-map=${CMAKE_BINARY_DIR}=.)
  endif()
endif()
