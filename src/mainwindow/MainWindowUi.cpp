// Construction of the main window's controls, page by page.
#include "MainWindow.h"

#include <QBuffer>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QProxyStyle>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QStatusBar>
#include <QTabWidget>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "FormBuild.h"
#include "skin/SkinData.h"

using namespace formbuild;

namespace {

// A status-bar panel that asks for its own width whatever text it shows; the layout gives it
// less on a narrow window, down to its minimum.
class TStatusPanel : public QLabel {
public:
    // The label is made without a parent; the status bar's addWidget takes it over later. The
    // width is the preferred one only, so a caller that needs a hard limit sets a minimum or
    // maximum beside it, as buildUi does.
    explicit TStatusPanel(int width) : m_width(width) {}
    // Only the width is replaced. The height still comes from QLabel, so it follows the font.
    // Since the hint does not depend on the text's length, a longer message in one panel does not
    // push the others aside.
    QSize sizeHint() const override { return {m_width, QLabel::sizeHint().height()}; }

private:
    // Preferred width in pixels, set once by the constructor. Changing it later would also need
    // updateGeometry, or the layout would keep the old hint.
    int m_width;
};

// Half the usual room beside a tab's caption: the page tabs of a family's view then show whole
// on a 1024-pixel screen.
class TCompactTabStyle : public QProxyStyle {
public:
    int pixelMetric(PixelMetric metric, const QStyleOption *option, const QWidget *widget) const override
    {
        // The underlying style is asked first, so the result stays in proportion to the platform's
        // own spacing. Only PM_TabBarTabHSpace is halved, by integer division: 24 becomes 12 and
        // 25 becomes 12 as well. Other metrics pass through untouched.
        const int v = QProxyStyle::pixelMetric(metric, option, widget);
        return metric == PM_TabBarTabHSpace ? v / 2 : v;
    }
};

// A drop-down list that opens below its box with a bounded number of rows and a scroll bar, as
// long lists do on the desktop, instead of a menu over the box that some styles make as tall as
// the screen (the image lists hold 200 and 201 items).
class TListPopupStyle : public QProxyStyle {
public:
    int styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
                  QStyleHintReturn *returnData) const override
    {
        // Zero tells QComboBox to open an ordinary list view instead of a menu-like popup. Without
        // it some styles ignore setMaxVisibleItems, and the row limit set in boundListPopup would
        // have no effect.
        if (hint == SH_ComboBox_Popup)
            return 0;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

// Gives one combo box a popup of at most the given number of rows. It takes two settings together:
// the style that turns the popup into a list, and the row limit that such a list respects. A list
// shorter than the limit opens at its own length.
void boundListPopup(QComboBox *combo, int rows)
{
    auto *style = new TListPopupStyle;
    // setStyle does not take ownership of the style, so the combo box is made its parent. The
    // style then lives as long as its user and is deleted with it; a style object shared between
    // boxes would need another owner.
    style->setParent(combo);
    combo->setStyle(style);
    combo->setMaxVisibleItems(rows);
}

} // namespace

// Builds the whole window in one pass. The tab widget must exist before the page builders run,
// because they add their pages to it. The tool tips need the finished set of tabs, and the image
// lists need combo boxes from two different pages, so both come near the end.
void TForm1::buildUi()
{
    // Object names are used at run time and are not mere labels: setControlsEnabled finds controls
    // through findChild by name and silently skips a name it does not find. Renaming a control
    // here can therefore stop it from being enabled or disabled.
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("PQRSW 多路脱机编程器 V28"));

    auto *central = new QWidget;
    auto *v = new QVBoxLayout(central);
    v->setContentsMargins(6, 6, 6, 0);
    v->setSpacing(6);
    v->addWidget(buildTopBar());

    pgc1 = named(new QTabWidget, QStringLiteral("pgc1"));
    pgc1->setDocumentMode(false);
    {
        // The compact style is put on the tab bar alone, so the pages' own controls keep the
        // normal metrics. As setStyle leaves ownership with the caller, the tab bar is made the
        // parent and deletes the style with itself.
        auto *tabStyle = new TCompactTabStyle;
        tabStyle->setParent(pgc1->tabBar());
        pgc1->tabBar()->setStyle(tabStyle);
    }
    // Every page's tab stays in sight: when the steps show more family pages than the width
    // holds, the captions are shortened in the middle (the whole caption is the tab's tip).
    pgc1->setUsesScrollButtons(false);
    pgc1->setElideMode(Qt::ElideMiddle);
    v->addWidget(pgc1, 1);
    setCentralWidget(central);

    // The order of these calls sets the order of the tabs. The code here that shows or hides a
    // page finds it by its widget through indexOf, not by a fixed number, so a page can be moved
    // without touching those places.
    buildMainTab();
    buildOptionTab();
    buildDataTab();
    buildKeyTab();
    buildFillTab();
    buildFamilyTabs();
    buildProgrammerTabs();

    // Status bar: three panels (600, 100, the rest); the gauge fills the last one, so it
    // stretches with the window. The first gives up to a third of its width on a narrow screen.
    stat1 = named(new QStatusBar, QStringLiteral("stat1"));
    stat1->setSizeGripEnabled(true);
    // Preferred widths only. The first panel may shrink from 600 to 400, the second is fixed at
    // 100, and the third has the stretch factor and so takes what is left, from 100 pixels up.
    const int widths[3] = {600, 100, 300};
    for (int i = 0; i < 3; ++i) {
        stat1Panels[i] = new TStatusPanel(widths[i]);
        stat1Panels[i]->setObjectName(QStringLiteral("stat1Panel%1").arg(i));
    }
    stat1Panels[0]->setMinimumWidth(400);
    stat1Panels[0]->setMaximumWidth(600);
    stat1Panels[1]->setFixedWidth(100);
    stat1Panels[2]->setMinimumWidth(100);
    stat1Panels[1]->setText(QStringLiteral("功能执行进度为"));
    stat1Panels[1]->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // The gauge sits in a layout inside the third panel's label, so it is resized along with that
    // panel. The label itself gets no text, which would be drawn behind the gauge.
    auto *panel2 = new QHBoxLayout(stat1Panels[2]);
    panel2->setContentsMargins(2, 2, 2, 2);
    gProgressGauge = named(new QProgressBar, QStringLiteral("gProgressGauge"));
    // With a range of 0 to 100 a position is a percentage. No figure is drawn on the bar; the text
    // in the second panel says what it measures.
    gProgressGauge->setRange(0, 100);
    gProgressGauge->setValue(0);
    gProgressGauge->setTextVisible(false);
    {
        // palette() returns a constant reference, so a copy is changed and set back. Only the
        // highlight role differs from the inherited palette.
        QPalette p = gProgressGauge->palette();
        p.setColor(QPalette::Highlight, QColor(0x00, 0x80, 0x80));  // teal
        gProgressGauge->setPalette(p);
    }
    panel2->addWidget(gProgressGauge);
    stat1->addWidget(stat1Panels[0]);
    stat1->addWidget(stat1Panels[1]);
    stat1->addWidget(stat1Panels[2], 1);
    setStatusBar(stat1);

    // Runs after all the page builders, since a tab added later would have no tip. count()
    // includes hidden tabs, so the family pages get theirs too. The tip is a copy of the caption
    // at this moment; code that renames a tab later has to set the tip again.
    for (int i = 0; i < pgc1->count(); ++i)
        pgc1->setTabToolTip(i, pgc1->tabText(i));

    // The timers and dialogs come first and the lists after them. fillImageLists fills ImageNumCbb
    // from the first page and ImageNumCbb2 from the read-back page, and ends by calling both
    // change handlers, so the controls have to exist by then.
    buildNonVisual();
    fillImageLists();
    // 1280 x 720, or what a smaller screen has room for (never below the layout's minimum).
    QSize size(1280, 720);
    // boundedTo takes the smaller value in each direction separately: with 1024 x 728 available
    // the window becomes 1024 x 720. availableGeometry already leaves out task bars and docks.
    // With no screen the full 1280 x 720 stays.
    if (const QScreen *sc = screen())
        size = size.boundedTo(sc->availableGeometry().size());
    resize(size);
}

