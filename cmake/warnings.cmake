# Every target of ours gets the same warnings; CI turns them into errors so a
# warning never lands on main.
add_library(quorveen_warnings INTERFACE)
target_compile_options(quorveen_warnings INTERFACE -Wall -Wextra -Wpedantic)
if(DEFINED ENV{CI} AND "$ENV{CI}" STREQUAL "true")
  target_compile_options(quorveen_warnings INTERFACE -Werror)
endif()
# clang blames the code that instantiates std::stable_sort for libstdc++ 12
# calling its own deprecated get_temporary_buffer; g++ still reports any
# deprecated call of ours.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  target_compile_options(quorveen_warnings INTERFACE -Wno-deprecated-declarations)
endif()
