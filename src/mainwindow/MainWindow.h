#pragma once
// The program's main window: chip family and model choice, the programmer's step list, the data
// pages with their hex editors, the option-word editor and the family pages. Controls carry the
// names the rest of the program uses for them (objectName = member name).
#include "ChipRecordLoader.h"
#include "ChipWorkbook.h"
#include "Controls.h"
#include "OptionFieldRules.h"
#include "PageRanges.h"
#include "ProjectState.h"
#include "KeySerialRules.h"
#include "NrfUicr.h"

#include "appstate/AppState.h"
#include "appstate/ProgrammerUi.h"
#include "fileimport/IMainWindowFiles.h"
#include "fileimport/OpenResult.h"
#include "hexeditor/HexEditorEx.h"
#include "programmer/DownloadPrepare.h"
#include "programmer/JobSettings.h"

#include <QMainWindow>
#include <QPointer>
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QBuffer;
class TSkinData;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QScrollArea;
class QStatusBar;
class QTabWidget;
class QTextEdit;
class QTimer;
class QToolButton;

// The data editors of the window.
using TDataHexEditor = THexEditorEx;

class QGridLayout;
// The custom key algorithm's grid: the column of field k of a line (operands 0..5, result 6,
// address 7), of its operation k (0..4), and the line's captions "UID<i>值" and "写入地址<i>".
namespace keygrid {
int FieldColumn(int field);
int OperationColumn(int operation);
void AddLineCaptions(QGridLayout *grid, int line);
} // namespace keygrid

class TDiskChannel;
class IRemoteWindow;
class TRemoteUpdate;
class TProgrammerDetector;
struct TImageJobs;
class TImageConfigReader;
namespace platform { class IDeviceEnumerator; }

