/*
 * Drives a test window through seeded random actions, then checks that what the emulated
 * programmer stored agrees with what the window showed. A walk plugs a new emulated programmer
 * into a bus, starts the window on it, takes 4 to 17 actions and works out the expected image from
 * the widgets just before the download. A stored image is decoded and compared part by part; a
 * refusal has to show a message and write nothing. The random choices come from one generator, so
 * a seed replays its walk, and the trail of actions is quoted on failure.
 */
#pragma once
// The window walked at random: the fixture both random walks share -- a window on emulated
// programmer hardware, the actions of the main page (serial number, custom algorithm, random
// fill, projects, restarts) and the oracle of the main page's steps.
#include "Stm32Window.h"
#include "../fileimport/RecordText.h"

#include "platform/Dialogs.h"
#include "platform/Waiter.h"
#include "programmer/DiskChannel.h"
#include "programmer/DiskLayout.h"
#include "programmer/EmulatedProgrammer.h"
#include "programmer/ProgrammerDetection.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFocusEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>

#include <optional>
#include <random>

#include <gtest/gtest.h>

namespace walktest {


// The walk's chips besides the STM32 ones: two SWM models (the SWM320 with a third protection
// item) and an LPC one.
inline const char *moreModels()
{
    // Built once and kept for the life of the process, so the returned pointer stays valid after
    // the call.
    static const std::string text = [] {
        // The extra item is appended straight after the last item line, which makes it one more
        // entry of OPT0.LOCK. Nothing may come between them, as an item belongs to the field above
        // it.
        auto swm = [](const char *name, const char *extraItem) {
            return std::string("model ") + name + R"db(
  flash = 0 7FFF
  blank = FF
  pages = 32 1024
  word 0
    field "OPT0.LOCK" code=8 default=0
      item "不加密" 00
      item "加密" 01
)db" + extraItem;
        };
        // The SWM181 ends up with two items and the SWM320 with three; swmProtectionWord() tells
        // the two cases apart by that count.
        return swm("SWM181CBT6", "") + swm("SWM320VET7", "      item \"加密(调试口关闭)\" 02\n") + R"db(model LPC1768
  flash = 0 FFFF
  blank = FF
  pages = 16 4096
)db";
    }();
    return text.c_str();
}

// The seeds a walk test runs: PQRSW_WALK_SEEDS=first:count when set, otherwise the seeds that
// once found a fault and then 1 .. count.
inline std::vector<std::uint32_t> walkSeeds(std::vector<std::uint32_t> found, std::uint32_t count)
{
    std::uint32_t first = 1;
    // "7:3" runs the seeds 7, 8 and 9, and "7" alone runs just that one. The found seeds are
    // dropped then, so a single failing walk can be repeated by itself. An empty variable counts
    // as unset.
    if (const QByteArray env = qgetenv("PQRSW_WALK_SEEDS"); !env.isEmpty()) {
        const QList<QByteArray> parts = env.split(':');
        first = parts[0].toUInt();
        count = parts.size() > 1 ? parts[1].toUInt() : 1;
        found.clear();
    }
    for (std::uint32_t s = first; s < first + count; ++s)
        found.push_back(s);
    return found;
}

// The chips as the walk knows them: family, model, FLASH and EEPROM ranges (end 0: none).
struct WalkChip {
    const char *family, *model;
    // The ends are inclusive: the size is end - start + 1.
    std::uint32_t flashStart, flashEnd, eepromStart, eepromEnd;
};
// These ranges are written out a second time so that the oracle does not take them from the
// program. The SWM and LPC rows must be kept equal to the models in moreModels(), or correct
// downloads would be judged by the wrong limits.
const WalkChip kChips[] = {
    {"STM32", "STM32F103C8", 0x08000000, 0x0800FFFF, 0x08080000, 0x080803FF},
    {"STM32", "STM32F030x4", 0x08000000, 0x08003FFF, 0, 0},
    {"SWM", "SWM181CBT6", 0, 0x7FFF, 0, 0},
    {"SWM", "SWM320VET7", 0, 0x7FFF, 0, 0},
    {"LPC", "LPC1768", 0, 0xFFFF, 0, 0},
};