// Returns a widget without a parent, which the caller's layout adopts. The chip group, the project
// group and the programmer group share the width 3 : 2 : 3, while the links at the right take just
// what they need.
QWidget *TForm1::buildTopBar()
{
    auto *bar = new QWidget;
    auto *h = new QHBoxLayout(bar);
    h->setContentsMargins(0, 0, 0, 0);

    auto *chip = mkGroup(QStringLiteral("grpChip"), QStringLiteral("芯片选择"));
    auto *cg = new QGridLayout(chip);
    cbb4 = mkCombo(QStringLiteral("cbb4"), {QStringLiteral("SWM Family")}, -1);
    cbb4->setMinimumWidth(150);
    // The model list starts empty. Its current text and index are what chipModelText and
    // jobSettings hand on as the chip's model, so both the wording and the order of the entries
    // matter to their readers.
    cbb1 = mkCombo(QStringLiteral("cbb1"), {}, -1);
    cbb1->setMinimumWidth(180);
    boundListPopup(cbb1, 24);
    cg->addWidget(caption(QStringLiteral("芯片系列:")), 0, 0);
    cg->addWidget(cbb4, 0, 1);
    cg->addWidget(caption(QStringLiteral("芯片型号:")), 0, 2);
    cg->addWidget(cbb1, 0, 3);
    h->addWidget(chip, 3);

    auto *proj = mkGroup(QStringLiteral("grpProject"), QStringLiteral("镜像工程文件"));
    auto *pg = new QHBoxLayout(proj);
    btnOpenPro = mkButton(QStringLiteral("btnOpenPro"), QStringLiteral("导入镜像工程文件"));
    btnSavePro = mkButton(QStringLiteral("btnSavePro"), QStringLiteral("保存镜像工程文件"));
    pg->addWidget(btnOpenPro);
    pg->addWidget(btnSavePro);
    h->addWidget(proj, 2);

    auto *dev = mkGroup(QStringLiteral("grpDevice"), QStringLiteral("编程器"));
    auto *dg = new QGridLayout(dev);
    DEVTypeLBL1 = mkLabel(QStringLiteral("DEVTypeLBL1"), QStringLiteral("没发现编程器!"));
    DEVNameLBL = mkLabel(QStringLiteral("DEVNameLBL"), QStringLiteral("请插入编程器!"));
    VISLBL1 = mkLabel(QStringLiteral("VISLBL1"), QStringLiteral("设备版本:"));
    DEVIDLBL = mkLabel(QStringLiteral("DEVIDLBL"), QStringLiteral("设备ID:"));
    // One above the other: the programmer's texts are long.
    dg->setVerticalSpacing(2);
    dg->addWidget(DEVTypeLBL1, 0, 0);
    dg->addWidget(DEVNameLBL, 1, 0);
    dg->addWidget(VISLBL1, 2, 0);
    dg->addWidget(DEVIDLBL, 3, 0);
    h->addWidget(dev, 3);

    auto *links = new QVBoxLayout;
    // The anchor's target is a bare "#", so the label has no page of its own to open. A click
    // arrives through QLabel's linkActivated signal, and the address has to come from whoever
    // handles it.
    img2 = mkLabel(QStringLiteral("img2"), QStringLiteral("<a href=\"#\">产品主页</a>"));
    img3 = mkLabel(QStringLiteral("img3"), QStringLiteral("<a href=\"#\">使用说明</a>"));
    links->addWidget(img2);
    links->addWidget(img3);
    h->addLayout(links);
    return bar;
}

