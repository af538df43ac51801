# kx_add_gtest(NAME SOURCES... [LIBS ...] [LABELS label] [PREFIX prefix])
# Linux: every test case becomes a CTest test. Win32: the executable runs under Wine as one CTest
# test (a Wine start per case would cost more than the tests themselves).
function(kx_add_gtest name)
  cmake_parse_arguments(ARG "" "PREFIX" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  # gtest_discover_tests flattens its PROPERTIES list, so a second label would not survive.
  list(LENGTH ARG_LABELS label_count)
  if(label_count GREATER 1)
    message(FATAL_ERROR "kx_add_gtest(${name}): one label per test executable")
  endif()
  set(labels "${ARG_LABELS}")
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  # `concurrency_tests` builds just what the ThreadSanitizer run needs.
  if(labels STREQUAL "concurrency")
    if(NOT TARGET concurrency_tests)
      add_custom_target(concurrency_tests)
    endif()
    add_dependencies(concurrency_tests ${name})
  endif()
  if(WIN32)
    add_test(NAME ${name} COMMAND ${name} --gtest_color=no)
    set_tests_properties(${name} PROPERTIES TIMEOUT 600)
    if(ARG_LABELS)
      set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}")
    endif()
  else()
    # A prefix keeps apart the cases of two executables built from the same sources.
    if(labels)
      gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 TEST_PREFIX "${ARG_PREFIX}"
                           PROPERTIES LABELS "${labels}" TIMEOUT 300)
    else()
      gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 TEST_PREFIX "${ARG_PREFIX}"
                           PROPERTIES TIMEOUT 300)
    endif()
  endif()
endfunction()
