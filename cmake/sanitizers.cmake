set(BOWPAD_SANITIZE "" CACHE STRING "Sanitizers: address (with undefined) or thread")
if(BOWPAD_SANITIZE STREQUAL "address")
  # float-cast-overflow is not part of "undefined" but is undefined behaviour all the same: a
  # double too large for the integer it is converted to, such as a clock duration.
  add_compile_options(-fsanitize=address,undefined,float-cast-overflow -fno-omit-frame-pointer
                      -fno-sanitize-recover=all)
  add_link_options(-fsanitize=address,undefined,float-cast-overflow)
  # The host object is the one object whose dynamic type the module cannot know: a host built
  # without RTTI, or from its own declaration of the interface, fails the vptr check at its first
  # call, though the call is sound.
  add_compile_options(-fno-sanitize=vptr)
elseif(BOWPAD_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread)
  add_link_options(-fsanitize=thread)
endif()