const QString kPath = QStringLiteral("/dev/emu0");
// Serves both as the index chosen in ImageNumCbb and as the image number given to decodeImage(),
// so that the walk decodes the image it wrote.
constexpr int kImage = 5;

// What the SWM page puts in the protection word at 28 of `flash` (item `chosen` of a list of
// `items`): without protection only a protection word is cleared; other bytes stay the file's.
inline void swmProtectionWord(QByteArray &flash, int items, int chosen)
{
    // The word takes bytes 28 to 31, so shorter data has no room for it and stays as it is.
    if (flash.size() < 32)
        return;
    QByteArray word;
    const QByteArray own = flash.mid(28, 4);
    // With two items, item 1 stands for 3412CDAB. With three, item 1 stands for 34122143 and
    // 3412CDAB moves to item 2. For item 0 the word is zeroed only if the file holds one of these
    // two values; otherwise it stays empty here, which means leave the bytes alone.
    if (chosen == 0 && (own == QByteArray::fromHex("3412CDAB") || own == QByteArray::fromHex("34122143")))
        word = QByteArray::fromHex("00000000");
    else if (chosen == 1)
        word = QByteArray::fromHex(items > 2 ? "34122143" : "3412CDAB");
    else if (chosen == 2)
        word = QByteArray::fromHex("3412CDAB");
    if (!word.isEmpty())
        flash.replace(28, 4, word);
}

inline std::uint32_t le32(const QByteArray &b, int at)
{
    // The inner cast to an unsigned byte is needed because char may be signed: a byte such as FF
    // would otherwise be sign-extended and set the higher bits. The bytes 00 01 00 08 give
    // 0x08000100. The caller must make sure that at + 3 lies inside the array.
    return std::uint32_t(std::uint8_t(b[at])) | std::uint32_t(std::uint8_t(b[at + 1])) << 8
           | std::uint32_t(std::uint8_t(b[at + 2])) << 16 | std::uint32_t(std::uint8_t(b[at + 3])) << 24;
}

inline QString hex8(std::uint64_t v)
{
    // The mask keeps the text at eight digits at most; shorter values are padded, so 0x1F becomes
    // 0000001F.
    return QStringLiteral("%1").arg(v & 0xFFFFFFFFu, 8, 16, QLatin1Char('0')).toUpper();
}

// An Intel HEX file of the given bytes at the given address.
inline QByteArray intelHex(std::uint32_t address, const QByteArray &bytes)
{
    // The second record, type 1 without data, is the end-of-file record that closes an Intel HEX
    // file.
    return rectext::hexAt(address, bytes) + rectext::hex(1, 0, {});
}

class RandomWalkTest : public Stm32WindowTest {
protected:
    RandomWalkTest() : Stm32WindowTest(moreModels()) {}

    // What a failed walk says: the seed and the actions taken.
    QStringList trail;

    void startWindow(bool restart)
    {
        // On a restart the old form is closed before the new one is made, so the new window starts
        // from what closing left behind.
        if (restart) {
            form->FormClose();
            makeForm();
        }
        form->StartProgrammerDetection(bus);
        // The timer is stopped and its handler called once by hand, so detection happens at this
        // point of the walk and not whenever the clock allows. The programmer must already be
        // plugged in.
        form->DiskTimer->stop();
        form->detector()->DiskTimerTimer();
        TDiskChannel *channel = form->diskChannel();
        // The worker no longer sleeps, and a wait in the program becomes a wait for the worker to
        // finish, so no real time is spent. The lambda holds the channel of the present form,
        // which is why both hooks are set again after each restart.
        channel->workerSleep = [](int) {};
        waiter.onSleep = [channel](int) { channel->waitForWorker(); };
        form->FormActivate();
    }

    void leave(QWidget *w)
    {
        // The event is sent straight to the widget, so the edit takes its focus-out path even if
        // it never had the focus in the test.
        QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
        QCoreApplication::sendEvent(w, &out);
        QCoreApplication::processEvents();
    }

    void typeInto(QLineEdit *e, const QString &text)
    {
        e->setText(text);
        // Half of the edits are left unfinished, so later actions and the download also meet a
        // field whose focus-out handling has not run.
        if (pick(2) == 0)
            leave(e);
    }

