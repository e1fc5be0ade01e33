/*
 * Builds a small fixed-size modal form that asks for a hexadecimal address and wraps it in one
 * blocking call. The form opens with the given FLASH start filled in, and its two buttons end it
 * through accept and reject. The call reads the edit after acceptance and hands the text on as
 * typed, so turning it into a number is left to the caller.
 */
#include "StartAddressDialog.h"

#include "platform/Dialogs.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>

TForm2::TForm2(std::uint32_t flashStart, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("Form2"));
    setWindowTitle(QStringLiteral("Enter start address"));
    QFont f;
    f.setFamilies({QStringLiteral("微软雅黑"), QStringLiteral("Microsoft YaHei"),
                   QStringLiteral("Noto Sans CJK SC")});
    f.setPixelSize(13);
    setFont(f);
    setFixedSize(322, 95);

    Label1 = new QLabel(QStringLiteral("Start address:0x"), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setGeometry(24, 20, 110, 21);

    Edit1 = new QLineEdit(QStringLiteral("0"), this);
    Edit1->setObjectName(QStringLiteral("Edit1"));
    Edit1->setGeometry(136, 17, 161, 25);
    // Hexadecimal digits in either case pass the validator, at most eight, which is one 32-bit
    // value; 0x8000000 is prefilled as 08000000.
    Edit1->setValidator(new QRegularExpressionValidator(
        QRegularExpression(QStringLiteral("[0-9A-Fa-f]{1,8}")), Edit1));
    // FormCreate: the FLASH start as 8 upper-case hexadecimal digits.
    Edit1->setText(QStringLiteral("%1").arg(flashStart, 8, 16, QLatin1Char('0')).toUpper());

    Button1 = new QPushButton(QStringLiteral("OK"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setGeometry(136, 56, 75, 25);
    Button1->setDefault(true);
    connect(Button1, &QPushButton::clicked, this, &QDialog::accept);

    Button2 = new QPushButton(QStringLiteral("Cancel"), this);
    Button2->setObjectName(QStringLiteral("Button2"));
    Button2->setGeometry(222, 56, 75, 25);
    connect(Button2, &QPushButton::clicked, this, &QDialog::reject);
}

bool AskStartAddress(std::uint32_t flashStart, QString &text)
{
    TForm2 form(flashStart);
    // On any other result the caller's text keeps its former value.
    if (platform::dialogs().execDialog(form) != QDialog::Accepted)
        return false;
    text = form.Edit1->text();
    return true;
}
