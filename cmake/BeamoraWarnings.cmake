# Project-wide warning and sanitizer flags, applied per target so that
# generated code (compiled as a separate object library) can stay out of them.
add_library(beamora_warnings INTERFACE)
target_compile_options(beamora_warnings INTERFACE -Wall -Wextra)

add_library(beamora_sanitizers INTERFACE)
if(BEAMORA_SANITIZE STREQUAL "thread")
  target_compile_options(beamora_sanitizers INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(beamora_sanitizers INTERFACE -fsanitize=thread)
  set(BEAMORA_TSAN_SUPPRESSIONS ${PROJECT_SOURCE_DIR}/cmake/tsan.supp)
elseif(BEAMORA_SANITIZE)
  target_compile_options(beamora_sanitizers INTERFACE
    -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(beamora_sanitizers INTERFACE -fsanitize=address,undefined)
  # The one suppression file: OpenSSL's per-thread state still held at exit.
  set(BEAMORA_LSAN_SUPPRESSIONS ${PROJECT_SOURCE_DIR}/cmake/lsan.supp)
endif()

# Test programs are compiled for build time rather than speed: their table
# rows instantiate the call templates hundreds of times, and the optimiser's
# (and, in sanitizer builds, the instrumentation's) passes over them cost more
# than the rest of the tree. -Og takes a third less time than -O1 over the
# test programs; under the sanitizers -O0 is quicker than either. The code
# under test keeps the build type's flags.
set(BEAMORA_TEST_CODE_FLAGS)
if(CMAKE_BUILD_TYPE STREQUAL "RelWithDebInfo")
  if(BEAMORA_SANITIZE)
    set(BEAMORA_TEST_CODE_FLAGS -O0 -g1)
  else()
    set(BEAMORA_TEST_CODE_FLAGS -Og -g1)
  endif()
endif()
