# beamora_add_ui_test(<name> SOURCES ... LIBS ... [XVFB] [TIMEOUT seconds]
#                     [SUITE_LABELS ...])
# A UI test program: beamora_add_test with the UI harness's main
# (beamora::testing::UiTestMain). XVFB programs run on a private Xvfb server
# and carry the xvfb label; the others run on the offscreen platform.
function(beamora_add_ui_test name)
  cmake_parse_arguments(ARG "XVFB" "TIMEOUT" "SOURCES;LIBS;SUITE_LABELS" ${ARGN})
  set(display kOffscreen)
  set(labels)
  if(ARG_XVFB)
    set(display kXvfb)
    set(labels LABELS xvfb)
  endif()
  set(main ${CMAKE_CURRENT_BINARY_DIR}/${name}_main.cpp)
  file(CONFIGURE OUTPUT ${main} CONTENT
    "#include \"beamora/testing/ui.h\"\nint main(int argc, char** argv) {\n  return beamora::testing::UiTestMain(argc, argv, beamora::testing::UiDisplay::${display});\n}\n")
  set(timeout)
  if(ARG_TIMEOUT)
    set(timeout TIMEOUT ${ARG_TIMEOUT})
  endif()
  set(suite_labels)
  if(ARG_SUITE_LABELS)
    set(suite_labels SUITE_LABELS ${ARG_SUITE_LABELS})
  endif()
  beamora_add_test(${name} SOURCES ${ARG_SOURCES} ${main} LIBS beamora_ui_test ${ARG_LIBS} ${labels} ${timeout}
                   ${suite_labels})
endfunction()
