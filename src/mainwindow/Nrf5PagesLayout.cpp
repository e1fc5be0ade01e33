// The layout of the nRF5 UICR page (its handlers are in Nrf5Pages.cpp).
#include "FormBuild.h"
#include "MainWindow.h"

#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QTabWidget>
#include <QVBoxLayout>

using namespace formbuild;

// The nRF5 UICR page.
void TForm1::buildNrf5Page()
{
    // The page is built without a parent. Its layouts take ownership of the controls added to
    // them, and the tab widget takes the whole page on the last line.
    nRFUICRts1 = named(new QWidget, QStringLiteral("nRFUICRts1"));
    auto *v = new QVBoxLayout(nRFUICRts1);
    // mkScroll hands back the inner widget through this pointer. Both groups go into its layout so
    // that they scroll, while the bar with the text and sum is added to the outer layout and stays
    // in view.
    QWidget *content = nullptr;
    ScrollBox2 = mkScroll(QStringLiteral("ScrollBox2"), &content);
    auto *cv = new QVBoxLayout(content);
    NRF51_UICRgrb1 = mkGroup(QStringLiteral("NRF51_UICRgrb1"), QStringLiteral("NRF51 UICR配置"));
    {
        auto *f = new QFormLayout(NRF51_UICRgrb1);
        // The starting texts equal the defaults of TNrf51Fields: eight hex digits for a 32-bit
        // field, four for the 16-bit FWID further down.
        CLENR0_EDT = mkEdit(QStringLiteral("CLENR0_EDT"), QStringLiteral("FFFFFFFF"), 8);
        // Item order is data in the two-item protection and crystal lists: nrfuicr turns item 0
        // into byte FF and item 1 into byte 00, so swapping the texts would invert what is
        // written.
        N51_Cbb1 = mkCombo(QStringLiteral("N51_Cbb1"),
                           {QStringLiteral("Disable(Region 0不使能读保护)"), QStringLiteral("Enadle(Region 0使能读保护)")});
        N51_Cbb2 = mkCombo(QStringLiteral("N51_Cbb2"),
                           {QStringLiteral("Disable(全片FLASH不使能读保护)"), QStringLiteral("Enable(全片FLASH使能读保护)")});
        N51_Cbb3 = mkCombo(QStringLiteral("N51_Cbb3"),
                           {QStringLiteral("16 MHZ crystal is used"), QStringLiteral("32 MHZ crystal is used")});
        FWID_EDT = mkEdit(QStringLiteral("FWID_EDT"), QStringLiteral("FFFF"), 4);
        BOOTADDR_EDT = mkEdit(QStringLiteral("BOOTADDR_EDT"), QStringLiteral("FFFFFFFF"), 8);
        // The 0x prefix belongs to the label, which leaves bare hex digits in the edit.
        f->addRow(QStringLiteral("CLENR0:0x"), CLENR0_EDT);
        f->addRow(QStringLiteral("RBPCONF.PR0:"), N51_Cbb1);
        f->addRow(QStringLiteral("RBPCONF.PALL:"), N51_Cbb2);
        f->addRow(QStringLiteral("XTALFREQ:"), N51_Cbb3);
        f->addRow(QStringLiteral("FWID:0x"), FWID_EDT);
        f->addRow(QStringLiteral("BOOTLOADERADDR:0x"), BOOTADDR_EDT);
    }
    NRF52_UICRgrb1 = mkGroup(QStringLiteral("NRF52_UICRgrb1"), QStringLiteral("NRF52 UICR配置"));
    {
        auto *g = new QGridLayout(NRF52_UICRgrb1);
        QStringList pins;
        // One entry for each value of the five-bit pin field, in order, so the list index is the
        // pin number. The padding gives two digits: p = 5 reads P0.05.
        for (int p = 0; p < 32; ++p)
            pins << QStringLiteral("RESET Pin 连到 P0.%1").arg(p, 2, 10, QLatin1Char('0'));
        // The array index follows the number in the control's name, so slot 0 is not filled here.
        // 21 is also the ResetPin default of TNrf52Fields.
        N52_Cbb[1] = mkCombo(QStringLiteral("N52_Cbb1"), pins, 21);
        N52_Cbb[2] = mkCombo(QStringLiteral("N52_Cbb2"), pins, 21);
        N52_checkbox1 = mkCheck(QStringLiteral("N52_checkbox1"), QStringLiteral("Connect"));
        N52_checkbox2 = mkCheck(QStringLiteral("N52_checkbox2"), QStringLiteral("Connect"));
        N52_Cbb[3] = mkCombo(QStringLiteral("N52_Cbb3"), {QStringLiteral("Disable (芯片没加密,数据可读出)"),
                                                          QStringLiteral("Enable  (芯片加密,数据不可读出)")});
        // For this list and the EXTSUPPLY one the item index itself becomes bit 0 of the UICR
        // byte, unlike the FF/00 lists around them.
        N52_Cbb[4] = mkCombo(QStringLiteral("N52_Cbb4"),
                             {QStringLiteral("NFC引脚(P0.9  P0.10)配置为普通IO口"),
                              QStringLiteral("NFC引脚(P0.9  P0.10)配置为NFC功能")}, 1);
        N52_Cbb[5] = mkCombo(QStringLiteral("N52_Cbb5"), {QStringLiteral("Enable CPU ITM and ETM functionality"),
                                                          QStringLiteral("Disable CPU ITM and ETM functionality")});
        N52_Cbb[6] = mkCombo(QStringLiteral("N52_Cbb6"), {QStringLiteral("Enable CPU FBP unit"),
                                                          QStringLiteral("Disable CPU FBP unit")});
        N52_Cbb[7] = mkCombo(QStringLiteral("N52_Cbb7"), {QStringLiteral("不使用外部电源(EXTSUPPLY=0)"),
                                                          QStringLiteral("使用外部电源(EXTSUPPLY=1)")}, 1);
        // The index is the three-bit REGOUT0 value, so all eight entries are needed. The reserved
        // entry at 6 keeps the default at 7, the value of an erased field.
        N52_Cbb[8] = mkCombo(QStringLiteral("N52_Cbb8"),
                             {QStringLiteral("1.8V"), QStringLiteral("2.1V"), QStringLiteral("2.4V"),
                              QStringLiteral("2.7V"), QStringLiteral("3.0V"), QStringLiteral("3.3V"),
                              QStringLiteral("保留"), QStringLiteral("默认1.8V")}, 7);
        g->addWidget(caption(QStringLiteral("PSELRESET[0]:")), 0, 0);
        g->addWidget(N52_Cbb[1], 0, 1);
        g->addWidget(N52_checkbox1, 0, 2);
        g->addWidget(caption(QStringLiteral("PSELRESET[1]:")), 1, 0);
        g->addWidget(N52_Cbb[2], 1, 1);
        g->addWidget(N52_checkbox2, 1, 2);
        g->addWidget(caption(QStringLiteral("APPROTECT:")), 2, 0);
        g->addWidget(N52_Cbb[3], 2, 1);
        // Indexed by the same k as N52_Cbb. The first four entries are null because the rows above
        // have fixed captions, so the loop has to start at 4.
        const char *labels[9] = {nullptr, nullptr, nullptr, nullptr, "NFCPINS:", "DEBUGCTRL.CPUNIDEN:",
                                 "DEBUGCTRL.CPUFPBEN:", "EXTSUPPLY:", "REGOUT0:"};
        // List k sits in grid row k - 1: 4 goes to row 3, right below APPROTECT in row 2, and 8
        // ends in row 7. These labels are kept in N52_Label, unlike the captions above.
        for (int k = 4; k <= 8; ++k) {
            N52_Label[std::size_t(k)] = mkLabel(QStringLiteral("N52_Label%1").arg(k), QString::fromLatin1(labels[k]));
            g->addWidget(N52_Label[std::size_t(k)], k - 1, 0);
            g->addWidget(N52_Cbb[std::size_t(k)], k - 1, 1);
        }
    }
    cv->addWidget(NRF51_UICRgrb1);
    cv->addWidget(NRF52_UICRgrb1);
    // Both groups share one column, and only the nRF51 one shows at first. An explicit hide also
    // holds when the page itself is shown later.
    NRF52_UICRgrb1->setVisible(false);
    // The stretch takes the spare height, which keeps the visible group at the top instead of
    // spreading it.
    cv->addStretch(1);
    v->addWidget(ScrollBox2, 1);
    auto *bar = new QHBoxLayout;
    nRFUICRedt = mkEdit(QStringLiteral("nRFUICRedt"), QString(), 0, true);
    nRFUICR_CSedt = mkEdit(QStringLiteral("nRFUICR_CSedt"), QString(), 0, true);
    // The sum is short, while the UICR text can reach 28 bytes, or 83 characters with blanks. The
    // cap and the stretch factor below leave the width to the text.
    nRFUICR_CSedt->setMaximumWidth(120);
    BitBtn3 = mkButton(QStringLiteral("BitBtn3"), QStringLiteral("将UICR设为默认值"));
    bar->addWidget(caption(QStringLiteral("UICR:")));
    bar->addWidget(nRFUICRedt, 1);
    bar->addWidget(caption(QStringLiteral("校验和:")));
    bar->addWidget(nRFUICR_CSedt);
    bar->addWidget(BitBtn3);
    v->addLayout(bar);
    pgc1->addTab(nRFUICRts1, QStringLiteral("UICR配置选项"));
}
