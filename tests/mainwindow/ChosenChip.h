#pragma once
// A window whose chip is set without a database: the model is chosen into the state as the
// model choice would, and the model list shows it.
#include "appstate/AppState.h"
#include "mainwindow/MainWindow.h"

#include <QComboBox>

#include <cstdint>

// Family and model with FLASH from flashStart, flashBytes long, blank byte FF; false when the
// state refuses the model.
inline bool ChooseTestChip(AppState &state, TForm1 &form, const QString &family, const QString &model,
                           std::uint32_t flashStart, std::uint32_t flashBytes)
{
    state.gChipFamily = family;
    TChipModel m;
    m.Name = model;
    m.Chip.FlashStart = flashStart;
    m.Chip.FlashEnd = flashStart + flashBytes - 1;
    m.Chip.BlankByte = 0xFF;
    if (!ChooseChipModel(state, m))
        return false;
    form.cbb1->addItem(m.Name);
    form.cbb1->setCurrentIndex(0);
    return true;
}
