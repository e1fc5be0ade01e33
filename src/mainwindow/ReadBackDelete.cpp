// The read-back and delete tab (ImageNumCbb2, btn16, DelImageBtn1, the report in redt1,
// DeleteTimer) and the image password field Edit2 with its hide box CheckBox15.
#include "MainWindow.h"

#include "programmer/DeleteJob.h"
#include "programmer/DiskChannel.h"
#include "programmer/ImageConfigReport.h"
#include "programmer/ReadBackJob.h"

#include "platform/Dialogs.h"
#include "platform/HexDigit.h"

#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTextEdit>
#include <QTimer>
#include <QValidator>

// Runs the read-back and the deletion of images chosen in ImageNumCbb2, and filters the image
// password. The reader and the deleter live together in TImageJobs, made once by
// connectReadBackDelete, which must run before either button handler. A read-back fills redt1
// through the showReport callback and leaves its index in m_readBackIndex. A deletion takes two
// steps: Confirm starts DeleteTimer, and its tick calls Run and clears the report if it belonged
// to the deleted image.
struct TImageJobs {
    TImageJobs(AppState &state, IDownloadWindow &window) : reader(state), deleter(state, window) {}
    TImageConfigReader reader;
    TDeleteJob deleter;
};

namespace {

constexpr int kPasswordMax = 11;

// Text that reaches the field without a key press (pasted, dropped): hexadecimal digits only,
// in upper case, at most 11.
class PasswordValidator : public QValidator {
public:
    using QValidator::QValidator;
    // The answer is Acceptable or Invalid, without an intermediate state, so a password of any
    // length up to the limit, even an empty one, can stand. QLineEdit takes over the changed
    // input: pasted "ab12" becomes "AB12".
    State validate(QString &input, int &) const override
    {
        if (input.size() > kPasswordMax)
            return Invalid;
        for (QChar c : input)
            if (platform::hexDigit(c.unicode()) < 0)
                return Invalid;
        input = input.toUpper();
        return Acceptable;
    }
};

// Edit2KeyPress for typed characters; keys without a character (arrows, shortcuts) pass.
class PasswordKeyFilter : public QObject {
public:
    PasswordKeyFilter(TForm1 *form, QLineEdit *edit) : QObject(edit), m_form(form), m_edit(edit) {}
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched != m_edit || event->type() != QEvent::KeyPress)
            return false;
        // Backspace and Ctrl combinations produce no text or an unprintable character, so they go
        // on to the field's own handling.
        const QString text = static_cast<QKeyEvent *>(event)->text();
        if (text.size() != 1 || !text[0].isPrint())
            return false;
        const QChar key = m_form->Edit2KeyPress(text[0]);
        // A null key means Edit2KeyPress has refused the character and shown its warning;
        // returning true swallows the event.
        if (key.isNull())
            return true;
        // A typed "a" comes back as "A": the capital is inserted at the cursor, replacing a
        // selection, and the event is consumed so that the small letter is not added as well.
        if (key != text[0]) {
            m_edit->insert(QString(key));
            return true;
        }
        return false;
    }

private:
    TForm1 *m_form;
    QLineEdit *m_edit;
};

} // namespace

void TForm1::connectReadBackDelete()
{
    // The jobs keep references to m_state and to this window, so they must not outlive the form.
    m_imageJobs = std::make_shared<TImageJobs>(m_state, *this);
    m_imageJobs->reader.showReport = [this](const QStringList &lines) {
        // Plain text: the names and descriptions come from the device.
        redt1->setPlainText(lines.join(QLatin1Char('\n')));
    };
    redt1->setAcceptRichText(false);
    connect(btn16, &QPushButton::clicked, this, [this] { guarded([this] { btn16Click(); }); });
    connect(DelImageBtn1, &QPushButton::clicked, this, [this] { guarded([this] { DelImageBtn1Click(); }); });
    connect(DeleteTimer, &QTimer::timeout, this, [this] { DeleteTimerTimer(); });

    Edit2->setMaxLength(kPasswordMax);
    // The validator and the key filter are children of Edit2, which deletes them along with
    // itself.
    Edit2->setValidator(new PasswordValidator(Edit2));
    Edit2->installEventFilter(new PasswordKeyFilter(this, Edit2));
    connect(Edit2, &QLineEdit::textChanged, this, [this] { Edit2Change(); });
    connect(CheckBox[15], &QCheckBox::toggled, this, [this] { CheckBox15Click(); });
    // Both are disabled in the window's layout.
    Edit2->setEnabled(false);
    CheckBox[15]->setEnabled(false);
}

