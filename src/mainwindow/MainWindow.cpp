/*
 * Runs the main window: the constructor builds the widgets, connects them to their handlers, loads
 * the skin and registers the window as the user interface in the shared AppState. Picking a family
 * fills the model list from that family's chip database. Loading a model then reads one sheet,
 * commits it to the state and lays out one list per option field. Those lists are made at once or,
 * when deferral is on and their page is hidden, held as a pending record that the selection
 * accessors read as if the lists existed. The last methods are small setters and getters through
 * which job code reaches the controls.
 */
#include "MainWindow.h"

#include "skin/SkinData.h"

#include "ChipFamilies.h"

#include "programmer/DiskChannel.h"
#include "programmer/ImageDescription.h"
#include "programmer/ProgrammerDetection.h"

#include "platform/AppPaths.h"
#include "platform/Dialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStyleOptionSlider>
#include <QPainter>
#include <QProxyStyle>
#include <QScrollBar>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>

using platform::MsgIcon;

namespace {

const QString kFileMissing = QStringLiteral("文件丢失!");
const QString kErrorCaption = QStringLiteral("错误");

} // namespace

namespace {

// The style draws a scroll bar's thumb lighter than its track, and on the skin's light face the
// end of the track below a long thumb reads as the thumb: the bar looks upside down. The option
// pages' bars get a light track and a darker thumb, as desktop scroll bars have; the arrows
// stay the style's.
class TPlainTrackScrollStyle : public QProxyStyle {
public:
    // Anything that is not a scroll bar goes to the base style untouched. For a scroll bar the
    // order matters: first the flat track over the whole rectangle, then the base style with its
    // option cut down to the two arrows, then the thumb painted here on top.
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex *option, QPainter *painter,
                            const QWidget *widget) const override
    {
        const auto *bar = qstyleoption_cast<const QStyleOptionSlider *>(option);
        if (control != CC_ScrollBar || !bar) {
            QProxyStyle::drawComplexControl(control, option, painter, widget);
            return;
        }
        painter->fillRect(bar->rect, QColor(0xF0, 0xF0, 0xF0));
        // A copy is narrowed, not the caller's option: the original sub-control flags are still
        // needed below to decide whether a thumb is drawn.
        QStyleOptionSlider arrows(*bar);
        arrows.subControls = bar->subControls & (SC_ScrollBarAddLine | SC_ScrollBarSubLine);
        QProxyStyle::drawComplexControl(control, &arrows, painter, widget);
        // With nothing to scroll, or when the caller did not ask for the slider, the bar stays a
        // track with its arrows.
        if (!(bar->subControls & SC_ScrollBarSlider) || bar->maximum == bar->minimum)
            return;
        // The position comes from the style's own geometry, so painting and mouse hits agree. The
        // inset is 2 pixels left and right and 1 at top and bottom: a 16 by 40 slider is painted
        // 12 by 38.
        const QRect thumb = subControlRect(control, bar, SC_ScrollBarSlider, widget).adjusted(2, 1, -2, -1);
        // Both conditions are needed: the bar is also sunken while an arrow is held, and the thumb
        // must not darken then. Pressed wins over hot in the colour choice below.
        const bool pressed = (bar->activeSubControls & SC_ScrollBarSlider) && (bar->state & State_Sunken);
        const bool hot = (bar->activeSubControls & SC_ScrollBarSlider) && (bar->state & State_MouseOver);
        painter->fillRect(thumb, pressed ? QColor(0x78, 0x78, 0x78) : hot ? QColor(0xA0, 0xA0, 0xA0) : QColor(0xC0, 0xC0, 0xC0));
    }
};

} // namespace

// The order is fixed: widgets must exist before they are connected, and the skin attaches to a
// finished window. The state must point at this window before FormCreate runs.
TForm1::TForm1(AppState &state, QWidget *parent)
    : QMainWindow(parent), m_state(state), m_xls(makeChipWorkbook())
{
    buildUi();
    connectHandlers();
    // Slot 0 of the option editor refers to a list and label made with the form. Further slots are
    // created and deleted per chip, which is why freeOptionEditor starts at slot 1.
    ConfigCombos[0] = cbb2;
    ConfigLabels[0] = lbl3;
    // The skin component reads the program's skin, then attaches it to this window now that the
    // window is built; a skin that cannot be read leaves the window plain.
    SkinData1->LoadStoredSkin(TSkinData::StoredSkinPath());
    SkinData1->Loaded();

    // The former interface is kept so that the destructor can put it back.
    m_previousUi = m_state.ui;
    m_state.ui = this;
    // Created: no programmer yet, the controls unlocked, the download button off.
    FormCreate();
}

TForm1::~TForm1()
{
    // Detection looks at the disk channel: it goes first, then the channel joins its worker.
    if (DiskTimer != nullptr)
        DiskTimer->stop();
    delete m_detector;
    m_detector = nullptr;
    m_disk.reset();
    // Restored only while the state still points here; an interface registered later by someone
    // else is left in place.
    if (m_state.ui == this)
        m_state.ui = m_previousUi;
}

