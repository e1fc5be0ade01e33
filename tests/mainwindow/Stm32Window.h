#pragma once
// The window on the STM32 chips that the project, data-page and random-walk tests share: a
// 64 KiB FLASH with an EEPROM and a read-protection option word, and a 16 KiB FLASH without
// options, in a database to which a test may add models of its own.
#include "WindowOnDatabase.h"

#include <string>

inline constexpr const char *kStm32Models = R"(model STM32F103C8
  flash = 8000000 800FFFF
  eeprom = 8080000 80803FF
  blank = FF
  pages = 64 1024
  option_base = 1FFFF800
  word 0
    field "OPT0.RDP" code=8 default=0
      item "无读保护" A5
      item "读保护" 00
model STM32F030x4
  flash = 8000000 8003FFF
  blank = FF
  pages = 16 1024
)";

class Stm32WindowTest : public WindowOnDatabaseTest {
protected:
    // moreModels: model blocks of the chip tool's text form, after the STM32 ones.
    explicit Stm32WindowTest(const char *moreModels = "")
        : WindowOnDatabaseTest((std::string("database STM32\n") + kStm32Models + moreModels).c_str())
    {
    }
    using WindowOnDatabaseTest::choose;
    void choose(const QString &model) { WindowOnDatabaseTest::choose(QStringLiteral("STM32"), model); }
};
