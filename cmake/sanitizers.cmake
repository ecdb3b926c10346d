set(BOWPAD_SANITIZE "" CACHE STRING "Sanitizers: address (with undefined) or thread")
if(BOWPAD_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=address,undefined)
  # The host object is the one object whose dynamic type the module cannot know: a host built
  # without RTTI, or from its own declaration of the interface, fails the vptr check at its first
  # call, though the call is sound.
  add_compile_options(-fno-sanitize=vptr)
elseif(BOWPAD_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread)
  add_link_options(-fsanitize=thread)
endif()
