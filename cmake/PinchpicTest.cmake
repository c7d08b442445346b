# pinchpic_add_test(<name> SOURCES <files...> LIBS <libs...>)
# One GoogleTest executable, registered with CTest test by test.
function(pinchpic_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} pinchpic_test_support GTest::gtest_main)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endfunction()

# pinchpic_add_test_folder(<subsystem> LIBS <libs...>)
# One test program per library: every .cpp of the calling folder (the
# *_test.cpp files and the helpers beside them) goes into <subsystem>_tests.
function(pinchpic_add_test_folder subsystem)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  pinchpic_add_test(${subsystem}_tests SOURCES ${sources} LIBS ${ARG_LIBS})
endfunction()
