# Run after a test program is linked: asks it for its tests and writes one CTest test per test
# suite (every test of the suite in one process, --gtest_filter=Suite.*). A process per suite
# instead of per test saves the program's start-up, the sanitizers' set-up and the suite's own
# fixtures once for every test of the suite.
# Variables: PROGRAM (the test program), OUTPUT (the CTest file to write), WORKDIR.
execute_process(
  COMMAND "${PROGRAM}" --gtest_list_tests
  WORKING_DIRECTORY "${WORKDIR}"
  OUTPUT_VARIABLE listing
  RESULT_VARIABLE status
  TIMEOUT 60)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} --gtest_list_tests failed (${status}):\n${listing}")
endif()

# The suites that run longest, with the seconds they took on two busy processors
# (cmake/SuiteCosts.txt): CTest starts the costliest first, so that a fresh build's run, which
# has no times of its own yet, does not end on one long suite started last.
file(STRINGS "${CMAKE_CURRENT_LIST_DIR}/SuiteCosts.txt" cost_lines REGEX "^[A-Za-z]")
set(costs "")
foreach(cost_line IN LISTS cost_lines)
  string(REGEX REPLACE "[ \t]+" ";" cost_fields "${cost_line}")
  list(GET cost_fields 0 cost_suite)
  list(GET cost_fields 1 cost_seconds)
  set("cost_of_${cost_suite}" ${cost_seconds})
endforeach()

set(script "")
string(REPLACE "\n" ";" lines "${listing}")
foreach(line IN LISTS lines)
  # A suite's line starts in the first column: "Suite." or "Prefix/Suite/0.  # TypeParam = ...".
  if(line MATCHES "^([^ #][^ ]*)\\.")
    set(suite "${CMAKE_MATCH_1}")
    if(NOT suite MATCHES "^DISABLED_")
      string(APPEND script
        "add_test([==[${suite}]==] [==[${PROGRAM}]==] [==[--gtest_filter=${suite}.*]==])\n"
        "set_tests_properties([==[${suite}]==] PROPERTIES WORKING_DIRECTORY [==[${WORKDIR}]==]"
        " ENVIRONMENT QT_QPA_PLATFORM=offscreen)\n")
      if(DEFINED "cost_of_${suite}")
        string(APPEND script
          "set_tests_properties([==[${suite}]==] PROPERTIES COST ${cost_of_${suite}})\n")
      endif()
    endif()
  endif()
endforeach()
file(WRITE "${OUTPUT}" "${script}")