// Lays out three columns: the step list at a fixed width, then the chip, file, option and serial
// groups, then the image, programmer and log part. The last two share the remaining width 3 : 4.
// Most of what jobSettings copies for a download is read from controls made here, so their array
// indexes and list orders are part of that contract.
void TForm1::buildMainTab()
{
    ts1 = named(new QWidget, QStringLiteral("ts1"));
    pgc1->addTab(ts1, QStringLiteral("编程器设置"));
    auto *grid = new QHBoxLayout(ts1);
    grid->setContentsMargins(4, 4, 4, 4);

    // ---- left column: the step list with its shortcut buttons ----
    auto *steps = mkGroup(QStringLiteral("grp2"), QStringLiteral("编程步骤"));
    grp2 = steps;
    auto *sg = new QGridLayout(steps);
    sg->setVerticalSpacing(3);
    // Steps are numbered from 1, so entry 0 is an unused filler that keeps the index equal to the
    // step number. The same holds for the table of ticks below and for PROchk.
    const char *captions[19] = {nullptr,
                                "比较识别芯片ID",     "擦除芯片全部数据",   "擦除所选页数据>",
                                "芯片查空",           "下载FLASH数据> ",    "校验FLASH数据",
                                "下载EEPROM数据>",    "校验EEPROM数据",     "下载OTPROM数据>",
                                "校验OTPROM数据",     "执行序列号(MAC)写入", "执行定义算法加密>",
                                "配置字写入并校验>",  "烧录完成声音提示",   "重新上电运行芯片代码",
                                "执行随机数据填充>",  "未使用(保留)",       "未使用(保留)"};
    // Ticked at the start are steps 1, 2, 5, 6, 13 and 14: compare the chip ID, erase all, write
    // and verify FLASH, write the option words, and the completion sound.
    const bool ticked[19] = {false, true, true, false, false, true, true, false, false, false,
                             false, false, false, true,  true,  false, false, false, false};
    // All eighteen boxes have to be made, the two reserved ones included: jobSettings and
    // setStepBoxChecked go through PROchk[1] to PROchk[18] without testing for null.
    for (int i = 1; i <= 18; ++i)
        PROchk[std::size_t(i)] = mkCheck(QStringLiteral("PROchk%1").arg(i),
                                         QString::fromUtf8(captions[i]), ticked[i]);
    // The reserved steps are greyed out and left unticked. jobSettings records both flags of a
    // step, so they enter the snapshot as unchecked and disabled unless other code changes them
    // for a family.
    PROchk[17]->setEnabled(false);
    PROchk[18]->setEnabled(false);
    FdataBtn1 = mkButton(QStringLiteral("FdataBtn1"), QStringLiteral("导入数据"));
    EdataBtn1 = mkButton(QStringLiteral("EdataBtn1"), QStringLiteral("无功能"));
    OdataBtn1 = mkButton(QStringLiteral("OdataBtn1"), QStringLiteral("无功能"));
    EpageBtn1 = mkButton(QStringLiteral("EpageBtn1"), QStringLiteral("无功能"));
    MykeyBtn1 = mkButton(QStringLiteral("MykeyBtn1"), QStringLiteral("无功能"));
    MykeyBtn2 = mkButton(QStringLiteral("MykeyBtn2"), QStringLiteral("去配置"));
    MykeyBtn3 = mkButton(QStringLiteral("MykeyBtn3"), QStringLiteral("无功能"));
    RANBtn1 = mkButton(QStringLiteral("RANBtn1"), QStringLiteral("无功能"));
    // Six of the eight shortcut buttons start disabled, with a caption saying they have no
    // function. Only the FLASH import and the option-word button can be used from the start.
    for (QPushButton *b : {EdataBtn1, OdataBtn1, EpageBtn1, MykeyBtn1, MykeyBtn3, RANBtn1})
        b->setEnabled(false);
    // Indexed by step number, not by row. A null entry means that the step has no button, and the
    // loop below then leaves the second column of its row empty.
    QPushButton *shortcut[19] = {};
    shortcut[3] = EpageBtn1;
    shortcut[5] = FdataBtn1;
    shortcut[7] = EdataBtn1;
    shortcut[9] = OdataBtn1;
    shortcut[17] = MykeyBtn3;  // the RC-calibration (AVR) or user-ID (PIC) step
    shortcut[12] = MykeyBtn1;
    shortcut[13] = MykeyBtn2;
    shortcut[16] = RANBtn1;
    // Steps in the programmer's order (the random fill runs before the key algorithm).
    const int order[18] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 16, 12, 13, 14, 15, 17, 18};
    // r is the row and i the step shown in it. Row 11 shows step 16 with RANBtn1, and row 12 goes
    // back to step 12 with MykeyBtn1. Only the display order is changed here; PROchk, the captions
    // and the snapshot keep the step numbers.
    for (int r = 0; r < 18; ++r) {
        const int i = order[r];
        sg->addWidget(PROchk[std::size_t(i)], r, 0);
        if (shortcut[i] != nullptr) {
            shortcut[i]->setFixedWidth(72);
            sg->addWidget(shortcut[i], r, 1);
        }
    }
    // The steps fill rows 0 to 17. The empty row 18 takes the spare height, so the boxes stay
    // close together at the top.
    sg->setRowStretch(18, 1);
    // A fixed horizontal policy keeps this column at its natural width, and extra window width
    // goes to the two columns on its right.
    steps->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    grid->addWidget(steps);

    // ---- middle column ----
    auto *mid = new QVBoxLayout;

    grp6 = mkGroup(QStringLiteral("grp6"), QStringLiteral("芯片信息"));
    auto *ig = new QGridLayout(grp6);
    ig->setVerticalSpacing(2);
    DEVLabel1 = mkLabel(QStringLiteral("DEVLabel1"), QStringLiteral("FLASH大小: 0 字节"));
    DEVLabel2 = mkLabel(QStringLiteral("DEVLabel2"), QStringLiteral("已用FLASH: 0 字节"));
    DEV3 = mkLabel(QStringLiteral("DEV3"), QStringLiteral("Check Sum: 0x00"));
    DEVLabel3 = mkLabel(QStringLiteral("DEVLabel3"), QStringLiteral("EEPROM大小: 0 字节"));
    DEVLabel4 = mkLabel(QStringLiteral("DEVLabel4"), QStringLiteral("已用EEPROM: 0 字节"));
    DEV6 = mkLabel(QStringLiteral("DEV6"), QStringLiteral("Check Sum: 0x00"));
    DEVLabel5 = mkLabel(QStringLiteral("DEVLabel5"), QStringLiteral("OTPROM大小: 0 字节"));
    DEVLabel6 = mkLabel(QStringLiteral("DEVLabel6"), QStringLiteral("已用OTPROM: 0 字节"));
    DEV9 = mkLabel(QStringLiteral("DEV9"), QStringLiteral("Check Sum: 0x00"));
    DEV10 = mkLabel(QStringLiteral("DEV10"), QStringLiteral("配置字校验和: 0x00"));
    // One column per region (size, used length, checksum), OTPROM under FLASH and the option
    // checksum beside it; each label wide enough for the largest figures a region can show.
    QLabel *info[3][3] = {{DEVLabel1, DEVLabel2, DEV3}, {DEVLabel3, DEVLabel4, DEV6},
                          {DEVLabel5, DEVLabel6, DEV9}};
    const QFontMetrics fm = grp6->fontMetrics();
    // Takes the widest of four sample texts in the group's own font. 67108864 is 64 MiB written
    // out in bytes. Reserving this width up front keeps the columns still when a file is loaded
    // and the figures grow.
    const int figures = std::max({fm.horizontalAdvance(QStringLiteral("已用OTPROM: 67108864 字节")),
                                  fm.horizontalAdvance(QStringLiteral("OTPROM大小: 67108864 字节")),
                                  fm.horizontalAdvance(QStringLiteral("Check Sum: 0xFFFFFFFF")),
                                  fm.horizontalAdvance(QStringLiteral("配置字校验和: 0xFFFFFFFF"))});
    // r is the region and c the figure. FLASH (r = 0) gets rows 0 to 2 of column 0, EEPROM (r = 1)
    // the same rows of column 1, and OTPROM (r = 2) rows 3 to 5 of column 0. That leaves row 3 of
    // column 1 free for DEV10.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            info[r][c]->setMinimumWidth(figures);
            ig->addWidget(info[r][c], (r / 2) * 3 + c, r % 2);
        }
    DEV10->setMinimumWidth(figures);
    ig->addWidget(DEV10, 3, 1);
    FFilePachLB = mkLabel(QStringLiteral("FFilePachLB"), QStringLiteral("FLASH文件路径:"));
    EFilePachLB = mkLabel(QStringLiteral("EFilePachLB"), QStringLiteral("EEPROM文件路径:"));
    OFilePachLB = mkLabel(QStringLiteral("OFilePachLB"), QStringLiteral("OTPROM文件路径:"));
    // A path can be longer than the window is wide. With the Ignored policy and no minimum the
    // label takes the width the column gives it and cuts the rest, instead of forcing the window
    // wider. The text can be selected with the mouse, so a path can be copied.
    for (QLabel *l : {FFilePachLB, EFilePachLB, OFilePachLB}) {
        l->setTextInteractionFlags(Qt::TextSelectableByMouse);
        l->setMinimumWidth(0);
        l->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    }
    ig->addWidget(FFilePachLB, 6, 0, 1, 2);
    ig->addWidget(EFilePachLB, 7, 0, 1, 2);
    ig->addWidget(OFilePachLB, 8, 0, 1, 2);
    mid->addWidget(grp6);

    // Two by two, so the middle column stays narrow enough for a 1366-pixel screen.
    auto *open = new QGridLayout;
    btnOpenFLASH = mkSpeedButton(QStringLiteral("btnOpenFLASH"), QStringLiteral("打开FLASH数据文件"));
    btnOpenEEPROM = mkSpeedButton(QStringLiteral("btnOpenEEPROM"), QStringLiteral("打开EEPROM数据文件"));
    btnOpenOTPROM = mkSpeedButton(QStringLiteral("btnOpenOTPROM"), QStringLiteral("打开OTPROM数据文件"));
    btnOpenOPT = mkSpeedButton(QStringLiteral("btnOpenOPT"), QStringLiteral("打开配置字数据文件"));
    open->addWidget(btnOpenFLASH, 0, 0);
    open->addWidget(btnOpenEEPROM, 0, 1);
    open->addWidget(btnOpenOTPROM, 1, 0);
    open->addWidget(btnOpenOPT, 1, 1);
    mid->addLayout(open);

    auto *opt = mkGroup(QStringLiteral("grpOptInfo"), QStringLiteral("配置字(OPT)信息"));
    auto *og = new QGridLayout(opt);
    OPTlbl1 = mkLabel(QStringLiteral("OPTlbl1"), QStringLiteral("配置字结果:"));
    Edt16 = mkEdit(QStringLiteral("Edt16"), QString(), 0, true);
    lbloptcs = mkLabel(QStringLiteral("lbloptcs"), QStringLiteral("校验和:"));
    Edt17 = mkEdit(QStringLiteral("Edt17"), QString());
    Edt17->setMaximumWidth(110);
    AVR_FuseEdit1 = mkEdit(QStringLiteral("AVR_FuseEdit1"), QStringLiteral("FF9962"), 6, true);
    AVR_FuseEdit2 = mkEdit(QStringLiteral("AVR_FuseEdit2"), QStringLiteral("FF9962"), 6);
    AVR_LockEdit1 = mkEdit(QStringLiteral("AVR_LockEdit1"), QStringLiteral("FF"), 2);
    // The result over the whole width; the AVR fuse and lock texts beside the checksum.
    og->addWidget(OPTlbl1, 0, 0);
    og->addWidget(Edt16, 0, 1, 1, 4);
    og->addWidget(lbloptcs, 1, 0);
    og->addWidget(Edt17, 1, 1);
    og->addWidget(AVR_FuseEdit1, 1, 2);
    og->addWidget(AVR_FuseEdit2, 1, 3);
    og->addWidget(AVR_LockEdit1, 1, 4);
    // Hiding these fields does not keep them out of a job: jobSettings reads the three texts
    // whatever the family, which is why each has a value from the start.
    for (QLineEdit *e : {AVR_FuseEdit1, AVR_FuseEdit2, AVR_LockEdit1})
        e->setVisible(false);  // shown for the AVR family only
    mid->addWidget(opt);

    // Serial number group.
    grp5 = mkGroup(QStringLiteral("grp5"), QStringLiteral("序列号(MAC)写入选项"));
    auto *sn = new QGridLayout(grp5);
    chk16 = mkCheck(QStringLiteral("chk16"), QStringLiteral("UID作为序列号写入"));
    SN_checkbox1 = mkCheck(QStringLiteral("SN_checkbox1"), QStringLiteral("序列号大端模式写入"), true);
    lbl25 = mkLabel(QStringLiteral("lbl25"), QStringLiteral("写入地址:0x"));
    edt3 = mkEdit(QStringLiteral("edt3"), QStringLiteral("0800FFE0"), 8);
    lbl26 = mkLabel(QStringLiteral("lbl26"), QStringLiteral("起始序列号:0x"));
    edt4 = mkEdit(QStringLiteral("edt4"), QStringLiteral("00000000"), 23);
    // Room for the longest serial of a family (the CC25 sample of eight bytes).
    edt4->setMinimumWidth(edt4->fontMetrics().horizontalAdvance(QStringLiteral("01 23 45 67 89 AB CD EF")) + 12);
    Label1 = mkLabel(QStringLiteral("Label1"), QStringLiteral("写入后加"));
    QStringList numbers;
    // The list starts at 0 so that an entry's index equals its number: choosing 16 gives index 16.
    // jobSettings passes on the index and not the text, so leaving out an entry would shift every
    // step after it.
    for (int i = 0; i <= 128; ++i)
        numbers << QString::number(i);
    cbb3 = mkCombo(QStringLiteral("cbb3"), numbers, 0);
    // The index in the CheckBox array equals the number in the control's name, here 11, which
    // jobSettings reads as the automatic assignment. The boxes are made on several pages, so a new
    // one needs a number that none of them uses.
    CheckBox[11] = mkCheck(QStringLiteral("CheckBox11"), QStringLiteral("自动分配"), true);
    Label6 = mkLabel(QStringLiteral("Label6"), QStringLiteral("共"));
    // The two fields belong to one sentence: so many programmers in cascade, of which this is
    // number so-and-so. jobSettings takes the position from Edit4; the total in Edit3 is not part
    // of the snapshot.
    Edit3 = mkEdit(QStringLiteral("Edit3"), QStringLiteral("1"), 2);
    Label7 = mkLabel(QStringLiteral("Label7"), QStringLiteral("台级联,此为第"));
    Edit4 = mkEdit(QStringLiteral("Edit4"), QStringLiteral("1"), 2);
    Label8 = mkLabel(QStringLiteral("Label8"), QStringLiteral("台"));
    Edit3->setMaximumWidth(36);
    Edit4->setMaximumWidth(36);
    // The position in the list is the value: jobSettings passes the index on, 0 for FLASH and 1
    // for EEPROM. The two entries must keep this order.
    AVR_SN_CBB1 = mkCombo(QStringLiteral("AVR_SN_CBB1"),
                          {QStringLiteral("写到FLASH空间"), QStringLiteral("写到EEPROM空间")}, 0);
    AVR_SN_CBB1->setVisible(false);
    // The serial number (up to eight bytes as "01 23 .. EF") over the whole width.
    {
        const QFontMetrics efm = edt4->fontMetrics();
        edt3->setMinimumWidth(efm.horizontalAdvance(QStringLiteral("FFFFFFFF")) + 14);
        edt4->setMinimumWidth(efm.horizontalAdvance(QStringLiteral("FF FF FF FF FF FF FF FF")) + 14);
    }
    sn->addWidget(chk16, 0, 0, 1, 2);
    sn->addWidget(SN_checkbox1, 0, 2, 1, 3);
    sn->addWidget(lbl26, 1, 0);
    sn->addWidget(edt4, 1, 1, 1, 4);
    sn->addWidget(lbl25, 2, 0);
    sn->addWidget(edt3, 2, 1);
    sn->addWidget(Label1, 2, 2);
    sn->addWidget(cbb3, 2, 3);
    sn->addWidget(CheckBox[11], 2, 4);
    auto *cascade = new QHBoxLayout;
    // The list holds labels and edits, which are different pointer types, so a plain braced list
    // would not compile here. Naming the element type converts them all to QWidget pointers.
    for (QWidget *w : std::initializer_list<QWidget *>{Label6, Edit3, Label7, Edit4, Label8})
        cascade->addWidget(w);
    cascade->addStretch(1);
    sn->addLayout(cascade, 3, 0, 1, 3);
    sn->addWidget(AVR_SN_CBB1, 3, 3, 1, 2);
    mid->addWidget(grp5);
    mid->addStretch(1);
    grid->addLayout(mid, 3);

    // ---- right column: image, download, programmer settings and log ----
    auto *right = new QVBoxLayout;
    right->setSpacing(4);

    // Programmer settings.
    GroupBox10 = mkGroup(QStringLiteral("GroupBox10"), QStringLiteral("编程器设置"));
    auto *pg = new QGridLayout(GroupBox10);
    pg->setVerticalSpacing(3);
    // The entries are not sorted by voltage: index 0 is 3.3 V, 1 is 5.0 V, 2 is no output and 3 is
    // 1.8 V. jobSettings passes the index on as voltageIndex, so sorting the list or inserting an
    // entry would change the voltage a stored index stands for.
    cbbVCCout = mkCombo(QStringLiteral("cbbVCCout"),
                        {QStringLiteral("输出3.3V"), QStringLiteral("输出5.0V"),
                         QStringLiteral("不输出电压"), QStringLiteral("输出1.8V")},
                        0);
    CheckBox[1] = mkCheck(QStringLiteral("CheckBox1"), QStringLiteral("检测到IC自动烧录(自动烧录模式)"), true);
    {
        QPalette p = CheckBox[1]->palette();
        p.setColor(QPalette::WindowText, QColor(0x80, 0x00, 0x00));  // maroon
        CheckBox[1]->setPalette(p);
    }
    pg->addWidget(caption(QStringLiteral("目标板供电:")), 0, 0, 1, 2);
    pg->addWidget(cbbVCCout, 0, 2, 1, 3);
    pg->addWidget(CheckBox[1], 1, 0, 1, 5);
    const QString ch[4] = {QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C"),
                           QStringLiteral("D")};
    pg->addWidget(caption(QStringLiteral("使能通道:")), 2, 0);
    pg->addWidget(caption(QStringLiteral("数据更新:")), 3, 0);
    // Each pass makes one channel's column. For i = 2 these are CheckBox[4] in the enable row and
    // CheckBox[8] in the update row, both captioned with C, in grid column 3. jobSettings copies
    // boxes 2 to 5 into its channels 0 to 3, and btnSTARTDOWNClick refuses to start unless at
    // least one of those is both enabled and ticked.
    for (int i = 0; i < 4; ++i) {
        CheckBox[std::size_t(2 + i)] =
            mkCheck(QStringLiteral("CheckBox%1").arg(2 + i), QStringLiteral("通道") + ch[i], true);
        CheckBox[std::size_t(6 + i)] =
            mkCheck(QStringLiteral("CheckBox%1").arg(6 + i), QStringLiteral("通道") + ch[i], true);
        pg->addWidget(CheckBox[std::size_t(2 + i)], 2, 1 + i);
        pg->addWidget(CheckBox[std::size_t(6 + i)], 3, 1 + i);
    }
    edt18 = mkEdit(QStringLiteral("edt18"), QStringLiteral("99999999"), 8);
    edt18->setMaximumWidth(110);
    CheckBox[10] = mkCheck(QStringLiteral("CheckBox10"), QStringLiteral("SWD接口加密"));
    ZCheckBox1 = mkCheck(QStringLiteral("ZCheckBox1"), QStringLiteral("是否用烧录座烧录"));
    // Disabled at the start. The snapshot keeps the enabled flag beside the tick, so a reader of
    // the settings can tell an unavailable option from one the user left off.
    ZCheckBox1->setEnabled(false);
    pg->addWidget(caption(QStringLiteral("编程次数限制:")), 4, 0, 1, 2);
    pg->addWidget(edt18, 4, 2, 1, 3);
    pg->addWidget(CheckBox[10], 5, 0, 1, 2);
    pg->addWidget(ZCheckBox1, 5, 2, 1, 3);

    auto *img = mkGroup(QStringLiteral("grpImage"), QStringLiteral("镜像"));
    auto *mg = new QGridLayout(img);
    mg->setVerticalSpacing(3);
    // Left empty here and filled by fillImageLists near the end of buildUi, together with the
    // second list on the read-back page. Until then the box has no current image.
    ImageNumCbb = mkCombo(QStringLiteral("ImageNumCbb"), {}, -1);
    boundListPopup(ImageNumCbb, 30);
    btnSTARTDOWN = mkButton(QStringLiteral("btnSTARTDOWN"), QStringLiteral("将数据下载到本地烧录器"));
    btnSTARTDOWN->setMinimumHeight(40);
    {
        QFont f = btnSTARTDOWN->font();
        f.setBold(true);
        btnSTARTDOWN->setFont(f);
    }
    Edit1 = mkEdit(QStringLiteral("Edit1"), QString(), 24);
    Edit2 = mkEdit(QStringLiteral("Edit2"), QString(), 11);
    CheckBox[15] = mkCheck(QStringLiteral("CheckBox15"), QStringLiteral("隐藏"));
    CheckBox[16] = mkCheck(QStringLiteral("CheckBox16"), QStringLiteral("下载镜像后切换该镜像号为当前镜像"), true);
    CheckBox[18] = mkCheck(QStringLiteral("CheckBox18"), QStringLiteral("显示烧录文件名"), true);
    mmo3 = named(new QPlainTextEdit, QStringLiteral("mmo3"));
    mmo3->setMaximumHeight(46);
    // This is real content and not a placeholder: jobSettings takes the box's text as the image
    // description, so the sample goes along unless the user replaces it.
    mmo3->setPlainText(QStringLiteral("可以详细说明镜像的信息,\n用于什么机种,什么项目等等,\n例如:此镜像是STM32/GD32脱机编程\n器的引导代码."));
    mg->addWidget(caption(QStringLiteral("镜像号:")), 0, 0);
    mg->addWidget(ImageNumCbb, 0, 1);
    mg->addWidget(CheckBox[18], 0, 2, 1, 3);
    mg->addWidget(CheckBox[16], 1, 0, 1, 5);
    mg->addWidget(caption(QStringLiteral("别名:")), 2, 0);
    mg->addWidget(Edit1, 2, 1);
    mg->addWidget(caption(QStringLiteral("密码:")), 2, 2);
    mg->addWidget(Edit2, 2, 3);
    mg->addWidget(CheckBox[15], 2, 4);
    mg->addWidget(caption(QStringLiteral("镜像说明:")), 3, 0);
    mg->addWidget(mmo3, 3, 1, 1, 4);
    mg->addWidget(btnSTARTDOWN, 4, 0, 1, 5);
    right->addWidget(img);
    right->addWidget(GroupBox10);

    auto *logRow = new QHBoxLayout;
    mmo1 = named(new QPlainTextEdit, QStringLiteral("mmo1"));
    mmo1->setReadOnly(true);
    mmo1->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // The caption is written downwards, one character per line, so that the button can be just 34
    // pixels wide. The expanding vertical policy below stretches it to the log's height, since a
    // push button would otherwise keep its own.
    btn4 = mkButton(QStringLiteral("btn4"), QStringLiteral("清\n\n除\n\n信\n\n息"));
    btn4->setFixedWidth(34);
    btn4->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    logRow->addWidget(mmo1, 1);
    logRow->addWidget(btn4);
    right->addLayout(logRow, 1);
    grid->addLayout(right, 4);
}

