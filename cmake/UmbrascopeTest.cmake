# umbrascope_test(NAME name SOURCES a.cpp b.cpp LIBS lib1 lib2)
# One GoogleTest binary per module; its cases are discovered into CTest.
if(UMBRASCOPE_TESTS)
  enable_testing()
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()

function(umbrascope_test)
  if(NOT UMBRASCOPE_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "NAME" "SOURCES;LIBS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  target_compile_definitions(${T_NAME} PRIVATE
    UMBRASCOPE_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    UMBRASCOPE_BINARY_DIR="${PROJECT_BINARY_DIR}")
  # labelled with their binary, so that a build of a few test targets can run just those
  gtest_discover_tests(${T_NAME} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300 LABELS ${T_NAME})
endfunction()
