# The program's own skin. make_bitmaps.py draws the bitmaps (and the system-menu glyph strip
# "LACQUERMENU"), skinpack packs them with pqrsw.ini into the skin archive, and both are
# embedded in `skinresources` as :/skin/pqrsw.skn and :/skin/lacquermenu.bmp. The archive is
# also written as an LHA file (pqrsw.lzh) for the independent check of the packing.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(PQRSW_SKIN_SOURCE ${CMAKE_SOURCE_DIR}/resources/skin)
set(PQRSW_SKIN_OUT ${CMAKE_BINARY_DIR}/resources/skin)
add_custom_command(
  OUTPUT ${PQRSW_SKIN_OUT}/pqrsw.skn ${PQRSW_SKIN_OUT}/pqrsw.lzh ${PQRSW_SKIN_OUT}/lacquermenu.bmp
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${PQRSW_SKIN_OUT}/members
  COMMAND ${Python3_EXECUTABLE} ${PQRSW_SKIN_SOURCE}/make_bitmaps.py ${PQRSW_SKIN_OUT}/members
          ${PQRSW_SKIN_OUT}/lacquermenu.bmp
  COMMAND ${CMAKE_COMMAND} -E copy ${PQRSW_SKIN_SOURCE}/pqrsw.ini ${PQRSW_SKIN_OUT}/members/pqrsw.ini
  COMMAND skinpack --lha ${PQRSW_SKIN_OUT}/pqrsw.lzh ${PQRSW_SKIN_OUT}/members ${PQRSW_SKIN_OUT}/pqrsw.skn
  DEPENDS ${PQRSW_SKIN_SOURCE}/make_bitmaps.py ${PQRSW_SKIN_SOURCE}/pqrsw.ini skinpack
  COMMENT "Packing the program's skin"
  VERBATIM)
file(WRITE ${CMAKE_BINARY_DIR}/empty_skinresources.cpp "// skinresources: the embedded files only\n")
qt_add_library(skinresources STATIC ${CMAKE_BINARY_DIR}/empty_skinresources.cpp)
qt_add_resources(skinresources "pqrsw_skin" PREFIX "/skin" BASE ${PQRSW_SKIN_OUT}
  FILES ${PQRSW_SKIN_OUT}/pqrsw.skn ${PQRSW_SKIN_OUT}/lacquermenu.bmp)
target_link_libraries(mainwindow PUBLIC skinresources)
