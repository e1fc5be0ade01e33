// datafile_import: the import command of datafile (see main.cpp), a program of its own because
// it shows the program's dialogs and so needs the widget libraries, which the write command
// does without.
#include "Arguments.h"

#include "fileimport/MemoryHexBuffer.h"
#include "fileimport/OpenRoutines.h"
#include "appstate/AppState.h"
#include "platform/Dialogs.h"

#include <QApplication>
#include <QByteArray>
#include <QDialog>
#include <QFile>
#include <QLineEdit>
#include <cstdio>

using datafiletool::number;
using datafiletool::usage;
using datafiletool::window;

namespace {

// Prints and counts each message, then lets the scripted base class answer it. doImport compares
// the count around each open to notice trouble that the routine's return value does not tell.
class ConsoleDialogs : public platform::ScriptedDialogs {
public:
    int messages = 0;
    platform::MsgResult messageBox(const QString &text, const QString &caption, platform::MsgIcon icon,
                                   platform::MsgButtons buttons) override
    {
        ++messages;
        QString t = text;
        // A carriage return would send a terminal's cursor back over the printed text; line feeds
        // stay.
        t.replace(QLatin1Char('\r'), QLatin1Char(' '));
        std::printf("message: %s\n", t.toUtf8().constData());
        return ScriptedDialogs::messageBox(text, caption, icon, buttons);
    }
};

// Fills the shared application state from the options, opens the files against it in the order
// given, then writes what the editors hold. Returns the process exit code.
int doImport(const QStringList &args)
{
    AppState &st = appState();
    THeadlessMainWindowFiles win;
    win.model = QStringLiteral("chip");
    bool stm8 = false;
    QString start;
    QStringList files;
    bool haveFlash = false;
    for (int i = 0; i < args.size(); ++i) {
        const QString &a = args[i];
        // Takes the option's value and moves i past it, so the loop does not read the value as an
        // argument of its own.
        auto next = [&]() -> QString {
            if (i + 1 >= args.size())
                usage();
            return args[++i];
        };
        if (a == QLatin1String("--flash")) {
            window(next(), st.gChip.FlashStart, st.gChip.FlashEnd, st.gFlashSize);
            haveFlash = true;
        } else if (a == QLatin1String("--eeprom")) {
            window(next(), st.gChip.EepromStart, st.gChip.EepromEnd, st.gEepromSize);
        } else if (a == QLatin1String("--otprom")) {
            window(next(), st.gChip.OtpromStart, st.gChip.OtpromEnd, st.gOtpromSize);
        } else if (a == QLatin1String("--blank")) {
            st.gChip.BlankByte = std::uint8_t(number(next()));
        } else if (a == QLatin1String("--unit")) {
            const QString u = next();
            if (u != QLatin1String("stm32") && u != QLatin1String("stm8"))
                usage();
            stm8 = u == QLatin1String("stm8");
        } else if (a == QLatin1String("--merged")) {
            win.mode = 1;
        } else if (a == QLatin1String("--region")) {
            const QString r = next();
            // The numbers follow the order of the region arrays below: 0 flash, 1 eeprom, 2
            // otprom. An unknown name becomes -1 and is refused.
            st.gActiveRegion = r == QLatin1String("flash") ? 0 : r == QLatin1String("eeprom") ? 1
                             : r == QLatin1String("otprom") ? 2 : -1;
            if (st.gActiveRegion < 0)
                usage();
            win.flashShowing = st.gActiveRegion == 0;
        } else if (a == QLatin1String("--start")) {
            start = next();
        } else if (a.startsWith(QLatin1String("--"))) {
            usage();
        } else {
            files << a;
        }
    }
    // The last plain argument is the output prefix, so two are the least: one input and the
    // prefix.
    if (!haveFlash || files.size() < 2)
        usage();
    const QString prefix = files.takeLast();
    // Checked before the buffers are allocated and any file is opened.
    if (st.gFlashSize > std::int32_t(imagelayout::kFlashMax) || st.gEepromSize > std::int32_t(imagelayout::kEepromMax) ||
        st.gOtpromSize > std::int32_t(imagelayout::kOtpromMax)) {
        std::fprintf(stderr, "datafile: a window is larger than its region of the image\n");
        return 2;
    }

    // The regions as a chosen chip model leaves them: blank data arrays and editors.
    std::vector<std::uint8_t> *arrays[3] = {&st.gFlashData, &st.gEepromData, &st.gOtpromData};
    const std::int32_t sizes[3] = {st.gFlashSize, st.gEepromSize, st.gOtpromSize};
    // Runs after the whole command line is read, so --blank counts wherever it stands. Data array
    // and editor of a region start with the same size and content.
    for (int r = 0; r < 3; ++r) {
        arrays[r]->assign(std::size_t(sizes[r]), st.gChip.BlankByte);
        win.editors[r].bytes = QByteArray(sizes[r], char(st.gChip.BlankByte));
    }

    ConsoleDialogs dialogs;
    // Declared after dialogs, so it is destroyed first and does not outlive the object it refers
    // to.
    platform::ScopedDialogs scoped(dialogs);
    bool failed = false;
    for (const QString &file : files) {
        // The answer is supplied anew before each file. It relies on the dialog having a line edit
        // named Edit1.
        if (!start.isEmpty())
            dialogs.answerDialog([start](QDialog &d) {
                d.findChild<QLineEdit *>(QStringLiteral("Edit1"))->setText(start);
                return int(QDialog::Accepted);
            });
        // The count runs on over all files, so only the difference shows whether this file caused
        // a message.
        const int before = dialogs.messages;
        const bool ok = stm8 ? Stm8OpenFlashFile(st, win, file) : Stm32OpenFlashFile(st, win, file);
        // Returns before the output loop, so nothing is written, not even from files opened
        // earlier. A message alone only sets failed and lets the run go on.
        if (!ok) {
            std::fprintf(stderr, "datafile: %s was not opened\n", file.toUtf8().constData());
            return 1;
        }
        // What was read before a failure is written all the same, as the program shows it.
        if (dialogs.messages != before) {
            std::fprintf(stderr, "datafile: %s was not imported in full\n", file.toUtf8().constData());
            failed = true;
        }
    }

    const char *names[3] = {"FLASH", "EEPROM", "OTPROM"};
    const char *suffixes[3] = {".flash.bin", ".eeprom.bin", ".otprom.bin"};
    // Read only after the last import, since these are copies that later changes to the state
    // would not reach.
    const std::uint32_t used[3] = {st.gFlashUsed, st.gEepromUsed, st.gOtpromUsed};
    const std::uint32_t sums[3] = {st.gFlashChecksum, st.gEepromChecksum, st.gOtpromChecksum};
    // With the stm8 unit the loop stops after EEPROM, so no OTPROM file is written.
    for (int r = 0; r < (stm8 ? 2 : 3); ++r) {
        if (sizes[r] <= 0)
            continue;
        const QByteArray &bytes = win.editors[r].bytes;
        // Only the used part is written: a window of 0x100 bytes with 0x40 used gives a 64-byte
        // file. The minimum keeps the write inside the editor's buffer.
        const qsizetype n = std::min<qsizetype>(used[r], bytes.size());
        QFile out(prefix + QLatin1String(suffixes[r]));
        if (!out.open(QIODevice::WriteOnly) || out.write(bytes.constData(), n) != n) {
            std::fprintf(stderr, "datafile: cannot write %s\n", out.fileName().toUtf8().constData());
            return 2;
        }
        std::printf("%s used=%u checksum=0x%X\n", names[r], used[r], sums[r]);
    }
    return failed ? 1 : 0;
}

} // namespace

int main(int argc, char **argv)
{
    // Must come before QApplication, whose constructor loads the platform plugin. A value already
    // set in the environment is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    // The command word is still the first argument here. The empty test comes first because
    // takeFirst() needs a non-empty list.
    if (args.isEmpty() || args.takeFirst() != QLatin1String("import"))
        usage();
    try {
        return doImport(args);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "datafile: %s\n", e.what());
        return 2;
    }
}
