#pragma once
// Chip databases of the family pages that several window tests load (WindowOnDatabaseTest).

// An HC32F4 with option words: the encryption list is the editor's first list, the others are
// made beside it on the same page.
inline const char *const kHc32Database = R"(database HC32
model HC32F460KE
  flash = 0 7FFFF
  blank = FF
  pages = 64 8192
  option_base = 0
  option_erased = FF
  word 0
    field "OPT0.ENC" code=9 default=0
      item "不加密,FLASH数据明文存储"
      item "加密,FLASH数据暗文存储"
  word 1
    field "OPT1.WDT" code=3 default=0
      item "看门狗关"
      item "看门狗开"
  word 2
    field "OPT2.SWD" code=8 default=0
      item "SWD开" 5A
      item "SWD关" A5
)";

// TI CC chips of 16 and of 128 pages.
inline const char *const kTiccDatabase = R"(database CC25
model CC2530F32
  flash = 0 7FFF
  blank = FF
  pages = 16 2048
  param33 = 8
model CC2530F256
  flash = 0 3FFFF
  blank = FF
  pages = 128 2048
  param33 = 8
)";

// nRF52 chips with their UICR.
inline const char *const kNrfDatabase = R"(database NRF5
model NRF52840
  flash = 0 FFFFF
  aux = 10001000 100013FF
  blank = FF
  pages = 256 1024
model NRF52832
  flash = 0 7FFFF
  aux = 10001000 100013FF
  blank = FF
  pages = 128 4096
)";
