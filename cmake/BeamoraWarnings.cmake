# Project-wide warning and sanitizer flags, applied per target so that
# generated code (compiled as a separate object library) can stay out of them.
add_library(beamora_warnings INTERFACE)
target_compile_options(beamora_warnings INTERFACE -Wall -Wextra)

add_library(beamora_sanitizers INTERFACE)
if(BEAMORA_SANITIZE STREQUAL "thread")
  target_compile_options(beamora_sanitizers INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(beamora_sanitizers INTERFACE -fsanitize=thread)
  # The sanitizer's options for every test. ignore_noninstrumented_modules:
  # what the uninstrumented libraries (Qt's meta-type registry, event queue,
  # D-Bus and XCB threads above all) read, write and free inside their own
  # code is handed between their threads under their own locks, which the
  # sanitizer cannot see; it checks what our code touches, and the libraries'
  # calls to the mutexes, conditions and files it intercepts still order it.
  set(BEAMORA_SANITIZER_TEST_ENVIRONMENT
      "TSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/cmake/tsan.supp:ignore_noninstrumented_modules=1")
elseif(BEAMORA_SANITIZE)
  target_compile_options(beamora_sanitizers INTERFACE
    -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(beamora_sanitizers INTERFACE -fsanitize=address,undefined)
  # The sanitizer's options for every test. The one suppression file:
  # OpenSSL's per-thread state still held at exit. intercept_tls_get_addr=0:
  # the runtime's dynamic-TLS tracking reads a glibc header that no longer
  # exists when a block happens to sit 16 bytes into a page, and the exit-time
  # leak check then crashes on a bogus range. handle_sigill: a trap of the
  # undefined-behaviour checks (the test programs' own units, below) prints
  # its stack.
  set(BEAMORA_SANITIZER_TEST_ENVIRONMENT
      "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/cmake/lsan.supp:intercept_tls_get_addr=0:handle_sigill=1")
endif()

# Test programs are compiled for build time rather than speed: their table
# rows instantiate the call templates hundreds of times, and the optimiser's
# (and, in sanitizer builds, the instrumentation's) passes over them cost more
# than the rest of the tree. -Og takes a third less time than -O1 over the
# test programs; under the sanitizers -O0 is quicker than either. The code
# under test keeps the build type's flags.
# In the AddressSanitizer build the test programs' own units report undefined
# behaviour by a trap rather than through the runtime: every check but the
# dynamic-type one (which needs the runtime) stays, and the trap's report
# (handle_sigill above) names the file and line.
# The runtime's per-check records cost a third of those units' compile time,
# and every test process pays for them at its start and in its exit-time
# leak scan (they are padded and registered as globals); the product and the
# test libraries keep the runtime's reports.
set(BEAMORA_TEST_CODE_FLAGS)
if(CMAKE_BUILD_TYPE STREQUAL "RelWithDebInfo")
  if(BEAMORA_SANITIZE STREQUAL "thread")
    set(BEAMORA_TEST_CODE_FLAGS -O0 -g1)
  elseif(BEAMORA_SANITIZE)
    set(BEAMORA_TEST_CODE_FLAGS -O0 -g1 -fsanitize-undefined-trap-on-error)
  else()
    set(BEAMORA_TEST_CODE_FLAGS -Og -g1)
  endif()
endif()
