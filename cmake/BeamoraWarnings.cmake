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
