# Read by ctest (through a test program's include file): registers one test per GoogleTest suite
# of the program, each running that suite's tests in one process, so a suite's shared fixture (a
# moto server, a fake) starts once. The suite list is read from the program when it is newer.
# Set by the caller: QV_GT_EXE, QV_GT_PREFIX, QV_GT_LIST, QV_GT_LAUNCH, QV_GT_DISCOVER, QV_GT_DIR.
if(NOT EXISTS "${QV_GT_EXE}")
  add_test("${QV_GT_PREFIX}NOT_BUILT" "${QV_GT_EXE}")
  return()
endif()

if(NOT EXISTS "${QV_GT_LIST}" OR "${QV_GT_EXE}" IS_NEWER_THAN "${QV_GT_LIST}")
  execute_process(COMMAND ${QV_GT_DISCOVER} "${QV_GT_EXE}" --gtest_list_tests
    WORKING_DIRECTORY "${QV_GT_DIR}" OUTPUT_VARIABLE _qv_out ERROR_VARIABLE _qv_err RESULT_VARIABLE _qv_rc)
  if(NOT _qv_rc EQUAL 0)
    message(FATAL_ERROR "listing the tests of ${QV_GT_EXE} failed (${_qv_rc}):\n${_qv_out}\n${_qv_err}")
  endif()
  # Suite lines start in the first column ("Suite." or "Suite.  # TypeParam = ..."); tests are indented.
  string(REPLACE "\n" ";" _qv_lines "${_qv_out}")
  # A suite whose tests are all disabled (helpers that other tests start) is left out.
  set(_qv_suites "")
  set(_qv_suite "")
  foreach(_qv_line IN LISTS _qv_lines)
    if(_qv_line MATCHES "^([^ #][^ ]*)\\.( .*)?$")
      set(_qv_suite "${CMAKE_MATCH_1}")
    elseif(_qv_line MATCHES "^  ([^ ]+)")
      set(_qv_test "${CMAKE_MATCH_1}")
      if(NOT _qv_suite STREQUAL "" AND NOT _qv_suite MATCHES "(^|/)DISABLED_" AND NOT _qv_test MATCHES "^DISABLED_")
        list(APPEND _qv_suites "${_qv_suite}")
      endif()
    endif()
  endforeach()
  list(REMOVE_DUPLICATES _qv_suites)
  string(REPLACE ";" "\n" _qv_text "${_qv_suites}")
  file(WRITE "${QV_GT_LIST}" "${_qv_text}\n")
endif()

file(STRINGS "${QV_GT_LIST}" _qv_suites)
foreach(_qv_suite IN LISTS _qv_suites)
  if(_qv_suite STREQUAL "")
    continue()
  endif()
  set(_qv_name "${QV_GT_PREFIX}${_qv_suite}")
  add_test("${_qv_name}" ${QV_GT_LAUNCH} "${QV_GT_EXE}" "--gtest_filter=${_qv_suite}.*")
  set_tests_properties("${_qv_name}" PROPERTIES LABELS cpp TIMEOUT 600 WORKING_DIRECTORY "${QV_GT_DIR}")
endforeach()