// The choice of signal matters. A combo box's activated fires on a user's pick, not on
// setCurrentIndex, so code that selects an entry and wants the handler must call it, as cbb4Change
// does with cbb1Change. Signals such as toggled, textChanged and currentChanged also fire on
// changes made by code.
void TForm1::connectHandlers()
{
    connect(cbb4, &QComboBox::activated, this, [this] { guarded([this] { cbb4Change(); }); });
    connect(ImageNumCbb, &QComboBox::activated, this, [this] { ImageNumCbbChange(); });
    connect(ImageNumCbb2, &QComboBox::activated, this, [this] { ImageNumCbb2Change(); });
    connect(btn4, &QPushButton::clicked, this, [this] { btn4Click(); });
    connect(cbb2, &QComboBox::activated, this, [this] { guarded([this] { cbb2Change(); }); });
    connect(cbb1, &QComboBox::activated, this, [this] {
        m_cbb1CloseUpPending = false;  // a model was picked from the list
        guarded([this] { cbb1Change(); });
    });
    watchModelListCloseUp();

    // Check boxes: their handlers also run when code changes them.
    auto onToggle = [this](QAbstractButton *b, void (TForm1::*handler)()) {
        // The member pointer is captured by value because the connection outlives this call.
        connect(b, &QAbstractButton::toggled, this, [this, handler] { guarded([this, handler] { (this->*handler)(); }); });
    };
    onToggle(PROchk[2], &TForm1::PROchk2Click);
    onToggle(PROchk[3], &TForm1::PROchk3Click);
    onToggle(PROchk[4], &TForm1::PROchk4Click);
    onToggle(PROchk[5], &TForm1::PROchk5Click);
    onToggle(PROchk[7], &TForm1::PROchk7Click);
    onToggle(PROchk[9], &TForm1::PROchk9Click);
    onToggle(PROchk[12], &TForm1::PROchk12Click);
    onToggle(PROchk[16], &TForm1::PROchk16Click);
    onToggle(ZCheckBox1, &TForm1::ZCheckBox1Click);
    onToggle(CheckBox[11], &TForm1::CheckBox11Click);
    // Boxes 12, 13 and 14 stand for areas 0, 1 and 2, the number handed to RandomFillBoxClick.
    for (int area = 0; area < 3; ++area)
        connect(CheckBox[std::size_t(12 + area)], &QAbstractButton::toggled, this,
                [this, area] { guarded([this, area] { RandomFillBoxClick(area); }); });

    connect(btn6, &QPushButton::clicked, this, [this] { guarded([this] { btn6Click(); }); });
    connect(btn21, &QPushButton::clicked, this, [this] { guarded([this] { btn21Click(); }); });
    connect(btn22, &QPushButton::clicked, this, [this] { guarded([this] { btn22Click(); }); });
    connect(btn23, &QPushButton::clicked, this, [this] { guarded([this] { btn23Click(); }); });
    connect(MykeyBtn2, &QPushButton::clicked, this, [this] { guarded([this] { MykeyBtn2Click(); }); });
    connect(ComboBox1, &QComboBox::activated, this, [this] { guarded([this] { ComboBox1Change(); }); });
    connect(edt3, &QLineEdit::textChanged, this, [this] { guarded([this] { edt3Change(); }); });
    connect(pgc3, &QTabWidget::currentChanged, this, [this] { guarded([this] { pgc3Change(); }); });
    connect(STM32FileRG1, &TRadioGroup::itemClicked, this, [this](int index) { guarded([this, index] { STM32FileRG1Click(index); }); });

    // Data pages.
    auto onClick = [this](QAbstractButton *b, auto handler) {
        connect(b, &QAbstractButton::clicked, this, [this, handler] { guarded([handler] { handler(); }); });
    };
    // The argument is the region number, the same 0 to 2 that regionEditor and regionStart take
    // below. Each region can be opened from two buttons.
    onClick(btnOpenFLASH, [this] { btnOpenRegionClick(0); });
    onClick(btnOpenEEPROM, [this] { btnOpenRegionClick(1); });
    onClick(btnOpenOTPROM, [this] { btnOpenRegionClick(2); });
    onClick(FdataBtn1, [this] { btnOpenRegionClick(0); });
    onClick(EdataBtn1, [this] { btnOpenRegionClick(1); });
    onClick(OdataBtn1, [this] { btnOpenRegionClick(2); });
    onClick(btn2, [this] { btn2Click(); });
    onClick(btn3, [this] { btn3Click(); });
    onClick(btn7, [this] { btn7Click(); });
    onClick(btn15, [this] { btn15Click(); });
    onClick(btn8, [this] { btn8Click(); });
    onClick(btn9, [this] { btn9Click(); });
    onClick(EpageBtn1, [this] { EpageBtn1Click(); });
    onClick(MykeyBtn1, [this] { pgc1->setCurrentWidget(ts4); });
    onClick(RANBtn1, [this] { pgc1->setCurrentWidget(TabSheet2); });
    onClick(btnSavePro, [this] { btnSaveProClick(); });
    onClick(btnOpenPro, [this] { btnOpenProClick(); });
    connect(img2, &QLabel::linkActivated, this, [this] { img2Click(); });
    connect(img3, &QLabel::linkActivated, this, [this] { img3Click(); });
    for (int r = 0; r < 3; ++r) {
        TDataHexEditor *e = regionEditor(r);
        e->OnChange = [this, r](IHexBuffer *) { guarded([this, r] { HexEditorChange(r); }); };
        // The offset column shows chip addresses.
        e->OnGetOffsetText = [this, r](IHexBuffer *sender, std::uint64_t number, QString &text) {
            // The start is asked for at every call, so the column follows a region whose start
            // changes with the chip. With a start of 0x08000000, the offset 0x10 is shown as
            // 0x08000010.
            text = sender->GetOffsetString(number + regionStart(r));
        };
    }
    Edt16->installEventFilter(this);

    // Serial number, cascade, random-fill areas and the count limit.
    onToggle(PROchk[11], &TForm1::PROchk11Click);
    // The serial group follows its step box from the start (the box starts unticked, which no
    // toggle says).
    if (!PROchk[11]->isChecked())
        DisableSerialOptions();
    onToggle(chk16, &TForm1::chk16Click);
    onToggle(SN_checkbox1, &TForm1::SN_checkbox1Click);
    connect(edt4, &QLineEdit::textChanged, this, [this] { guarded([this] { edt4Change(); }); });
    connect(Edit3, &QLineEdit::textChanged, this, [this] { guarded([this] { Edit3Change(); }); });
    connect(Edit4, &QLineEdit::textChanged, this, [this] { guarded([this] { Edit4Change(); }); });
    setHexFilter(edt3, false, false);
    setHexFilter(edt4, true, false);
    setHexFilter(Edit3, false, true);
    setHexFilter(Edit4, false, true);
    setHexFilter(edt18, false, true);
    edt4->installEventFilter(this);
    // The array index doubles as the field number given to FillFieldChange, so the entries of
    // EditFill must keep their places.
    for (int field = 5; field <= 10; ++field) {
        QLineEdit *e = EditFill[std::size_t(field)];
        setHexFilter(e, false, false);
        connect(e, &QLineEdit::textChanged, this, [this, field] { guarded([this, field] { FillFieldChange(field); }); });
        e->installEventFilter(this);
    }
    connect(edt18, &QLineEdit::textChanged, this, [this] {
        // setText raises textChanged again and re-enters this lambda. The comparison ends the
        // round once Edt18Corrected returns its input unchanged.
        const QString corrected = Edt18Corrected(edt18->text());
        if (corrected != edt18->text())
            edt18->setText(corrected);
    });
    // Tab leaves the image description for the controls after it (the download button among
    // them); Ctrl+Tab puts a tab character into the text.
    mmo3->setTabChangesFocus(true);
    mmo3->installEventFilter(this);
    // The image description holds at most 200 characters.
    connect(mmo3, &QPlainTextEdit::textChanged, this, [this] {
        const QString t = mmo3->toPlainText();
        if (t.size() > 200) {
            // Without the blocker, replacing the text would raise textChanged from inside its own
            // handler. setPlainText also puts the cursor at the start, so it is moved back to the
            // end for further typing.
            const QSignalBlocker quiet(mmo3);
            mmo3->setPlainText(t.left(200));
            mmo3->moveCursor(QTextCursor::End);
        }
    });
    onClick(btn1, [this] { btn1Click(); });
    onClick(btn28, [this] { btn28Click(); });
    // Leaving the option page (to another page, or the focus to a control outside it) runs its
    // exit step after the change.
    connect(pgc1, &QTabWidget::currentChanged, this, [this](int index) {
        QWidget *now = pgc1->widget(index);
        makeOptionEditorIfShown();  // the restored chip's option lists, when their page first shows
        if (m_previousMainPage == ts2 && now != ts2)
            QTimer::singleShot(0, this, [this] { guarded([this] { ts2Exit(); }); });
        if (now == ts4 && m_previousMainPage != ts4)
            guarded([this] { ts4Show(); });
        // ts1Show, ts2Show: the log, or the option page's protection list, takes the focus.
        if (now == ts1 && ts1->isEnabled())
            mmo1->setFocus();
        if (now == ts2 && ts2->isEnabled())
            cbb2->setFocus();
        // Set last, because the tests above compare the new page with the one being left.
        m_previousMainPage = now;
    });
    connectOtpAreaFocus();
    // Starts from the page really shown, so that the first switch already knows which page it
    // leaves.
    m_previousMainPage = pgc1->currentWidget();
    for (QScrollArea *box : {PEscrollbox1, ScrollBox18, ScrollBox2, ScrollBox4, ScrollBox5, ScrollBox1, FLScrollBox1}) {
        installWheelFilter(box);
        for (QScrollBar *bar : {box->verticalScrollBar(), box->horizontalScrollBar()}) {
            // setStyle does not take ownership, and a style shared between bars would have no
            // single owner. Each bar therefore gets its own, parented to it and deleted with it.
            auto *style = new TPlainTrackScrollStyle;
            style->setParent(bar);
            bar->setStyle(style);
        }
    }
    connect(btnSTARTDOWN, &QPushButton::clicked, this, [this] { guarded([this] { btnSTARTDOWNClick(); }); });
    connect(tmr4, &QTimer::timeout, this, [this] { tmr4Timer(); });
    setupOnceFilePage();
    connectReadBackDelete();
    setupUpdatePage();
    setupRemotePage();
    connectFamilyPages();
}

