// The layout of the TI CC lock and page write-protection page (its handlers are in TiccPages.cpp).
#include "FormBuild.h"
#include "MainWindow.h"

#include <QHBoxLayout>
#include <QTabWidget>
#include <QVBoxLayout>

using namespace formbuild;

// The TI CC lock and page write protection page.
void TForm1::buildTiccPage()
{
    // Made without a parent; addTab at the end gives the finished page to pgc1.
    TICCts1 = named(new QWidget, QStringLiteral("TICCts1"));
    auto *v = new QVBoxLayout(TICCts1);
    QGroupBox *lockGroup = mkGroup(QStringLiteral("TICCGroupBox2"), QStringLiteral("芯片是否加密"));
    auto *top = new QHBoxLayout(lockGroup);
    TICClockCBB1 = mkCombo(QStringLiteral("TICClockCBB1"),
                           {QStringLiteral("芯片加密（禁止DEBUG接口回读）"),
                            QStringLiteral("芯片不加密（DEBUG接口可以回读）")}, 1);
    top->addWidget(TICClockCBB1);
    top->addStretch(1);
    v->addWidget(lockGroup);
    QGroupBox *pagesGroup = mkGroup(QStringLiteral("TICCGroupBox3"), QStringLiteral("FLASH页写保护"));
    auto *pv = new QVBoxLayout(pagesGroup);
    QWidget *content = nullptr;
    // mkScroll also hands back the inner widget through content. Page boxes must be its children
    // to scroll with it.
    FLScrollBox1 = mkScroll(QStringLiteral("FLScrollBox1"), &content);
    // Page 0 covers 0x000 to 0x3FF, which is 0x400 or 1024 bytes. This box is also the focus
    // target of the handlers in TiccPages.cpp.
    FLCheckBox1 = new QCheckBox(QStringLiteral("第0页FLASH写保护,地址范围:0x00000000-0x000003FF"), content);
    FLCheckBox1->setObjectName(QStringLiteral("FLCheckBox1"));
    // The content is positioned by hand here, so the box needs both a position and, through
    // adjustSize, a size that fits its text.
    FLCheckBox1->move(10, 8);
    FLCheckBox1->adjustSize();
    pv->addWidget(FLScrollBox1, 1);
    auto *bar = new QHBoxLayout;
    FLBitBtn1 = mkButton(QStringLiteral("FLBitBtn1"), QStringLiteral("选择全部页"));
    FLBitBtn2 = mkButton(QStringLiteral("FLBitBtn2"), QStringLiteral("取消全部页"));
    // These are starting texts only; the limit for the chip is checked when FLBitBtn4 is clicked.
    FLEdit1 = mkEdit(QStringLiteral("FLEdit1"), QStringLiteral("0"), 3);
    FLEdit2 = mkEdit(QStringLiteral("FLEdit2"), QStringLiteral("14"), 3);
    FLEdit1->setMaximumWidth(60);
    FLEdit2->setMaximumWidth(60);
    FLBitBtn4 = mkButton(QStringLiteral("FLBitBtn4"), QStringLiteral("选择范围"));
    bar->addWidget(FLBitBtn1);
    bar->addWidget(FLBitBtn2);
    bar->addSpacing(20);
    bar->addWidget(caption(QStringLiteral("从第")));
    bar->addWidget(FLEdit1);
    bar->addWidget(caption(QStringLiteral("页到第")));
    bar->addWidget(FLEdit2);
    bar->addWidget(caption(QStringLiteral("页")));
    bar->addWidget(FLBitBtn4);
    bar->addStretch(1);
    pv->addLayout(bar);
    v->addWidget(pagesGroup, 1);
    // The doubled ampersand shows as one; a single one would be taken as a shortcut marker.
    pgc1->addTab(TICCts1, QStringLiteral("芯片加密&&页写保护"));
}
