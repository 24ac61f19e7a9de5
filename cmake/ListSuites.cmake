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
    endif()
  endif()
endforeach()
file(WRITE "${OUTPUT}" "${script}")
