# kx_add_gtest(NAME SOURCES... [LIBS ...] [LABELS ...])
# Linux: every test case becomes a CTest test. Win32: the executable runs under Wine as one CTest
# test (a Wine start per case would cost more than the tests themselves).
function(kx_add_gtest name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  # A list inside PROPERTIES must keep its separators escaped, or only the first label survives.
  string(REPLACE ";" "\\;" labels "${ARG_LABELS}")
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  if(WIN32)
    add_test(NAME ${name} COMMAND ${name} --gtest_color=no)
    set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}" TIMEOUT 600)
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "${labels}" TIMEOUT 300)
  endif()
endfunction()
