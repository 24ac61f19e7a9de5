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
  sv_unity(${name})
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
  # GoogleTest's header and the standard headers most tests use, compiled once a program instead
  # of once a source: their parsing and instantiation were a quarter of the test sources' time.
  # (Without the headers' times in it, the compiler cache can take it and the sources using it.)
  target_precompile_headers(${name} PRIVATE <gtest/gtest.h> <algorithm> <cstring> <filesystem>
                            <fstream> <functional> <memory> <random> <sstream> <string> <thread>
                            <vector>)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    target_compile_options(${name} PRIVATE -Xclang -fno-pch-timestamp)
  endif()
  # The folders and programs the tests use (tests/system/TestPaths.h).
  target_link_libraries(${name} PRIVATE sv_test_paths)
  sv_worker_beside(${name})
  sv_discover_suites(${name})
  sv_unity(${name})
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

# Unity builds (SV_UNITY, the test configuration): a target's sources are compiled
# SV_UNITY_BATCH at a time, each batch as one source that includes them, so that the headers
# they share (the standard library, Qt, GoogleTest, the library's own) are read, instantiated,
# instrumented by the sanitizers and compiled once a batch instead of once a source: the test
# configuration's build takes about half the time. The batch includes its sources by their path
# under the project folder, as any include, so that the compiler cache still hashes them
# relative to the build (a clone at another path reuses it). A source with options of its own,
# and one of SV_UNITY_ALONE (a name of its own that another source also uses at file scope, a
# header that does not mix with another's), is compiled alone.
set(SV_UNITY_BATCH 8)
set(SV_UNITY_ALONE "")
include(${CMAKE_CURRENT_LIST_DIR}/UnityAlone.cmake OPTIONAL)

function(sv_unity target)
  if(SV_UNITY)
    # A deferred call reads its arguments when it runs: the target's name is written into it now.
    cmake_language(EVAL CODE
      "cmake_language(DEFER DIRECTORY [[${PROJECT_SOURCE_DIR}]] CALL sv_unity_batches [[${target}]])")
  endif()
endfunction()

# Called once every folder has added its sources to Target.
function(sv_unity_batches target)
  get_target_property(sources ${target} SOURCES)
  get_target_property(folder ${target} SOURCE_DIR)
  set(batch "")
  set(members "")
  set(count 0)
  foreach(source IN LISTS sources)
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY "${folder}" NORMALIZE OUTPUT_VARIABLE path)
    cmake_path(RELATIVE_PATH path BASE_DIRECTORY "${PROJECT_SOURCE_DIR}" OUTPUT_VARIABLE relative)
    if(NOT path MATCHES "\\.cpp$" OR relative MATCHES "^\\.\\./" OR relative IN_LIST SV_UNITY_ALONE)
      continue()
    endif()
    set(own "")
    foreach(property COMPILE_OPTIONS COMPILE_DEFINITIONS COMPILE_FLAGS INCLUDE_DIRECTORIES)
      get_source_file_property(value "${path}" TARGET_DIRECTORY ${target} ${property})
      if(value)
        set(own TRUE)
      endif()
    endforeach()
    if(own)
      continue()
    endif()
    list(APPEND batch "${relative}")
    list(LENGTH batch length)
    if(length EQUAL SV_UNITY_BATCH)
      sv_unity_write(${target} ${count} "${batch}")
      list(TRANSFORM batch PREPEND "${PROJECT_SOURCE_DIR}/")
      list(APPEND members ${batch})
      math(EXPR count "${count} + 1")
      set(batch "")
    endif()
  endforeach()
  list(LENGTH batch length)
  if(length GREATER 1)
    sv_unity_write(${target} ${count} "${batch}")
    list(TRANSFORM batch PREPEND "${PROJECT_SOURCE_DIR}/")
    list(APPEND members ${batch})
  endif()
  if(members)
    set_source_files_properties(${members} TARGET_DIRECTORY ${target}
                                PROPERTIES HEADER_FILE_ONLY ON)
  endif()
endfunction()

# Writes batch Index of Target (its sources' paths under the project folder) and adds it.
function(sv_unity_write target index batch)
  set(content "")
  foreach(source IN LISTS batch)
    string(APPEND content "#include \"${source}\"\n")
  endforeach()
  set(file "${CMAKE_BINARY_DIR}/unity/${target}_${index}.cpp")
  # Written only when it changes, so that a new configuration rebuilds nothing.
  file(CONFIGURE OUTPUT "${file}" CONTENT "${content}" @ONLY)
  target_sources(${target} PRIVATE "${file}")
endfunction()