// The page has two parts: a scroll area for the option fields, which takes all spare height, and
// below it a bar with the result, its checksum and the buttons. The bar lies outside the scroll
// area, so it stays in sight however many fields there are.
void TForm1::buildOptionTab()
{
    ts2 = named(new QWidget, QStringLiteral("ts2"));
    pgc1->addTab(ts2, QStringLiteral("配置字选项"));
    auto *v = new QVBoxLayout(ts2);
    ScrollBox18 = mkScroll(QStringLiteral("ScrollBox18"), &ScrollBox18Content);
    v->addWidget(ScrollBox18, 1);

    // The option-word editor is placed by position; the templates are slot 0.
    lbl3 = new QLabel(QStringLiteral("读保护(RDP)"), ScrollBox18Content);
    lbl3->setObjectName(QStringLiteral("lbl3"));
    lbl3->move(12, 18);
    lbl3->adjustSize();
    // Placed by coordinates inside the scrolled widget, so position and size are set by hand here.
    // The height comes from the size hint, because it depends on the style and the font.
    cbb2 = new QComboBox(ScrollBox18Content);
    cbb2->setObjectName(QStringLiteral("cbb2"));
    cbb2->addItems({QStringLiteral("Read Out Portection OFF(不加密)"),
                    QStringLiteral("Read Out Portection ON(加密)")});
    cbb2->setCurrentIndex(0);
    cbb2->move(360, 16);
    cbb2->resize(320, cbb2->sizeHint().height());
    lblTemp = new QLabel(ScrollBox18Content);
    lblTemp->setObjectName(QStringLiteral("lblTemp"));
    lblTemp->setVisible(false);
    // Controls placed by position add nothing to a size hint, so the scrolled area has to be told
    // its extent. The combo box ends at 360 + 320 = 680, which lies within the 720 given. Code
    // that places more fields must enlarge this minimum, or they could not be scrolled to.
    ScrollBox18Content->setMinimumSize(720, 60);

    auto *bar = new QHBoxLayout;
    edt1 = mkEdit(QStringLiteral("edt1"), QString(), 0, true);
    edt2 = mkEdit(QStringLiteral("edt2"), QString(), 0, true);
    edt2->setMaximumWidth(120);
    btn6 = mkButton(QStringLiteral("btn6"), QStringLiteral("将配置字设为默认值"));
    btn18 = mkButton(QStringLiteral("btn18"), QStringLiteral("打开配置字(OPT)文件"));
    btn20 = mkButton(QStringLiteral("btn20"), QStringLiteral("保存配置字(OPT)文件"));
    bar->addWidget(caption(QStringLiteral("配置字结果:")));
    bar->addWidget(edt1, 2);
    bar->addWidget(caption(QStringLiteral("配置字校验和:")));
    bar->addWidget(edt2);
    bar->addWidget(btn6);
    bar->addWidget(btn18);
    bar->addWidget(btn20);
    v->addLayout(bar);
}