    // Gives 0 to n - 1; n must be above 0. The C++ standard fixes the output of mt19937 for a
    // seed, and the plain remainder keeps the picks independent of how a library implements its
    // distributions.
    int pick(int n) { return int(rng() % std::uint32_t(n)); }

    const WalkChip *shownChip() const
    {
        for (const WalkChip &c : kChips)
            if (form->cbb1->currentText() == QLatin1String(c.model))
                return &c;
        // Null when the list shows none of the chips in the table. Callers must check for it, or
        // choose a chip first as walk() does before expected().
        return nullptr;
    }

    // An address near the chip: mostly inside, sometimes just past an end or far away.
    // The FLASH range of the chip shown (a walk of other chips gives its own).
    virtual std::pair<std::uint32_t, std::uint32_t> flashRange() const
    {
        const WalkChip *c = shownChip();
        return {c ? c->flashStart : 0x08000000, c ? c->flashEnd : 0x0800FFFF};
    }

    std::uint32_t someAddress()
    {
        // On the STM32F103C8, case 0 gives 0800FFFC to 0800FFFF, and case 2 gives 4, 8 or 12 bytes
        // below the start, which wraps to addresses like FFFFFFFC on a chip starting at 0. The
        // other five cases of eight give a multiple of 4, at most 0800FFBC. The range must be
        // longer than 65 bytes, or the remainder has no valid divisor.
        const auto [start, end] = flashRange();
        switch (pick(8)) {
        case 0: return end - std::uint32_t(pick(4));
        case 1: return std::uint32_t(rng());
        case 2: return start - 4 * std::uint32_t(pick(3) + 1);
        default: return (start + std::uint32_t(rng() % (end - start - 64))) & ~3u;
        }
    }

    void showPage(QWidget *page)
    {
        // The tab is made visible first, so a page can be walked even where the window had hidden
        // it.
        form->pgc1->setTabVisible(form->pgc1->indexOf(page), true);
        form->pgc1->setCurrentWidget(page);
        QCoreApplication::processEvents();
    }

    // ---- the actions ----
    void chooseModel()
    {
        const WalkChip &c = kChips[pick(int(std::size(kChips)))];
        trail << QStringLiteral("choose %1").arg(QLatin1String(c.model));
        choose(QLatin1String(c.family), QLatin1String(c.model));
    }

