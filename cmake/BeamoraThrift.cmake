# beamora_thrift_cpp(<stem> SERVICES <service>... OUT_DIR <dir> SOURCES_VAR <var>
#                    [PATCH <script>] [DEPENDS <file>...])
# Compiles <stem>.thrift (beside the calling CMakeLists.txt) with
# `--gen cpp:no_skeleton` into <dir>/<stem>_types.{h,cpp} and
# <dir>/<service>.{h,cpp}, and appends the generated sources to <var> in the
# caller's scope. PATCH runs `python3 <script> <stem> <dir>` on the output,
# for a schema whose generated classes must be adjusted; the script fails the
# build when the output no longer matches its rules.
find_program(BEAMORA_PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH REQUIRED)

function(beamora_thrift_cpp stem)
  cmake_parse_arguments(ARG "" "OUT_DIR;SOURCES_VAR;PATCH" "SERVICES;DEPENDS" ${ARGN})
  if(NOT ARG_OUT_DIR OR NOT ARG_SOURCES_VAR)
    message(FATAL_ERROR "beamora_thrift_cpp(${stem}): OUT_DIR and SOURCES_VAR are required")
  endif()
  set(outputs ${ARG_OUT_DIR}/${stem}_types.h ${ARG_OUT_DIR}/${stem}_types.cpp)
  foreach(svc IN LISTS ARG_SERVICES)
    list(APPEND outputs ${ARG_OUT_DIR}/${svc}.h ${ARG_OUT_DIR}/${svc}.cpp)
  endforeach()
  set(idl ${CMAKE_CURRENT_SOURCE_DIR}/${stem}.thrift)
  set(patch_command)
  set(depends ${idl} ${ARG_DEPENDS})
  if(ARG_PATCH)
    set(patch_command COMMAND ${BEAMORA_PYTHON3} ${ARG_PATCH} ${stem} ${ARG_OUT_DIR})
    list(APPEND depends ${ARG_PATCH})
  endif()
  add_custom_command(
    OUTPUT ${outputs}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${ARG_OUT_DIR}
    COMMAND ${THRIFT_COMPILER} --gen cpp:no_skeleton -I ${CMAKE_CURRENT_SOURCE_DIR}
            -out ${ARG_OUT_DIR} ${idl}
    ${patch_command}
    DEPENDS ${depends}
    COMMENT "Generating C++ from ${stem}.thrift"
    VERBATIM)
  list(FILTER outputs INCLUDE REGEX "\\.cpp$")
  set(${ARG_SOURCES_VAR} ${${ARG_SOURCES_VAR}} ${outputs} PARENT_SCOPE)
endfunction()