// Builds the three region editors with the erase-page list beside them as tabs, and at the right a
// column of command groups. The page order FLASH, EEPROM, OTP matches the region numbers 0, 1 and
// 2 that hexEditor and dataPageShowing use.
void TForm1::buildDataTab()
{
    ts3 = named(new QWidget, QStringLiteral("ts3"));
    pgc1->addTab(ts3, QStringLiteral("数据编辑选项"));
    auto *h = new QHBoxLayout(ts3);

    pgc3 = named(new QTabWidget, QStringLiteral("pgc3"));
    // Makes one region page, adds its tab and returns the page; the editor itself goes out through
    // the last argument into the window's member. The lambda captures by reference, which holds
    // because it is called only inside this function.
    auto editorPage = [&](const QString &name, const QString &cap, const QString &editorName,
                          const QColor &offsetColour, TDataHexEditor **editor) {
        auto *page = named(new QWidget, name);
        auto *l = new QVBoxLayout(page);
        l->setContentsMargins(2, 2, 2, 2);
        auto *e = new TDataHexEditor(page);
        e->setObjectName(editorName);
        // A region's editor keeps the region's size: no insert or delete changes its length.
        e->SetNoSizeChange(true);
        // The colour set is read, changed in one entry and set again, so the other colours keep
        // the editor's defaults. The tint of the offset column tells the three regions apart.
        TMPHColors colours = e->Colors();
        colours.OffsetBackGround = offsetColour;
        e->SetColors(colours);
        l->addWidget(e);
        pgc3->addTab(page, cap);
        *editor = e;
        return page;
    };
    ts6 = editorPage(QStringLiteral("ts6"), QStringLiteral("FLASH数据"), QStringLiteral("HexEditorEx1"),
                     QColor(0xC0, 0xDC, 0xC0), &HexEditorEx1);
    ts7 = editorPage(QStringLiteral("ts7"), QStringLiteral("EEPROM数据"), QStringLiteral("HexEditorEx2"),
                     QColor(0xC0, 0xC0, 0xC0), &HexEditorEx2);
    ts8 = editorPage(QStringLiteral("ts8"), QStringLiteral("OTP ROM数据"), QStringLiteral("HexEditorEx3"),
                     QColor(0xFF, 0xFB, 0xF0), &HexEditorEx3);

    ts10 = named(new QWidget, QStringLiteral("ts10"));
    {
        auto *l = new QVBoxLayout(ts10);
        QWidget *content = nullptr;
        PEscrollbox1 = mkScroll(QStringLiteral("PEscrollbox1"), &content);
        PECheckBox1 = new QCheckBox(QStringLiteral("第0页擦除,擦除的地址范围:0x00000000-0x000003FF"), content);
        PECheckBox1->setObjectName(QStringLiteral("PECheckBox1"));
        // The box is placed by position, so adjustSize is needed to make it wide enough for its
        // caption.
        PECheckBox1->move(10, 8);
        PECheckBox1->adjustSize();
        l->addWidget(PEscrollbox1, 1);
        auto *row = new QHBoxLayout;
        btn21 = mkButton(QStringLiteral("btn21"), QStringLiteral("全部选择"));
        btn22 = mkButton(QStringLiteral("btn22"), QStringLiteral("全部取消"));
        PEedt1 = mkEdit(QStringLiteral("PEedt1"), QStringLiteral("0"), 4);
        PEedt2 = mkEdit(QStringLiteral("PEedt2"), QStringLiteral("10"), 4);
        PEedt1->setMaximumWidth(60);
        PEedt2->setMaximumWidth(60);
        btn23 = mkButton(QStringLiteral("btn23"), QStringLiteral("选择范围"));
        row->addWidget(btn21);
        row->addWidget(btn22);
        row->addSpacing(20);
        row->addWidget(caption(QStringLiteral("从第")));
        row->addWidget(PEedt1);
        row->addWidget(caption(QStringLiteral("页到第")));
        row->addWidget(PEedt2);
        row->addWidget(caption(QStringLiteral("页")));
        row->addWidget(btn23);
        row->addStretch(1);
        l->addLayout(row);
    }
    pgc3->addTab(ts10, QStringLiteral("页擦除选择"));
    // The tab has to be added before this line, because indexOf returns -1 for an unknown page. A
    // hidden tab keeps its index. While this page is the current one, dataPageShowing returns -1,
    // as it shows no region.
    pgc3->setTabVisible(pgc3->indexOf(ts10), false);
    h->addWidget(pgc3, 1);

    // The command groups: one is shown, by family.
    auto *side = new QVBoxLayout;
    // Adds a copy of the nine region figures to a command group: size, used length and checksum
    // for each of the three regions, in the order of the main page. The name list must hold nine
    // entries. The labels fill rows row0 to row0 + 8, so the next free row is row0 + 9.
    auto regionCopies = [](const QStringList &names, std::array<QLabel *, 9> &out, QGridLayout *g, int row0) {
        const QString texts[9] = {QStringLiteral("FLASH大小: 0 字节"),  QStringLiteral("已用FLASH: 0 字节"),
                                  QStringLiteral("Check Sum: 0x00"),    QStringLiteral("EEPROM大小: 0 字节"),
                                  QStringLiteral("已用EEPROM: 0 字节"), QStringLiteral("Check Sum: 0x00"),
                                  QStringLiteral("OTPROM大小: 0 字节"), QStringLiteral("已用OTPROM: 0 字节"),
                                  QStringLiteral("Check Sum: 0x00")};
        for (int i = 0; i < 9; ++i) {
            out[std::size_t(i)] = mkLabel(names[i], texts[i]);
            g->addWidget(out[std::size_t(i)], row0 + i, 0, 1, 2);
        }
    };

    STM32GroupBox1 = mkGroup(QStringLiteral("STM32GroupBox1"), QStringLiteral("数据文件操作"));
    {
        auto *g = new QGridLayout(STM32GroupBox1);
        btn2 = mkButton(QStringLiteral("btn2"), QStringLiteral("打开FLASH文件"));
        btn3 = mkButton(QStringLiteral("btn3"), QStringLiteral("保存FLASH文件"));
        btn7 = mkButton(QStringLiteral("btn7"), QStringLiteral("FLASH数据缓冲区清0"));
        btn15 = mkButton(QStringLiteral("btn15"), QStringLiteral("将FLASH,EEPROM,OTPROM另存为整体文件"));
        STM32FileRG1 = named(new TRadioGroup(QStringLiteral("打开文件方式")), QStringLiteral("STM32FileRG1"));
        // The index is the mode that openFileMode returns: 0 opens each file by itself, 1 merges
        // files opened one after another into the same buffer.
        STM32FileRG1->setItems({QStringLiteral("单个文件方式打开"), QStringLiteral("合并文件方式打开")});
        STM32FileRG1->setItemIndex(0);
        Label57 = mkLabel(QStringLiteral("Label57"), QStringLiteral("合并方式: 依次打开的文件合并到同一缓冲区"));
        Label57->setWordWrap(true);
        g->addWidget(btn2, 0, 0);
        g->addWidget(btn3, 0, 1);
        g->addWidget(btn7, 1, 0, 1, 2);
        g->addWidget(btn15, 2, 0, 1, 2);
        g->addWidget(STM32FileRG1, 3, 0, 1, 2);
        g->addWidget(Label57, 4, 0, 1, 2);
        // The copies start at row 5 and end at row 13, which puts the OTP area group in row 14 and
        // the stretch in row 15. Another row of buttons above would move all three numbers.
        regionCopies({QStringLiteral("DEVLabel7"), QStringLiteral("DEVLabel8"), QStringLiteral("Melb3"),
                      QStringLiteral("DEVLabel9"), QStringLiteral("DEVLabel10"), QStringLiteral("Melb6"),
                      QStringLiteral("DEVLabel11"), QStringLiteral("DEVLabel12"), QStringLiteral("Melb9")},
                     RegionLabelCopies[0], g, 5);
        grp11 = mkGroup(QStringLiteral("grp11"), QStringLiteral("OTP区域选择"));
        auto *og = new QVBoxLayout(grp11);
        QWidget *content = nullptr;
        ScrollBox1 = mkScroll(QStringLiteral("ScrollBox1"), &content);
        OTPPageCB1 = new QCheckBox(QStringLiteral("OTP区域0"), content);
        OTPPageCB1->setObjectName(QStringLiteral("OTPPageCB1"));
        OTPPageCB1->move(6, 6);
        OTPPageCB1->adjustSize();
        ScrollBox1->setMinimumHeight(120);
        og->addWidget(ScrollBox1);
        auto *ob = new QHBoxLayout;
        btn8 = mkButton(QStringLiteral("btn8"), QStringLiteral("全部选择"));
        btn9 = mkButton(QStringLiteral("btn9"), QStringLiteral("取消全部选择"));
        ob->addWidget(btn8);
        ob->addWidget(btn9);
        og->addLayout(ob);
        // Starts hidden. An explicit hide is remembered, so showing the window does not bring the
        // group back; it has to be made visible by name.
        grp11->setVisible(false);
        g->addWidget(grp11, 14, 0, 1, 2);
        g->setRowStretch(15, 1);
    }
    side->addWidget(STM32GroupBox1);

    nRFGroupBox1 = mkGroup(QStringLiteral("nRFGroupBox1"), QStringLiteral("NRF5 数据文件操作"));
    {
        auto *g = new QGridLayout(nRFGroupBox1);
        nRFFileRG1 = named(new TRadioGroup(QStringLiteral("打开文件方式")), QStringLiteral("nRFFileRG1"));
        // nrfOpenFileMode returns this index: 0 for separate files, 1 for a file that is already
        // merged. Here the merging was done beforehand, unlike entry 1 of STM32FileRG1.
        nRFFileRG1->setItems({QStringLiteral("单个文件方式打开"), QStringLiteral("已合并的文件打开")});
        nRFFileRG1->setItemIndex(0);
        nRFOpenSDFile = mkButton(QStringLiteral("nRFOpenSDFile"), QStringLiteral("打开SoftDevice文件"));
        nRFOpenAPPFile = mkButton(QStringLiteral("nRFOpenAPPFile"), QStringLiteral("打开Application文件"));
        nRFOpenBTFile = mkButton(QStringLiteral("nRFOpenBTFile"), QStringLiteral("打开Bootloader/boot_setting文件"));
        nRFOpenAllFile = mkButton(QStringLiteral("nRFOpenAllFile"), QStringLiteral("打开已合并的文件(SD+AP+BT)"));
        nRFClearData = mkButton(QStringLiteral("nRFClearData"), QStringLiteral("FLASH数据缓冲区清0"));
        nRFSaveAllFile = mkButton(QStringLiteral("nRFSaveAllFile"), QStringLiteral("保存FLASH文件(SD+AP+BT合并)"));
        g->addWidget(nRFFileRG1, 0, 0, 1, 2);
        int r = 1;
        // The six buttons take rows 1 to 6 and leave r at 7. The region figures then fill rows 7
        // to 15, and the stretch goes to row 16, which is r + 9.
        for (QPushButton *b : {nRFOpenSDFile, nRFOpenAPPFile, nRFOpenBTFile, nRFOpenAllFile,
                               nRFClearData, nRFSaveAllFile})
            g->addWidget(b, r++, 0, 1, 2);
        regionCopies({QStringLiteral("nRFDEVLB1"), QStringLiteral("nRFDEVLB2"), QStringLiteral("nRFDEVLB3"),
                      QStringLiteral("nRFDEVLB4"), QStringLiteral("nRFDEVLB5"), QStringLiteral("nRFDEVLB6"),
                      QStringLiteral("nRFDEVLB7"), QStringLiteral("nRFDEVLB8"), QStringLiteral("nRFDEVLB9")},
                     RegionLabelCopies[1], g, r);
        g->setRowStretch(r + 9, 1);
    }
    nRFGroupBox1->setVisible(false);
    side->addWidget(nRFGroupBox1);

    TICCGroupBox1 = mkGroup(QStringLiteral("TICCGroupBox1"), QStringLiteral("CC25 数据文件操作"));
    {
        auto *g = new QGridLayout(TICCGroupBox1);
        TICCOpenAPPFile = mkButton(QStringLiteral("TICCOpenAPPFile"), QStringLiteral("打开Application文件  "));
        TICCOpenBTFile = mkButton(QStringLiteral("TICCOpenBTFile"), QStringLiteral("打开Bootloader文件  "));
        TICCClearData = mkButton(QStringLiteral("TICCClearData"), QStringLiteral("FLASH数据缓冲区清0"));
        TICCSaveAllFile = mkButton(QStringLiteral("TICCSaveAllFile"), QStringLiteral("保存FLASH文件(AP+BT合并)"));
        int r = 0;
        // Same pattern, but counting from row 0: four buttons leave r at 4, the figures take rows
        // 4 to 12 and the stretch row 13.
        for (QPushButton *b : {TICCOpenAPPFile, TICCOpenBTFile, TICCClearData, TICCSaveAllFile})
            g->addWidget(b, r++, 0, 1, 2);
        regionCopies({QStringLiteral("TICCDEVLB1"), QStringLiteral("TICCDEVLB2"), QStringLiteral("TICCDEVLB3"),
                      QStringLiteral("TICCDEVLB4"), QStringLiteral("TICCDEVLB5"), QStringLiteral("TICCDEVLB6"),
                      QStringLiteral("TICCDEVLB7"), QStringLiteral("TICCDEVLB8"), QStringLiteral("TICCDEVLB9")},
                     RegionLabelCopies[2], g, r);
        g->setRowStretch(r + 9, 1);
    }
    TICCGroupBox1->setVisible(false);
    side->addWidget(TICCGroupBox1);
    side->addStretch(0);

    auto *sideBox = new QWidget;
    // The groups were put into a layout that had no widget yet. Setting the layout here makes them
    // children of sideBox. The fixed width leaves the rest of the page to the editors and keeps it
    // steady when another family's group is shown.
    sideBox->setLayout(side);
    sideBox->setFixedWidth(330);
    h->addWidget(sideBox);
}

