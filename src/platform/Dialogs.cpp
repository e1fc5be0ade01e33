/*
 * Puts message boxes, file dialogs and modal dialogs behind a provider that can be swapped while
 * the program runs. dialogs() hands out the installed provider, or a shared QtDialogs when none is
 * installed. QtDialogs translates requests into Qt widgets and turns the user's click or choice
 * back into this module's result types; long messages take a separate path through a scrolling
 * box. ScriptedDialogs opens no window itself: it takes its answers from queues, which must be
 * filled before the calls, and records what it was asked. For file dialogs an empty optional means
 * cancelled, and filter numbers count from 1.
 */
#include "Dialogs.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPixmap>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QVBoxLayout>
#include <QFileDialog>
#include <QMessageBox>
#include <QRegularExpression>

#include <algorithm>
#include <atomic>

namespace platform {

namespace {

// Not owned: an installed provider must outlive its installation. Null selects the Qt provider.
std::atomic<DialogProvider *> g_current{nullptr};

QtDialogs &qtDialogs()
{
    // Built on the first call that finds no installed provider, and kept until the process ends.
    static QtDialogs qt;
    return qt;
}

// Splits "*.hex;*.ihx" (or space separated) into patterns; "*.*" stands for every file.
QStringList splitPatterns(const QString &patterns)
{
    // A run of separators counts as one, and duplicates are dropped after "*.*" is rewritten:
    // "*.hex; *.* *" gives "*.hex" and "*".
    static const QRegularExpression sep(QStringLiteral("[;\\s]+"));
    QStringList out;
    for (const QString &p : patterns.split(sep, Qt::SkipEmptyParts)) {
        const QString q = p == QLatin1String("*.*") ? QStringLiteral("*") : p;
        if (!out.contains(q))
            out << q;
    }
    return out;
}

// The answer when no button supplied one. Yes/No/Cancel declines with No, not Cancel, so callers
// must treat No as the harmless choice there too.
MsgResult declining(MsgButtons buttons)
{
    switch (buttons) {
    case MsgButtons::Ok: return MsgResult::Ok;
    case MsgButtons::OkCancel: return MsgResult::Cancel;
    case MsgButtons::YesNo:
    case MsgButtons::YesNoDefaultNo:
    case MsgButtons::YesNoCancel: return MsgResult::No;
    }
    return MsgResult::Ok;
}

// Tells whether a box with these buttons could really return r; ScriptedDialogs uses it to refuse
// impossible answers.
bool offered(MsgButtons buttons, MsgResult r)
{
    switch (buttons) {
    case MsgButtons::Ok: return r == MsgResult::Ok;
    case MsgButtons::OkCancel: return r == MsgResult::Ok || r == MsgResult::Cancel;
    case MsgButtons::YesNo:
    case MsgButtons::YesNoDefaultNo: return r == MsgResult::Yes || r == MsgResult::No;
    case MsgButtons::YesNoCancel:
        return r == MsgResult::Yes || r == MsgResult::No || r == MsgResult::Cancel;
    }
    return false;
}

void prepareFileDialog(QFileDialog &dlg, const FileDialogRequest &req)
{
    const QString filter = toQtFilter(req.filter);
    if (!filter.isEmpty()) {
        dlg.setNameFilter(filter);
        const QStringList names = dlg.nameFilters();
        // The index is 1-based: with two filters, 2 selects names.at(1), while 0 or 3 leaves the
        // dialog's own selection alone.
        if (req.filterIndex >= 1 && req.filterIndex <= names.size())
            dlg.selectNameFilter(names.at(req.filterIndex - 1));
    }
    QString suffix = req.defaultSuffix;
    // Callers may pass "hex" or ".hex"; both end up as "hex".
    while (suffix.startsWith(QLatin1Char('.')))
        suffix.remove(0, 1);
    if (!suffix.isEmpty())
        dlg.setDefaultSuffix(suffix);
    if (!req.fileName.isEmpty())
        dlg.selectFile(req.fileName);
}

std::optional<FileDialogResult> runFileDialog(QFileDialog &dlg)
{
    if (dlg.exec() != QDialog::Accepted)
        return std::nullopt;
    FileDialogResult r;
    r.files = dlg.selectedFiles();
    // An accepted dialog without a file counts as cancelled, so a result that is returned holds at
    // least one file.
    if (r.files.isEmpty())
        return std::nullopt;
    // The reverse of prepareFileDialog: the position found counts from 0 and is reported from 1. A
    // filter that is not in the list gives -1 and is reported as 1.
    const int idx = static_cast<int>(dlg.nameFilters().indexOf(dlg.selectedNameFilter()));
    r.filterIndex = idx >= 0 ? idx + 1 : 1;
    return r;
}

} // namespace

DialogProvider &dialogs()
{
    // The acquire load pairs with the release store in setDialogs, so a thread that sees the
    // pointer also sees the provider as it was set up before installation.
    DialogProvider *p = g_current.load(std::memory_order_acquire);
    return p ? *p : qtDialogs();
}

void setDialogs(DialogProvider *p)
{
    g_current.store(p, std::memory_order_release);
}

// Splits at '|' and reads the parts in pairs, text then patterns. "Hex files (*.hex)|*.hex|All
// files (*.*)|*.*" becomes "Hex files (*.hex);;All files (*)": the brackets at the end of each
// text repeat its patterns, so they are cut off and written once.
QString toQtFilter(const QString &filter)
{
    if (!filter.contains(QLatin1Char('|')))
        return filter;
    QStringList parts = filter.split(QLatin1Char('|'));
    // A closing '|' leaves empty parts that would otherwise become an extra entry. If nothing
    // remains, the result is empty and prepareFileDialog sets no filter.
    while (!parts.isEmpty() && parts.constLast().trimmed().isEmpty())
        parts.removeLast();

    // A text that already ends with its patterns in brackets ("Hex files (*.hex)").
    static const QRegularExpression tail(QStringLiteral("^(.*?)\\s*\\(([^()]*)\\)\\s*$"));
    QStringList out;
    for (qsizetype i = 0; i < parts.size(); i += 2) {
        QString text = parts.at(i).trimmed();
        // A last text without a partner has no patterns yet; they come from its own brackets or,
        // failing that, become "*".
        QStringList patterns =
            i + 1 < parts.size() ? splitPatterns(parts.at(i + 1)) : QStringList();
        const QRegularExpressionMatch m = tail.match(text);
        if (m.hasMatch()) {
            const QStringList shown = splitPatterns(m.captured(2));
            if (patterns.isEmpty())
                patterns = shown;
            // Compared after splitting, so "(*.a;*.b)" matches the patterns "*.a *.b". The order
            // counts, and brackets that say something else stay in the text.
            if (shown == patterns)
                text = m.captured(1);
        }
        if (patterns.isEmpty())
            patterns << QStringLiteral("*");
        // An entry with patterns but no text is named after them: "|*.hex" becomes "*.hex
        // (*.hex)".
        if (text.isEmpty())
            text = patterns.join(QLatin1Char(' '));
        out << text + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) + QLatin1Char(')');
    }
    return out.join(QStringLiteral(";;"));
}