void TForm1::reportError(const QString &text)
{
    platform::messageBox(text, kErrorCaption, MsgIcon::Error);
}

// ---------------------------------------------------------------- families and databases

QString TForm1::chipDatabasePath() const
{
    return platform::AppPaths::chipFile(m_state.gChipDbFileName);
}

// Takes the family's identity and database name from the table row of the chosen text, then
// refills the model list. With the window visible the list drops open and the choice is left to
// the user; otherwise the first model is taken, so a hidden window does not wait for a pick.
void TForm1::cbb4Change()
{
    m_state.gChipFamily2.clear();
    m_state.gChipFamily3.clear();
    if (const TChipFamilyRow *row = FamilyByListText(cbb4->currentText())) {
        m_state.gChipFamily = QLatin1String(row->Code);
        m_state.gChipFamily2 = QLatin1String(row->Family2);
        m_state.gChipFamily3 = QLatin1String(row->Family3);
        m_state.gChipDbFileName = ChipDbFileName(QLatin1String(row->FileCode));
    }
    cbb1->clear();
    m_state.gChipIndex = 0;
    const QString path = chipDatabasePath();
    if (m_state.gChipDbFileName.isEmpty() || !QFileInfo::exists(path)) {
        // The list no longer holds the configured model: no model is chosen until one is picked.
        gLastChipModel.clear();
        m_state.gChipModelName.clear();
        platform::messageBox(kFileMissing, kErrorCaption, MsgIcon::Error);
        return;
    }
    LoadFamilyChipList(path);
    // The sheet names are in cbb1 by now. FindChipSheetIndex and runLoader read the workbook again
    // from its path, so it need not stay in memory.
    m_xls->Clear();
    // Nothing is selected until the list closes (the configured chip is not shown as another).
    cbb1->setCurrentIndex(-1);
    if (isVisible()) {
        cbb1->setFocus();
        cbb1->showPopup();
    } else if (cbb1->count() > 0) {
        // No drop-down to close: the list's first model is taken at once.
        cbb1->setCurrentIndex(0);
        // Called directly because setCurrentIndex does not raise activated.
        cbb1Change();
    }
}