void TForm1::buildKeyTab()
{
    ts4 = named(new QWidget, QStringLiteral("ts4"));
    pgc1->addTab(ts4, QStringLiteral("定义算法加密"));
    auto *v = new QVBoxLayout(ts4);

    auto *head = new QHBoxLayout;
    RadioButton1 = named(new QRadioButton(QStringLiteral("使用软件上的算法 ")), QStringLiteral("RadioButton1"));
    RadioButton2 = named(new QRadioButton(QStringLiteral("使用外部加密器算法(这时只有'写入地址'有效)")),
                         QStringLiteral("RadioButton2"));
    RadioButton1->setChecked(true);
    // While this button is disabled and unticked, jobSettings reports externalKeyDevice as false,
    // so the algorithm on this page applies.
    RadioButton2->setEnabled(false);
    btn1 = mkButton(QStringLiteral("btn1"), QStringLiteral("保存自定义算法"));
    btn28 = mkButton(QStringLiteral("btn28"), QStringLiteral("导入自定义算法"));
    head->addWidget(RadioButton1);
    head->addWidget(RadioButton2);
    head->addStretch(1);
    head->addWidget(btn1);
    head->addWidget(btn28);
    v->addLayout(head);

    v->addWidget(caption(QStringLiteral("以下运算法则是否和UID 0 的运算法则一样,勾选为一样,否则可单独设置")));
    // Line 0 of the algorithm grid; lines 1..15 are made with the key tables.
    auto *gridBox = new QWidget;
    auto *g = new QGridLayout(gridBox);
    g->setHorizontalSpacing(4);
    g->setVerticalSpacing(3);
    // Header over the operation columns; each line captions its operand 0 and its address.
    for (int k = 1; k <= 5; ++k) {
        KEYchk[std::size_t(16 + k)] = mkCheck(QStringLiteral("KEYchk%1").arg(16 + k), QStringLiteral("运算法则%1").arg(k));
        g->addWidget(KEYchk[std::size_t(16 + k)], 0, keygrid::OperationColumn(k - 1), 1, 2, Qt::AlignLeft | Qt::AlignVCenter);
    }
    g->addWidget(caption(QStringLiteral("结果为")), 0, keygrid::FieldColumn(6), Qt::AlignCenter);

    KEYchk[1] = mkCheck(QStringLiteral("KEYchk1"), QStringLiteral("使能算法0"));
    g->addWidget(KEYchk[1], 1, 0);
    // Entry 0 is unused, so the index equals the number in the field's name. Fields 1 to 6 are the
    // operands, 7 is the result and 8 the address it is written to.
    const char *defaults[9] = {nullptr, "1", "1", "0", "0", "0", "0", "00", "0800FFF0"};
    for (int k = 1; k <= 8; ++k) {
        KEYedt[std::size_t(k)] = mkEdit(QStringLiteral("KEYedt%1").arg(k), QString::fromLatin1(defaults[k]),
                                        k == 8 ? 8 : 2);
        KEYedt[std::size_t(k)]->setFixedWidth(k == 8 ? 90 : 44);
    }
    // Field k goes to field column k - 1, so the result in field 7 lies under the header placed at
    // column 6. The five operations go between the operands through OperationColumn; keeping to
    // these two functions keeps header and lines aligned.
    for (int k = 1; k <= 8; ++k)
        g->addWidget(KEYedt[std::size_t(k)], 1, keygrid::FieldColumn(k - 1));
    for (int k = 1; k <= 5; ++k) {
        KEYcbb[std::size_t(k)] = mkCombo(QStringLiteral("KEYcbb%1").arg(k), keyOperations(), 0);
        g->addWidget(KEYcbb[std::size_t(k)], 1, keygrid::OperationColumn(k - 1));
    }
    // Field 7 stands under the result header: it is shown, not typed.
    KEYedt[7]->setReadOnly(true);
    keygrid::AddLineCaptions(g, 0);
    for (int i = 1; i <= 15; ++i) {
        KEYchk[std::size_t(1 + i)] = mkCheck(QStringLiteral("KEYchk%1").arg(1 + i),
                                             QStringLiteral("使能算法") + QString::number(i, 16).toUpper());
        g->addWidget(KEYchk[std::size_t(1 + i)], 1 + i, 0);
    }
    KeyLinesContent = gridBox;
    // The column after the address field and row 17, below the last line in row 16, take the spare
    // room, so the grid keeps its fields together at the top left.
    g->setColumnStretch(keygrid::FieldColumn(7) + 1, 1);
    g->setRowStretch(17, 1);
    v->addWidget(gridBox, 1);
    pgc1->setTabVisible(pgc1->indexOf(ts4), false);
}

