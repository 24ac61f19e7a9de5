// The folders and programs of this checkout and build that the tests use. They are set when the
// build is configured, in a source of their own (tests/CMakeLists.txt), so that no test's object
// holds a path of the checkout or the build and the compiler cache reuses it in a clone elsewhere.
#pragma once

// The tests' own folder, for the scripts beside them: __FILE__ may be relative to wherever the
// compiler (or its cache) ran, and tests run in their build folder.
extern const char* const TestsDir;
// The corpora that are not ours, beside the project; tests that use them skip without them.
extern const char* const TestDataDir;
// The programs of the build the tests start: the worker process tests' worker, the viewer, its
// update check, the JPEG 2000 worker and the giflib reader of the GIF tests.
extern const char* const TestWorkerProgram;
extern const char* const ViewerProgram;
extern const char* const UpdateCheckProgram;
extern const char* const J2KWorkerProgram;
extern const char* const GiflibDumpProgram;
// The build folder, and the CMake that configured it (the JPEG 2000 tests install the worker
// from this build).
extern const char* const BuildDir;
extern const char* const CMakeProgram;