void TForm1::FillFamilyList()
{
    // Remembered as text, since a database that has appeared or gone shifts the positions. If the
    // family is no longer listed, findText gives -1 and nothing is selected.
    const QString current = cbb4->currentText();
    const QStringList texts = FamilyListTexts([](const QString &file) {
        return QFileInfo::exists(platform::AppPaths::chipFile(file));
    });
    cbb4->clear();
    cbb4->addItems(texts);
    cbb4->setCurrentIndex(current.isEmpty() ? -1 : cbb4->findText(current));
}

// Takes just the stored model text out of the project workbook and leaves the rest to
// SelectFamilyFromProjectModel. A missing project file is reported and neither list is changed.
void TForm1::SelectFamilyFromProject(const QString &path)
{
    m_state.gChipIndex = 0;
    m_state.gChipFamily2.clear();
    m_state.gChipFamily3.clear();
    if (!QFileInfo::exists(path)) {
        platform::messageBox(kFileMissing, kErrorCaption, MsgIcon::Error);
        return;
    }
    m_xls->Clear();
    m_xls->Read(path);
    const QString stored = m_xls->GetAsString(0, 1, 1);
    // The same workbook object is about to read the chip database, so the project's contents are
    // dropped once the text is copied out.
    m_xls->Clear();
    SelectFamilyFromProjectModel(stored);
}

// Derives the family from a model text, shows it in cbb4 and fills cbb1 with that family's models.
// Both lists are changed by code, so their activated handlers do not run and no chip is loaded
// here.
void TForm1::SelectFamilyFromProjectModel(const QString &stored)
{
    m_state.gChipIndex = 0;
    m_state.gChipFamily2.clear();
    m_state.gChipFamily3.clear();
    const TFamilyIdentity previous{m_state.gChipFamily, m_state.gChipFamily2, m_state.gChipFamily3,
                                   m_state.gChipDbFileName};
    const TFamilyFromModel choice = FamilyFromStoredModel(stored, previous);
    m_state.gChipFamily = choice.Identity.Family;
    m_state.gChipFamily2 = choice.Identity.Family2;
    m_state.gChipFamily3 = choice.Identity.Family3;
    m_state.gChipDbFileName = choice.Identity.DbFileName;
    // The family is shown by its list text (the list holds the families whose databases are
    // present, so the table's index is no position in it).
    if (choice.Matched)
        cbb4->setCurrentIndex(cbb4->findText(choice.ListText, Qt::MatchExactly | Qt::MatchCaseSensitive));

    const QString dbPath = chipDatabasePath();
    if (m_state.gChipDbFileName.isEmpty() || !QFileInfo::exists(dbPath)) {
        platform::messageBox(kFileMissing, kErrorCaption, MsgIcon::Error);
        return;
    }
    cbb1->clear();
    LoadFamilyChipList(dbPath);
    // This is a position in cbb1, or -1 when the family's list lacks the model. It is only
    // recorded: the entry shown in cbb1 is not set here.
    m_state.gChipIndex = cbb1->findText(choice.Model, Qt::MatchExactly | Qt::MatchCaseSensitive);
}

