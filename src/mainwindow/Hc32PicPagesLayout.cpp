// The layouts of the HC32F4 read-protection page and the PIC user-ID page (their handlers are in
// Hc32PicPages.cpp).
#include "FormBuild.h"
#include "MainWindow.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QTabWidget>
#include <QVBoxLayout>

using namespace formbuild;

// The HC32F4 read protection page.
void TForm1::buildHc32Page()
{
    HC32Lockts1 = named(new QWidget, QStringLiteral("HC32Lockts1"));
    auto *v = new QVBoxLayout(HC32Lockts1);
    // The grid has no parent yet. Its widgets get the page as their parent when addLayout below
    // joins the grid to the page's layout.
    auto *g = new QGridLayout;
    // The item order is the protection level: ComboBox2Change passes the index straight to
    // LevelWords.
    ComboBox2 = mkCombo(QStringLiteral("ComboBox2"), {QStringLiteral("无读保护,数据可读"),
                                                      QStringLiteral("一级读保护"), QStringLiteral("二级读保护")});
    g->addWidget(caption(QStringLiteral("设置芯片读保护:")), 0, 0);
    // As wide as the code row: a word of a file that is no level is named in full.
    g->addWidget(ComboBox2, 0, 1, 1, 13);
    g->addWidget(caption(QStringLiteral("安全认证码(Byte0..Byte11):")), 1, 0);
    for (int k = 11; k <= 22; ++k) {
        EditKey[std::size_t(k)] = mkEdit(QStringLiteral("Edit%1").arg(k), QStringLiteral("FF"), 2);
        EditKey[std::size_t(k)]->setMaximumWidth(40);
        // Edit 11 lands in column 1 and edit 22 in column 12, which leaves column 13 for the hint.
        g->addWidget(EditKey[std::size_t(k)], 1, 1 + (k - 11));
    }
    g->addWidget(caption(QStringLiteral("(十六进制输入)")), 1, 13);
    // The empty column 14 takes the spare width, so the narrow edits stay together at the left.
    g->setColumnStretch(14, 1);
    v->addLayout(g);
    QWidget *content = nullptr;
    ScrollBox5 = mkScroll(QStringLiteral("ScrollBox5"), &content);
    // The content widget has no layout, so its children are created with it as parent and placed
    // by move and resize.
    ComboBox3Lbl = new QLabel(QStringLiteral("设置数据加密:"), content);
    ComboBox3Lbl->setObjectName(QStringLiteral("ComboBox3Lbl"));
    ComboBox3Lbl->move(12, 18);
    ComboBox3 = new QComboBox(content);
    ComboBox3->setObjectName(QStringLiteral("ComboBox3"));
    // Item 1 must remain the encrypted choice, since ComboBox3Change tests for it and EncryptionOf
    // returns the same numbers.
    ComboBox3->addItems({QStringLiteral("不加密,FLASH数据明文存储"), QStringLiteral("加密,FLASH数据暗文存储")});
    ComboBox3->setCurrentIndex(0);
    ComboBox3->move(360, 16);
    ComboBox3->resize(420, ComboBox3->sizeHint().height());  // room to name a word that is no mark
    v->addWidget(ScrollBox5, 1);
    pgc1->addTab(HC32Lockts1, QStringLiteral("读保护加密配置"));
}

// The PIC user-ID page.
void TForm1::buildPicPage()
{
    PIC_UserIDts1 = named(new QWidget, QStringLiteral("PIC_UserIDts1"));
    auto *v = new QVBoxLayout(PIC_UserIDts1);
    auto *g = new QGridLayout;
    for (int k = 1; k <= 8; ++k) {
        // Both %1 are replaced by the same number, so k = 3 gives "User_ID3_edt3". The event
        // filter recognises these edits by the start of that name.
        User_ID_edt[std::size_t(k)] =
            mkEdit(QStringLiteral("User_ID%1_edt%1").arg(k), QStringLiteral("3FFF"), 4);
        User_ID_edt[std::size_t(k)]->setMaximumWidth(80);
        QLabel *l = nullptr;
        // Only labels 5..8 are named and kept in User_ID_lb; these belong to the IDs that a chip
        // with four of them lacks.
        if (k >= 5)
            l = User_ID_lb[std::size_t(k)] = mkLabel(QStringLiteral("User_ID%1_lb%1").arg(k),
                                                     QStringLiteral("用户ID%1:0x").arg(k));
        else
            l = caption(QStringLiteral("用户ID%1:0x").arg(k));
        // Four rows to a column pair: k = 6 puts its label in row 1, column 2 and its edit in
        // column 3.
        g->addWidget(l, (k - 1) % 4, ((k - 1) / 4) * 2);
        g->addWidget(User_ID_edt[std::size_t(k)], (k - 1) % 4, ((k - 1) / 4) * 2 + 1);
    }
    g->setColumnStretch(4, 1);
    v->addLayout(g);
    Button1 = mkButton(QStringLiteral("Button1"), QStringLiteral("全部ID恢复为默认值"));
    auto *row = new QHBoxLayout;
    row->addWidget(Button1);
    row->addStretch(1);
    v->addLayout(row);
    v->addStretch(1);
    pgc1->addTab(PIC_UserIDts1, QStringLiteral("用户ID配置"));
}
