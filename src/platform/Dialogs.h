#pragma once
// Message boxes and dialogs go through one provider. The program uses the Qt one; tests install
// ScriptedDialogs, queue the answers and read back everything that was shown.
#include <QString>
#include <QStringList>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

class QDialog;
class QWidget;

namespace platform {

enum class MsgIcon { None, Error, Warning, Information, Question };
// YesNoDefaultNo: a question whose safe answer is No (Return and Escape answer No).
enum class MsgButtons { Ok, OkCancel, YesNo, YesNoCancel, YesNoDefaultNo };
enum class MsgResult { Ok, Cancel, Yes, No };

struct FileDialogRequest {
    QString title;
    QString filter;       // "Hex files (*.hex)|*.hex|All files (*.*)|*.*" or Qt's ";;" form
    QString directory;
    QString fileName;     // proposed name (save dialogs)
    QString defaultSuffix;
    int filterIndex = 1;  // 1-based, as the original dialogs count
};

struct FileDialogResult {
    QStringList files;    // one entry unless a multi-select open dialog was asked
    int filterIndex = 1;
};

class DialogProvider {
public:
    virtual ~DialogProvider() = default;
    virtual MsgResult messageBox(const QString &text, const QString &caption, MsgIcon icon,
                                 MsgButtons buttons = MsgButtons::Ok) = 0;
    virtual std::optional<FileDialogResult> openFile(const FileDialogRequest &req,
                                                     bool multiSelect = false) = 0;
    virtual std::optional<FileDialogResult> saveFile(const FileDialogRequest &req) = 0;
    // Runs a modal dialog of the program (the start-address dialog...) and returns its result
    // code (QDialog::Accepted or Rejected).
    virtual int execDialog(QDialog &dialog) = 0;
};

// The process's current provider: the Qt one unless a test installed another.
DialogProvider &dialogs();
void setDialogs(DialogProvider *p);  // nullptr restores the Qt provider

// Shortcuts through the current provider.
inline MsgResult messageBox(const QString &text, const QString &caption, MsgIcon icon,
                            MsgButtons buttons = MsgButtons::Ok)
{
    return dialogs().messageBox(text, caption, icon, buttons);
}

// A file-dialog filter in Qt's form. The original form "Text|*.ext;*.ext2|Text2|*.*" becomes
// "Text (*.ext *.ext2);;Text2 (*)" ("*.*" means every file, as it did on the original system;
// a "(*.ext)" the text already ends with is not repeated). A filter without '|' is taken as
// Qt's form already and returned unchanged.
QString toQtFilter(const QString &filter);

class QtDialogs : public DialogProvider {
public:
    explicit QtDialogs(QWidget *parent = nullptr) : m_parent(parent) {}
    void setParent(QWidget *parent) { m_parent = parent; }
    MsgResult messageBox(const QString &text, const QString &caption, MsgIcon icon,
                         MsgButtons buttons) override;
    std::optional<FileDialogResult> openFile(const FileDialogRequest &req, bool multiSelect) override;
    std::optional<FileDialogResult> saveFile(const FileDialogRequest &req) override;
    int execDialog(QDialog &dialog) override;

private:
    // A text too long for a box: shown scrolling in a box of at most the screen's size.
    MsgResult scrollingBox(const QString &text, const QString &caption, int qicon, int qbuttons, int defaultButton,
                           MsgButtons buttons);

    QWidget *m_parent;
};

// Scripted answers for tests. Every call is recorded in `shown`; answers are taken from the
// queues in order. An unexpected call (empty queue, or a queued message answer that is not one
// of the box's buttons) is recorded with `unexpected` set and gets the declining answer: Ok for
// an Ok box, Cancel for Ok/Cancel, No for Yes/No and Yes/No/Cancel; cancel for file dialogs,
// Rejected for dialogs.
class ScriptedDialogs : public DialogProvider {
public:
    enum class Kind { Message, Open, Save, Dialog };
    struct Shown {
        Kind kind;
        QString text;     // message text, or the dialog's window title
        QString caption;  // message caption, or the file dialog title
        bool multiSelect = false;
        MsgIcon icon = MsgIcon::None;
        MsgButtons buttons = MsgButtons::Ok;
        FileDialogRequest request;
        bool unexpected = false;
    };

    std::deque<MsgResult> messageAnswers;
    std::deque<std::optional<FileDialogResult>> fileAnswers;  // open and save share one queue
    std::deque<std::function<int(QDialog &)>> dialogAnswers;
    std::vector<Shown> shown;

    void answerMessage(MsgResult r) { messageAnswers.push_back(r); }
    void answerFile(const QString &path, int filterIndex = 1);
    void answerFiles(const QStringList &paths, int filterIndex = 1);
    void answerCancel() { fileAnswers.push_back(std::nullopt); }
    void answerDialog(std::function<int(QDialog &)> f) { dialogAnswers.push_back(std::move(f)); }

    // The texts of all message boxes shown, in order.
    QStringList messages() const;
    bool anyUnexpected() const;

    MsgResult messageBox(const QString &text, const QString &caption, MsgIcon icon,
                         MsgButtons buttons) override;
    std::optional<FileDialogResult> openFile(const FileDialogRequest &req, bool multiSelect) override;
    std::optional<FileDialogResult> saveFile(const FileDialogRequest &req) override;
    int execDialog(QDialog &dialog) override;
};

class ScopedDialogs {
public:
    explicit ScopedDialogs(DialogProvider &p) { setDialogs(&p); }
    ~ScopedDialogs() { setDialogs(nullptr); }
    ScopedDialogs(const ScopedDialogs &) = delete;
    ScopedDialogs &operator=(const ScopedDialogs &) = delete;
};

} // namespace platform