// Appends the names of the matching sheets to cbb1, so callers clear the list first, and leaves
// the workbook loaded. Because sheets are filtered, a position in cbb1 is not a sheet index: if
// just the third sheet matches, it is entry 0 but sheet 2. FindChipSheetIndex therefore searches
// by name.
bool TForm1::LoadFamilyChipList(const QString &path)
{
    m_xls->Clear();
    m_xls->Read(path);
    const TFamilyIdentity family{m_state.gChipFamily, m_state.gChipFamily2, m_state.gChipFamily3,
                                 m_state.gChipDbFileName};
    QStringList names;
    for (int i = 0; i < m_xls->SheetCount(); ++i) {
        const QString name = m_xls->SheetName(i);
        if (SheetMatchesFamily(name, family))
            names << name;
    }
    cbb1->addItems(names);
    return true;
}

// Returns the sheet whose name equals the model exactly, case included, with the workbook left
// loaded. On failure the user has been told, the workbook is empty and the result is -1, which
// runLoader turns into a silent refusal.
int TForm1::FindChipSheetIndex(const QString &path, const QString &model)
{
    if (!QFileInfo::exists(path)) {
        platform::messageBox(kFileMissing, kErrorCaption, MsgIcon::Error);
        m_xls->Clear();
        return -1;
    }
    m_xls->Clear();
    m_xls->Read(path);
    for (int i = 0; i < m_xls->SheetCount(); ++i)
        if (m_xls->SheetName(i) == model)
            return i;
    m_xls->Clear();
    // Loading another sheet under this model's name would configure the wrong chip.
    platform::messageBox(QStringLiteral("芯片数据库 %1 中没有芯片型号 \"%2\"!")
                             .arg(QFileInfo(path).fileName(), model),
                         kErrorCaption, MsgIcon::Error);
    return -1;
}

void TForm1::CopyMemoryInfoLabels()
{
    // Copies are matched by position, so this order must agree with the order in which each
    // RegionLabelCopies row was filled.
    const QLabel *source[9] = {DEVLabel1, DEVLabel2, DEV3, DEVLabel3, DEVLabel4,
                               DEV6,      DEVLabel5, DEVLabel6, DEV9};
    for (auto &copies : RegionLabelCopies)
        for (int i = 0; i < 9; ++i)
            copies[std::size_t(i)]->setText(source[i]->text());
}

// ---------------------------------------------------------------- chip record loaders

bool TForm1::LoadChipRecord(const QString &path, int sheetIndex)
{
    // This loader and the three after it differ in the kind alone. The kind goes to ReadChipSheet,
    // picks the list that heads the option editor, and decides in commitLoadedChip how the option
    // bytes are derived.
    return runLoader(TChipLoaderKind::Generic, path, sheetIndex);
}

bool TForm1::LoadAvr8ChipRecord(const QString &path, int sheetIndex)
{
    return runLoader(TChipLoaderKind::Avr8, path, sheetIndex);
}

bool TForm1::LoadHc32f4ChipRecord(const QString &path, int sheetIndex)
{
    return runLoader(TChipLoaderKind::Hc32f4, path, sheetIndex);
}

bool TForm1::LoadStm8ChipRecord(const QString &path, int sheetIndex)
{
    return runLoader(TChipLoaderKind::Stm8, path, sheetIndex);
}

void TForm1::ClassifyStm8Model(const QString &model)
{
    // commitLoadedChip replaces gStm8Chip as a whole, so what is written here does not outlast a
    // later chip load.
    ClassifyStm8(model, m_state.gStm8Chip);
}

// Commits a chip that was read ahead if its kind and sheet index match, otherwise reads the sheet
// now. The path takes no part in that match, so a staged chip has to come from the same database.
bool TForm1::runLoader(TChipLoaderKind kind, const QString &path, int sheetIndex)
{
    if (m_stagedChip && m_stagedChip->Kind == kind && m_stagedIndex == sheetIndex) {
        commitLoadedChip(*m_stagedChip);
        return true;
    }
    if (sheetIndex < 0)
        return false;  // FindChipSheetIndex has refused the model
    try {
        m_xls->Clear();
        m_xls->Read(path);
        // Read into a local first: a sheet that throws while being read leaves the previous chip's
        // record in the state, and the error is reported with a false result.
        const TLoadedChip chip = ReadChipSheet(*m_xls, sheetIndex, kind, m_state.gChipFamily);
        commitLoadedChip(chip);
        return true;
    } catch (const EChipDatabase &e) {
        reportError(e.message());
    } catch (const std::exception &e) {
        reportError(QString::fromUtf8(e.what()));
    }
    return false;
}

