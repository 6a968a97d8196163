include(GoogleTest)

# Adds each listed directory that has a CMakeLists.txt.
macro(qv_add_dirs)
  foreach(_d ${ARGN})
    if(EXISTS ${CMAKE_SOURCE_DIR}/${_d}/CMakeLists.txt)
      add_subdirectory(${CMAKE_SOURCE_DIR}/${_d} ${CMAKE_BINARY_DIR}/${_d})
    endif()
  endforeach()
endmacro()

# qv_library(NAME SOURCES a.cpp ... DEPS lib ...): a static library of the project.
function(qv_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()

# qv_unit_tests(NAME n LIBS ... [LABELS ...] [WRAPPER cmd...]): every *_test.cpp of the
# calling directory becomes one GoogleTest program "qv_unit_<n>", each test registered in CTest.
function(qv_unit_tests)
  cmake_parse_arguments(ARG "" "NAME" "LIBS;LABELS;WRAPPER;SOURCES" ${ARGN})
  file(GLOB _tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  if(NOT _tests)
    return()
  endif()
  set(_exe qv_unit_${ARG_NAME})
  add_executable(${_exe} ${_tests} ${ARG_SOURCES})
  target_link_libraries(${_exe} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest_main)
  if(ARG_WRAPPER)
    # Discovery and every test run go through the wrapper (for example a private D-Bus session).
    set_target_properties(${_exe} PROPERTIES CROSSCOMPILING_EMULATOR "${ARG_WRAPPER}")
  endif()
  gtest_discover_tests(${_exe} DISCOVERY_TIMEOUT 120 DISCOVERY_MODE PRE_TEST
    TEST_PREFIX "${ARG_NAME}." PROPERTIES LABELS "cpp;${ARG_LABELS}" TIMEOUT 300)
endfunction()
