# TELVANOR_SANITIZE=address builds everything with ASan+UBSan, =thread with TSan.
if(TELVANOR_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=address,undefined)
elseif(TELVANOR_SANITIZE STREQUAL "thread")
  # g++ 12 warns (as an error under -Werror) that TSan does not model the fences Asio uses.
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer -Wno-tsan)
  add_link_options(-fsanitize=thread)
elseif(TELVANOR_SANITIZE)
  message(FATAL_ERROR "unknown TELVANOR_SANITIZE value '${TELVANOR_SANITIZE}'")
endif()