// Builds three areas to be filled with random data, one per row: a tick, a start and an end
// address, and the length. The tab is hidden at the end until it is made visible.
void TForm1::buildFillTab()
{
    TabSheet2 = named(new QWidget, QStringLiteral("TabSheet2"));
    pgc1->addTab(TabSheet2, QStringLiteral("随机数填充"));
    auto *v = new QVBoxLayout(TabSheet2);
    auto *box = new QGroupBox(QStringLiteral("随机数填充区域"));
    auto *g = new QGridLayout(box);
    // Pointers to the three label members, so that one loop can both create and store them. Their
    // numbers go up by 4, and the table below supplies them for the names.
    QLabel **lengths[3] = {&Label11, &Label15, &Label19};
    const int lengthNames[3] = {11, 15, 19};
    for (int k = 0; k < 3; ++k) {
        // Each area takes one box and two address fields. For k = 2 these are CheckBox[14],
        // EditFill[9] and EditFill[10]. jobSettings reads EditFill[5] to EditFill[10] in one run,
        // so in its list a start address stands at each even index and its end address right after
        // it.
        CheckBox[std::size_t(12 + k)] =
            mkCheck(QStringLiteral("CheckBox%1").arg(12 + k), QStringLiteral("使能%1区填充").arg(k + 1));
        // The layout's areas: 0800FFB0-0800FFBF, 0800FFC0-0800FFCF, 0800FFD0-0800FFDF.
        EditFill[std::size_t(5 + 2 * k)] = mkEdit(QStringLiteral("Edit%1").arg(5 + 2 * k),
                                                  QStringLiteral("%1").arg(0x0800FFB0 + 16 * k, 8, 16, QLatin1Char('0')).toUpper(), 8);
        // The end is inclusive and lies 15 above the start, which makes each default area 16 bytes
        // long. The number is padded with zeros to eight digits; without that 0x0800FFBF would
        // appear as 800FFBF.
        EditFill[std::size_t(6 + 2 * k)] = mkEdit(QStringLiteral("Edit%1").arg(6 + 2 * k),
                                                  QStringLiteral("%1").arg(0x0800FFBF + 16 * k, 8, 16, QLatin1Char('0')).toUpper(), 8);
        *lengths[k] = mkLabel(QStringLiteral("Label%1").arg(lengthNames[k]), QStringLiteral("填充长度: 0 字节"));
        g->addWidget(CheckBox[std::size_t(12 + k)], k, 0);
        g->addWidget(caption(QStringLiteral("开始地址:0x")), k, 1);
        g->addWidget(EditFill[std::size_t(5 + 2 * k)], k, 2);
        g->addWidget(caption(QStringLiteral("结束地址:0x")), k, 3);
        g->addWidget(EditFill[std::size_t(6 + 2 * k)], k, 4);
        g->addWidget(*lengths[k], k, 5);
    }
    g->setColumnStretch(6, 1);
    v->addWidget(box);
    Label21 = mkLabel(QStringLiteral("Label21"),
                      QStringLiteral("注: 1. 随机数由烧录器产生, 每颗芯片写入不同的随机数据; 填充区越大烧录越慢, "
                                     "每个填充区最多4096(4K)字节.\n"
                                     "2. 填充区必须是空白数据区(没有文件数据), 各填充区不能重叠, 否则烧录失败.\n"
                                     "3. 开始地址必须4字节对齐(最低位为0,4,8,C), 结束地址的最低位必须为3,7,B,F."));
    Label21->setWordWrap(true);
    v->addWidget(Label21);
    v->addStretch(1);
    pgc1->setTabVisible(pgc1->indexOf(TabSheet2), false);
}

// The seven family builders run first, because the loop needs their page pointers set and the
// pages already in pgc1. All seven tabs are then hidden together; hiding keeps both the controls
// and their values, so a page can be shown again without building it anew.
void TForm1::buildFamilyTabs()
{
    buildLpcPage();
    buildNrf5Page();
    buildTiccPage();
    buildAvrFusePage();
    buildAvrRcPage();
    buildHc32Page();
    buildPicPage();

    for (QWidget *page : {TabSheet3, nRFUICRts1, TICCts1, AVR8ts1, AVR_RCts1, HC32Lockts1, PIC_UserIDts1})
        pgc1->setTabVisible(pgc1->indexOf(page), false);
}

// Builds the pages that do not depend on the chip family: read-back and delete, updates, and the
// two ways of remote update. Unlike the family pages they are not hidden here.
void TForm1::buildProgrammerTabs()
{
    // Read-back and delete.
    tsReadBack = named(new QWidget, QStringLiteral("tsReadBack"));
    {
        auto *v = new QVBoxLayout(tsReadBack);
        auto *row = new QHBoxLayout;
        ImageNumCbb2 = mkCombo(QStringLiteral("ImageNumCbb2"), {}, -1);
    boundListPopup(ImageNumCbb2, 30);
        // Both captions name image 1 because that is the entry fillImageLists selects at the
        // start. Code that changes the selection has to keep them in step, or the buttons would
        // name another image than the one chosen.
        btn16 = mkButton(QStringLiteral("btn16"), QStringLiteral("读取编程器1号镜像配置参数"));
        DelImageBtn1 = mkButton(QStringLiteral("DelImageBtn1"), QStringLiteral("删除1号镜像数据"));
        row->addWidget(caption(QStringLiteral("镜像号:")));
        row->addWidget(ImageNumCbb2);
        row->addWidget(btn16);
        row->addWidget(DelImageBtn1);
        row->addStretch(1);
        v->addLayout(row);
        redt1 = named(new QTextEdit, QStringLiteral("redt1"));
        redt1->setReadOnly(true);
        v->addWidget(redt1, 1);
    }
    pgc1->addTab(tsReadBack, QStringLiteral("读取编程器参数/删除镜像"));

    // Software and firmware updates.
    tsUpdate = named(new QWidget, QStringLiteral("tsUpdate"));
    {
        auto *v = new QVBoxLayout(tsUpdate);
        btn27 = mkButton(QStringLiteral("btn27"), QStringLiteral("检查版本并下载(上位机软件)"));
        btn5 = mkButton(QStringLiteral("btn5"), QStringLiteral("检查版本并更新(编程器固件)"));
        CheckBox[17] = mkCheck(QStringLiteral("CheckBox17"), QStringLiteral("不检查固件版本,直接更换固件"));
        lblFirmwareNote = mkLabel(QStringLiteral("lblFirmwareNote"),
                                  QStringLiteral("1:勾上此项,不管是否有新版本,都会更换固件\n2:不勾此项,要检测到有新版本,才会更新固件"));
        for (QPushButton *b : {btn27, btn5})
            b->setMinimumHeight(36);
        auto *g = new QGridLayout;
        g->addWidget(btn27, 0, 0);
        g->addWidget(btn5, 1, 0);
        g->addWidget(CheckBox[17], 1, 1);
        g->addWidget(lblFirmwareNote, 2, 1);
        g->setColumnStretch(2, 1);
        v->addLayout(g);
        v->addStretch(1);
    }
    // The doubled ampersand is Qt's way to show a single one in a tab caption; a lone ampersand
    // would be taken as the mark of a shortcut key.
    pgc1->addTab(tsUpdate, QStringLiteral("上位机软件&&编程器固件更新"));

    // Remote update through the drop box.
    tsRemote = named(new QWidget, QStringLiteral("tsRemote"));
    {
        auto *v = new QVBoxLayout(tsRemote);
        auto *row = new QHBoxLayout;
        S_Edit1 = mkEdit(QStringLiteral("S_Edit1"), QString(), 32);
        S_Edit1->setMinimumWidth(280);
        S_Button1 = mkButton(QStringLiteral("S_Button1"), QStringLiteral("启动服务器并下载数据到远程客户端编程器"));
        S_Button2 = mkButton(QStringLiteral("S_Button2"), QStringLiteral("关闭服务器"));
        S_Button3 = mkButton(QStringLiteral("S_Button3"), QStringLiteral("清空全部信息"));
        // Stopping makes sense only after the server was started, so just the start button can be
        // used at first.
        S_Button2->setEnabled(false);
        row->addWidget(caption(QStringLiteral("配对ID:")));
        row->addWidget(S_Edit1);
        row->addWidget(S_Button1);
        row->addWidget(S_Button2);
        row->addStretch(1);
        row->addWidget(S_Button3);
        v->addLayout(row);
        v->addWidget(caption(QStringLiteral("远程主机状态框")));
        S_mmo1 = named(new QPlainTextEdit, QStringLiteral("S_mmo1"));
        S_mmo1->setReadOnly(true);
        v->addWidget(S_mmo1, 1);
    }
    pgc1->addTab(tsRemote, QStringLiteral("远程更新数据方法1 : 远程主机(服务器)"));

    // One-time file.
    tsOnce = named(new QWidget, QStringLiteral("tsOnce"));
    {
        auto *v = new QVBoxLayout(tsOnce);
        v->addWidget(caption(QStringLiteral("远程编程器授权码:")));
        Memo1 = named(new QPlainTextEdit, QStringLiteral("Memo1"));
        v->addWidget(Memo1, 1);
        auto *row = new QHBoxLayout;
        BitBtn1 = mkButton(QStringLiteral("BitBtn1"), QStringLiteral("生成一次性文件"));
        BitBtn2 = mkButton(QStringLiteral("BitBtn2"), QStringLiteral("清空授权码"));
        row->addWidget(BitBtn1);
        row->addWidget(BitBtn2);
        row->addStretch(1);
        v->addLayout(row);
    }
    pgc1->addTab(tsOnce, QStringLiteral("远程更新数据方法2 : 一次性文件"));
}