// ---- QtDialogs ----

namespace {

// Lines (CR, LF or CR LF each end one) and characters above which a box's text scrolls.
constexpr int kBoxMaxLines = 24;
constexpr int kBoxMaxChars = 2000;

QString withLineFeeds(const QString &text)
{
    QString t = text;
    // The pairs must go first; replacing single CRs first would turn each CR LF into two line
    // ends.
    t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    t.replace(u'\r', u'\n');
    return t;
}

bool needsScrolling(const QString &text)
{
    // Counts line feeds, not lines: 24 lines joined by 23 feeds still fit, and a 24th feed makes
    // the text scroll. Exactly 2000 characters fit, 2001 do not.
    return text.size() > kBoxMaxChars || withLineFeeds(text).count(u'\n') >= kBoxMaxLines;
}

} // namespace

// A long text (release notes from a server...) in a box that fits the screen: the text scrolls
// in a read-only view above the buttons, so they are always on the screen.
MsgResult QtDialogs::scrollingBox(const QString &text, const QString &caption, int qicon, int qbuttons,
                                  int defaultButton, MsgButtons buttons)
{
    // The box lives on the stack and owns the widgets created below, so they are destroyed with it
    // on return.
    QDialog box(m_parent);
    box.setObjectName(QStringLiteral("ScrollingMessageBox"));
    box.setWindowTitle(caption);
    auto *layout = new QVBoxLayout(&box);
    auto *row = new QHBoxLayout;
    // The icon a message box of this kind shows, from the style, at the style's icon size.
    QStyle::StandardPixmap kind = QStyle::SP_CustomBase;
    switch (QMessageBox::Icon(qicon)) {
    case QMessageBox::Information: kind = QStyle::SP_MessageBoxInformation; break;
    case QMessageBox::Warning: kind = QStyle::SP_MessageBoxWarning; break;
    case QMessageBox::Critical: kind = QStyle::SP_MessageBoxCritical; break;
    case QMessageBox::Question: kind = QStyle::SP_MessageBoxQuestion; break;
    default: break;
    }
    QPixmap icon;
    // SP_CustomBase serves as the mark for "no icon"; the row then holds the text view alone.
    if (kind != QStyle::SP_CustomBase) {
        const int size = box.style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, &box);
        icon = box.style()->standardIcon(kind, nullptr, &box).pixmap(QSize(size, size), box.devicePixelRatioF());
    }
    if (!icon.isNull()) {
        auto *iconLabel = new QLabel(&box);
        iconLabel->setPixmap(icon);
        iconLabel->setAlignment(Qt::AlignTop);
        row->addWidget(iconLabel);
    }
    auto *view = new QPlainTextEdit(&box);
    view->setObjectName(QStringLiteral("ScrollingMessageText"));
    view->setReadOnly(true);
    view->setPlainText(withLineFeeds(text));  // plain text: never read as markup
    view->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    row->addWidget(view, 1);
    // The stretch gives spare height to the text, while the buttons keep their own.
    layout->addLayout(row, 1);
    // QMessageBox and QDialogButtonBox use the same values for their standard buttons, so the
    // flags made for one can be cast to the other; the same holds for defaultButton below.
    auto *buttonBox = new QDialogButtonBox(QDialogButtonBox::StandardButtons(qbuttons), &box);
    layout->addWidget(buttonBox);
    // Set before the box runs: Escape or closing the window triggers no click, and this value is
    // then returned.
    MsgResult result = declining(buttons);
    // Capturing locals by reference works because exec() below returns before they go out of
    // scope. The answer travels in result; the code given to done() is not read.
    QObject::connect(buttonBox, &QDialogButtonBox::clicked, &box, [&](QAbstractButton *b) {
        switch (buttonBox->standardButton(b)) {
        case QDialogButtonBox::Ok: result = MsgResult::Ok; break;
        case QDialogButtonBox::Cancel: result = MsgResult::Cancel; break;
        case QDialogButtonBox::Yes: result = MsgResult::Yes; break;
        case QDialogButtonBox::No: result = MsgResult::No; break;
        default: break;
        }
        box.done(QDialog::Accepted);
    });
    if (QPushButton *d = buttonBox->button(QDialogButtonBox::StandardButton(defaultButton))) {
        d->setDefault(true);
        // Focus on the button rather than the text view lets the keyboard answer at once.
        d->setFocus();
    }
    // At most the screen's free area (less a margin for the frame), at least a readable size.
    QScreen *screen = m_parent != nullptr && m_parent->screen() != nullptr ? m_parent->screen()
                                                                           : QGuiApplication::primaryScreen();
    const QRect free = screen != nullptr ? screen->availableGeometry() : QRect(0, 0, 800, 600);
    // A free area of 1920 x 1080 allows 1728 x 932 (1080 * 9 / 10 - 40), and the box opens at 720
    // x 932. The lower bounds of 200 and 150 win on a tiny screen.
    const QSize most(std::max(200, free.width() * 9 / 10), std::max(150, free.height() * 9 / 10 - 40));
    box.setMaximumSize(most);
    box.resize(std::min(most.width(), 720), most.height());
    box.move(free.center() - box.rect().center());
    box.exec();
    return result;
}