TImageConfigReader &TForm1::imageConfigReader()
{
    return m_imageJobs->reader;
}

void TForm1::btn16Click()
{
    try {
        // Noted before the job runs, so the index changes even when the read-back fails.
        // DeleteTimerTimer compares it with the deleted image.
        m_readBackIndex = ImageNumCbb2->currentIndex();
        RunReadBackJob(m_state, m_disk.get(), *this, m_imageJobs->reader, ImageNumCbb2->currentIndex(),
                       ImageNumCbb2->currentText());
    } catch (const std::exception &e) {
        // An exception can leave the job at any point, so the drive is closed, the progress reset
        // and the controls released here before the error is reported. The drive object may not
        // exist yet, hence the null test.
        if (m_disk != nullptr)
            m_disk->CloseDrive();
        setProgressPosition(0);
        ::UnlockControlsAfterJob(m_state, *this, jobSettings());
        reportError(QString::fromUtf8(e.what()));
    }
}

void TForm1::DelImageBtn1Click()
{
    const int index = ImageNumCbb2->currentIndex();
    // The third argument tells whether the last list entry is chosen: with 5 entries, index 4
    // gives true and 0 to 3 give false. Nothing is deleted in this handler; the callback only
    // starts the timer that leads to Run.
    m_imageJobs->deleter.Confirm(index, ImageNumCbb2->currentText(), index == ImageNumCbb2->count() - 1,
                                 [this](int ms) {
                                     DeleteTimer->setInterval(ms);
                                     DeleteTimer->start();
                                 });
}

void TForm1::DeleteTimerTimer()
{
    // A QTimer repeats unless it is made single-shot. Stopping it first means one confirmation
    // gives one Run, even if a message box inside the job keeps events flowing.
    DeleteTimer->stop();
    try {
        const TDeleteJob &d = m_imageJobs->deleter;
        // The report of an image that is gone goes with it.
        const bool reported = d.chosenAll() || d.chosenIndex() == m_readBackIndex;
        // The report is cleared only after a successful Run. With a report for index 2, deleting
        // image 2 or all images clears it, while deleting image 1 leaves it.
        if (m_imageJobs->deleter.Run(m_disk.get()) && reported)
            redt1->clear();
    } catch (const std::exception &e) {
        if (m_disk != nullptr)
            m_disk->CloseDrive();
        setProgressPosition(0);
        ::UnlockControlsAfterJob(m_state, *this, jobSettings());
        reportError(QString::fromUtf8(e.what()));
    }
}

QChar TForm1::Edit2KeyPress(QChar key)
{
    if (key == u'\b' || (key >= u'0' && key <= u'9') || (key >= u'A' && key <= u'F'))
        return key;
    if (key >= u'a' && key <= u'f')
        return key.toUpper();
    platform::messageBox(QStringLiteral("密码只能输入16进制数,即[0-9],[A-F]"), QStringLiteral("提示"),
                         platform::MsgIcon::Warning);
    // The null character is the refusal that PasswordKeyFilter looks for.
    return QChar();
}

void TForm1::Edit2Change()
{
    // The state follows each change of the field, so no separate step is needed to hand the
    // password over before a job.
    m_state.gImagePassword = Edit2->text();
}

void TForm1::CheckBox15Click()
{
    // Only the display changes; text() still returns the real characters, so gImagePassword is
    // unaffected.
    Edit2->setEchoMode(CheckBox[15]->isChecked() ? QLineEdit::Password : QLineEdit::Normal);
}
