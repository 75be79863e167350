# QUORVEEN_SANITIZE builds every target of ours, tests included, with
# sanitizers: "address;undefined" or "thread". A report ends the process with a
# failure status, so the test that caused it fails.
set(QUORVEEN_SANITIZE "" CACHE STRING "Sanitizers for every target: address;undefined, or thread")

if(QUORVEEN_SANITIZE)
  foreach(sanitizer IN LISTS QUORVEEN_SANITIZE)
    if(NOT sanitizer MATCHES "^(address|undefined|thread)$")
      message(FATAL_ERROR "QUORVEEN_SANITIZE: unknown sanitizer `${sanitizer}` (use address;undefined or thread)")
    endif()
  endforeach()
  if("thread" IN_LIST QUORVEEN_SANITIZE AND "address" IN_LIST QUORVEEN_SANITIZE)
    message(FATAL_ERROR "QUORVEEN_SANITIZE: thread and address cannot share one build")
  endif()
  if(CMAKE_CROSSCOMPILING)
    message(FATAL_ERROR "QUORVEEN_SANITIZE: sanitizers run on the build machine only")
  endif()

  list(JOIN QUORVEEN_SANITIZE "," sanitizers)
  add_compile_options(-fsanitize=${sanitizers} -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${sanitizers})
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # g++ 12 misreads the instrumented code and warns that an empty
    # std::optional<std::variant> assigned into place "may be used
    # uninitialized"; the plain build still reports every real case.
    add_compile_options(-Wno-maybe-uninitialized)
  endif()
  if("address" IN_LIST QUORVEEN_SANITIZE)
    # Checked operator[], front(), back() and friends in the standard library:
    # an index past the end that stays inside the allocation escapes ASan.
    add_compile_definitions(_GLIBCXX_ASSERTIONS)
  endif()

  # Listing a test executable's cases runs it; let that happen under ctest too,
  # with the options below, rather than as a build step without them.
  set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)

  set(QUORVEEN_SANITIZER_DIR ${CMAKE_CURRENT_LIST_DIR}/sanitizers)
  configure_file(${QUORVEEN_SANITIZER_DIR}/environment.cmake.in
                 ${PROJECT_BINARY_DIR}/sanitizer_environment.cmake @ONLY)
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY TEST_INCLUDE_FILES
               ${PROJECT_BINARY_DIR}/sanitizer_environment.cmake)
endif()
