#pragma once
// What the data-file code needs of the main window (TForm1 implements it; tests fake it):
// the three data editors, the memory-information labels, the open-mode radio group, the
// data page shown, the chip model text and the option controls of the read-protection defaults.
#include <QString>

class IHexBuffer;

// Labels and edits that the open routines write.
enum class TFileLabel {
    DEVLabel2, DEV3, FFilePachLB,  // FLASH: used length, checksum, path
    DEVLabel4, DEV6, EFilePachLB,  // EEPROM
    DEVLabel6, DEV9, OFilePachLB,  // OTPROM
    DEV10,                         // option checksum label
    edt2,                          // option checksum text
    Edt17,                         // its copy; setting it runs its change handler
};

class IMainWindowFiles {
public:
    virtual ~IMainWindowFiles() = default;

    // HexEditorEx1, HexEditorEx2, HexEditorEx3 for region 0, 1, 2 (FLASH, EEPROM, OTPROM).
    virtual IHexBuffer &hexEditor(int region) = 0;
    // Gives that editor the input focus.
    virtual void focusHexEditor(int region) = 0;
    virtual void setFileLabel(TFileLabel label, const QString &text) = 0;
    // STM32FileRG1: 0 single file, 1 merged files.
    virtual int openFileMode() const = 0;
    // Whether the FLASH data page ts6 is the page shown.
    virtual bool flashPageShowing() const = 0;
    // The text of cbb1 (the chosen chip model).
    virtual QString chipModelText() const = 0;
    // TForm1.CopyMemoryInfoLabels.
    virtual void CopyMemoryInfoLabels() = 0;

    // cbb2, the read-out protection choice: its item count and item index.
    virtual int readProtectionItemCount() const = 0;
    virtual void setReadProtectionIndex(int index) = 0;
    // TForm1.ConfigLabels / TForm1.ConfigCombos: the option-word controls of the chosen model.
    virtual int configControlCount() const = 0;
    virtual QString configLabelCaption(int i) const = 0;
    virtual int configComboItemCount(int i) const = 0;
    virtual void setConfigComboIndex(int i, int index) = 0;
};
