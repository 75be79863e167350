# QUORVEEN_FUZZ builds the libFuzzer targets in fuzz/ (clang only; see
# scripts/fuzz). Every target of ours gets libFuzzer's coverage hooks, so the
# layers under test guide the fuzzer too.
option(QUORVEEN_FUZZ "Build the libFuzzer targets (needs clang)" OFF)

if(QUORVEEN_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "QUORVEEN_FUZZ needs clang (for example -DCMAKE_CXX_COMPILER=clang++-19)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
