include(GenerateExportHeader)

# beamora_add_subdirectories(<dir>...)
# Adds each listed folder; a listed folder without a CMakeLists.txt is an error.
function(beamora_add_subdirectories)
  foreach(dir IN LISTS ARGN)
    if(NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt)
      message(FATAL_ERROR "${CMAKE_CURRENT_SOURCE_DIR}/${dir} is listed but has no CMakeLists.txt")
    endif()
    add_subdirectory(${dir})
  endforeach()
endfunction()

# beamora_install_runtime(<target> LIBRARY|RUNTIME <destination>)
# Part of the application's runtime tree (install component "runtime", what
# the beamora_stage target installs into <build>/stage): shared libraries in
# lib/, programs in bin/ or lib/, each finding its libraries in ../lib.
function(beamora_install_runtime target kind destination)
  set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN/../lib")
  install(TARGETS ${target} ${kind} DESTINATION ${destination} COMPONENT runtime)
  set_property(GLOBAL APPEND PROPERTY BEAMORA_RUNTIME_TARGETS ${target})
endfunction()

# Keeps the sources of `target` that register framework modules out of its
# batches (see beamora_add_library).
function(beamora_keep_registrations_apart target)
  get_target_property(sources ${target} SOURCES)
  get_target_property(folder ${target} SOURCE_DIR)
  foreach(source IN LISTS sources)
    get_filename_component(path ${source} ABSOLUTE BASE_DIR ${folder})
    if(path MATCHES "\\.(cpp|cc)$" AND EXISTS ${path})
      file(STRINGS ${path} registers LIMIT_COUNT 1
           REGEX "MARL_REGISTER_COMPONENT_MODULE\\(|RegisterModuleFactory\\(|RegisterComponentModule\\(")
      if(registers)
        set_source_files_properties(${path} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
      endif()
    endif()
  endforeach()
endfunction()

# beamora_add_library(<name> [SHARED|STATIC|OBJECT] SOURCES ... [PUBLIC_LIBS ...]
#                     [PRIVATE_LIBS ...] [INCLUDE_DIR dir]
#                     [EXPORT_HEADER path EXPORT_MACRO NAME] [GENERATED])
# Every kind is position-independent and compiled with hidden visibility
# (inline functions included), so that static and object parts linked into a
# shared library export nothing. A shared library exports what carries
# EXPORT_MACRO (default <NAME>_EXPORT), defined in the header generated at
# <build>/include/<EXPORT_HEADER>. INCLUDE_DIR (default include/) and the
# generated include folder are the target's public include roots. GENERATED
# marks code from a generator: compiled without the project's warnings, its
# include roots seen by users as system headers.
function(beamora_add_library name)
  cmake_parse_arguments(ARG "SHARED;STATIC;OBJECT;GENERATED" "INCLUDE_DIR;EXPORT_HEADER;EXPORT_MACRO" "SOURCES;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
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
  set(system)
  if(ARG_GENERATED)
    set(system SYSTEM)
  else()
    target_link_libraries(${name} PRIVATE beamora_warnings)
    beamora_unity_build(${name})
    # Module registrations run as static initialisers, in the order of the
    # sources that hold them: such a source stays out of the batches (whose
    # objects the link takes first), so that the framework lists and starts a
    # library's modules in the same order. Sources added later with
    # target_sources count too: the check runs once the folder is read.
    cmake_language(EVAL CODE "cmake_language(DEFER CALL beamora_keep_registrations_apart [[${name}]])")
  endif()
  target_include_directories(${name} ${system} PUBLIC $<BUILD_INTERFACE:${ARG_INCLUDE_DIR}>
                                                      $<BUILD_INTERFACE:${CMAKE_CURRENT_BINARY_DIR}/include>)
  target_link_libraries(${name} PUBLIC beamora_sanitizers)
  if(ARG_PUBLIC_LIBS)
    target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_LIBS})
  endif()
  if(ARG_PRIVATE_LIBS)
    target_link_libraries(${name} PRIVATE ${ARG_PRIVATE_LIBS})
  endif()
  set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE ON
                                           CXX_VISIBILITY_PRESET hidden
                                           C_VISIBILITY_PRESET hidden
                                           VISIBILITY_INLINES_HIDDEN ON)
  if(kind STREQUAL "SHARED")
    beamora_install_runtime(${name} LIBRARY lib)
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

