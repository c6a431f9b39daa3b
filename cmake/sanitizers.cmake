# TELVANOR_SANITIZE=address builds everything with ASan+UBSan, =thread with TSan.
# TELVANOR_FUZZ builds everything with ASan+UBSan and libFuzzer's coverage instrumentation;
# only the fuzz targets link libFuzzer itself (fuzz/CMakeLists.txt).
if(TELVANOR_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "TELVANOR_FUZZ needs clang (CC=clang-15 CXX=clang++-15)")
  endif()
  if(TELVANOR_SANITIZE)
    message(FATAL_ERROR "TELVANOR_FUZZ brings its own sanitizers; leave TELVANOR_SANITIZE empty")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=all)
  add_link_options(-fsanitize=address,undefined)
endif()
if(TELVANOR_SANITIZE STREQUAL "address")
  # Every finding stops the program, but a vptr finding only by UBSAN_OPTIONS=halt_on_error=1
  # (which CI sets): the check reads memory through a pipe, so a daemon that a test runs out
  # of descriptors on purpose must be able to go on past its false findings.
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all
                      -fsanitize-recover=vptr)
  add_link_options(-fsanitize=address,undefined)
elseif(TELVANOR_SANITIZE STREQUAL "thread")
  # g++ 12 warns (as an error under -Werror) that TSan does not model the fences Asio uses.
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer -Wno-tsan)
  add_link_options(-fsanitize=thread)
elseif(TELVANOR_SANITIZE)
  message(FATAL_ERROR "unknown TELVANOR_SANITIZE value '${TELVANOR_SANITIZE}'")
endif()
