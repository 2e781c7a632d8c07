include(GenerateExportHeader)

# beamora_add_library(<name> [SHARED|STATIC|OBJECT] SOURCES ... [PUBLIC_LIBS ...]
#                     [PRIVATE_LIBS ...] [INCLUDE_DIR dir] [EXPORT_MACRO_PREFIX P])
# Shared libraries hide every symbol that is not marked with the export macro
# from <P>_export.h (generated into the build tree, <prefix>/export.h include
# path given by EXPORT_HEADER).
function(beamora_add_library name)
  cmake_parse_arguments(ARG "SHARED;STATIC;OBJECT" "INCLUDE_DIR;EXPORT_HEADER;EXPORT_MACRO" "SOURCES;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
  set(kind SHARED)
  if(ARG_STATIC)
    set(kind STATIC)
  elseif(ARG_OBJECT)
    set(kind OBJECT)
  endif()
  add_library(${name} ${kind} ${ARG_SOURCES})
  if(NOT ARG_INCLUDE_DIR)
    set(ARG_INCLUDE_DIR ${CMAKE_CURRENT_SOURCE_DIR}/include)
  endif()
  target_include_directories(${name} PUBLIC $<BUILD_INTERFACE:${ARG_INCLUDE_DIR}>
                                            $<BUILD_INTERFACE:${CMAKE_CURRENT_BINARY_DIR}/include>)
  target_link_libraries(${name} PRIVATE beamora_warnings PUBLIC beamora_sanitizers)
  if(ARG_PUBLIC_LIBS)
    target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_LIBS})
  endif()
  if(ARG_PRIVATE_LIBS)
    target_link_libraries(${name} PRIVATE ${ARG_PRIVATE_LIBS})
  endif()
  if(kind STREQUAL "SHARED")
    set_target_properties(${name} PROPERTIES CXX_VISIBILITY_PRESET hidden
                                             C_VISIBILITY_PRESET hidden
                                             VISIBILITY_INLINES_HIDDEN ON)
  endif()
  if(ARG_EXPORT_HEADER)
    if(NOT ARG_EXPORT_MACRO)
      string(TOUPPER "${name}_EXPORT" ARG_EXPORT_MACRO)
    endif()
    generate_export_header(${name}
      EXPORT_MACRO_NAME ${ARG_EXPORT_MACRO}
      EXPORT_FILE_NAME ${CMAKE_CURRENT_BINARY_DIR}/include/${ARG_EXPORT_HEADER})
  endif()
endfunction()

# beamora_add_test(<name> SOURCES ... LIBS ... [LABELS ...] [TIMEOUT seconds])
# One GoogleTest program, each test case registered with CTest.
function(beamora_add_test name)
  if(NOT BEAMORA_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE beamora_warnings beamora_sanitizers
                        GTest::gtest GTest::gmock GTest::gtest_main ${ARG_LIBS})
  # NO_PRETTY_VALUES: parameterized cases are named by their generator's name
  # (or index), never by a dump of the parameter's bytes.
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES TEST_LIST ${name}_TESTS
    PROPERTIES TIMEOUT ${ARG_TIMEOUT})
  # Discovered tests cannot take a list-valued property directly: set the
  # labels from a script CTest reads after the discovered list.
  if(ARG_LABELS)
    set(labels_script ${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake)
    file(WRITE ${labels_script}
      "if(${name}_TESTS)\n  set_tests_properties(\${${name}_TESTS} PROPERTIES LABELS \"${ARG_LABELS}\")\nendif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${labels_script})
  endif()
endfunction()

# beamora_add_bench(<name> SOURCES ... LIBS ...)
function(beamora_add_bench name)
  if(NOT BEAMORA_BUILD_BENCH)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE beamora_warnings benchmark::benchmark ${ARG_LIBS})
endfunction()
