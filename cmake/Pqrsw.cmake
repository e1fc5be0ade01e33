# Helpers shared by the build files of the project.

# pqrsw_library(<name> <dir> <deps...>)
# A static library of every .cpp below <dir> (recursively); the sources of <dir> are
# included as "<file>.h" and, from the src/ root, as "<dir>/<file>.h".
function(pqrsw_library name dir)
  file(GLOB_RECURSE _srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*.cpp ${CMAKE_SOURCE_DIR}/${dir}/*.c)
  file(GLOB_RECURSE _hdrs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*.h)
  file(GLOB_RECURSE _qrcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*.qrc)
  if(NOT _srcs)
    set(_srcs ${CMAKE_BINARY_DIR}/empty_${name}.cpp)
    file(WRITE ${_srcs} "// ${name}: nothing yet\n")
  endif()
  add_library(${name} STATIC ${_srcs} ${_hdrs} ${_qrcs})
  set_target_properties(${name} PROPERTIES AUTOMOC ON AUTORCC ON)
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/${dir})
  target_link_libraries(${name} PUBLIC ${ARGN})
  if(PQRSW_FUZZ)
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer-no-link)
  endif()
endfunction()

# pqrsw_test_dir(<dir> <library> [ALONE <file>...])
# One test program, tests/<dir>_tests, of the .cpp files in tests/<dir>, linked with <library>,
# GoogleTest and the shared test main (which creates an offscreen QApplication). A file named
# after ALONE gets a program of its own, tests/<dir>_<name>_tests (<name> its name without the
# "test_"), for a test that needs other libraries linked or none that the others bring.
# Each file's tests are a ctest test of their own, <dir>.<name>, run in a process of their own
# (the program's --file option).
function(pqrsw_test_dir dir lib)
  cmake_parse_arguments(PARSE_ARGV 2 _arg "" "" "ALONE")
  file(GLOB _tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.cpp)
  set(_shared)
  foreach(_t IN LISTS _tests)
    get_filename_component(_file ${_t} NAME)
    if(_file IN_LIST _arg_ALONE)
      pqrsw_test_name(_n ${_t})
      _pqrsw_test_program(${dir}_${_n}_tests ${lib} ${_t})
      _pqrsw_test_of_file(${dir} ${dir}_${_n}_tests ${_t})
    else()
      list(APPEND _shared ${_t})
    endif()
  endforeach()
  if(_shared)
    _pqrsw_test_program(${dir}_tests ${lib} ${_shared})
    foreach(_t IN LISTS _shared)
      _pqrsw_test_of_file(${dir} ${dir}_tests ${_t})
    endforeach()
  endif()
endfunction()

# pqrsw_test_name(<var> <file>): the name of a test file's tests, its name without "test_" in
# front or "Test" behind (test_sst.cpp: sst; AppStateTest.cpp: AppState).
function(pqrsw_test_name var file)
  get_filename_component(_n ${file} NAME_WE)
  string(REGEX REPLACE "^test_" "" _n ${_n})
  string(REGEX REPLACE "(.)Test$" "\\1" _n ${_n})
  set(${var} ${_n} PARENT_SCOPE)
endfunction()

function(_pqrsw_test_program exe lib)
  add_executable(${exe} ${ARGN})
  # Only a program whose tests declare their own QObject classes is run through moc.
  foreach(_t IN LISTS ARGN)
    file(READ ${_t} _text)
    if(_text MATCHES "Q_OBJECT|Q_GADGET")
      set_target_properties(${exe} PROPERTIES AUTOMOC ON)
    endif()
  endforeach()
  target_link_libraries(${exe} PRIVATE ${lib} testsupport)
  target_precompile_headers(${exe} REUSE_FROM testsupport)
endfunction()

function(_pqrsw_test_of_file dir exe file)
  pqrsw_test_name(_n ${file})
  get_filename_component(_file ${file} NAME)
  add_test(NAME ${dir}.${_n} COMMAND ${exe} --file=${_file})
  # The limit only ends a test that hangs: on a machine five times oversubscribed (sixteen busy
  # loops beside the whole suite on 8 cores) the longest files took up to 570 s.
  set_tests_properties(${dir}.${_n} PROPERTIES
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;PQRSW_TEST_TOOLS=${CMAKE_BINARY_DIR}/tools"
    TIMEOUT 1500)
endfunction()

# pqrsw_test_environment()
# Called at the end of a directory's build file: the settings every test of the directory runs
# with, from ./build.sh test and from a bare ctest alike. With sanitizers, their options (leaks
# found, the suppressions of tests/lsan.supp, a stack trace and a stop at undefined behaviour)
# go in front of what the caller's environment sets, so that the caller's own options win.
function(pqrsw_test_environment)
  get_property(_tests DIRECTORY PROPERTY TESTS)
  if(PQRSW_SANITIZE AND _tests)
    set_property(TEST ${_tests} APPEND PROPERTY ENVIRONMENT_MODIFICATION
      "ASAN_OPTIONS=string_prepend:detect_leaks=1:abort_on_error=0:"
      "LSAN_OPTIONS=string_prepend:suppressions=${CMAKE_SOURCE_DIR}/tests/lsan.supp:print_suppressions=0:"
      "UBSAN_OPTIONS=string_prepend:print_stacktrace=1:halt_on_error=1:")
  endif()
endfunction()
