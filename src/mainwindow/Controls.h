#pragma once
#include <functional>
#include <optional>
// Small controls of the main window that Qt has no direct match for: a radio group with an
// item list and an item index, and the non-visual file-dialog descriptions.
#include <QGroupBox>
#include <QObject>
#include <QString>
#include <QStringList>

class QButtonGroup;
class QEvent;
class QRadioButton;
class QVBoxLayout;

// A titled group of radio buttons made from a list of item texts. itemIndex() is -1 when no
// item is chosen. itemClicked() is sent when the user (or code through setItemIndex) chooses an
// item; setItems() chooses nothing and sends nothing.
class TRadioGroup : public QGroupBox {
    Q_OBJECT
public:
    explicit TRadioGroup(const QString &caption, QWidget *parent = nullptr);

    void setItems(const QStringList &items);
    QStringList items() const;
    int itemIndex() const;
    void setItemIndex(int index);
    QRadioButton *button(int index) const;

signals:
    void itemClicked(int index);

private:
    QButtonGroup *m_group;
    QVBoxLayout *m_layout;
};

// The settings of one open or save dialog of the window (filter in the "Text|*.ext" form, the
// default extension); the dialogs themselves are shown through the platform's dialog provider.
class TFileDialogSpec : public QObject {
    Q_OBJECT
public:
    TFileDialogSpec(const QString &name, const QString &filter, const QString &defaultExt,
                    QObject *parent)
        : QObject(parent), filter(filter), defaultExt(defaultExt)
    {
        setObjectName(name);
    }
    QString filter;
    QString defaultExt;
    QString title;
};

// Runs an open or save dialog of the window through the dialog provider: the chosen file and
// the 1-based filter index, nullopt when cancelled.
struct TChosenFile {
    QString fileName;
    int filterIndex = 1;
};
std::optional<TChosenFile> RunOpenDialog(const TFileDialogSpec &spec);
std::optional<TChosenFile> RunSaveDialog(const TFileDialogSpec &spec);

// What a save dialog's answer writes, among the kinds of its filter (their extensions in filter
// order, ".bin" and the like): a name that already ends in one of them is written as that kind
// under that name, as the user typed it ("out.hex" is a HEX file whichever filter was left
// chosen); any other name gets the chosen filter's kind and its extension. `kind` is 1-based.
struct TSaveTarget {
    QString fileName;
    int kind = 1;
};
TSaveTarget SaveTargetOf(const TChosenFile &file, const QStringList &extensions);

// The key filter of a text field: each typed character is passed, replaced (inserted instead)
// or dropped (a null character) by rule. Keys without text (arrows, Home, End, Delete) and
// pastes are left to the field.
class TCharKeyFilter : public QObject {
public:
    using Rule = std::function<QChar(QChar)>;
    TCharKeyFilter(Rule rule, QObject *parent) : QObject(parent), m_rule(std::move(rule)) {}

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    Rule m_rule;
};

// A field left within the window (Tab, a click, code moving the focus): the moment its exit
// check runs. The focus going to a message box or another window, or to a popup, is no exit:
// a box shown by one field's check would otherwise run the check of the field the focus had
// just moved to, and stack a second box on the first.
bool IsFieldExit(const QEvent *event);
