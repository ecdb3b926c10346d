# Writes page.html into a header as a raw string literal, with the words the page shares with the
# host and the module written into its kProtocol: the numbers of NUMBERS and WORDS (each header's
# lines of the form "constexpr type kName = number;", as name), and the scene names of SCENES
# (each entry of its table, as scenes.name). Only those the page reads (kProtocol.name) are
# written in, and a name the page reads that no header gives is an error:
#   cmake -DIN=page.html -DNUMBERS=protocol_numbers.h -DWORDS=module_api.h -DSCENES=scene.h
#         -DOUT=phone_page.h -P embed_page.cmake
cmake_policy(VERSION 3.25)
file(READ ${IN} page)
string(FIND "${page}" ")PAGE\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${IN} contains the literal's end marker )PAGE\"")
endif()

# kName and Name -> name
function(member_name out name)
  string(SUBSTRING "${name}" 0 1 first)
  string(SUBSTRING "${name}" 1 -1 rest)
  string(TOLOWER "${first}" first)
  set(${out} "${first}${rest}" PARENT_SCOPE)
endfunction()

# The names the page reads.
string(REGEX MATCHALL "kProtocol\\.[A-Za-z0-9]+" reads "${page}")
list(TRANSFORM reads REPLACE "^kProtocol\\." "")
list(REMOVE_DUPLICATES reads)
set(given "")

set(members "")
set(number_form "^constexpr (int|u?int(8|16|32)_t) k([A-Za-z0-9]+) = (-?[0-9]+);")
foreach(numbers IN ITEMS ${NUMBERS} ${WORDS})
  file(STRINGS ${numbers} lines REGEX "${number_form}")
  if(lines STREQUAL "")
    message(FATAL_ERROR "${numbers} holds no numbers")
  endif()
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "${number_form}.*" "\\3;\\4" parts "${line}")
    list(GET parts 0 name)
    list(GET parts 1 value)
    member_name(name "${name}")
    list(APPEND given ${name})
    if(name IN_LIST reads)
      string(APPEND members " ${name}: ${value},")
    endif()
  endforeach()
endforeach()

set(scene_form "{Scene::([A-Za-z]+), L\"([A-Za-z0-9]+)\"}")
file(READ ${SCENES} scene_text)
string(REGEX MATCHALL "${scene_form}" entries "${scene_text}")
if(entries STREQUAL "")
  message(FATAL_ERROR "${SCENES} names no scenes")
endif()
set(scenes "")
foreach(entry IN LISTS entries)
  string(REGEX REPLACE "${scene_form}" "\\1;\\2" parts "${entry}")
  list(GET parts 0 name)
  list(GET parts 1 text)
  member_name(name "${name}")
  string(APPEND scenes " ${name}: \"${text}\",")
endforeach()
list(APPEND given scenes)
if("scenes" IN_LIST reads)
  string(APPEND members " scenes: Object.freeze({${scenes} }),")
endif()

foreach(name IN LISTS reads)
  if(NOT name IN_LIST given)
    message(FATAL_ERROR "${IN} reads kProtocol.${name}, which none of ${NUMBERS} ${WORDS} ${SCENES} gives")
  endif()
endforeach()

set(marker "/*PROTOCOL_NUMBERS*/")
string(FIND "${page}" "${marker}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "${IN} has no ${marker} for the protocol's numbers")
endif()
string(REPLACE "${marker}" "${members} " page "${page}")

file(WRITE ${OUT}.new "// Made from page.html, protocol_numbers.h, module_api.h and scene.h at build time.\n#pragma once\n\nnamespace bowpad::phone {\n\ninline constexpr char kPageHtml[] = R\"PAGE(${page})PAGE\";\n\n}  // namespace bowpad::phone\n")
file(COPY_FILE ${OUT}.new ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.new)