# Programs and libraries are compiled in batches of their sources (a unity
# build): the sources of one target include the same fixtures, gtest, gmock,
# framework and product headers, and a batch parses them and generates their
# inline code once for all its files (a batch of 8 takes a third to a half of
# its files' time alone). Names at a file's top level (anonymous namespaces
# and static functions included) must therefore differ between the files of
# one target. A file that cannot share a batch sets the source property
# SKIP_UNITY_BUILD_INCLUSION.
option(BEAMORA_UNITY_BUILD "Compile each target's sources in batches" ON)
set(BEAMORA_UNITY_BATCH_SIZE 8 CACHE STRING "Sources per batch of a target")
function(beamora_unity_build target)
  if(BEAMORA_UNITY_BUILD)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON
                                               UNITY_BUILD_BATCH_SIZE ${BEAMORA_UNITY_BATCH_SIZE})
  endif()
endfunction()

# The test programs share one precompiled header: GoogleTest and the
# standard headers most tests include, parsed once per build instead of once
# per batch. It is compiled in a target of its own with the test programs'
# flags (a .gch built with other flags or macros is silently passed over:
# -Winvalid-pch, which CMake adds, names each such unit). Qt's programs
# compile with -fPIC and some libraries' flags define _REENTRANT, both of
# which the headers see: every test program takes both, so that one header
# serves all.
option(BEAMORA_TEST_PCH "Test programs use a precompiled header of GoogleTest and the standard library" ON)
set(BEAMORA_TEST_PCH_HEADERS <gtest/gtest.h> <vector> <string> <memory> <mutex> <chrono> <atomic>
    <thread> <fstream> <filesystem> <algorithm> <functional> <future> <map> <set> <optional>
    <sstream> <condition_variable> <tuple>)
set(BEAMORA_TEST_PCH_FLAGS -fPIC)
function(beamora_test_pch_host name)
  set(source ${CMAKE_BINARY_DIR}/${name}.cpp)
  file(CONFIGURE OUTPUT ${source} CONTENT "// The precompiled header's own target.\n")
  add_library(${name} OBJECT ${source})
  target_link_libraries(${name} PRIVATE beamora_warnings beamora_sanitizers GTest::gtest)
  target_compile_options(${name} PRIVATE ${BEAMORA_TEST_CODE_FLAGS} ${BEAMORA_TEST_PCH_FLAGS})
  target_compile_definitions(${name} PRIVATE _REENTRANT)
  target_precompile_headers(${name} PRIVATE ${BEAMORA_TEST_PCH_HEADERS})
endfunction()