// Moves a fully read chip into the shared state, then builds the option editor from it and, except
// for Avr8, derives the option bytes from the new controls. The editor has to come first because
// the conversion reads its lists.
void TForm1::commitLoadedChip(const TLoadedChip &chip)
{
    AppState &s = m_state;
    const TChipModel &m = chip.Model;
    // Everything a sheet can fill starts from its initial value, so nothing of the previous chip
    // stays; the PIC user IDs are the user's, not the database's.
    const auto userIds = s.gPicChip.UserIds;
    const auto userIdFlag = s.gPicChip.UserIdFlag;
    s.gChip = m.Chip;
    s.gStm8Chip = m.Stm8;
    s.gUicr = TUICR_NRF51{m.Uicr.Start, m.Uicr.End, {}};
    s.gPicChip = m.Pic;
    s.gPicChip.UserIds = userIds;
    s.gPicChip.UserIdFlag = userIdFlag;
    s.gPicConfigArea = m.AuxRange;
    s.gChipParam23 = chip.ChipParam23;
    s.gChipParam42 = chip.ChipParam42;
    s.gChipParam43 = chip.ChipParam43;
    s.gChipParam44 = chip.ChipParam44;
    s.gAvrChipWords = chip.AvrChipWords;
    s.gOptionValueTable = chip.ValueTable;
    gOptionFixedBits = chip.FixedBits;
    // Provisional: BuildOptionEditor sets it again, capped to the number of slots. It stands as
    // written when the return below skips the editor.
    gOptionFieldCount = chip.OptionFieldCount;
    s.gOptionByteCount = chip.Kind == TChipLoaderKind::Stm8 ? m.Stm8.OptionByteCount : m.Chip.OptionWordCount;

    const bool stm8 = chip.Kind == TChipLoaderKind::Stm8;
    // STM8 sheets keep their count in another field, so a zero word count does not mean that they
    // have no options.
    if (!stm8 && m.Chip.OptionWordCount == 0)
        return;  // no option words: the previous editor stays
    BuildOptionEditor(chip, optionEditorTemplate(chip.Kind));
    gOptionEditorBuilt = true;
    // The conversion to option bytes below is not run for this kind.
    if (chip.Kind == TChipLoaderKind::Avr8)
        return;
    if (stm8) {
        Stm8ControlsToOptionBytes();
        // The lists were just set to the sheet's defaults, so the bytes copied here are the chip's
        // default option values. copy_n checks no bounds: both arrays need at least 32 entries,
        // here and in the other branch.
        std::copy_n(s.gOptionBytes.begin(), 32, s.gStm8Chip.OptionValues.begin());
    } else {
        ControlsToOptionBytes();
        std::copy_n(s.gOptionBytes.begin(), 32, s.gChip.OptionValues.begin());
    }
}

// Drops the pending record too, or a later page change would build lists for the previous chip.
// Slots that were never made are null, and deleting null does nothing. Slot 0 belongs to the form
// and is spared.
void TForm1::freeOptionEditor()
{
    m_pendingOptionEditor.reset();
    for (std::size_t slot = 1; slot < ConfigCombos.size(); ++slot) {
        delete ConfigCombos[slot].data();
        ConfigCombos[slot] = nullptr;
        delete ConfigLabels[slot].data();
        ConfigLabels[slot] = nullptr;
    }
}

// Names the existing list and label that head the editor and lend it their look, plus the handler
// that the further lists call on a user's pick.
TForm1::TOptionEditorTemplate TForm1::optionEditorTemplate(TChipLoaderKind kind)
{
    switch (kind) {
    case TChipLoaderKind::Avr8:
        return {FuseCBB1, FuseLbl1, &TForm1::FuseCBB1Change};
    case TChipLoaderKind::Hc32f4:
        return {ComboBox3, ComboBox3Lbl, &TForm1::ComboBox3Change};
    default:
        return {cbb2, lbl3, &TForm1::cbb2Change};
    }
}

// Replaces the option editor with one for this chip. Slot 0 is laid out right away in both
// branches; the other slots are either made now or described in m_pendingOptionEditor until
// makeOptionEditor runs.
void TForm1::BuildOptionEditor(const TLoadedChip &chip, const TOptionEditorTemplate &t)
{
    freeOptionEditor();
    QComboBox *const base = t.List;
    QLabel *const baseLabel = t.Label;
    base->clear();
    // layOutOptionFields measures the rows from the base list, so it goes back to its top position
    // first. Its label sits 2 pixels lower, the same offset the other rows get.
    base->move(base->x(), 16);
    ConfigCombos[0] = base;
    ConfigLabels[0] = baseLabel;
    baseLabel->move(baseLabel->x(), 18);
    const bool n76e = m_state.gChipFamily == QLatin1String("N76E");
    // Fields beyond the available slots are dropped. With the 256 slots, a sheet with 300 fields
    // would keep its first 256.
    gOptionFieldCount = std::min<int>(int(chip.Fields.size()), int(ConfigCombos.size()));
    if (m_deferOptionEditor && !optionEditorPageShowing(base)) {
        // Slots 1..255 wait until their page is shown or a caller needs them: until then their
        // selections are kept here, the lists' defaults to start with.
        TPendingOptionEditor pending{chip.Fields, {}, t, n76e};
        pending.Selections.fill(-1);
        for (int s = 0; s < gOptionFieldCount; ++s) {
            const TOptionFieldSpec &f = chip.Fields[std::size_t(s)];
            // A default outside the field's items becomes -1, the value that a real list would
            // hold.
            pending.Selections[std::size_t(s)] = f.DefaultIndex >= 0 && f.DefaultIndex < f.Items.size() ? f.DefaultIndex : -1;
        }
        // Places slot 0 alone, yet the walk still counts the room of the remaining fields, so the
        // page has its full height before the other lists exist.
        layOutOptionFields(chip.Fields, t, n76e, 0, 1);
        m_pendingOptionEditor = std::move(pending);
    } else {
        makeOptionSlots();
        layOutOptionFields(chip.Fields, t, n76e, 0, int(ConfigCombos.size()));
    }
    // Slots past the field count hold 0. A field without a selection reports -1, which is stored
    // as 255 in the unsigned byte.
    gOptionFieldDefaults.fill(0);
    for (int s = 0; s < gOptionFieldCount; ++s)
        gOptionFieldDefaults[std::size_t(s)] = std::uint8_t(optionFieldSelection(s));
}

