# Every target of ours gets the same warnings; CI turns them into errors so a
# warning never lands on main.
add_library(quorveen_warnings INTERFACE)
target_compile_options(quorveen_warnings INTERFACE -Wall -Wextra -Wpedantic)
if(DEFINED ENV{CI} AND "$ENV{CI}" STREQUAL "true")
  target_compile_options(quorveen_warnings INTERFACE -Werror)
endif()