class TForm1 : public QMainWindow,
               public IProgrammerUi,
               public IMainWindowFiles,
               public IDownloadWindow,
               public IDownloadChecks {
    Q_OBJECT
public:
    explicit TForm1(AppState &state = appState(), QWidget *parent = nullptr);
    ~TForm1() override;

    AppState &state() { return m_state; }

    // ---- window level ----
    QComboBox *cbb4 = nullptr;          // chip family list
    QComboBox *cbb1 = nullptr;          // chip model list of the family
    QPlainTextEdit *mmo1 = nullptr;     // main log
    QPushButton *btn4 = nullptr;        // clears the log
    QStatusBar *stat1 = nullptr;
    QLabel *stat1Panels[3] = {};
    QProgressBar *gProgressGauge = nullptr;
    QPushButton *btnOpenPro = nullptr, *btnSavePro = nullptr;
    QLabel *DEVIDLBL = nullptr, *DEVNameLBL = nullptr, *DEVTypeLBL1 = nullptr, *VISLBL1 = nullptr;
    QLabel *img2 = nullptr, *img3 = nullptr;
    QTabWidget *pgc1 = nullptr;         // the window's tab pages

    // ---- main tab ts1 ----
    QWidget *ts1 = nullptr;
    std::array<QCheckBox *, 19> PROchk{};  // PROchk[1] .. PROchk[18]
    QPushButton *FdataBtn1 = nullptr, *EdataBtn1 = nullptr, *OdataBtn1 = nullptr;
    QPushButton *EpageBtn1 = nullptr, *MykeyBtn1 = nullptr, *MykeyBtn2 = nullptr;
    QPushButton *MykeyBtn3 = nullptr, *RANBtn1 = nullptr;
    QGroupBox *grp6 = nullptr, *grp2 = nullptr, *GroupBox10 = nullptr;
    QLabel *DEVLabel1 = nullptr, *DEVLabel2 = nullptr, *DEV3 = nullptr;
    QLabel *DEVLabel3 = nullptr, *DEVLabel4 = nullptr, *DEV6 = nullptr;
    QLabel *DEVLabel5 = nullptr, *DEVLabel6 = nullptr, *DEV9 = nullptr, *DEV10 = nullptr;
    QLabel *FFilePachLB = nullptr, *EFilePachLB = nullptr, *OFilePachLB = nullptr;
    QToolButton *btnOpenFLASH = nullptr, *btnOpenEEPROM = nullptr, *btnOpenOTPROM = nullptr;
    QToolButton *btnOpenOPT = nullptr;
    QLabel *OPTlbl1 = nullptr, *lbloptcs = nullptr;
    QLineEdit *Edt16 = nullptr, *Edt17 = nullptr;
    QLineEdit *AVR_FuseEdit1 = nullptr, *AVR_FuseEdit2 = nullptr, *AVR_LockEdit1 = nullptr;
    QComboBox *cbbVCCout = nullptr;
    std::array<QCheckBox *, 19> CheckBox{};  // CheckBox[1] .. CheckBox[18]
    QLineEdit *edt18 = nullptr;
    QCheckBox *ZCheckBox1 = nullptr;
    QComboBox *ImageNumCbb = nullptr;
    QPushButton *btnSTARTDOWN = nullptr;
    QLineEdit *Edit1 = nullptr, *Edit2 = nullptr;
    QPlainTextEdit *mmo3 = nullptr;
    // serial number group
    QGroupBox *grp5 = nullptr;
    QCheckBox *chk16 = nullptr, *SN_checkbox1 = nullptr;
    QLabel *lbl25 = nullptr, *lbl26 = nullptr, *Label1 = nullptr;
    QLineEdit *edt3 = nullptr, *edt4 = nullptr;
    QComboBox *cbb3 = nullptr;
    QLabel *Label6 = nullptr, *Label7 = nullptr, *Label8 = nullptr;
    QLineEdit *Edit3 = nullptr, *Edit4 = nullptr;
    QComboBox *AVR_SN_CBB1 = nullptr;

    // ---- option words ts2 ----
    QWidget *ts2 = nullptr;
    QScrollArea *ScrollBox18 = nullptr;
    QWidget *ScrollBox18Content = nullptr;
    QComboBox *cbb2 = nullptr;
    QLabel *lbl3 = nullptr, *lblTemp = nullptr;
    QLineEdit *edt1 = nullptr, *edt2 = nullptr;
    QPushButton *btn6 = nullptr, *btn18 = nullptr, *btn20 = nullptr;

    // ---- data pages ts3 ----
    QWidget *ts3 = nullptr;
    QTabWidget *pgc3 = nullptr;
    QWidget *ts6 = nullptr, *ts7 = nullptr, *ts8 = nullptr, *ts10 = nullptr;
    TDataHexEditor *HexEditorEx1 = nullptr, *HexEditorEx2 = nullptr, *HexEditorEx3 = nullptr;
    QScrollArea *PEscrollbox1 = nullptr;
    QCheckBox *PECheckBox1 = nullptr;
    QLineEdit *PEedt1 = nullptr, *PEedt2 = nullptr;
    QPushButton *btn21 = nullptr, *btn22 = nullptr, *btn23 = nullptr;
    QGroupBox *STM32GroupBox1 = nullptr;
    QPushButton *btn2 = nullptr, *btn3 = nullptr, *btn7 = nullptr, *btn15 = nullptr;
    TRadioGroup *STM32FileRG1 = nullptr;
    QLabel *Label57 = nullptr;
    QGroupBox *grp11 = nullptr;
    QScrollArea *ScrollBox1 = nullptr;
    QCheckBox *OTPPageCB1 = nullptr;
    QPushButton *btn8 = nullptr, *btn9 = nullptr;
    QGroupBox *nRFGroupBox1 = nullptr;
    TRadioGroup *nRFFileRG1 = nullptr;
    QPushButton *nRFOpenSDFile = nullptr, *nRFOpenAPPFile = nullptr, *nRFOpenBTFile = nullptr;
    QPushButton *nRFOpenAllFile = nullptr, *nRFClearData = nullptr, *nRFSaveAllFile = nullptr;
    QGroupBox *TICCGroupBox1 = nullptr;
    QPushButton *TICCOpenAPPFile = nullptr, *TICCOpenBTFile = nullptr;
    QPushButton *TICCClearData = nullptr, *TICCSaveAllFile = nullptr;
    // copies of the region labels: [0] DEVLabel7.. (STM32), [1] nRFDEVLB.., [2] TICCDEVLB..
    std::array<std::array<QLabel *, 9>, 3> RegionLabelCopies{};

    // ---- custom key algorithm ts4 ----
    QWidget *ts4 = nullptr;
    std::array<QLineEdit *, 9> KEYedt{};      // KEYedt[1] .. KEYedt[8]: line 0
    std::array<QComboBox *, 6> KEYcbb{};      // the five operations of line 0, [1] .. [5]
    std::array<QCheckBox *, 22> KEYchk{};     // KEYchk[1] .. KEYchk[21]
    QWidget *KeyLinesContent = nullptr;       // holds lines 1..15 once they are made
    QRadioButton *RadioButton1 = nullptr, *RadioButton2 = nullptr;
    QPushButton *btn1 = nullptr, *btn28 = nullptr;

    // ---- random fill TabSheet2 ----
    QWidget *TabSheet2 = nullptr;
    std::array<QLineEdit *, 11> EditFill{};   // Edit5 .. Edit10 at [5] .. [10]
    QLabel *Label11 = nullptr, *Label15 = nullptr, *Label19 = nullptr, *Label21 = nullptr;

    // ---- LPC read protection TabSheet3 ----
    QWidget *TabSheet3 = nullptr;
    QComboBox *ComboBox1 = nullptr;

    // ---- nRF5 UICR ----
    QWidget *nRFUICRts1 = nullptr;
    QScrollArea *ScrollBox2 = nullptr;
    QGroupBox *NRF51_UICRgrb1 = nullptr, *NRF52_UICRgrb1 = nullptr;
    QLineEdit *CLENR0_EDT = nullptr, *FWID_EDT = nullptr, *BOOTADDR_EDT = nullptr;
    QComboBox *N51_Cbb1 = nullptr, *N51_Cbb2 = nullptr, *N51_Cbb3 = nullptr;
    std::array<QComboBox *, 9> N52_Cbb{};     // [1] .. [8]
    std::array<QLabel *, 9> N52_Label{};      // [4] .. [8]
    QCheckBox *N52_checkbox1 = nullptr, *N52_checkbox2 = nullptr;
    QLineEdit *nRFUICRedt = nullptr, *nRFUICR_CSedt = nullptr;
    QPushButton *BitBtn3 = nullptr;

    // ---- TI CC lock page ----
    QWidget *TICCts1 = nullptr;
    QComboBox *TICClockCBB1 = nullptr;
    QScrollArea *FLScrollBox1 = nullptr;
    QCheckBox *FLCheckBox1 = nullptr;
    QLineEdit *FLEdit1 = nullptr, *FLEdit2 = nullptr;
    QPushButton *FLBitBtn1 = nullptr, *FLBitBtn2 = nullptr, *FLBitBtn4 = nullptr;

    // ---- AVR fuses and RC calibration ----
    QWidget *AVR8ts1 = nullptr;
    QLineEdit *FuseLEdit1 = nullptr, *FuseHEdit1 = nullptr, *FuseEXEdit1 = nullptr;
    QLineEdit *LockEdit1 = nullptr;
    QLabel *Label26 = nullptr, *Label27 = nullptr;
    QScrollArea *ScrollBox4 = nullptr;
    QComboBox *FuseCBB1 = nullptr;
    QLabel *FuseLbl1 = nullptr;
    QPushButton *BitBtn6 = nullptr;
    QWidget *AVR_RCts1 = nullptr;
    std::array<QComboBox *, 6> AVR_RC_cbb{};  // [1] .. [5]
    std::array<QLineEdit *, 5> AVR_RC_edt{};  // [1] .. [4]

    // ---- HC32F4 read protection ----
    QWidget *HC32Lockts1 = nullptr;
    QScrollArea *ScrollBox5 = nullptr;
    QComboBox *ComboBox2 = nullptr, *ComboBox3 = nullptr;
    QLabel *ComboBox3Lbl = nullptr;
    std::array<QLineEdit *, 23> EditKey{};    // Edit11 .. Edit22 at [11] .. [22]

    // ---- PIC user IDs ----
    QWidget *PIC_UserIDts1 = nullptr;
    std::array<QLineEdit *, 9> User_ID_edt{}; // [1] .. [8]
    std::array<QLabel *, 9> User_ID_lb{};     // [5] .. [8]
    QPushButton *Button1 = nullptr;

    // ---- read-back and delete, updates, remote update, one-time file ----
    QWidget *tsReadBack = nullptr, *tsUpdate = nullptr, *tsRemote = nullptr, *tsOnce = nullptr;
    QComboBox *ImageNumCbb2 = nullptr;
    QPushButton *btn16 = nullptr, *DelImageBtn1 = nullptr;
    QTextEdit *redt1 = nullptr;
    QPushButton *btn5 = nullptr, *btn27 = nullptr;
    QLabel *lblFirmwareNote = nullptr;
    QLineEdit *S_Edit1 = nullptr;
    QPushButton *S_Button1 = nullptr, *S_Button2 = nullptr, *S_Button3 = nullptr;
    QPlainTextEdit *S_mmo1 = nullptr;
    QPlainTextEdit *Memo1 = nullptr;
    QPushButton *BitBtn1 = nullptr, *BitBtn2 = nullptr;

    // ---- non-visual ----
    QTimer *DiskTimer = nullptr, *DeleteTimer = nullptr;
    QTimer *tmr3 = nullptr, *tmr4 = nullptr, *tmr5 = nullptr;
    std::array<QTimer *, 5> S_Timer{};        // [1] .. [4]
    QObject *FtpClient1 = nullptr, *AntiFreeze1 = nullptr;
    // The window's skin component: it skins this window alone, once skin data is loaded; the
    // program carries none, so the window keeps its plain look.
    TSkinData *SkinData1 = nullptr;
    std::array<TFileDialogSpec *, 5> OpenDialog{};  // [1] .. [4]
    std::array<TFileDialogSpec *, 8> SaveDialog{};  // [1] .. [7]

    // ---- private fields of the window ----
    QBuffer *ImageStream = nullptr;
    std::array<QPointer<QComboBox>, 256> ConfigCombos{};
    std::array<QPointer<QLabel>, 256> ConfigLabels{};

    // ---- window state shared by the chip configuration ----
    bool gBuffersReady = false;
    bool gSettingsLoaded = false;
    bool gOptionEditorBuilt = false;
    int gOptionFieldCount = 0;
    std::array<std::uint8_t, 256> gOptionFieldDefaults{};
    std::vector<TFixedOptionBit> gOptionFixedBits;
    std::vector<QCheckBox *> gPageEraseChecks, gOtpPageChecks;
    int gPageEraseCheckCount = 0, gOtpPageCheckCount = 0;

    // The workbook the chip databases are read with.
    IChipWorkbook &XLS() { return *m_xls; }

    // ---- chip families and databases ----
    void cbb4Change();
    // The family list: "SWM Family" and every other family whose database is in the chip folder.
    void FillFamilyList();
    void SelectFamilyFromProject(const QString &path);
    // The same for a model name already read from a project.
    void SelectFamilyFromProjectModel(const QString &stored);
    bool LoadFamilyChipList(const QString &path);
    // The worksheet index of model, or -1 (with a message) when the database or the sheet is
    // missing.
    int FindChipSheetIndex(const QString &path, const QString &model);
    void CopyMemoryInfoLabels() override;
    // The database path of the chosen family (chip folder beside the executable).
    QString chipDatabasePath() const;

    // ---- chip record loaders: true when the record was read and configured ----
    bool LoadChipRecord(const QString &path, int sheetIndex);
    bool LoadAvr8ChipRecord(const QString &path, int sheetIndex);
    bool LoadHc32f4ChipRecord(const QString &path, int sheetIndex);
    bool LoadStm8ChipRecord(const QString &path, int sheetIndex);
    void ClassifyStm8Model(const QString &model);

    // Where a generated option editor starts: its slot-0 list and label (the others are made
    // beside them) and the change handler every list of it shares.
    struct TOptionEditorTemplate {
        QComboBox *List = nullptr;
        QLabel *Label = nullptr;
        void (TForm1::*Change)() = nullptr;
    };
    // The option page's editor for most families, the fuse page's for AVR8, the read-protection
    // page's (its encryption list as slot 0) for HC32F4.
    TOptionEditorTemplate optionEditorTemplate(TChipLoaderKind kind);
    // The option-word editor built from a loaded sheet. While the start-up restores the previous
    // chip, the lists and labels of slots 1..255 are made only when their page is first shown
    // or a caller needs them (makeOptionEditor); their selections are kept until then.
    void BuildOptionEditor(const TLoadedChip &chip, const TOptionEditorTemplate &t);
    // Makes the lists and labels of slots 1..255 left for later, with the selections kept.
    void makeOptionEditor();
    bool optionEditorPending() const { return m_pendingOptionEditor.has_value(); }

    // ---- programmer link side ----
    void UnlockControlsAfterJob();
    void LockControlsForJob();
    void ImageNumCbbChange();
    void ImageNumCbb2Change();
    void btn4Click();

    // IProgrammerUi
    void appendLog(const QString &line) override;
    int progressPosition() const override;
    void setProgressPosition(int position) override;
    void setDeviceLabel(TDeviceLabel label, const QString &text) override;
    void setDownloadEnabled(bool enabled) override;
    void setChannelBoxesEnabled(int count) override;
    bool autoAssignChecked() const override;
    void setChannelNumberIndex(int index) override;

    // IMainWindowFiles: what the data-file open routines use of the window.
    IHexBuffer &hexEditor(int region) override;
    void focusHexEditor(int region) override;
    void setFileLabel(TFileLabel label, const QString &text) override;
    int openFileMode() const override;
    bool flashPageShowing() const override;
    QString chipModelText() const override;
    int readProtectionItemCount() const override;
    void setReadProtectionIndex(int index) override;
    int configControlCount() const override;
    QString configLabelCaption(int i) const override;
    int configComboItemCount(int i) const override;
    void setConfigComboIndex(int i, int index) override;
    int dataPageShowing() const override;
    int nrfOpenFileMode() const override;
    bool stepBoxChecked(int n) const override;
    void setStepBoxChecked(int n, bool checked) override;
    void setBootAddressText(const QString &text) override;
    void ticcRebuildPageBoxes(const QStringList &captions) override;
    int ticcPageBoxCount() const override;
    bool ticcPageBoxChecked(int page) const override;
    void setTiccPageBoxChecked(int page, bool checked) override;
    int ticcLockIndex() const override;
    void setTiccLockIndex(int index) override;
    QString avrFuseText(int which) const override;
    QString avrLockText() const override;
    std::vector<QCheckBox *> gTiccPageChecks;  // FLCheckBox1 and the boxes made for the pages

    // IDownloadWindow: the download's view of the window.
    JobSettings jobSettings() override;
    void setControlsEnabled(const std::vector<std::pair<QString, bool>> &controls) override;
    void armDownloadTimer(int ms) override;
    std::size_t readEditor(int region, std::uint8_t *destination, std::size_t count) override;
    void playCompletionSound() override;
    void bringToFront() override;

    // IDownloadChecks: the configuration checks the download preparation runs.
    bool serialNumberExit() override;
    bool checkSerialAndKeyAddresses() override;
    bool keyFieldsComplete() override;
    bool checkKeyAddressFields() override;
    void evaluateKeyAlgorithm() override;
    void optionPageExit() override;
    bool cascadeFieldsValid() override;
    void fillEmptyKeyFields() override;
    void showKeyAlgorithmPage() override;
    void ticcLockPageExit() override;
    // The lock page's focus rules: its first page box takes the focus.
    void TICClockCBB1Change();
    void TICClockCBB1CloseUp();
    void TICCts1Show();
    void FLScrollBox1Click();
    void picUserIdExit() override;
    void packPageEraseMask() override;

    // The download button and its timer.
    void btnSTARTDOWNClick();
    void tmr4Timer();
    // The snapshot the armed download runs with.
    const JobSettings &downloadSettings() const { return m_jobSettings; }

    // ---- one-time file (OnceFile.cpp) ----
    // The hint line of Memo1, its key filter and the two buttons.
    void setupOnceFilePage();
    // Memo1KeyPress: the key to pass on (hex digits upper-cased, Backspace, Ctrl+V), or a null
    // QChar when the key is dropped.
    static QChar Memo1KeyPress(QChar key);
    // Builds the one-time file from the code in Memo1 and saves it where the user chooses.
    void BitBtn1Click();
    void BitBtn2Click();

    // ---- remote tab (RemotePage.cpp) ----
    void setupRemotePage();
    void S_Button1Click();
    void S_Button2Click();
    void S_Button3Click();
    // S_Edit1KeyPress: the key to pass on (hex digits upper-cased, Backspace, Ctrl+V), or a
    // null QChar when the key is dropped.
    static QChar S_Edit1KeyPress(QChar key);
    void S_Timer1Timer();
    void S_Timer2Timer();
    void S_Timer3Timer();
    void S_Timer4Timer();
    // Deletes the pairing ID's drop-box files (a running transfer is aborted, the deletions go
    // through a fresh connection) and disconnects: the window's shutdown calls it while
    // gRemoteSessionActive is set.
    void ClearServerFiles();

    // ---- update tab (UpdatePage.cpp) ----
    void setupUpdatePage();
    // btn27: the host software check, run by tmr3.
    void btn27Click();
    void tmr3Timer();
    // btn5: the programmer firmware update, run by tmr5.
    void btn5Click();
    void tmr5Timer();

    // Starts programmer detection on DiskTimer with the given disks (the program's disks, or
    // the emulated programmer).
    void StartProgrammerDetection(std::shared_ptr<platform::IDeviceEnumerator> bus);
    // A problem with the programmer's disks found at start (the emulated programmer's backing
    // file cannot be used or written): in the log and in a box.
    void ReportProgrammerProblem(const QString &text);
    QString m_programmerProblem;  // its box, waiting for the end of start-up
    TProgrammerDetector *detector() const { return m_detector; }
    // The disk channel the programmer jobs run on (made with the detection's disks; nullptr
    // until detection has been started).
    TDiskChannel *diskChannel() const { return m_disk.get(); }

    // ---- read-back and delete tab, image password (ReadBackDelete.cpp) ----
    void btn16Click();
    void DelImageBtn1Click();
    void DeleteTimerTimer();
    // The password field's key filter: the character to enter (a-f in upper case), or a null
    // character when the key is swallowed (after its message). Backspace passes.
    QChar Edit2KeyPress(QChar key);
    void Edit2Change();
    void CheckBox15Click();
    // The image the shown read-back report is of (-1 none).
    int m_readBackIndex = -1;
    // The records and report of the last read-back.
    TImageConfigReader &imageConfigReader();

    // Runs fn; an exception becomes an error box instead of leaving the event loop.
    template <class F>
    void guarded(F &&fn);

    // ---- chip model choice: the whole window follows the chosen model ----
    // The model the window was last configured for (set only once a model has loaded).
    QString gLastChipModel;
    // The open mode last chosen on the FLASH page (0 single files, 1 merged files).
    int gFileOpenMode = 0;
    void cbb1Change();
    // The model list closed: an empty model text (the list closed with no pick: Escape, a click
    // elsewhere) shows the chip configured again, its family's models in the list, and nothing of
    // its data changes; with no chip configured the list's first model is configured. So the list
    // never shows a model other than the one configured.
    void cbb1CloseUp();
    // The family and model lists back on the configured chip (no reconfiguration); false when
    // no chip is configured or its model is not in its database's list.
    bool ShowConfiguredModel();
    // The family setup routines (database path, sheet index): captions, pages, loader, lists.
    // Each returns false when the chip record could not be loaded.
    bool SetupArmStepCaptions(const QString &path, int index);
    bool SetupStm8StepCaptions(const QString &path, int index);
    bool SetupN76eStepCaptions(const QString &path, int index);
    bool SetupNrf5StepCaptions(const QString &path, int index);
    bool SetupCc25StepCaptions(const QString &path, int index);
    bool SetupChc63StepCaptions(const QString &path, int index);
    bool SetupLpcStepCaptions(const QString &path, int index);
    bool SetupAvr8StepCaptions(const QString &path, int index);
    bool SetupMg17StepCaptions(const QString &path, int index);
    bool SetupHc32f4StepCaptions(const QString &path, int index);
    bool SetupPicStepCaptions(const QString &path, int index);

    // ---- page-erase and OTP area lists ----
    void BuildPageEraseChecks();
    void BuildSectorEraseChecks();
    void BuildOtpAreaChecks();
    void PackPageEraseMask();
    void UnpackPageEraseMask();
    void PROchk2Click();
    void PROchk3Click();
    void btn21Click();
    void btn22Click();
    void btn23Click();

    // ---- option bytes and the option-field editor ----
    void OptionBytesToControls();
    void FuseBytesToControls();
    void Stm8OptionBytesToControls();
    void ControlsToOptionBytes();
    void Stm8ControlsToOptionBytes();
    void cbb2Change();
    void btn6Click();
    void ComboBox1Change();
    // The LPC page from the word the FLASH data holds (a word that is no level shown as such).
    void showLpcPageFromFlash();
    QString lpcChoiceText() const;
    // A list's choice as shown: its item, or the placeholder that names what no item is.
    static QString shownChoiceText(const QComboBox *list);
    // The family's read-protection choice as its page shows it (empty for a family without one),
    // and the report of an open that changed it: in the open's log line and in one box.
    QString protectionChoiceText() const;
    void reportProtectionChange(const QString &before);
    // A download's checks of what the job writes: ticked data steps without data (one question),
    // serial numbers past their bytes and steps that write the same bytes (log warnings).
    bool confirmDataSteps() override;
    void logWriteWarnings();
    void ts2Exit();
    // The FLASH checksum and labels after a write straight into the FLASH editor.
    void RefreshFlashFigures();

    // ---- step boxes and the handlers the model change runs ----
    void PROchk4Click();
    void PROchk5Click();
    void PROchk7Click();
    void PROchk9Click();
    void PROchk12Click();
    void PROchk16Click();
    void ZCheckBox1Click();
    void CheckBox11Click();
    void RandomFillBoxClick(int area);  // CheckBox12 .. CheckBox14 (area 0 .. 2)
    void pgc3Change();
    void edt3Change();
    void UpdateKeyAddressFields();
    void UpdateNrf5UicrView();
    void MykeyBtn2Click();
    // ---- custom key algorithm ----
    // Line i's fields: rows 0..5 operands, 6 result, 7 target address; its five operations and
    // its enable box (line 0 the page's own controls). Lines 1..15 are made the first time their
    // fields are asked for, at the latest once the window is on the screen, as copies of line 0
    // as it was when the window was made.
    std::array<std::array<QLineEdit *, 16>, 8> &gKeyEdits();
    std::array<std::array<QComboBox *, 16>, 5> &gKeyOps();
    std::array<QCheckBox *, 16> gKeyRowChecks{};
    void InitKeyControlTables();
    void MakeKeyLines();
    bool KeyLinesMade() const { return m_keyLinesMade; }
    void EvaluateKeyAlgorithm();
    bool KeyFieldsComplete() const;
    void FillEmptyKeyFields();
    void CheckKeyAddressFields();
    void KEYchk1Click();
    void KEYchkOperationClick(int k);   // KEYchk17 .. KEYchk21
    void ts4Show();
    void KEYedt1Change();
    void KEYedt1Exit();
    void btn1Click();
    void btn28Click();
    void applyKeyLines(const TProjectState &p);

    // ---- serial number, cascade and random-fill areas ----
    // The value check; fromDownload: a refusal for room also ends the running job.
    bool edt4Exit(bool fromDownload = false);
    void edt4Change();
    void chk16Click();
    void SN_checkbox1Click();
    void PROchk11Click();
    void EnableSerialOptions();
    void DisableSerialOptions();
    void Edit3Change();
    // The cascade fields as a download reads them: both hold a number from 1 to 32, this
    // programmer's position not beyond the count; otherwise the range message and false.
    bool CascadeFieldsValid();
    void Edit4Change();
    bool CheckSerialAndKeyAddresses();
    void FillFieldChange(int field);   // Edit5 .. Edit10 (field 5 .. 10)
    void FillFieldExit(int field);
    QString gSerialText = QStringLiteral("00000000");

    // Field helpers: the hex key filter (blanks too where allowed, or decimal digits only), and
    // an address field's colour state.
    static void setHexFilter(QLineEdit *e, bool blanks, bool decimalOnly);
    static void setAddressState(QLineEdit *e, keyrules::TAddressState s);
    static bool addressRed(const QLineEdit *e);

    // ---- data pages ----
    bool gTrackEdits = false;
    void btnOpenRegionClick(int region);   // btnOpenFLASH / btnOpenEEPROM / btnOpenOTPROM
    void btn2Click();
    void btn3Click();
    void btn7Click();
    void btn15Click();
    void STM32FileRG1Click(int index);
    void HexEditorChange(int region);      // HexEditorEx1Change .. HexEditorEx3Change
    void btn8Click();
    void btn9Click();
    void EpageBtn1Click();
    void img2Click();
    void img3Click();
    // ts8Show, ScrollBox1Click, grp11Click: the first OTPROM area box takes the focus.
    void connectOtpAreaFocus();
    // Every editor repainted after an import.
    void repaintEditors();
    // Used length, checksum and path labels of a region, then the label copies.
    void ShowRegionFigures(int region);
    // What a data-file import may change, taken before it runs and put back whole when it
    // fails part-way: a failed import leaves the data, sums, lengths and paths of before.
    struct TDataSnapshot {
        std::array<std::vector<std::uint8_t>, 3> Data;
        std::array<QByteArray, 3> Editors;
        std::array<std::vector<std::uint8_t>, 3> Staging;
        std::array<std::uint32_t, 3> Used{}, Checksums{};
        std::array<QString, 3> Paths, Dates;
        std::array<bool, 3> Loaded{};
        std::uint32_t OptionChecksum = 0, MergedFlashUsed = 0, ComposedFlashLength = 0;
        std::int32_t BinLoadOffset = 0;
        bool CombinedFileLoaded = false;
        QString DataFileName, BurnFileName;
        std::array<std::uint8_t, 64> OptionBytes{};
        TUICR_NRF51 Uicr;
        TChipAuxRange PicConfigArea;
        TPicChipRecord PicChip;
        std::array<std::uint8_t, 16> TiccLockBits{};
    };
    TDataSnapshot takeDataSnapshot() const;
    void restoreDataSnapshot(TDataSnapshot &&snapshot);
    // Runs a data-file open (the importers write into the window's buffers as they read) with
    // the data of before kept: when the open throws, or ran and imported less than the whole
    // file, the snapshot is put back and then undo puts back what the caller changed around the
    // open. A throw passes on after edit tracking is back on and the editors are repainted.
    // nullopt (no open ran) keeps everything as the open left it.
    std::optional<TOpenResult> openKeepingData(const std::function<std::optional<TOpenResult>()> &open,
                                               const std::function<void()> &undo = {});

    // ---- project and settings files ----
    // Writes the whole job; false (after a message) when the file could not be written.
    bool SaveProjectFile(const QString &fileName);
    // Reads a file of the configured chip's layout; false when it is missing or not a workbook
    // (nothing changed then). What could not be restored (a setting left at its default, a
    // region left blank) is logged and, when problems is given, added to it.
    bool LoadProjectFile(const QString &fileName, QStringList *problems = nullptr);
    void btnSaveProClick();
    void btnOpenProClick();
    // The job as a project, and a project applied to the window.
    TProjectState gatherProject();
    void applyProject(TProjectState p);
    TProjectLayout projectLayout() const;

    // ---- start-up and shutdown ----
    void FormCreate();
    void FormActivate();
    void FormClose();
    // The field that has the keyboard left before closing, its exit step run (boxes unseen).
    void leaveFieldBeingTyped();
    bool activated() const { return m_activated; }

    // ---- family pages: option-byte files and the option-write step (OptionFiles.cpp) ----
    void btn18Click();
    void btn20Click();
    void btnOpenOPTClick();
    void PROchk13Click();
    // The option step's pages and buttons after a project load, without its questions and
    // without writing into FLASH.
    void PROchk13Sync();
    // The TI CC lock bytes as the last application or bootloader file held them.
    std::array<std::uint8_t, 16> gTiccFileLockBits{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                   0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    // Whether the last nRF import put data into the UICR bytes.
    bool nrfUicrLoaded() const;
    // ---- AVR fuse, lock and RC calibration pages (AvrPages.cpp) ----
    // Opens the fuse page from summary edit 1 (AVR_FuseEdit1) or 2 (AVR_FuseEdit2).
    void AVR_FuseEditClick(int which);
    void AVR8ts1Exit();
    void FuseLEdit1Change();
    void FuseEditEnter();
    void FuseEditExit(QLineEdit *edit);
    void FuseControlsToBytes();
    void FuseCBB1Change();
    void BitBtn6Click();
    void PROchk15Click();
    void PROchk17Click();
    void MykeyBtn3Click();
    void CheckBox1Click();
    void AVR_RC_edt4Exit();
    // The summary edit that opened the fuse page (1 or 2, 0 none) and whether a fuse page edit
    // has the focus.
    int gAvrFuseOpener = 0;
    bool gAvrFuseEditing = false;
    // ---- nRF5 UICR page (Nrf5Pages.cpp) ----
    void CLENR0_EDTChange();
    void N52_Cbb1Change();
    void BitBtn3Click();
    void nRFUICRts1Show();
    void UicrAddressFieldsUnlock();
    void nRFSaveAllFileClick();
    void connectNrf5Pages();
    // The nRF tab's open commands (TNrfOpenCommand), clear and open mode.
    void nRFOpenClick(int command);
    void nRFClearDataClick();
    void nRFFileRG1Click(int index);
    bool gNrfMergedMode = false;
    // The used FLASH length after the last application import (nRF5 and TI CC).
    std::uint32_t gAppFlashUsed = 0;
    nrfuicr::TNrf52Fields nrf52Fields() const;
    void writeNrf51Fields();
    void writeNrf52Fields();
    void showUicrFigures();
    // The grey nRF51 address fields refuse keys until double-clicked; the view is being set.
    bool gUicrFieldsLocked = false;
    bool gUicrViewBusy = false;
    // ---- TI CC data-file buttons and lock page (TiccPages.cpp) ----
    void TICCOpenAPPFileClick();
    void TICCOpenBTFileClick();
    void TICCClearDataClick();
    void clearFlashPage();
    void TICCSaveAllFileClick();
    void FLBitBtn4Click();
    void FLBitBtn1Click();
    void FLBitBtn2Click();
    void connectTiccPages();
    // The last 16 FLASH bytes as the file held them.
    void rememberTiccFileLockBits();
    // ---- HC32F4 protection page and PIC user IDs (Hc32PicPages.cpp) ----
    void ShowHc32f4Config();
    void ComboBox2Change();
    void ComboBox3Change();
    void Edit11Exit(QLineEdit *edit);
    void ShowPicConfigWords();
    // After a PIC FLASH file: EEPROM steps, configuration words into the option bytes, user IDs
    // shown and their step ticked, then the user-ID check.
    void PicAfterFlashImport(bool configSeen, bool userIdsSeen);
    void User_ID1_edt1Exit();
    void Button1Click();
    int picUserIdCount() const;
    void connectHc32PicPages();
    // The handlers of the family pages.
    void connectFamilyPages();

    // Shows or hides a tab page of whichever tab control holds it.
    void showTab(QWidget *page, bool visible);
    // Disables a shortcut button with the caption "无功能".
    void setNoFunction(QPushButton *b);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    // Return (or Enter) presses the focused button; the button passes the key on to here.
    void keyPressEvent(QKeyEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

    // The download job, run by tmr4 once the download button has armed it, on the drive that
    // detection found. Every exit clears the busy flag, unlocks the controls and closes the
    // drive.
    virtual void DownloadJob(const JobSettings &settings);

private:
    void buildUi();
    QWidget *buildTopBar();
    void buildMainTab();
    void buildOptionTab();
    void buildDataTab();
    void buildKeyTab();
    void buildFillTab();
    // The family pages, hidden until a family shows its own; each page's layout is built
    // beside its handlers.
    void buildFamilyTabs();
    void buildLpcPage();
    void buildNrf5Page();
    void buildTiccPage();
    void buildAvrFusePage();
    void buildAvrRcPage();
    void buildHc32Page();
    void buildPicPage();
    void buildProgrammerTabs();
    void buildNonVisual();
    void connectHandlers();
    void connectReadBackDelete();
    void fillImageLists();
    bool runLoader(TChipLoaderKind kind, const QString &path, int sheetIndex);
    void commitLoadedChip(const TLoadedChip &chip);
    void reportError(const QString &text);
    void freeOptionEditor();
    // Slots 1..255 of the option editor: hidden lists and labels, until a field uses them.
    void makeOptionSlots();
    // Places the lists and labels of slots first..last - 1 for the fields; the page's height
    // counts them all.
    void layOutOptionFields(const std::vector<TOptionFieldSpec> &fields, const TOptionEditorTemplate &t, bool n76e,
                            int first, int last);
    static QString optionFieldCaption(const QString &name, bool n76e);
    bool optionEditorPageShowing(const QWidget *list) const;
    void makeOptionEditorIfShown();
    // A slot's list as the rules see it, made or not: its selection, its number of items, a new
    // selection (as QComboBox::setCurrentIndex takes it), and whether the slot holds a list.
    int optionFieldSelection(int slot) const;
    int optionFieldItemCount(int slot) const;
    void setOptionFieldSelection(int slot, int index);
    bool optionSlotHeld(int slot) const;
    struct TPendingOptionEditor {
        std::vector<TOptionFieldSpec> Fields;
        std::array<int, 256> Selections{};
        TOptionEditorTemplate Template;
        bool N76e = false;
    };
    std::optional<TPendingOptionEditor> m_pendingOptionEditor;
    bool m_deferOptionEditor = false;  // set while the start-up restores the previous chip
    // The option lists in use as the rules see them, and their selections set back.
    std::vector<optionfields::TFieldState> optionFieldStates() const;
    void setOptionFieldSelections(const std::vector<optionfields::TFieldState> &fields);
    // Shows the option text and checksum (edt1/Edt16 only while no job runs).
    void showOptionFigures(int count);
    // The option text and checksum of the chip just configured (the UICR view for nRF5), the
    // checksum the image takes included: nothing of the previous chip stays.
    void showModelOptionFigures();
    void applyOptionBytes(bool stm8);
    bool runFamilySetup(const QString &model, const QString &path, int index);
    // The loader the family routine of model uses; nullopt when no routine configures it.
    std::optional<TChipLoaderKind> familyLoaderKind(const QString &model) const;
    void resetForModelChange();
    // "FLASH(cnt.hex,2048字节)、EEPROM(16字节)": the data a model change is about to empty.
    QString heldDataText() const;
    void setRegionControls();
    void loadBlankBuffers();
    // A region's data array into its editor.
    void loadRegionEditor(int region);
    // The option view of the family (after start-up and a project open).
    void showFamilyOptionViews();
    void showHc32f4PageFromFlash();
    void buildEraseChecks(const std::vector<pageranges::TRange> &ranges);
    void setKeyTargetAddresses(std::uint32_t first);
    void installWheelFilter(QScrollArea *box);

    AppState &m_state;
    std::unique_ptr<IChipWorkbook> m_xls;
    // The sheet of the model being chosen, read and checked before the window is reset; the
    // family routine's loader commits it instead of reading the sheet again.
    std::optional<TLoadedChip> m_stagedChip;
    int m_stagedIndex = -1;
    // The family of the chip configured, as the model choice found it (identity and the family
    // list's text): the lists go back to it when a family picked again gets no model.
    struct TConfiguredFamily {
        QString Family, Family2, Family3, DbFileName, ListText;
    } m_configuredFamily;
    QWidget *m_previousMainPage = nullptr;
    bool m_activated = false;
    bool m_activationQueued = false;
    bool m_closed = false;
    // The settings file could not be read, or not restored whole, at start-up: it is kept as a
    // backup before shutdown writes a new one.
    bool m_settingsDamaged = false;
    bool m_keyTicksBusy = false;
    // The custom algorithm's fields of all lines (see gKeyEdits), and what lines 1..15 copy of
    // line 0's fields until they are made.
    std::array<std::array<QLineEdit *, 16>, 8> m_keyEdits{};
    std::array<std::array<QComboBox *, 16>, 5> m_keyOps{};
    bool m_keyLinesMade = false;
    // What lines 1..15 are to show once they are made, set while they are not (the chosen
    // model's addresses, a project's lines); none: the template's.
    std::array<std::array<std::optional<QString>, 16>, 8> m_keyPendingTexts{};
    std::array<std::array<std::optional<int>, 16>, 5> m_keyPendingOps{};
    // The address fields' colours (inside, outside, derived...) of lines not made yet.
    std::array<std::optional<keyrules::TAddressState>, 16> m_keyPendingStates{};
    // A field's text and an operation's index of any line, kept until the line is made.
    void setKeyFieldText(int k, int line, const QString &text);
    void setKeyOperationIndex(int k, int line, int index);
    struct TKeyFieldTemplate {
        QString text;
        int maxLength = 0, width = 0, minimumWidth = 0, maximumWidth = 0;
        bool readOnly = false;
    };
    std::array<TKeyFieldTemplate, 8> m_keyFieldTemplates{};
    QStringList m_keyOperationItems;
    // The model list's drop-down closed and no model was picked from it yet.
    bool m_cbb1CloseUpPending = false;
    void watchModelListCloseUp();
    bool keyPageShowing() const;
    void connectKeyField(int k, int line);
    // A field's text and an operation's index of the custom algorithm, also of lines not made.
    QString keyFieldText(int k, int line) const;
    int keyOperationIndex(int k, int line) const;
    keyrules::TChipRanges chipRanges() const;
    void applyKeyAddressFields(bool derive);
    // A key line's address edited: the group's derived addresses follow at once.
    void KeyAddressChange();
    bool m_keyDeriving = false;
    // Any key address field red: shows the page and the message; false then.
    bool refuseKeyAddressOutside();
    bool fillFieldInside(int field) const;
    // The area's length label; editedField (5..10) when a field was just edited, 0 otherwise.
    void showFillLength(int area, int editedField = 0);
    // Reads a project for the model it names (database, sheet and grid) without changing the
    // window; nullopt after the message when it cannot be used.
    std::optional<TProjectState> readProjectForOpen(const QString &fileName, TLoadedChip &chip);
    void refreshAfterProjectLoad(const QString &fileName);
    std::uint32_t regionStart(int region) const;
    TDataHexEditor *regionEditor(int region) const;
    IProgrammerUi *m_previousUi = nullptr;
    JobSettings m_jobSettings;
    TProgrammerDetector *m_detector = nullptr;
    std::unique_ptr<TDiskChannel> m_disk;
    // The remote update and the window side it drives (RemotePage.cpp).
    std::shared_ptr<IRemoteWindow> m_remoteSide;
    std::shared_ptr<TRemoteUpdate> m_remoteUpdate;
    std::shared_ptr<TImageJobs> m_imageJobs;
};


template <class F>
void TForm1::guarded(F &&fn)
{
    try {
        fn();
    } catch (const EChipDatabase &e) {
        reportError(e.message());
    } catch (const std::exception &e) {
        reportError(QString::fromUtf8(e.what()));
    }
}