# Sources of `target` whose own options set another optimisation level than
# the test programs' (and so another __OPTIMIZE__) parse the headers
# themselves.
function(beamora_test_pch_exceptions target)
  set(test_level ${BEAMORA_TEST_CODE_FLAGS})
  list(FILTER test_level INCLUDE REGEX "^-O")
  get_target_property(sources ${target} SOURCES)
  foreach(source IN LISTS sources)
    get_source_file_property(level ${source} TARGET_DIRECTORY ${target} COMPILE_OPTIONS)
    if(level)
      list(FILTER level INCLUDE REGEX "^-O")
      if(level AND NOT level STREQUAL test_level)
        set_source_files_properties(${source} TARGET_DIRECTORY ${target} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
      endif()
    endif()
  endforeach()
endfunction()

# beamora_add_test(<name> SOURCES ... LIBS ... [LABELS ...] [TIMEOUT seconds]
#                  [SUITE_LABELS "<label>=<Suite>|<Suite>.<Test>|..." ...])
# One GoogleTest program, each test case registered with CTest. LABELS go to
# every case of the program; SUITE_LABELS add a label to the cases of the named
# test suites or single tests (parameterised and typed ones included), so that
# one kind (xvfb, ffmpeg, python, network, netns, slow: over 3 s, timing:
# figures of real time, left out of the sanitizer builds, quiet: run with
# the netns tests, after the others) runs alone
# with `ctest -L <label>` or is left out with `ctest -LE <label>`.
function(beamora_add_test name)
  if(NOT BEAMORA_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS;LABELS;SUITE_LABELS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE beamora_warnings beamora_sanitizers
                        GTest::gtest GTest::gmock GTest::gtest_main ${ARG_LIBS})
  target_compile_options(${name} PRIVATE ${BEAMORA_TEST_CODE_FLAGS})
  # A test program runs once per case. Linked at a fixed address it needs no
  # relocation of its own data at start: in the sanitizer builds its check
  # data holds millions of pointers, which a position-independent program
  # would rewrite, copying page after page, in every case it runs.
  target_link_options(${name} PRIVATE -no-pie)
  beamora_unity_build(${name})
  if(BEAMORA_TEST_PCH)
    target_compile_options(${name} PRIVATE ${BEAMORA_TEST_PCH_FLAGS})
    target_compile_definitions(${name} PRIVATE _REENTRANT)
    target_precompile_headers(${name} REUSE_FROM beamora_test_pch)
    cmake_language(EVAL CODE "cmake_language(DEFER CALL beamora_test_pch_exceptions [[${name}]])")
  endif()
  # NO_PRETTY_VALUES: parameterized cases are named by their generator's name
  # (or index), never by a dump of the parameter's bytes.
  set(environment)
  if(BEAMORA_SANITIZER_TEST_ENVIRONMENT)
    set(environment ENVIRONMENT "${BEAMORA_SANITIZER_TEST_ENVIRONMENT}")
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES TEST_LIST ${name}_TESTS
    PROPERTIES TIMEOUT ${ARG_TIMEOUT} ${environment})
  # Discovered tests cannot take a list-valued property directly: the labels
  # are set by a script CTest reads after the discovered list (${name}_TESTS).
  if(ARG_LABELS OR ARG_SUITE_LABELS)
    set(script "foreach(t IN LISTS ${name}_TESTS)\n  set(labels ${ARG_LABELS})\n")
    foreach(entry IN LISTS ARG_SUITE_LABELS)
      if(NOT entry MATCHES "^([a-z0-9]+)=(.+)$")
        message(FATAL_ERROR "${name}: SUITE_LABELS entry '${entry}' is not <label>=<Suite>|...")
      endif()
      string(APPEND script "  if(t MATCHES \"(^|/)(${CMAKE_MATCH_2})([./]|$)\")\n"
                           "    list(APPEND labels ${CMAKE_MATCH_1})\n  endif()\n")
    endforeach()
    # Tests over the loss fixture measure timing figures: they run alone, so
    # the load of the other tests does not shape what they measure. A run of
    # the netns tests alone (scripts/test sets BEAMORA_NETNS_TOGETHER) lets
    # them share the machine with each other: each has namespaces of its own
    # and uses a few percent of a core. Tests labelled "serial" always run
    # alone. Tests labelled "slow" start first (a higher COST): a build folder
    # without CTest's record of earlier runs would otherwise start them in
    # declaration order, and the last ones would end the run on one core.
    string(APPEND script "  set_tests_properties(\"\${t}\" PROPERTIES LABELS \"\${labels}\")\n"
                         "  list(FIND labels netns netns_at)\n"
                         "  list(FIND labels serial serial_at)\n"
                         "  list(FIND labels slow slow_at)\n"
                         "  if(NOT slow_at EQUAL -1)\n"
                         "    set_tests_properties(\"\${t}\" PROPERTIES COST 10)\n  endif()\n"
                         "  if((NOT netns_at EQUAL -1 AND NOT \"\$ENV{BEAMORA_NETNS_TOGETHER}\") OR NOT serial_at EQUAL -1)\n"
                         "    set_tests_properties(\"\${t}\" PROPERTIES RUN_SERIAL TRUE)\n  endif()\nendforeach()\n")
    file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake "${script}")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake)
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

