#pragma once
// What the data-file code needs of the main window (TForm1 implements it; tests fake it):
// the three data editors, the memory-information labels, the open-mode radio group, the
// data page shown, the chip model text and the option controls of the read-protection defaults.
#include <QString>
#include <QStringList>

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

    // --- The family units (N76E, nRF5, TI CC, AVR8, PIC8). The defaults describe a window
    // without the family's controls; TForm1 overrides them. ---

    // The first of the data pages ts6, ts7, ts8 that is showing (0, 1, 2), -1 for none.
    virtual int dataPageShowing() const { return flashPageShowing() ? 0 : -1; }
    // nRFFileRG1: 0 "单个文件方式打开", 1 "已合并的文件打开".
    virtual int nrfOpenFileMode() const { return 0; }
    // Step boxes PROchk1..PROchk18 (n = 1..18): checked state, and ticking one.
    virtual bool stepBoxChecked(int n) const { return false; }
    virtual void setStepBoxChecked(int n, bool checked) {}
    // BOOTADDR_EDT (nRF51 bootloader address).
    virtual void setBootAddressText(const QString &text) {}
    // Appends a line to the main log memo mmo1.
    virtual void appendLog(const QString &line) {}

    // TI CC page boxes: box 0 is the template FLCheckBox1; rebuilding frees the boxes created
    // before and creates boxes 1 .. captions.size() - 1 below it (Top + i x (Height + 10)),
    // checked as the template is.
    virtual void ticcRebuildPageBoxes(const QStringList &captions) {}
    virtual int ticcPageBoxCount() const { return 0; }
    virtual bool ticcPageBoxChecked(int page) const { return false; }
    virtual void setTiccPageBoxChecked(int page, bool checked) {}
    // TICClockCBB1: 0 "芯片加密（禁止DEBUG接口回读）", 1 "芯片不加密（DEBUG接口可以回读）".
    virtual int ticcLockIndex() const { return 1; }
    virtual void setTiccLockIndex(int index) {}

    // AVR8 option view: AVR_FuseEdit1, AVR_FuseEdit2 (which = 1, 2), AVR_LockEdit1.
    virtual QString avrFuseText(int which) const { return QStringLiteral("FF9962"); }
    virtual QString avrLockText() const { return QStringLiteral("FF"); }
};