// Creates what has no place on a page: timers, the skin settings, the image buffer and the file
// dialog descriptions. The window is given as their parent, so they are deleted with it.
void TForm1::buildNonVisual()
{
    // Sets a timer up without starting it. A single-shot timer fires once per start; the others
    // repeat until stopped.
    auto timer = [this](const QString &name, int interval, bool singleShot) {
        auto *t = new QTimer(this);
        t->setObjectName(name);
        t->setInterval(interval);
        t->setSingleShot(singleShot);
        return t;
    };
    // Repeats every second once running. StartProgrammerDetection connects it when it creates the
    // detector and then starts it, so no drive is looked for before that call.
    DiskTimer = timer(QStringLiteral("DiskTimer"), 1000, false);
    DeleteTimer = timer(QStringLiteral("DeleteTimer"), 100, true);
    tmr3 = timer(QStringLiteral("tmr3"), 50, true);
    // The 50 ms are only a starting value: armDownloadTimer sets its own interval and the
    // single-shot flag before each start. The download then runs from tmr4Timer, after the
    // button's click handler has returned.
    tmr4 = timer(QStringLiteral("tmr4"), 50, true);
    tmr5 = timer(QStringLiteral("tmr5"), 50, true);
    // Counted from 1 like the names S_Timer1 to S_Timer4; entry 0 is not set here.
    for (int k = 1; k <= 4; ++k)
        S_Timer[std::size_t(k)] = timer(QStringLiteral("S_Timer%1").arg(k), 1000, false);

    // A plain QObject, like AntiFreeze1 below: it has a name and an owner but no behaviour of its
    // own.
    FtpClient1 = new QObject(this);
    FtpClient1->setObjectName(QStringLiteral("FtpClient1"));
    AntiFreeze1 = new QObject(this);
    AntiFreeze1->setObjectName(QStringLiteral("AntiFreeze1"));
    SkinData1 = new TSkinData(this);
    SkinData1->setObjectName(QStringLiteral("SkinData1"));
    SkinData1->Active = false;
    SkinData1->DisableTag = 99;
    SkinData1->SkinFormtype = TSkinFormType::sfDialog;
    SkinData1->MenuUpdate = true;
    // Cleared first, then one bit is added for each control type in the list. A type that is not
    // listed stays off, so a new kind of control needs its own entry.
    SkinData1->SkinControls = 0;
    for (TSkinControlType t : {xcMainMenu, xcToolbar, xcControlbar, xcCombo, xcRadioButton, xcProgress, xcButton,
                               xcBitBtn, xcSpeedButton, xcPanel, xcGroupBox, xcStatusBar, xcTab})
        SkinData1->SkinControls |= skinControlBit(t);
    SkinData1->Skin3rd = TSkinData::MainWindowSkin3rd();
    // The buffer uses its own internal byte array and is not opened here; it must be opened before
    // anything is read from it or written to it.
    ImageStream = new QBuffer(this);
    ImageStream->setObjectName(QStringLiteral("ImageStream"));

    // The filter text goes in pairs divided by bars: a caption, then its patterns separated by
    // semicolons. A missing bar would make the following captions and patterns change places.
    const QString dataFilter = QStringLiteral(
        "数据文件(*.hex;*.s19;*.bin;*.eep;*.sx)|*.hex;*.s19;*.bin;*.eep;*.sx|所有文件(*.*)|*.*");
    // The index matches the number in the dialog's name, for the save dialogs too. The third
    // argument gives the extension where a filter offers just one, and stays empty where there are
    // several to choose from.
    OpenDialog[1] = new TFileDialogSpec(QStringLiteral("OpenDialog1"), dataFilter, QString(), this);
    OpenDialog[2] = new TFileDialogSpec(QStringLiteral("OpenDialog2"),
                                        QStringLiteral("kflpro32文件 & qzpro328文件|*.kflpro32;*.qzpro328"),
                                        QString(), this);
    OpenDialog[3] = new TFileDialogSpec(QStringLiteral("OpenDialog3"), QStringLiteral("*.hex;*.s19|*.hex;*.s19"),
                                        QString(), this);
    OpenDialog[4] = new TFileDialogSpec(QStringLiteral("OpenDialog4"), QStringLiteral("加密算法文件(*.key32)|*.key32"),
                                        QStringLiteral("key32"), this);
    SaveDialog[1] = new TFileDialogSpec(QStringLiteral("SaveDialog1"), QStringLiteral("qzpro328|*.qzpro328"),
                                        QStringLiteral("qzpro328"), this);
    SaveDialog[2] = new TFileDialogSpec(
        QStringLiteral("SaveDialog2"),
        QStringLiteral("BIN File (*.bin)|*.bin|HEX File (*.hex)|*.hex|S19 File (*.s19)|*.s19|EEP File (*.eep)|*.eep"),
        QString(), this);
    SaveDialog[3] = new TFileDialogSpec(QStringLiteral("SaveDialog3"),
                                        QStringLiteral("HEX File |*.hex|S19 File|*.s19|EEP File|*.eep"), QString(), this);
    SaveDialog[4] = new TFileDialogSpec(QStringLiteral("SaveDialog4"), QStringLiteral("加密算法文件(*.key32)|*.key32"),
                                        QStringLiteral("key32"), this);
    SaveDialog[5] = new TFileDialogSpec(QStringLiteral("SaveDialog5"), QStringLiteral("*.hex|*.hex|*.s19|*.s19"),
                                        QString(), this);
    SaveDialog[6] = new TFileDialogSpec(QStringLiteral("SaveDialog6"), QStringLiteral("rar文件|*.rar"),
                                        QStringLiteral("rar"), this);
    SaveDialog[7] = new TFileDialogSpec(QStringLiteral("SaveDialog7"), QStringLiteral("once文件|*.once"),
                                        QStringLiteral("once"), this);
}

// Fills both image lists and selects the first image. Each list is cleared before it is filled, so
// a second call would replace the entries and not double them.
void TForm1::fillImageLists()
{
    QStringList items;
    items.reserve(201);
    // Image i stands at index i - 1: image 1 at 0, image 200 at 199. jobSettings passes the index
    // of ImageNumCbb on as imageNumber, so that value counts from 0 while the captions count from
    // 1.
    for (int i = 1; i <= 200; ++i)
        items << QString::number(i) + QStringLiteral("号镜像");
    ImageNumCbb->clear();
    ImageNumCbb->addItems(items);
    ImageNumCbb->setCurrentIndex(0);
    ImageNumCbb2->clear();
    ImageNumCbb2->addItems(items);
    ImageNumCbb2->setCurrentIndex(0);
    // Only the read-back and delete list gets this entry for all images. It stands at index 200,
    // past the real ones, so code that turns the index into an image number has to treat it apart.
    ImageNumCbb2->addItem(QStringLiteral("全部镜像"));
    // The handlers are called directly, once the lists are complete. What they derive from the
    // selection is then right from the start, whether or not the combo boxes' signals are
    // connected yet.
    ImageNumCbbChange();
    ImageNumCbb2Change();
}