# beamora_process_layer(<target>...)
# Marks static libraries that hold process-wide state (handlers, registries,
# connections, threads): each may be linked into one shared library of the
# product at most, which the others then use.
function(beamora_process_layer)
  set_property(TARGET ${ARGN} PROPERTY BEAMORA_PROCESS_STATE ON)
endfunction()

# The static and object libraries `target` links, through static, object and
# interface libraries but not into shared ones, added to the list `out`.
function(beamora_static_closure target out)
  set(found ${${out}})
  set(pending)
  foreach(property LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
    get_target_property(items ${target} ${property})
    if(items)
      list(APPEND pending ${items})
    endif()
  endforeach()
  foreach(item IN LISTS pending)
    if(item MATCHES "^\\$<LINK_ONLY:(.+)>$")
      set(item ${CMAKE_MATCH_1})
    endif()
    if(item MATCHES "^::@" OR item MATCHES "\\$<" OR NOT TARGET ${item})
      continue()
    endif()
    get_target_property(aliased ${item} ALIASED_TARGET)
    if(aliased)
      set(item ${aliased})
    endif()
    get_target_property(imported ${item} IMPORTED)
    get_target_property(type ${item} TYPE)
    if(imported OR type STREQUAL "SHARED_LIBRARY" OR type STREQUAL "MODULE_LIBRARY" OR item IN_LIST found)
      continue()
    endif()
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      list(APPEND found ${item})
    endif()
    beamora_static_closure(${item} found)
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# beamora_check_process_layers([KNOWN "<layer>=<target>,<target>..." ...])
# Fails the configure when a process layer is linked into two shared
# libraries of the product, or into a program of the runtime and a shared
# library it may load: each would keep its own copy of the state.
# KNOWN names copies not yet moved, with exactly the targets holding them:
# a copy in any other target fails as well.
function(beamora_check_process_layers)
  cmake_parse_arguments(ARG "" "" "KNOWN" ${ARGN})
  get_property(runtime GLOBAL PROPERTY BEAMORA_RUNTIME_TARGETS)
  set(layers)
  set(programs)
  foreach(target IN LISTS runtime)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE")
      list(APPEND programs ${target})
    elseif(NOT type STREQUAL "SHARED_LIBRARY")
      continue()
    endif()
    set(closure)
    beamora_static_closure(${target} closure)
    foreach(part IN LISTS closure)
      get_target_property(stateful ${part} BEAMORA_PROCESS_STATE)
      if(stateful)
        list(APPEND layers ${part})
        list(APPEND holders_${part} ${target})
      endif()
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES layers)
  set(faults)
  foreach(layer IN LISTS layers)
    # A program is a process of its own: it and the shared libraries hold
    # copies side by side, two programs do not.
    set(libraries ${holders_${layer}})
    set(copies)
    if(programs)
      list(REMOVE_ITEM libraries ${programs})
    endif()
    list(LENGTH libraries count)
    string(REPLACE ";" "," joined "${libraries}")
    if(count GREATER 1)
      list(APPEND copies "${joined}")
    endif()
    foreach(holder IN LISTS holders_${layer})
      if(holder IN_LIST programs AND count GREATER 0)
        list(APPEND copies "${holder},${joined}")
      endif()
    endforeach()
    foreach(copy IN LISTS copies)
      string(REPLACE "," ";" sorted "${copy}")
      list(SORT sorted)
      string(REPLACE ";" "," entry "${layer}=${sorted}")
      if(entry IN_LIST ARG_KNOWN)
        continue()
      endif()
      string(REPLACE ";" ", " holders "${sorted}")
      string(APPEND faults "\n  ${layer} is linked into ${holders}")
    endforeach()
  endforeach()
  if(faults)
    message(FATAL_ERROR "A layer with process-wide state lives once per process: link it into one "
                        "shared library that the others use.${faults}")
  endif()
endfunction()