MsgResult QtDialogs::messageBox(const QString &text, const QString &caption, MsgIcon icon,
                                MsgButtons buttons)
{
    QMessageBox::Icon qicon = QMessageBox::NoIcon;
    switch (icon) {
    case MsgIcon::None: qicon = QMessageBox::NoIcon; break;
    case MsgIcon::Error: qicon = QMessageBox::Critical; break;
    case MsgIcon::Warning: qicon = QMessageBox::Warning; break;
    case MsgIcon::Information: qicon = QMessageBox::Information; break;
    case MsgIcon::Question: qicon = QMessageBox::Question; break;
    }
    QMessageBox::StandardButtons qbuttons = QMessageBox::Ok;
    QMessageBox::StandardButton first = QMessageBox::Ok;
    switch (buttons) {
    case MsgButtons::Ok: qbuttons = QMessageBox::Ok; break;
    case MsgButtons::OkCancel: qbuttons = QMessageBox::Ok | QMessageBox::Cancel; break;
    case MsgButtons::YesNo:
        qbuttons = QMessageBox::Yes | QMessageBox::No;
        first = QMessageBox::Yes;
        break;
    case MsgButtons::YesNoCancel:
        qbuttons = QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
        first = QMessageBox::Yes;
        break;
    case MsgButtons::YesNoDefaultNo:
        qbuttons = QMessageBox::Yes | QMessageBox::No;
        first = QMessageBox::No;
        break;
    }
    // Decided before a QMessageBox is built; both paths get the same icon, buttons and default
    // button.
    if (needsScrolling(text))
        return scrollingBox(text, caption, qicon, qbuttons, first, buttons);
    QMessageBox box(qicon, caption, text, qbuttons, m_parent);
    // Texts may carry what a server or a file sent (release notes...): never read as markup.
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(first);  // the first button, as it was; No where that is the safe answer
    box.exec();
    // The clicked button is looked up instead of using exec()'s result; with no clicked button the
    // lookup yields no standard button and ends in the default case.
    switch (box.standardButton(box.clickedButton())) {
    case QMessageBox::Ok: return MsgResult::Ok;
    case QMessageBox::Cancel: return MsgResult::Cancel;
    case QMessageBox::Yes: return MsgResult::Yes;
    case QMessageBox::No: return MsgResult::No;
    default: return declining(buttons);  // closed without a button
    }
}

