// The layouts of the AVR fuse and lock page and the RC calibration page (their handlers are in
// AvrPages.cpp).
#include "FormBuild.h"
#include "MainWindow.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QTabWidget>
#include <QVBoxLayout>

using namespace formbuild;

// The AVR fuses and lock page.
void TForm1::buildAvrFusePage()
{
    AVR8ts1 = named(new QWidget, QStringLiteral("AVR8ts1"));
    auto *v = new QVBoxLayout(AVR8ts1);
    auto *top = new QHBoxLayout;
    // The start texts match each other: with four or more option words JoinSummary makes FF9962 of
    // them, and the lock text FF stays outside the summary.
    FuseLEdit1 = mkEdit(QStringLiteral("FuseLEdit1"), QStringLiteral("62"), 2);
    FuseHEdit1 = mkEdit(QStringLiteral("FuseHEdit1"), QStringLiteral("99"), 2);
    FuseEXEdit1 = mkEdit(QStringLiteral("FuseEXEdit1"), QStringLiteral("FF"), 2);
    LockEdit1 = mkEdit(QStringLiteral("LockEdit1"), QStringLiteral("FF"), 2);
    Label26 = mkLabel(QStringLiteral("Label26"), QStringLiteral("熔丝高位值:0x"));
    Label27 = mkLabel(QStringLiteral("Label27"), QStringLiteral("熔丝扩展位值:0x"));
    for (QLineEdit *e : {FuseLEdit1, FuseHEdit1, FuseEXEdit1, LockEdit1})
        e->setMaximumWidth(48);
    top->addWidget(caption(QStringLiteral("熔丝低位值:0x")));
    top->addWidget(FuseLEdit1);
    top->addWidget(Label26);
    top->addWidget(FuseHEdit1);
    top->addWidget(Label27);
    top->addWidget(FuseEXEdit1);
    top->addWidget(caption(QStringLiteral("加密值:0x")));
    top->addWidget(LockEdit1);
    top->addStretch(1);
    BitBtn6 = mkButton(QStringLiteral("BitBtn6"), QStringLiteral("将熔丝位和加密位设为默认值"));
    top->addWidget(BitBtn6);
    v->addLayout(top);
    // mkScroll hands back the inner widget through this pointer. The label and combo below become
    // its children, so they scroll with it.
    QWidget *content = nullptr;
    ScrollBox4 = mkScroll(QStringLiteral("ScrollBox4"), &content);
    FuseLbl1 = new QLabel(QStringLiteral("熔丝位"), content);
    FuseLbl1->setObjectName(QStringLiteral("FuseLbl1"));
    // These two are placed by coordinates, not by a layout: the label starts at x 12 and the combo
    // covers x 360 to 680.
    FuseLbl1->move(12, 18);
    FuseCBB1 = new QComboBox(content);
    FuseCBB1->setObjectName(QStringLiteral("FuseCBB1"));
    FuseCBB1->move(360, 16);
    FuseCBB1->resize(320, FuseCBB1->sizeHint().height());
    // The stretch of 1 gives the scroll area the height that the top row leaves.
    v->addWidget(ScrollBox4, 1);
    // Qt takes a single "&" in a tab title as a shortcut mark, so "&&" is needed to show one.
    pgc1->addTab(AVR8ts1, QStringLiteral("熔丝位&&加密位"));
}

// The AVR RC calibration page.
void TForm1::buildAvrRcPage()
{
    AVR_RCts1 = named(new QWidget, QStringLiteral("AVR_RCts1"));
    auto *v = new QVBoxLayout(AVR_RCts1);
    auto *g = new QGridLayout;
    // Combos and edits are indexed from 1, so the index equals the number at the end of the object
    // name.
    AVR_RC_cbb[1] = mkCombo(QStringLiteral("AVR_RC_cbb1"),
                            {QStringLiteral("1Mhz"), QStringLiteral("2Mhz"), QStringLiteral("4Mhz"), QStringLiteral("8Mhz")});
    for (int k = 2; k <= 4; ++k)
        AVR_RC_cbb[std::size_t(k)] = mkCombo(QStringLiteral("AVR_RC_cbb%1").arg(k), keyOperations(), 0);
    AVR_RC_cbb[5] = mkCombo(QStringLiteral("AVR_RC_cbb5"), {QStringLiteral("FLASH"), QStringLiteral("EEPROM")});
    for (int k = 1; k <= 3; ++k) {
        AVR_RC_edt[std::size_t(k)] = mkEdit(QStringLiteral("AVR_RC_edt%1").arg(k), QStringLiteral("0"), 2);
        AVR_RC_edt[std::size_t(k)]->setMaximumWidth(48);
    }
    // Eight digits, the same length EvenRcAddress returns when it corrects an odd address.
    AVR_RC_edt[4] = mkEdit(QStringLiteral("AVR_RC_edt4"), QStringLiteral("0800FFF0"), 8);
    AVR_RC_edt[4]->setMaximumWidth(100);
    // Counts the columns of the first row: three single widgets and three pairs fill columns 0 to
    // 8.
    int c = 0;
    g->addWidget(caption(QStringLiteral("将")), 0, c++);
    g->addWidget(AVR_RC_cbb[1], 0, c++);
    g->addWidget(caption(QStringLiteral("RC校准值")), 0, c++);
    for (int k = 2; k <= 4; ++k) {
        g->addWidget(AVR_RC_cbb[std::size_t(k)], 0, c++);
        // The edit index runs one behind the combo: combo 2 stands beside edit 1, and combo 4
        // beside edit 3.
        g->addWidget(AVR_RC_edt[std::size_t(k - 1)], 0, c++);
    }
    g->addWidget(caption(QStringLiteral("的结果写入")), 1, 0);
    g->addWidget(AVR_RC_cbb[5], 1, 1);
    g->addWidget(caption(QStringLiteral("地址0x")), 1, 2);
    g->addWidget(AVR_RC_edt[4], 1, 3, 1, 2);
    // Here c is 9, the first empty column, which takes the spare width and keeps the widgets to
    // the left.
    g->setColumnStretch(c, 1);
    v->addLayout(g);
    v->addStretch(1);
    pgc1->addTab(AVR_RCts1, QStringLiteral("RC校准字配置"));
}