// Fills every slot after 0 with a hidden list and label on the base list's parent;
// layOutOptionFields shows those that get a field. The old pointers are overwritten without a
// delete, so freeOptionEditor must have emptied the slots before.
void TForm1::makeOptionSlots()
{
    QWidget *host = ConfigCombos[0]->parentWidget();
    for (std::size_t slot = 1; slot < ConfigCombos.size(); ++slot) {
        auto *c = new QComboBox(host);
        c->setVisible(false);
        ConfigCombos[slot] = c;
        auto *l = new QLabel(host);
        l->setVisible(false);
        ConfigLabels[slot] = l;
    }
}

// Walks all fields to work out their positions but touches the widgets of slots first to last - 1
// only. With a base list at y 16 and 22 high, fields in words 0, 0 and 2 get tops 16, 40 and 100,
// and the host a minimum height of 122 + 16 = 138. Splitting the work over two calls gives the
// same result as long as the base list has not moved or changed height in between.
void TForm1::layOutOptionFields(const std::vector<TOptionFieldSpec> &fields, const TOptionEditorTemplate &t, bool n76e,
                                int first, int last)
{
    QComboBox *const base = t.List;
    QLabel *const baseLabel = t.Label;
    const QFontMetrics fm(lblTemp->font());
    const auto change = t.Change;
    int y = 0;
    int prevWord = -1;
    int bottom = 0;
    for (std::size_t s = 0; s < fields.size() && s < ConfigCombos.size(); ++s) {
        const TOptionFieldSpec &f = fields[s];
        if (f.Word != prevWord) {
            // 36 pixels between the lists of one word and the next. A word without fields takes
            // no room: leading and inner empty words would leave the page blank where the
            // settings should be (some chips' fields start in their sixth word).
            if (prevWord >= 0)
                y += 36;
            prevWord = f.Word;
        }
        const int top = base->y() + y;
        y += base->height() + 2;
        bottom = std::max(bottom, top + base->height());
        if (int(s) < first || int(s) >= last)
            continue;  // placed before, or not made yet: its room is counted all the same
        QComboBox *c = ConfigCombos[s];
        // Slot 0 is the base list itself. It outlives the chip, so connecting it here would add
        // one more connection per load; the other lists lose theirs when they are deleted.
        if (c != base) {
            c->setFont(base->font());
            c->setStyleSheet(base->styleSheet());
            c->setPalette(base->palette());
            connect(c, &QComboBox::activated, this, [this, change] { guarded([this, change] { (this->*change)(); }); });
            c->installEventFilter(this);
        }
        c->move(base->x(), top);
        c->setProperty("FieldName", f.Name);
        c->setProperty("Tag", f.Code);
        c->clear();
        c->addItems(f.Items);
        // The list is made as wide as its longest item plus 30 pixels: a widest text of 70 gives a
        // width of 100.
        int widest = 0;
        for (const QString &item : f.Items)
            widest = std::max(widest, fm.horizontalAdvance(item));
        c->resize(widest + 30, base->height());
        // Adding items to an empty list selects the first one, so -1 has to be set explicitly for
        // a field without a valid default.
        c->setCurrentIndex(f.DefaultIndex >= 0 && f.DefaultIndex < c->count() ? f.DefaultIndex : -1);
        c->setVisible(true);

        QLabel *l = ConfigLabels[s];
        if (l != baseLabel) {
            l->setFont(baseLabel->font());
            l->setPalette(baseLabel->palette());
        }
        l->setText(optionFieldCaption(f.Name, n76e));
        l->adjustSize();
        l->move(baseLabel->x(), c->y() + 2);
        l->setVisible(true);
    }
    // Leaves 16 pixels below the lowest list, and at least 60 in all when there are few fields or
    // none.
    base->parentWidget()->setMinimumHeight(std::max(60, bottom + 16));
}

QString TForm1::optionFieldCaption(const QString &name, bool n76e)
{
    if (!n76e)
        return name;
    // Cuts up to and including the first dot: "A.B" becomes "B" and "A.B.C" becomes "B.C". A name
    // without a dot stays whole.
    const int dot = name.indexOf(QLatin1Char('.'));
    return dot >= 0 ? name.mid(dot + 1) : name;
}

bool TForm1::optionEditorPageShowing(const QWidget *list) const
{
    const QWidget *page = pgc1->currentWidget();
    return page != nullptr && page->isAncestorOf(list);
}

// Turns the pending record into real lists and gives them the selections held meanwhile, including
// those changed through setOptionFieldSelection. Without a pending record it does nothing, so it
// can be called whenever the lists are needed.
void TForm1::makeOptionEditor()
{
    if (!m_pendingOptionEditor)
        return;
    const TPendingOptionEditor pending = std::move(*m_pendingOptionEditor);
    // A moved-from optional still counts as filled, so it is emptied explicitly; otherwise the
    // next call would build the slots again.
    m_pendingOptionEditor.reset();
    makeOptionSlots();
    // Starts at slot 1: slot 0 was laid out by BuildOptionEditor, and laying it out again would
    // put back its default over a choice made since.
    layOutOptionFields(pending.Fields, pending.Template, pending.N76e, 1, int(ConfigCombos.size()));
    // Slots without a field have an empty list at -1 and a held selection of -1, so they pass
    // unchanged. Setting an index here does not run the change handler.
    for (std::size_t s = 1; s < ConfigCombos.size(); ++s)
        if (ConfigCombos[s]->currentIndex() != pending.Selections[s])
            ConfigCombos[s]->setCurrentIndex(pending.Selections[s]);
}

