# The package's text files as its readers meet them: with CRLF line ends where Notepad opens
# them (the Windows package's .txt files), and the documents without what only the repository
# has (its tests, its scripts, its build folders), which the package does not hold.
include_guard(GLOBAL)

# Writes text to path with newline (LF or CRLF) line ends, whatever the text had.
function(bowpad_write_text path text newline)
  string(REPLACE "\r\n" "\n" text "${text}")
  if(newline STREQUAL "CRLF")
    string(REPLACE "\n" "\r\n" text "${text}")
  endif()
  # Unchanged text leaves the file as it was, so that nothing after it is redone.
  if(EXISTS "${path}")
    file(READ "${path}" old)
    if(old STREQUAL text)
      return()
    endif()
  endif()
  file(WRITE "${path}" "${text}")
endfunction()

# Copies the text file source to path with newline line ends; a change of source configures
# again.
function(bowpad_copy_text source path newline)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${source}")
  file(READ "${source}" text)
  bowpad_write_text("${path}" "${text}" ${newline})
endfunction()

# Copies the Markdown document source to path for the package: without its "Tests" section (the
# repository's tests), and without the repository's paths that stand in parentheses beside what
# they name, as in "OpenSSL's own (`tools/phone/tls_policy.h`)".
function(bowpad_package_document source path)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${source}")
  file(READ "${source}" text)
  string(REPLACE "\r\n" "\n" text "${text}")
  # A "Tests" section runs to the next heading of its level or above, or to the end.
  string(REGEX MATCH "(^|\n)(#+) Tests\n" heading "${text}")
  if(heading)
    string(FIND "${text}" "${heading}" start)
    string(LENGTH "${heading}" length)
    math(EXPR after "${start} + ${length}")
    string(SUBSTRING "${text}" ${after} -1 rest)
    string(LENGTH "${CMAKE_MATCH_2}" level)
    set(next -1)
    foreach(depth RANGE 1 ${level})
      string(REPEAT "#" ${depth} marks)
      string(FIND "${rest}" "\n${marks} " found)
      if(found GREATER_EQUAL 0 AND (next LESS 0 OR found LESS next))
        set(next ${found})
      endif()
    endforeach()
    string(SUBSTRING "${text}" 0 ${start} kept)
    if(next GREATER_EQUAL 0)
      math(EXPR next "${next} + 1")
      string(SUBSTRING "${rest}" ${next} -1 tail)
      set(text "${kept}\n${tail}")
    else()
      set(text "${kept}")
    endif()
  endif()
  # The top folders of the repository that the package does not hold.
  set(folders "scripts|tests|tools|src|cmake|fifo|bench|fuzz|build")
  string(REGEX REPLACE " \\(`(${folders})/[^`\n]*`\\)" "" text "${text}")
  bowpad_write_text("${path}" "${text}" LF)
endfunction()
