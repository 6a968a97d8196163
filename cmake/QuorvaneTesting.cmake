find_program(QV_TIMEOUT_PROGRAM timeout REQUIRED)

# The command prefix that ends a test after the given seconds together with every process it
# started: timeout signals its whole process group, whereas ctest alone kills only the first
# process and then waits on the output pipes that the others still hold open.
function(qv_time_limit out seconds)
  set(${out} ${QV_TIMEOUT_PROGRAM} --kill-after=10 ${seconds} PARENT_SCOPE)
endfunction()

# qv_test(NAME n LIMIT seconds COMMAND ... [WORKING_DIRECTORY d] [LABELS ...] [ENVIRONMENT ...]):
# one CTest test run under its time limit.
function(qv_test)
  cmake_parse_arguments(ARG "" "NAME;LIMIT;WORKING_DIRECTORY;COST" "COMMAND;LABELS;ENVIRONMENT;FIXTURES_SETUP;FIXTURES_REQUIRED" ${ARGN})
  qv_time_limit(_limit ${ARG_LIMIT})
  if(NOT ARG_WORKING_DIRECTORY)
    set(ARG_WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  add_test(NAME ${ARG_NAME} COMMAND ${_limit} ${ARG_COMMAND} WORKING_DIRECTORY ${ARG_WORKING_DIRECTORY})
  math(EXPR _ctest_limit "${ARG_LIMIT} + 30")
  set_tests_properties(${ARG_NAME} PROPERTIES LABELS "${ARG_LABELS}" TIMEOUT ${_ctest_limit})
  if(ARG_ENVIRONMENT)
    set_tests_properties(${ARG_NAME} PROPERTIES ENVIRONMENT "${ARG_ENVIRONMENT}")
  endif()
  # A fresh clone has no timings yet: the long suites say so, and ctest starts them first.
  if(ARG_COST)
    set_tests_properties(${ARG_NAME} PROPERTIES COST ${ARG_COST})
  endif()
  if(ARG_FIXTURES_SETUP)
    set_tests_properties(${ARG_NAME} PROPERTIES FIXTURES_SETUP "${ARG_FIXTURES_SETUP}")
  endif()
  if(ARG_FIXTURES_REQUIRED)
    set_tests_properties(${ARG_NAME} PROPERTIES FIXTURES_REQUIRED "${ARG_FIXTURES_REQUIRED}")
  endif()
endfunction()

# Registers a GoogleTest program with ctest as one test per suite, under a time limit and an
# optional wrapper (a private D-Bus session, say): a suite's tests share one process, so its
# fixture (a moto server, a fake) starts once rather than once per test. Each test gets the one
# label "cpp" (the sanitizer run selects by it).
function(qv_discover_gtests exe prefix)
  cmake_parse_arguments(ARG "" "" "WRAPPER" ${ARGN})
  # Test code itself gains nothing from -O2 and is the bulk of the build's compile time.
  target_compile_options(${exe} PRIVATE $<$<CONFIG:RelWithDebInfo,Release>:-O1>)
  qv_time_limit(_launch 570)
  qv_time_limit(_discover 120)
  list(APPEND _launch ${ARG_WRAPPER})
  list(APPEND _discover ${ARG_WRAPPER})
  set(_include "${CMAKE_CURRENT_BINARY_DIR}/${exe}_suites_include.cmake")
  file(GENERATE OUTPUT "${_include}" CONTENT
"set(QV_GT_EXE [==[$<TARGET_FILE:${exe}>]==])
set(QV_GT_PREFIX [==[${prefix}]==])
set(QV_GT_LIST [==[${CMAKE_CURRENT_BINARY_DIR}/${exe}_suites.txt]==])
set(QV_GT_LAUNCH [==[${_launch}]==])
set(QV_GT_DISCOVER [==[${_discover}]==])
set(QV_GT_DIR [==[${CMAKE_CURRENT_BINARY_DIR}]==])
include([==[${CMAKE_SOURCE_DIR}/cmake/QuorvaneGtestSuitesRun.cmake]==])
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${_include}")
endfunction()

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
  cmake_parse_arguments(ARG "NO_UNITY" "" "SOURCES;DEPS" ${ARGN})
  # Compiled eight files to a unit a library costs about a third of the CPU time; names at file
  # scope must then differ between the files of one library.
  if(QV_UNITY_LIBS AND NOT ARG_NO_UNITY)
    add_library(${name} STATIC)
    qv_unity(${name} ${ARG_SOURCES})
  else()
    add_library(${name} STATIC ${ARG_SOURCES})
  endif()
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()

# qv_unit_tests(NAME n LIBS ... [NESTED] [TESTS pattern...] [EXCLUDE file...] [WRAPPER cmd...]):
# the test files of one GoogleTest program "qv_unit_<n>", each suite registered in CTest as
# "<n>.<suite>". The files are those the TESTS patterns match (paths from the calling directory,
# so a program may take a file from the folder of the code it tests; default every *_test.cpp of
# the calling directory, NESTED: and of its sub-folders), less the EXCLUDE files, which another
# program compiles. Each test file belongs to exactly one program (checked at the end).
function(qv_unit_tests)
  cmake_parse_arguments(ARG "NESTED" "NAME" "LIBS;WRAPPER;SOURCES;TESTS;EXCLUDE" ${ARGN})
  if(NOT ARG_TESTS)
    set(ARG_TESTS *_test.cpp)
  endif()
  set(_tests)
  foreach(_pattern ${ARG_TESTS})
    if(ARG_NESTED)
      file(GLOB_RECURSE _found CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${_pattern})
    else()
      file(GLOB _found CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${_pattern})
    endif()
    foreach(_file ${_found})
      get_filename_component(_file "${_file}" ABSOLUTE)
      list(APPEND _tests "${_file}")
    endforeach()
  endforeach()
  foreach(_file ${ARG_EXCLUDE})
    get_filename_component(_file "${_file}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    list(REMOVE_ITEM _tests "${_file}")
  endforeach()
  set_property(GLOBAL APPEND PROPERTY QV_UNIT_TEST_FILES ${_tests})
  if(NOT _tests)
    return()
  endif()
  set(_exe qv_unit_${ARG_NAME})
  # Test files share most of their headers and templates: compiled eight to a unit they cost a
  # third of the CPU time. Names at file scope must then differ between the files of one program.
  if(QV_UNITY_TESTS)
    add_executable(${_exe})
    qv_unity(${_exe} ${_tests} ${ARG_SOURCES})
  else()
    add_executable(${_exe} ${_tests} ${ARG_SOURCES})
  endif()
  target_link_libraries(${_exe} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest_main)
  qv_discover_gtests(${_exe} "${ARG_NAME}." WRAPPER ${ARG_WRAPPER})
  # The source root as seen from the folder the tests run in: paths the tests are compiled with
  # start there, so they are the same in every clone and its objects come from the cache.
  file(RELATIVE_PATH _root "${CMAKE_CURRENT_BINARY_DIR}" "${CMAKE_SOURCE_DIR}")
  if(_root STREQUAL "")
    set(_root ".")
  endif()
  set(QV_TEST_SOURCE_ROOT "${_root}" PARENT_SCOPE)
endfunction()

# Every *_test.cpp below tests/unit is compiled by one program: none twice, and (when the shell's
# programs are configured too) none left out.
function(qv_check_unit_test_files)
  get_property(_claimed GLOBAL PROPERTY QV_UNIT_TEST_FILES)
  set(_seen)
  foreach(_file ${_claimed})
    if(_file IN_LIST _seen)
      message(FATAL_ERROR "${_file} is in two unit test programs")
    endif()
    list(APPEND _seen "${_file}")
  endforeach()
  if(QV_BUILD_SHELL)
    file(GLOB_RECURSE _all CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/unit/*_test.cpp)
    foreach(_file ${_all})
      if(NOT _file IN_LIST _seen)
        message(FATAL_ERROR "${_file} is in no unit test program")
      endif()
    endforeach()
  endif()
endfunction()
