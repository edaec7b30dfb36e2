# Helpers shared by every folder of the tree.

if(SANITIZE)
  add_compile_options(-fsanitize=${SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${SANITIZE})
  set(SUITE_SANITIZER_ENV
    "ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1"
    "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1"
    "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/cmake/lsan.supp:print_suppressions=0")
else()
  set(SUITE_SANITIZER_ENV "")
endif()

# A SANE configuration without backends: tests see no scanner of the machine
# (the SANE data source sits in the installed sources folder) unless they set
# SANE_CONFIG_DIR themselves.
set(SUITE_NO_SCANNERS_DIR ${CMAKE_BINARY_DIR}/testhome/no-scanners)
file(WRITE ${SUITE_NO_SCANNERS_DIR}/dll.conf "")

# suite_test_env(<test>) gives a test its own home and settings folder, the
# offscreen Qt platform, no scanners and the sanitizer options, so tests never
# touch the user's settings or devices and can run in parallel.
function(suite_test_env test)
  cmake_parse_arguments(E "" "" "ENV" ${ARGN})
  set(home ${CMAKE_BINARY_DIR}/testhome/${test})
  file(MAKE_DIRECTORY ${home}/config ${home}/tmp)
  set_tests_properties(${test} PROPERTIES ENVIRONMENT
    "QT_QPA_PLATFORM=offscreen;HOME=${home};XDG_CONFIG_HOME=${home}/config;TMPDIR=${home}/tmp;LC_ALL=C.UTF-8;SANE_CONFIG_DIR=${SUITE_NO_SCANNERS_DIR};${SUITE_SANITIZER_ENV};${E_ENV}")
endfunction()

# suite_add_test(<name> SOURCES ... [LIBS ...] [ENV k=v ...] [LABELS ...] [TIMEOUT s])
# One GoogleTest executable, registered as one ctest test.
function(suite_add_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;ENV;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  add_test(NAME ${name} COMMAND ${name})
  suite_test_env(${name} ENV ${T_ENV})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 600)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT})
  if(T_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}")
  endif()
endfunction()

# suite_add_bench(<name> SOURCES ... [LIBS ...]): a Google Benchmark program.
# Benchmarks are built with the tree and run by hand (see README).
function(suite_add_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark benchmark::benchmark_main)
endfunction()

# In a fuzz build the libraries the fuzz targets drive carry the fuzzer's
# coverage instrumentation (suite_fuzz_instrument), so every program that links
# one of them needs its runtime.
if(SUITE_FUZZ)
  add_link_options(-fsanitize=fuzzer-no-link)
endif()

# suite_fuzz_instrument(<libraries...>): the project's own libraries among
# them, and those they link in turn, are built with -fsanitize=fuzzer-no-link,
# so that the fuzzer sees the edges of the code under test and not only those
# of its harness. Imported and interface libraries are left alone.
function(suite_fuzz_instrument)
  foreach(lib IN LISTS ARGN)
    if(NOT TARGET ${lib})
      continue()
    endif()
    get_target_property(aliased ${lib} ALIASED_TARGET)
    if(aliased)
      set(lib ${aliased})
    endif()
    get_target_property(imported ${lib} IMPORTED)
    get_target_property(type ${lib} TYPE)
    get_property(done GLOBAL PROPERTY SUITE_FUZZ_INSTRUMENTED_${lib})
    if(imported OR done OR type STREQUAL "INTERFACE_LIBRARY")
      continue()
    endif()
    set_property(GLOBAL PROPERTY SUITE_FUZZ_INSTRUMENTED_${lib} TRUE)
    target_compile_options(${lib} PRIVATE -fsanitize=fuzzer-no-link)
    get_target_property(deps ${lib} LINK_LIBRARIES)
    if(deps)
      suite_fuzz_instrument(${deps})
    endif()
  endforeach()
endfunction()

# suite_add_fuzz(<name> SOURCES ... [LIBS ...] CORPUS <dir>)
# With SUITE_FUZZ (clang) a libFuzzer binary that instruments the libraries it
# links as well; always a replayer that feeds every file of the corpus to the
# target, registered as a ctest test.
function(suite_add_fuzz name)
  cmake_parse_arguments(F "" "CORPUS" "SOURCES;LIBS" ${ARGN})
  add_executable(${name}_replay ${F_SOURCES} ${CMAKE_SOURCE_DIR}/fuzz/replay_main.cpp)
  target_link_libraries(${name}_replay PRIVATE ${F_LIBS})
  add_test(NAME ${name}_replay COMMAND ${name}_replay ${F_CORPUS})
  suite_test_env(${name}_replay)
  if(SUITE_FUZZ)
    suite_fuzz_instrument(${F_LIBS})
    add_executable(${name} ${F_SOURCES})
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_libraries(${name} PRIVATE ${F_LIBS})
  endif()
endfunction()

# Include every <folder>/*.cmake part, so each area keeps its own list.
macro(suite_include_parts)
  file(GLOB _suite_parts CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cmake)
  list(SORT _suite_parts)
  foreach(_part IN LISTS _suite_parts)
    include(${_part})
  endforeach()
endmacro()

# Add the listed subfolders that have a CMakeLists.txt.
macro(suite_add_subdirs)
  foreach(_d ${ARGN})
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${_d}/CMakeLists.txt)
      add_subdirectory(${_d})
    endif()
  endforeach()
endmacro()

# --- Installing -------------------------------------------------------------
# The program looks for its Source Manager and data sources in <bin>/../lib/kivrel
# and for its manual in <bin>/../share/kivrel/manual, whatever library folder
# GNUInstallDirs picks (lib/x86_64-linux-gnu for /usr on Debian).
set(SUITE_INSTALL_PKGLIBDIR lib/kivrel)
set(SUITE_INSTALL_MANUALDIR share/kivrel/manual)

