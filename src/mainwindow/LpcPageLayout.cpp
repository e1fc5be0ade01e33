// The layout of the LPC read-protection page (its handler is in OptionBytes.cpp).
#include "FormBuild.h"
#include "MainWindow.h"

#include <QFormLayout>
#include <QTabWidget>

using namespace formbuild;

// The LPC read protection page.
void TForm1::buildLpcPage()
{
    TabSheet3 = named(new QWidget, QStringLiteral("TabSheet3"));
    auto *f = new QFormLayout(TabSheet3);
    ComboBox1 = mkCombo(QStringLiteral("ComboBox1"),
                        {QStringLiteral("无读保护,数据可读"), QStringLiteral("NO_ISP"),
                         QStringLiteral("CRP1(一级读保护)"), QStringLiteral("CRP2(二级读保护)"),
                         QStringLiteral("CRP3(三级读保护,请谨慎选择)")},
                        3);
    f->addRow(QStringLiteral("设置芯片读保护:"), ComboBox1);
    pgc1->addTab(TabSheet3, QStringLiteral("芯片读保护"));
}
