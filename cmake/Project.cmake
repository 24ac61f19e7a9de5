# Shared helpers for the per-folder CMakeLists.

# sv_library(<name> SOURCES ... DEPENDS ...): one static library.
# Every library sees the repository root as its include root, so includes read
# "platform/rtl/Classes.h" or "imaging/core/VLBitmap.h".
function(sv_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPENDS})
  target_compile_options(${name} PRIVATE ${SV_COVERAGE_OPTIONS})
endfunction()

# sv_sources(<library> SOURCES ...): adds one folder's sources to a library that spans several
# folders; paths are relative to the calling folder.
function(sv_sources library)
  cmake_parse_arguments(ARG "" "" "SOURCES" ${ARGN})
  list(TRANSFORM ARG_SOURCES PREPEND "${CMAKE_CURRENT_SOURCE_DIR}/")
  target_sources(${library} PRIVATE ${ARG_SOURCES})
endfunction()

set(SV_TESTDATA_DIR "${PROJECT_SOURCE_DIR}/../shared/testdata" CACHE PATH
    "Folder of the test corpora that are not ours (PngSuite)")

# sv_worker_beside(<target>): the JPEG 2000 worker program beside the program <target>, where the
# imaging library looks for it: a relative link to the build's worker, which a build folder copied
# or moved elsewhere keeps. The install puts the worker itself beside the viewer.
function(sv_worker_beside target)
  add_dependencies(${target} sv_j2k_worker)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E create_symlink
            "$<PATH:RELATIVE_PATH,$<TARGET_FILE:sv_j2k_worker>,$<TARGET_FILE_DIR:${target}>>"
            "$<TARGET_FILE_DIR:${target}>/$<TARGET_FILE_NAME:sv_j2k_worker>"
    VERBATIM)
endfunction()

# sv_test(<name> SOURCES ... DEPENDS ...): one GoogleTest program per tested folder.
function(sv_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES} ${PROJECT_SOURCE_DIR}/tests/LeakSuppressions.cpp)
  target_link_libraries(${name} PRIVATE ${ARG_DEPENDS} GTest::gtest GTest::gtest_main)
  # The tests' own code is compiled for debugging: the test macros expand to much code, which
  # the optimiser and full debug information make two to three times as slow to compile, while
  # the time the tests run is spent in the libraries, which keep the build type's optimisation.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    target_compile_options(${name} PRIVATE -O0 -gline-tables-only)
  else()
    target_compile_options(${name} PRIVATE -Og -g1)
  endif()
  # The folders and programs the tests use (tests/system/TestPaths.h).
  target_link_libraries(${name} PRIVATE sv_test_paths)
  sv_worker_beside(${name})
  sv_discover_suites(${name})
endfunction()

# One CTest test per GoogleTest suite of the program (cmake/ListSuites.cmake), listed each time
# the program is linked. Run one test alone with the program itself and --gtest_filter.
function(sv_discover_suites name)
  set(suites "${CMAKE_CURRENT_BINARY_DIR}/${name}_suites.cmake")
  add_custom_command(TARGET ${name} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -D "PROGRAM=$<TARGET_FILE:${name}>" -D "OUTPUT=${suites}"
            -D "WORKDIR=${CMAKE_CURRENT_BINARY_DIR}" -P "${PROJECT_SOURCE_DIR}/cmake/ListSuites.cmake"
    BYPRODUCTS "${suites}"
    VERBATIM)
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_include.cmake")
  file(WRITE "${include_file}"
    "if(EXISTS [==[${suites}]==])\n"
    "  include([==[${suites}]==])\n"
    "else()\n"
    "  add_test([==[${name}_NOT_BUILT]==] [==[${name}_NOT_BUILT]==])\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()