std::optional<FileDialogResult> QtDialogs::openFile(const FileDialogRequest &req, bool multiSelect)
{
    QFileDialog dlg(m_parent, req.title, req.directory);
    dlg.setAcceptMode(QFileDialog::AcceptOpen);
    dlg.setFileMode(multiSelect ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    prepareFileDialog(dlg, req);
    return runFileDialog(dlg);
}

std::optional<FileDialogResult> QtDialogs::saveFile(const FileDialogRequest &req)
{
    QFileDialog dlg(m_parent, req.title, req.directory);
    dlg.setAcceptMode(QFileDialog::AcceptSave);
    // AnyFile accepts a name that does not exist yet, which the two open modes refuse.
    dlg.setFileMode(QFileDialog::AnyFile);
    prepareFileDialog(dlg, req);
    return runFileDialog(dlg);
}

int QtDialogs::execDialog(QDialog &dialog)
{
    // The dialog keeps the parent its creator gave it; m_parent plays no part here.
    return dialog.exec();
}

// ---- ScriptedDialogs ----

void ScriptedDialogs::answerFile(const QString &path, int filterIndex)
{
    answerFiles(QStringList{path}, filterIndex);
}

void ScriptedDialogs::answerFiles(const QStringList &paths, int filterIndex)
{
    FileDialogResult r;
    r.files = paths;
    r.filterIndex = filterIndex;
    // The next file dialog takes this entry, whether it opens or saves, so answers must be queued
    // in the order the program asks.
    fileAnswers.push_back(std::move(r));
}

QStringList ScriptedDialogs::messages() const
{
    QStringList out;
    for (const Shown &s : shown)
        if (s.kind == Kind::Message)
            out << s.text;
    return out;
}

// Looks at recorded calls only: answers still waiting in the queues are not reported.
bool ScriptedDialogs::anyUnexpected() const
{
    for (const Shown &s : shown)
        if (s.unexpected)
            return true;
    return false;
}

MsgResult ScriptedDialogs::messageBox(const QString &text, const QString &caption, MsgIcon icon,
                                      MsgButtons buttons)
{
    Shown s;
    s.kind = Kind::Message;
    s.text = text;
    s.caption = caption;
    s.icon = icon;
    s.buttons = buttons;
    MsgResult answer = declining(buttons);
    if (messageAnswers.empty()) {
        s.unexpected = true;
    } else {
        const MsgResult queued = messageAnswers.front();
        // Taken off even when it does not fit, so later boxes keep their own answers. A queued Yes
        // met by an Ok/Cancel box is used up, returns Cancel and is marked unexpected.
        messageAnswers.pop_front();
        if (offered(buttons, queued))
            answer = queued;
        else
            s.unexpected = true;
    }
    shown.push_back(std::move(s));
    return answer;
}

std::optional<FileDialogResult> ScriptedDialogs::openFile(const FileDialogRequest &req,
                                                          bool multiSelect)
{
    Shown s;
    s.kind = Kind::Open;
    s.caption = req.title;
    s.request = req;
    s.multiSelect = multiSelect;
    std::optional<FileDialogResult> answer;
    if (fileAnswers.empty()) {
        s.unexpected = true;
    } else {
        // May itself be an empty optional, queued by answerCancel: an expected cancel, unlike the
        // empty queue above.
        answer = fileAnswers.front();
        fileAnswers.pop_front();
    }
    shown.push_back(std::move(s));
    return answer;
}

std::optional<FileDialogResult> ScriptedDialogs::saveFile(const FileDialogRequest &req)
{
    Shown s;
    s.kind = Kind::Save;
    s.caption = req.title;
    s.request = req;
    std::optional<FileDialogResult> answer;
    if (fileAnswers.empty()) {
        s.unexpected = true;
    } else {
        answer = fileAnswers.front();
        fileAnswers.pop_front();
    }
    shown.push_back(std::move(s));
    return answer;
}

int ScriptedDialogs::execDialog(QDialog &dialog)
{
    Shown s;
    s.kind = Kind::Dialog;
    s.text = dialog.windowTitle();
    std::function<int(QDialog &)> f;
    if (dialogAnswers.empty()) {
        s.unexpected = true;
    } else {
        // Moved out and popped before it runs, so a dialog opened from inside f takes the next
        // answer.
        f = std::move(dialogAnswers.front());
        dialogAnswers.pop_front();
    }
    // Recorded before f runs, which puts nested dialogs after this one in shown. The title is
    // therefore the one set before f could change it.
    shown.push_back(std::move(s));
    return f ? f(dialog) : int(QDialog::Rejected);
}

} // namespace platform
