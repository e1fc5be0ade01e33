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

# pqrsw_test_dir(<dir> <library>)
# One test executable per .cpp in <dir>, linked with <library>, GoogleTest and the shared
# test main (which creates an offscreen QApplication).
function(pqrsw_test_dir dir lib)
  get_filename_component(_sub ${dir} NAME)
  file(GLOB _tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.cpp)
  foreach(_t IN LISTS _tests)
    get_filename_component(_n ${_t} NAME_WE)
    set(_exe test_${_sub}_${_n})
    add_executable(${_exe} ${_t})
    # Only a test that declares its own QObject classes is run through moc (a new one shows up
    # at the next configure).
    file(READ ${_t} _text)
    if(_text MATCHES "Q_OBJECT|Q_GADGET")
      set_target_properties(${_exe} PROPERTIES AUTOMOC ON)
    endif()
    target_link_libraries(${_exe} PRIVATE ${lib} testsupport)
    target_precompile_headers(${_exe} REUSE_FROM testsupport)
    add_test(NAME ${_sub}.${_n} COMMAND ${_exe})
    set_tests_properties(${_sub}.${_n} PROPERTIES
      ENVIRONMENT "QT_QPA_PLATFORM=offscreen;PQRSW_TEST_TOOLS=${CMAKE_BINARY_DIR}/tools"
      TIMEOUT 600)
  endforeach()
endfunction()
