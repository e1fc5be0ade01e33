/*
 * Provides a radio group addressed by item index, wrappers that run the platform's file dialogs
 * and reduce their result to one chosen file, and helpers for edit fields. A save normally goes
 * from RunSaveDialog to SaveTargetOf, which settles the final name and file kind. The key filter
 * and the focus test work on the events of an edit field and keep no link to the dialogs.
 */
#include "Controls.h"

#include "platform/Dialogs.h"

#include <QButtonGroup>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QVBoxLayout>

#include <algorithm>

TRadioGroup::TRadioGroup(const QString &caption, QWidget *parent)
    : QGroupBox(caption, parent), m_group(new QButtonGroup(this)), m_layout(new QVBoxLayout(this))
{
    m_layout->setContentsMargins(8, 4, 8, 4);
    m_layout->setSpacing(2);
    m_group->setExclusive(true);
    // idClicked does not fire for setChecked, which is why setItemIndex emits itemClicked itself.
    connect(m_group, &QButtonGroup::idClicked, this, &TRadioGroup::itemClicked);
}

void TRadioGroup::setItems(const QStringList &items)
{
    const auto old = m_group->buttons();
    for (QAbstractButton *b : old) {
        m_group->removeButton(b);
        delete b;
    }
    for (int i = 0; i < items.size(); ++i) {
        auto *b = new QRadioButton(items[i], this);
        // The button's id is its item index; items(), itemIndex() and setItemIndex() all rely on
        // ids running from 0 without gaps.
        m_group->addButton(b, i);
        m_layout->addWidget(b);
    }
}

QStringList TRadioGroup::items() const
{
    QStringList out;
    for (int i = 0; m_group->button(i) != nullptr; ++i)
        out << m_group->button(i)->text();
    return out;
}

int TRadioGroup::itemIndex() const
{
    // Gives -1 while nothing is chosen, as after setItems.
    return m_group->checkedId();
}

void TRadioGroup::setItemIndex(int index)
{
    if (QAbstractButton *b = m_group->button(index)) {
        // Choosing the current item again emits nothing, so a handler that sets the same index
        // does not loop.
        if (!b->isChecked()) {
            b->setChecked(true);
            emit itemClicked(index);
        }
        return;
    }
    // No such item: nothing chosen.
    if (QAbstractButton *cur = m_group->checkedButton()) {
        // An exclusive group refuses to uncheck its checked button, so exclusivity is lifted for
        // this one step. No itemClicked is emitted here.
        m_group->setExclusive(false);
        cur->setChecked(false);
        m_group->setExclusive(true);
    }
}

QRadioButton *TRadioGroup::button(int index) const
{
    return qobject_cast<QRadioButton *>(m_group->button(index));
}

static std::optional<TChosenFile> chosen(const std::optional<platform::FileDialogResult> &r)
{
    // A cancelled dialog and an empty name look the same to the caller.
    if (!r || r->files.isEmpty() || r->files.first().isEmpty())
        return std::nullopt;
    return TChosenFile{r->files.first(), r->filterIndex};
}

static platform::FileDialogRequest request(const TFileDialogSpec &spec)
{
    platform::FileDialogRequest req;
    req.title = spec.title;
    req.filter = spec.filter;
    req.defaultSuffix = spec.defaultExt;
    return req;
}

std::optional<TChosenFile> RunOpenDialog(const TFileDialogSpec &spec)
{
    return chosen(platform::dialogs().openFile(request(spec)));
}

std::optional<TChosenFile> RunSaveDialog(const TFileDialogSpec &spec)
{
    return chosen(platform::dialogs().saveFile(request(spec)));
}

// Kinds count from 1, in the order of the extensions, and a typed extension wins over the chosen
// filter. With {".hex", ".bin"}, "a.BIN" under filter 1 stays as it is with kind 2, while "a"
// under filter 5 is clamped to kind 2 and becomes "a.bin". The extensions are appended as given,
// so they must include the dot.
TSaveTarget SaveTargetOf(const TChosenFile &file, const QStringList &extensions)
{
    for (int k = 0; k < extensions.size(); ++k)
        if (file.fileName.endsWith(extensions[k], Qt::CaseInsensitive))
            return {file.fileName, k + 1};
    if (extensions.isEmpty())
        return {file.fileName, 1};
    const int kind = std::clamp(file.filterIndex, 1, int(extensions.size()));
    return {file.fileName + extensions[kind - 1], kind};
}

// Returning true swallows the key, false hands it on to the widget. m_rule decides per character:
// null rejects it, the same character passes, another one is inserted in its place.
bool TCharKeyFilter::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::KeyPress)
        return false;
    auto *key = static_cast<QKeyEvent *>(event);
    // The editing shortcuts are no characters: select all, copy, cut, paste and undo pass.
    for (QKeySequence::StandardKey k : {QKeySequence::Paste, QKeySequence::SelectAll, QKeySequence::Copy,
                                        QKeySequence::Cut, QKeySequence::Undo, QKeySequence::Redo})
        if (key->matches(k))
            return false;
    // Keys without text, such as the arrows, bypass the rule. Backspace carries a control
    // character as text and does reach it, so the rule must return that unchanged for the key to
    // work.
    if (key->text().isEmpty() || key->key() == Qt::Key_Delete)
        return false;
    const QChar typed = key->text().at(0);
    const QChar pass = m_rule(typed);
    if (pass.isNull())
        return true;
    if (pass == typed)
        return false;
    // Inserting replaces any selected text, just as typing would.
    if (auto *edit = qobject_cast<QLineEdit *>(watched))
        edit->insert(QString(pass));
    else if (auto *memo = qobject_cast<QPlainTextEdit *>(watched))
        memo->insertPlainText(QString(pass));
    return true;
}

bool IsFieldExit(const QEvent *event)
{
    if (event->type() != QEvent::FocusOut)
        return false;
    const Qt::FocusReason r = static_cast<const QFocusEvent *>(event)->reason();
    // Switching windows or opening a popup such as the context menu takes the focus only for a
    // while, so neither counts as leaving the field.
    return r != Qt::ActiveWindowFocusReason && r != Qt::PopupFocusReason;
}