    void openFlashFile()
    {
        const WalkChip *c = shownChip();
        if (c == nullptr)
            return;
        const std::uint32_t size = c->flashEnd - c->flashStart + 1;
        // The offset stays in the lower half of the FLASH and the data is 16 to 768 bytes long, so
        // the file always fits. On the smallest chip, 16 KiB, the furthest end is 1FF0 + 300 =
        // 22F0, well below 4000.
        const std::uint32_t offset = pick(3) == 0 ? 0 : std::uint32_t(rng() % (size / 2)) & ~15u;
        QByteArray bytes(16 * (1 + pick(48)), '\0');
        for (char &b : bytes)
            b = char(rng());
        const QString name = dir.filePath(QStringLiteral("walk%1.hex").arg(++m_files));
        QFile f(name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(intelHex(c->flashStart + offset, bytes));
        f.close();
        trail << QStringLiteral("open %1 bytes at +%2").arg(bytes.size()).arg(offset, 0, 16);
        showPage(form->ts3);
        form->pgc3->setCurrentWidget(form->ts6);
        // The answer has to be waiting before the click, because the file dialog is asked for
        // within it.
        dialogs.answerFile(name);
        form->btn2Click();
    }

    void changeOption()
    {
        showPage(form->ts2);
        if (form->cbb2->count() == 0)
            return;
        const int index = pick(form->cbb2->count());
        trail << QStringLiteral("option %1").arg(index);
        form->cbb2->setCurrentIndex(index);
        // Setting the index from code does not emit activated(), which Qt keeps for choices made
        // by the user, so it is emitted by hand.
        emit form->cbb2->activated(index);
        if (pick(2) == 0)
            showPage(form->ts1);
    }

    void switchPage()
    {
        QWidget *pages[] = {form->ts1, form->ts2, form->ts3, form->ts4};
        QWidget *p = pages[pick(4)];
        trail << QStringLiteral("page %1").arg(p->objectName());
        showPage(p);
    }

    void editKey()
    {
        // The step is enabled whatever the chip, so the key rows are also exercised where the
        // window had disabled it.
        form->PROchk[12]->setEnabled(true);
        if (pick(3) == 0) {
            const bool on = pick(2) == 0;
            trail << QStringLiteral("key step %1").arg(on);
            form->PROchk[12]->setChecked(on);
        }
        showPage(form->ts4);
        // Two times in three the first line of a group is taken (0, 4 or 8), since its address is
        // the one expected() uses for the whole group. The rest of the time it is any of the 16
        // lines.
        const int line = pick(3) == 0 ? pick(16) : 4 * pick(3);
        switch (pick(4)) {
        case 0: {
            const bool on = pick(2) == 0;
            trail << QStringLiteral("key box %1 %2").arg(line).arg(on);
            form->gKeyRowChecks[std::size_t(line)]->setChecked(on);
            break;
        }
        case 1: {
            const int k = pick(6);
            const QString t = QStringLiteral("%1").arg(pick(256), 2, 16, QLatin1Char('0')).toUpper();
            trail << QStringLiteral("key operand %1.%2 %3").arg(line).arg(k).arg(t);
            typeInto(form->gKeyEdits()[std::size_t(k)][std::size_t(line)], t);
            break;
        }
        case 2: {
            const int k = pick(5), op = pick(8);
            trail << QStringLiteral("key op %1.%2 %3").arg(line).arg(k).arg(op);
            form->gKeyOps()[std::size_t(k)][std::size_t(line)]->setCurrentIndex(op);
            break;
        }
        default: {
            const QString t = hex8(someAddress());
            trail << QStringLiteral("key address %1 %2").arg(line).arg(t);
            typeInto(form->gKeyEdits()[7][std::size_t(line)], t);
            break;
        }
        }
        if (pick(2) == 0)
            showPage(form->ts1);
    }

    void editSerial()
    {
        showPage(form->ts1);
        switch (pick(4)) {
        case 0: {
            const bool on = pick(2) == 0;
            trail << QStringLiteral("serial step %1").arg(on);
            form->PROchk[11]->setChecked(on);
            break;
        }
        case 1: {
            const QString t = hex8(someAddress());
            trail << QStringLiteral("serial address %1").arg(t);
            typeInto(form->edt3, t);
            break;
        }
        case 2: {
            QString t;
            // An even number of digits, 2 to 16, so the value is always 1 to 8 whole bytes.
            for (int i = 0, n = 2 * (1 + pick(8)); i < n; ++i)
                t += QString::number(pick(16), 16).toUpper();
            trail << QStringLiteral("serial value %1").arg(t);
            typeInto(form->edt4, t);
            break;
        }
        default: {
            const QString count = QString::number(1 + pick(4)), position = QString::number(1 + pick(4));
            trail << QStringLiteral("cascade %1 %2").arg(count, position);
            form->Edit3->setText(count);
            form->Edit4->setText(position);
            break;
        }
        }
    }

    void editRandomFill()
    {
        if (pick(3) == 0) {
            const bool on = pick(2) == 0;
            trail << QStringLiteral("fill step %1").arg(on);
            form->PROchk[16]->setChecked(on);
        }
        showPage(form->TabSheet2);
        const int area = pick(3);
        if (pick(3) == 0) {
            const bool on = pick(2) == 0;
            trail << QStringLiteral("fill box %1 %2").arg(area).arg(on);
            form->CheckBox[std::size_t(12 + area)]->setChecked(on);
            return;
        }
        // An area is 4 to 32 bytes long and ends on the last byte of a word: 08000100 with two
        // words ends at 08000107. Area k has its start in edit 5 + 2k and its end in edit 6 + 2k,
        // as expected() reads them.
        const std::uint32_t start = someAddress() & ~3u;
        const std::uint32_t end = start + 4 * std::uint32_t(1 + pick(8)) - 1;
        trail << QStringLiteral("fill area %1 %2 %3").arg(area).arg(hex8(start), hex8(end));
        typeInto(form->EditFill[std::size_t(6 + 2 * area)], hex8(end));
        typeInto(form->EditFill[std::size_t(5 + 2 * area)], hex8(start));
    }

    void saveAndOpenProject()
    {
        const QString name = dir.filePath(QStringLiteral("walk%1.qzpro328").arg(++m_files));
        trail << QStringLiteral("project");
        dialogs.answerFile(name);
        form->btnSaveProClick();
        dialogs.answerFile(name);
        // Queued before opening, since the dialogs are answered during the click. The oracle reads
        // the window only at the end of the walk, so it checks that the download follows what the
        // opened project shows, not that the project kept each setting.
        dialogs.answerMessage(platform::MsgResult::No);
        form->btnOpenProClick();
    }

    void restart()
    {
        trail << QStringLiteral("restart");
        startWindow(true);
    }

    // ---- the oracle: what the image must hold, read from the window ----
    struct Expected {
        // This works in one direction only: a download that goes through although this is set is a
        // failure, but a refusal without it is accepted, since the program may have reasons the
        // oracle does not model.
        bool mustRefuse = false;
        QString why;
        QByteArray flash;
        std::array<QByteArray, 12> keyLines;
        std::array<std::uint32_t, 6> fill{};
        std::array<bool, 3> fillOn{};
        std::optional<std::uint32_t> serialAddress;
    };

    static bool inChip(const WalkChip &c, std::uint64_t a)
    {
        // The address is 64 bits wide so that FFFFFFFD + 3 stays beyond the chip. In 32 bits it
        // would wrap to 0, which is inside the chips whose FLASH starts there.
        return (a >= c.flashStart && a <= c.flashEnd) || (c.eepromEnd != 0 && a >= c.eepromStart && a <= c.eepromEnd);
    }

    Expected expected()
    {
        Expected x;
        const WalkChip &c = *shownChip();
        const bool lpc = QLatin1String(c.family) == QLatin1String("LPC");
        const TDataHexEditor *e = form->HexEditorEx1;
        for (std::int64_t i = 0; i < e->GetDataSize(); ++i)
            x.flash.append(char(e->GetDataByte(i)));
        if (QLatin1String(c.family) == QLatin1String("SWM"))
            swmProtectionWord(x.flash, form->cbb2->count(), form->cbb2->currentIndex());
        // Key lines: groups of four from their first address; operands read as shown (an
        // empty one counts as 00 when the step is off, and refuses the download when it is on).
        const bool keyStep = form->PROchk[12]->isEnabled() && form->PROchk[12]->isChecked();
        // Only 12 lines are compared later, so the fourth LPC group matters just for the check of
        // its address.
        const int groups = lpc ? 4 : 3;
        std::array<std::uint64_t, 16> address{};
        for (int g = 0; g < groups; ++g) {
            const QString t = form->gKeyEdits()[7][std::size_t(4 * g)]->text();
            const std::uint64_t a = t.isEmpty() ? 0 : t.toULongLong(nullptr, 16);
            // The last of the group's four addresses is tested. At the end of the STM32F103C8,
            // 0800FFFC passes and 0800FFFD must be refused, as its last byte would be 08010000.
            // The group is judged even if none of its lines is ticked.
            if (keyStep && !t.isEmpty() && !inChip(c, a + 3)) {
                x.mustRefuse = true;
                x.why = QStringLiteral("key address %1 outside").arg(t);
            }
            for (int k = 0; k < 4; ++k)
                address[std::size_t(4 * g + k)] = a + std::uint64_t(k);
        }
        for (int line = 0; line < 12; ++line) {
            // Byte 0 is the tick, bytes 1 to 10 are five pairs of operation and operand, and bytes
            // 11 to 14 are the address, low byte first. Byte 15 is left out of the comparison.
            QByteArray b(16, '\0');
            const bool on = form->gKeyRowChecks[std::size_t(line)]->isChecked();
            b[0] = char(on ? 0xFF : 0x00);
            for (int op = 0; op < 5; ++op) {
                b[1 + 2 * op] = char(form->gKeyOps()[std::size_t(op)][std::size_t(line)]->currentIndex());
                const QString t = form->gKeyEdits()[std::size_t(op + 1)][std::size_t(line)]->text();
                b[2 + 2 * op] = char(t.isEmpty() ? 0 : t.toUInt(nullptr, 16));
            }
            const std::uint32_t a = on ? std::uint32_t(address[std::size_t(line)]) : 0;
            for (int i = 0; i < 4; ++i)
                b[11 + i] = char(a >> (8 * i));
            x.keyLines[std::size_t(line)] = b;
        }
        // Serial number.
        if (form->PROchk[11]->isEnabled() && form->PROchk[11]->isChecked()) {
            const QString t = form->edt3->text();
            // Only the first address of the number is judged; one that runs past the end of the
            // chip is not marked as a must-refuse.
            if (t.isEmpty() || !inChip(c, t.toULongLong(nullptr, 16))) {
                x.mustRefuse = true;
                x.why = QStringLiteral("serial address %1 outside").arg(t);
            } else {
                x.serialAddress = t.toUInt(nullptr, 16);
            }
        }
        // Random-fill areas.
        const bool fillStep = form->PROchk[16]->isEnabled() && form->PROchk[16]->isChecked();
        // Read even when the step is off, because the block is compared with these addresses
        // either way. An empty edit counts as 0.
        for (int k = 0; k < 6; ++k)
            x.fill[std::size_t(k)] = form->EditFill[std::size_t(5 + k)]->text().toUInt(nullptr, 16);
        for (int a = 0; a < 3; ++a) {
            x.fillOn[std::size_t(a)] = form->CheckBox[std::size_t(12 + a)]->isChecked();
            // Both ends are tested, since an end can wrap: FFFFFFFC plus two words ends at
            // 00000003, which lies inside a chip starting at 0.
            if (fillStep && x.fillOn[std::size_t(a)]
                && (!inChip(c, x.fill[std::size_t(2 * a)]) || !inChip(c, x.fill[std::size_t(2 * a + 1)]))) {
                x.mustRefuse = true;
                x.why = QStringLiteral("fill area %1 outside").arg(a + 1);
            }
        }
        return x;
    }

    int writes() const
    {
        int n = 0;
        for (const EmuEvent &ev : dev->trace())
            n += ev.kind == EmuEvent::Write ? 1 : 0;
        return n;
    }

    // One walk; the failure message names the seed and the trail.
    void walk(std::uint32_t seed)
    {
        rng.seed(seed);
        trail.clear();
        // A new programmer for each seed, so an image left by an earlier walk cannot pass for this
        // one's.
        dev = std::make_shared<EmulatedProgrammer>();
        // Set before the info sector is written, so the sector carries it; decodeImage() below is
        // given the same count.
        dev->info.channelCount = 2;
        dev->writeInfoSector();
        bus = std::make_shared<EmulatedBus>();
        bus->plug(kPath, dev);
        makeForm();
        startWindow(false);
        chooseModel();
        form->CheckBox[2]->setChecked(true);
        form->ImageNumCbb->setCurrentIndex(kImage);
        const int steps = 4 + pick(14);
        // A failed ASSERT in an action returns from that action only, so the loop has to look for
        // it itself.
        for (int i = 0; i < steps && !HasFatalFailure(); ++i) {
            switch (pick(11)) {
            case 0: chooseModel(); break;
            case 1: case 2: openFlashFile(); break;
            case 3: changeOption(); break;
            case 4: switchPage(); break;
            case 5: case 6: editKey(); break;
            case 7: editSerial(); break;
            case 8: editRandomFill(); break;
            case 9: saveAndOpenProject(); break;
            default: restart(); break;
            }
            QCoreApplication::processEvents();
        }
        if (shownChip() == nullptr)
            chooseModel();
        // Chosen again because a restart or an opened project may have changed the selection made
        // at the start.
        form->ImageNumCbb->setCurrentIndex(kImage);
        // Taken before the click, so that nothing the download changes in the window can slip into
        // the expectation.
        const Expected x = expected();
        const QString where = QStringLiteral("seed %1: %2").arg(seed).arg(trail.join(QStringLiteral("; ")));

        if (!download(where) || state.gBusy)
            return;
        ASSERT_FALSE(x.mustRefuse) << x.why.toStdString() << " was downloaded; " << where.toStdString();
        const WalkChip &c = *shownChip();
        const DecodedImage image = dev->decodeImage(kImage, 2, c.flashEnd - c.flashStart + 1, 0, 0);
        ASSERT_TRUE(image.flashCrcOk) << where.toStdString();
        // The sizes must agree first, as the loop below indexes both arrays by the same counter.
        ASSERT_EQ(image.flash.size(), x.flash.size()) << where.toStdString();
        for (qsizetype i = 0; i < x.flash.size(); ++i)
            ASSERT_EQ(image.flash[i], x.flash[i]) << "FLASH byte " << i << "; " << where.toStdString();
        ASSERT_FALSE(image.channels.empty());
        const QByteArray &pb = image.channels[0].paramBlock;
        ASSERT_TRUE(image.channels[0].paramCrcOk) << where.toStdString();
        // The FLASH sum of the block covers the bytes stored.
        std::uint32_t sum = 0;
        // A plain sum of bytes over the length at offset 4, cut off at the decoded size so that a
        // wrong length cannot read past the data.
        for (std::uint32_t i = 0; i < le32(pb, 4) && i < std::uint32_t(image.flash.size()); ++i)
            sum += std::uint8_t(image.flash[qsizetype(i)]);
        EXPECT_EQ(le32(pb, 24), sum) << where.toStdString();
        for (int line = 0; line < 12; ++line)
            EXPECT_EQ(pb.mid(176 + 16 * line, 15).toHex().toStdString(), x.keyLines[std::size_t(line)].left(15).toHex().toStdString())
                << "key line " << line << "; " << where.toStdString();
        // Start and end alternate, so area 2 has its start at 526 and its end at 530.
        for (int k = 0; k < 6; ++k)
            EXPECT_EQ(le32(pb, 510 + 4 * k), x.fill[std::size_t(k)]) << "fill " << k << "; " << where.toStdString();
        for (int a = 0; a < 3; ++a)
            EXPECT_EQ(std::uint8_t(pb[115 + a]), x.fillOn[std::size_t(a)] ? 0xFF : 0x00) << where.toStdString();
        if (x.serialAddress)
            EXPECT_EQ(le32(pb, 98), *x.serialAddress) << where.toStdString();
    }

    // Clicks the download button and waits for the job to end: true when the image was stored.
    // A refused download must say why and write nothing (a failure otherwise).
    bool download(const QString &where)
    {
        const int before = writes();
        // Cleared so that the messages read below belong to this click alone.
        dialogs.shown.clear();
        form->btnSTARTDOWN->click();
        QElapsedTimer t;
        t.start();
        // Either the timer or the busy flag may still be set while the other is not, so both must
        // be clear. After 60 seconds the wait gives up, and the busy check below reports it.
        while ((form->tmr4->isActive() || state.gBusy) && t.elapsed() < 60000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        EXPECT_FALSE(state.gBusy) << where.toStdString();
        // Success is recognised by this exact message. If the program's wording changes, stored
        // downloads count as refused and fail on the write count below.
        const bool stored = dialogs.messages().contains(QStringLiteral("镜像数据已更新完成!"));
        if (qEnvironmentVariableIsSet("PQRSW_WALK_VERBOSE"))
            std::fprintf(stderr, "%s -> %s%s\n", qPrintable(where), stored ? "stored" : "refused: ",
                         stored ? "" : qPrintable(dialogs.messages().join(QLatin1Char('|'))));
        if (!stored) {
            EXPECT_FALSE(dialogs.shown.empty()) << where.toStdString();
            EXPECT_EQ(writes(), before) << where.toStdString() << " " << dialogs.messages().join('|').toStdString();
        }
        return stored;
    }

    platform::FakeWaiter waiter;
    // Must stay below the waiter it refers to: members are built in order and destroyed in
    // reverse, so the waiter outlives it.
    platform::ScopedWaiter scopedWaiter{waiter};
    std::shared_ptr<EmulatedBus> bus;
    std::shared_ptr<EmulatedProgrammer> dev;
    std::mt19937 rng;
    // Not reset between walks, so file names stay unique when one test runs several seeds in the
    // same folder.
    int m_files = 0;
};

} // namespace walktest