void TForm1::makeOptionEditorIfShown()
{
    if (m_pendingOptionEditor && optionEditorPageShowing(m_pendingOptionEditor->Template.List))
        makeOptionEditor();
}

// A real list wins over the pending record, so slot 0 is read from its widget even while the
// others wait. With neither there is no selection: -1. The slot is not checked against the array
// size.
int TForm1::optionFieldSelection(int slot) const
{
    if (const QComboBox *c = ConfigCombos[std::size_t(slot)])
        return c->currentIndex();
    return m_pendingOptionEditor ? m_pendingOptionEditor->Selections[std::size_t(slot)] : -1;
}

int TForm1::optionFieldItemCount(int slot) const
{
    if (const QComboBox *c = ConfigCombos[std::size_t(slot)])
        return c->count();
    if (!m_pendingOptionEditor)
        return 0;
    const auto &fields = m_pendingOptionEditor->Fields;
    // The slots outnumber the fields of most chips; one past the last field has no items.
    return std::size_t(slot) < fields.size() ? int(fields[std::size_t(slot)].Items.size()) : 0;
}

// Works alike on a made and on a waiting list: for a waiting field with 3 items, index 5 is kept
// as -1. If the slot has neither a list nor a pending record, the call has no effect. The change
// handler is not run, so dependent values are the caller's to update.
void TForm1::setOptionFieldSelection(int slot, int index)
{
    if (QComboBox *c = ConfigCombos[std::size_t(slot)])
        c->setCurrentIndex(index);
    else if (m_pendingOptionEditor)  // as a list takes an index: one it has not is none
        m_pendingOptionEditor->Selections[std::size_t(slot)] = index >= 0 && index < optionFieldItemCount(slot) ? index : -1;
}

// While the editor is pending, every slot above 0 counts as held, including those without a field,
// just as makeOptionSlots would fill them all.
bool TForm1::optionSlotHeld(int slot) const
{
    return ConfigCombos[std::size_t(slot)] != nullptr || (m_pendingOptionEditor && slot > 0);
}

// ---------------------------------------------------------------- programmer link side

void TForm1::LockControlsForJob()
{
    ::LockControlsForJob(m_state, *this);
}

// The leading :: is needed because inside the class the plain name finds this member first. The
// settings are collected at this moment, so they reflect the controls as they are when the job
// ends.
void TForm1::UnlockControlsAfterJob()
{
    ::UnlockControlsAfterJob(m_state, *this, jobSettings());
}

void TForm1::ImageNumCbbChange()
{
    btnSTARTDOWN->setText(DownloadButtonCaption(ImageNumCbb->currentText()));
}

// One list names the image for two actions, so both captions change together.
void TForm1::ImageNumCbb2Change()
{
    btn16->setText(ReadBackButtonCaption(ImageNumCbb2->currentText()));
    DelImageBtn1->setText(DeleteButtonCaption(ImageNumCbb2->currentText()));
}

void TForm1::btn4Click()
{
    mmo1->clear();
}

void TForm1::appendLog(const QString &line)
{
    mmo1->appendPlainText(line);
}

int TForm1::progressPosition() const
{
    return gProgressGauge->value();
}

void TForm1::setProgressPosition(int position)
{
    // Positions outside 0 to 100 are pulled to the nearest end: 120 shows as 100 and -5 as 0.
    // progressPosition then returns the limited value.
    gProgressGauge->setValue(std::clamp(position, 0, 100));
}

void TForm1::setDeviceLabel(TDeviceLabel label, const QString &text)
{
    // There is no default case, so a compiler that checks enum switches can point out a label
    // added without its branch.
    switch (label) {
    case TDeviceLabel::DEVIDLBL: DEVIDLBL->setText(text); break;
    case TDeviceLabel::DEVNameLBL: DEVNameLBL->setText(text); break;
    case TDeviceLabel::DEVTypeLBL1: DEVTypeLBL1->setText(text); break;
    case TDeviceLabel::VISLBL1: VISLBL1->setText(text); break;
    }
}

void TForm1::setDownloadEnabled(bool enabled)
{
    btnSTARTDOWN->setEnabled(enabled);
}

// Each of the four channels has two boxes, 2 to 5 and 6 to 9. A count of 2 enables boxes 2, 3, 6
// and 7 and disables 4, 5, 8 and 9. The ticks are left as they are.
void TForm1::setChannelBoxesEnabled(int count)
{
    for (int i = 0; i < 4; ++i) {
        CheckBox[std::size_t(2 + i)]->setEnabled(i < count);
        CheckBox[std::size_t(6 + i)]->setEnabled(i < count);
    }
}

bool TForm1::autoAssignChecked() const
{
    return CheckBox[11]->isChecked();
}

void TForm1::setChannelNumberIndex(int index)
{
    // An index beyond the list clears the selection, so no wrong channel number is shown: with 4
    // entries, 3 selects the last and 4 selects none.
    cbb3->setCurrentIndex(index < cbb3->count() ? index : -1);
}
