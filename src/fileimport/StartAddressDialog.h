#pragma once
// TForm2, the start-address dialog of a raw file placed into the FLASH region ("Enter start
// address"): Edit1 takes up to 8 hexadecimal digits and starts with the chip's FLASH start.
#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;

class TForm2 : public QDialog {
public:
    explicit TForm2(std::uint32_t flashStart, QWidget *parent = nullptr);

    QLabel *Label1;
    QLineEdit *Edit1;
    QPushButton *Button1;  // OK
    QPushButton *Button2;  // Cancel
};

// Shows a new TForm2 modally through the dialog provider; on OK returns true and the text of
// Edit1.
bool AskStartAddress(std::uint32_t flashStart, QString &text);
