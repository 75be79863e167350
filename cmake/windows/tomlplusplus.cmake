# Debian ships toml++ as host headers under /usr/include. Putting that whole
# directory on the cross compiler's path would mix the host's C library
# headers into mingw's, and the host's package config describes a Linux
# shared library; the header-only library through a private directory that
# holds a single link to it is all a Windows build needs.
find_path(QUORVEEN_TOMLPLUSPLUS_INCLUDE_DIR toml++/toml.h
  PATHS /usr/include
  NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH
  REQUIRED)

set(quorveen_toml_include ${PROJECT_BINARY_DIR}/windows-include)
file(MAKE_DIRECTORY ${quorveen_toml_include})
file(CREATE_LINK ${QUORVEEN_TOMLPLUSPLUS_INCLUDE_DIR}/toml++ ${quorveen_toml_include}/toml++ SYMBOLIC)

add_library(tomlplusplus::tomlplusplus INTERFACE IMPORTED)
set_target_properties(tomlplusplus::tomlplusplus PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES ${quorveen_toml_include})

# xxHash's XXH3, header-only, the same way.
find_path(QUORVEEN_XXHASH_INCLUDE_DIR xxhash.h
  PATHS /usr/include
  NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH
  REQUIRED)
file(CREATE_LINK ${QUORVEEN_XXHASH_INCLUDE_DIR}/xxhash.h ${quorveen_toml_include}/xxhash.h SYMBOLIC)
add_library(xxhash::xxhash INTERFACE IMPORTED)
set_target_properties(xxhash::xxhash PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${quorveen_toml_include})