# suite_install(<targets...> [PRIVATE] [DESTINATION dir]): programs go to the bin
# folder, libraries to DESTINATION (default: the public library folder, or with
# PRIVATE the suite's own lib/kivrel, for libraries only the suite's programs
# load). Each gets run paths from where it lies to both library folders, so an
# installed tree finds its own libraries under any prefix with no environment
# variables. A public library with a version installs its unversioned link in
# the "dev" component, as a development package has it.
set(CMAKE_INSTALL_DEFAULT_COMPONENT_NAME runtime)
function(suite_install)
  cmake_parse_arguments(I "PRIVATE" "DESTINATION" "" ${ARGN})
  if(NOT I_DESTINATION)
    if(I_PRIVATE)
      set(I_DESTINATION ${SUITE_INSTALL_PKGLIBDIR})
    else()
      set(I_DESTINATION ${CMAKE_INSTALL_LIBDIR})
    endif()
  endif()
  foreach(target IN LISTS I_UNPARSED_ARGUMENTS)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE")
      set(dir ${CMAKE_INSTALL_BINDIR})
    else()
      set(dir ${I_DESTINATION})
    endif()
    cmake_path(ABSOLUTE_PATH dir BASE_DIRECTORY ${CMAKE_INSTALL_PREFIX} OUTPUT_VARIABLE from)
    set(rpath "")
    foreach(libdir ${CMAKE_INSTALL_FULL_LIBDIR} ${CMAKE_INSTALL_PREFIX}/${SUITE_INSTALL_PKGLIBDIR})
      file(RELATIVE_PATH to ${from} ${libdir})
      string(REGEX REPLACE "/$" "" to "${to}")
      set(entry "$ORIGIN")
      if(to)
        string(APPEND entry "/${to}")
      endif()
      list(APPEND rpath "${entry}")
    endforeach()
    list(REMOVE_DUPLICATES rpath)
    set_target_properties(${target} PROPERTIES INSTALL_RPATH "${rpath}")
    install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
            LIBRARY DESTINATION ${I_DESTINATION} COMPONENT runtime NAMELINK_COMPONENT dev)
    set_property(GLOBAL APPEND PROPERTY SUITE_INSTALLED_TARGETS ${target})
  endforeach()
endfunction()

# The example configuration follows the prefix (<prefix>/etc), except where
# GNUInstallDirs puts it outside (/etc for /usr, /etc/opt/... for /opt/...).
if(CMAKE_INSTALL_FULL_SYSCONFDIR STREQUAL "${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_SYSCONFDIR}")
  set(SUITE_INSTALL_SYSCONFDIR ${CMAKE_INSTALL_SYSCONFDIR})
else()
  set(SUITE_INSTALL_SYSCONFDIR ${CMAKE_INSTALL_FULL_SYSCONFDIR})
endif()

# suite_install_configured(<template> <destination> [NAME file]): installs the
# template with its @VARIABLES@ filled in when it is installed, so that the paths
# in it (@SUITE_PREFIX@, @SUITE_BINDIR@, @SUITE_LIBDIR@, @SUITE_INCLUDEDIR@,
# @SUITE_SYSCONFDIR@, @PROJECT_VERSION@) name the prefix given to
# `cmake --install --prefix`. NAME defaults to the template's name without ".in",
# COMPONENT to runtime.
function(suite_install_configured template destination)
  cmake_parse_arguments(C "" "NAME;COMPONENT" "" ${ARGN})
  if(NOT C_COMPONENT)
    set(C_COMPONENT runtime)
  endif()
  cmake_path(ABSOLUTE_PATH template BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
  if(NOT C_NAME)
    cmake_path(GET template FILENAME C_NAME)
    string(REGEX REPLACE "\\.in$" "" C_NAME ${C_NAME})
  endif()
  install(CODE "
    set(SUITE_CONFIGURE_TEMPLATE [[${template}]])
    set(SUITE_CONFIGURE_NAME [[${C_NAME}]])
    set(SUITE_CONFIGURE_DESTINATION [[${destination}]])
    set(SUITE_CONFIGURE_WORKDIR [[${CMAKE_CURRENT_BINARY_DIR}/install-configured]])
    set(CMAKE_INSTALL_BINDIR [[${CMAKE_INSTALL_BINDIR}]])
    set(CMAKE_INSTALL_LIBDIR [[${CMAKE_INSTALL_LIBDIR}]])
    set(CMAKE_INSTALL_INCLUDEDIR [[${CMAKE_INSTALL_INCLUDEDIR}]])
    set(SUITE_INSTALL_SYSCONFDIR [[${SUITE_INSTALL_SYSCONFDIR}]])
    set(PROJECT_VERSION [[${PROJECT_VERSION}]])
    include([[${PROJECT_SOURCE_DIR}/cmake/InstallConfigured.cmake]])" COMPONENT ${C_COMPONENT})
endfunction()

# suite_installables: builds exactly what `cmake --install` copies, for a tree
# that is only built to be installed. kivrel_program: only what the program needs
# to run from the build tree (itself, its libraries, the Source Manager, the data
# sources and the manual), for ./run.sh; targets join it with
# set_property(GLOBAL APPEND PROPERTY SUITE_PROGRAM_TARGETS ...).
function(suite_add_installables_target)
  get_property(targets GLOBAL PROPERTY SUITE_INSTALLED_TARGETS)
  add_custom_target(suite_installables DEPENDS ${targets})
  get_property(targets GLOBAL PROPERTY SUITE_PROGRAM_TARGETS)
  add_custom_target(kivrel_program DEPENDS ${targets})
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL suite_add_installables_target)
