#pragma once
// A window on an STM32F103C8 (64 KiB of FLASH at 0x08000000 in 1 KiB pages, blank FF) with the
// option words a test gives it, chosen in the model list as a user chooses it: the option file,
// protection and AVR page tests share it.
#include "WindowOnDatabase.h"

#include <string>

class Stm32F103WindowTest : public WindowOnDatabaseTest {
protected:
    // options: the chip's option words in the chip tool's text form ("option_base = ..." and
    // its "word" blocks); moreModels: model blocks after the chip.
    explicit Stm32F103WindowTest(const char *options = "", const char *moreModels = "")
        : WindowOnDatabaseTest((std::string("database STM32\n"
                                            "model STM32F103C8\n"
                                            "  flash = 8000000 800FFFF\n"
                                            "  blank = FF\n"
                                            "  pages = 64 1024\n") +
                                options + moreModels)
                                   .c_str())
    {
    }
    void SetUp() override
    {
        WindowOnDatabaseTest::SetUp();
        chooseChip();
    }
    void chooseChip() { choose(QStringLiteral("STM32"), QStringLiteral("STM32F103C8")); }
};
