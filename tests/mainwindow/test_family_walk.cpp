// Walks over every family page that writes bytes into the image; see the comment below and
// RandomWalk.h. PQRSW_WALK_SEEDS=first:count runs other seeds, PQRSW_WALK_PENDING=1 turns the
// checks of faults being mended elsewhere (kinds in kPendingFaults) into failures.
#include "FamilyWalk.h"
#include "RandomWalk.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QRegularExpression>

using namespace walktest;

// ---------------------------------------------------------------- every family's pages
//
// The family walk: the same kind of walk over every family whose pages write bytes into the
// image (LPC code read protection, HC32F4 protection and encryption, CC25 lock bytes and page
// write protection, the nRF52 UICR, AVR fuses and lock, PIC configuration words, STM32, GD32
// and STM8 option bytes, N76E CONFIG and SWM's protection word), with model changes while data
// is loaded, file opens after a page was set, damaged settings at start, the 数据更新 boxes
// and project save and open. The oracle reads the pages, boxes and editors and knows each
// chip from the chip source through a reader of its own (FamilyWalk.h).

namespace {

// Test-sized models of the families whose shipped chips are large (the pages are what is
// walked, not the size); the others come from the shipped sources.
const char *const kSmallSources[][2] = {
    {"LPC", "database LPC\nmodel LPC1768\n  flash = 0 FFFF\n  blank = FF\n"},
    {"HC32", "database HC32\nmodel HC32F460JETA\n  flash = 0 FFFF\n  blank = FF\n  pages = 8 8192\n"},
    {"CC25", "database CC25\nmodel CC2530F32\n  flash = 0 7FFF\n  blank = FF\n  pages = 16 2048\n  param33 = 8\n"},
    {"NRF5", "database NRF5\nmodel NRF52832\n  flash = 0 FFFF\n  blank = FF\n  pages = 16 4096\n"
             "  aux = 10001000 100013FF\n"},
    {"SWM", "database SWM\nmodel SWM050\n  flash = 0 1FFF\n  blank = FF\n  pages = 16 512\n  word 0\n"
            "    field \"OPT0.LOCK\" code=8 default=0\n      item \"不加密\" 00\n      item \"加密\" 01\n"
            "model SWM320VET7\n  flash = 0 7FFF\n  blank = FF\n  pages = 32 1024\n  word 0\n"
            "    field \"OPT0.LOCK\" code=8 default=0\n      item \"不加密\" 00\n      item \"加密\" 01\n"
            "      item \"加密(调试口关闭)\" 02\n"
            "model SWM341RET7\n  flash = 0 3FFF\n  blank = FF\n  pages = 16 1024\n  word 0\n"
            "    field \"OPT0.LOCK\" code=8 default=0\n      item \"不加密\" 00\n      item \"加密\" 01\n"},
};

enum class Fam { Stm32, Gd32, Stm8, N76e, Avr, Pic, Lpc, Hc32, Cc25, Nrf, Swm };

struct Kit {
    Fam fam;
    const char *code, *listText;
    QStringList models;  // the models the walk chooses
    std::vector<walk::Model> known;
};

QString shippedSource(const char *code)
{
    QFile f(QStringLiteral(PQRSW_SOURCE_DIR "/chip/") + QLatin1String(code) + QStringLiteral(".chip"));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// The protection a family page shows, as one text (empty for families without one).
struct Shown {
    QString text;
    bool operator==(const Shown &o) const { return text == o.text; }
};

class FamilyWalkTest : public RandomWalkTest {
protected:
    void SetUp() override
    {
        RandomWalkTest::SetUp();
        const struct {
            Fam fam;
            const char *code, *listText;
            QStringList models;
        } kits[] = {
            {Fam::Stm32, "STM32", "STM32 Family", {QStringLiteral("STM32F030x4"), QStringLiteral("STM32F030x6")}},
            {Fam::Gd32, "GD32", "GD32 Family", {QStringLiteral("GD32F103C8")}},
            {Fam::Stm8, "STM8", "STM8 Family", {QStringLiteral("STM8S103F3")}},
            {Fam::N76e, "N76E", "N76/MS51 Family", {QStringLiteral("N76E003")}},
            {Fam::Avr, "AVR8", "AVR 8bit Family", {QStringLiteral("ATmega328P"), QStringLiteral("ATtiny85")}},
            {Fam::Pic, "PIC8", "PIC 8bit Family", {QStringLiteral("PIC16F877A"), QStringLiteral("PIC18F45K22")}},
            {Fam::Lpc, "LPC", "NXP LPC Family", {QStringLiteral("LPC1768")}},
            {Fam::Hc32, "HC32", "HC32 Family", {QStringLiteral("HC32F460JETA")}},
            {Fam::Cc25, "CC25", "CC25 Family", {QStringLiteral("CC2530F32")}},
            {Fam::Nrf, "NRF5", "NRF5 Family", {QStringLiteral("NRF52832")}},
            {Fam::Swm, "SWM", "SWM Family", {QStringLiteral("SWM050"), QStringLiteral("SWM320VET7"), QStringLiteral("SWM341RET7")}},
        };
        for (const auto &k : kits) {
            QString source;
            for (const auto &small : kSmallSources)
                if (QLatin1String(small[0]) == QLatin1String(k.code))
                    source = QString::fromUtf8(small[1]);
            if (source.isEmpty())
                source = shippedSource(k.code);
            ASSERT_FALSE(source.isEmpty()) << k.code;
            const chipdb::TChipDbSource db = chipdb::ParseChipDbSource(source, QStringLiteral("walk.chip"));
            chipdb::WriteChipDatabase(db.Book, dir.filePath(QStringLiteral("exe/chip/system_") + db.FileCode + QStringLiteral(".kfl")));
            Kit kit{k.fam, k.code, k.listText, k.models, walk::readModels(source)};
            for (const QString &m : k.models)
                ASSERT_NE(knownIn(kit, m), nullptr) << m.toStdString();
            m_kits.push_back(kit);
        }
    }

    static const walk::Model *knownIn(const Kit &k, const QString &model)
    {
        for (const walk::Model &m : k.known)
            if (m.name == model)
                return &m;
        return nullptr;
    }

    // The family and model the window shows.
    const Kit *shownKit() const
    {
        for (const Kit &k : m_kits)
            if (form->cbb4->currentText() == QLatin1String(k.listText))
                return &k;
        return nullptr;
    }
    const walk::Model *shownModel() const
    {
        const Kit *k = shownKit();
        return k && form->cbb1->currentIndex() >= 0 ? knownIn(*k, form->cbb1->currentText()) : nullptr;
    }
    Fam fam() const { return shownKit() ? shownKit()->fam : Fam::Stm32; }
    std::pair<std::uint32_t, std::uint32_t> flashRange() const override
    {
        const walk::Model *m = shownModel();
        return {m ? m->flashStart : 0, m ? m->flashEnd : 0xFFFF};
    }

    bool tabShown(QWidget *page) const { return form->pgc1->isTabVisible(form->pgc1->indexOf(page)); }
    bool on(int step) const { return form->PROchk[std::size_t(step)]->isEnabled() && form->PROchk[std::size_t(step)]->isChecked(); }

    void chooseList(QComboBox *c, int index)
    {
        if (c == nullptr || c->count() == 0 || !c->isEnabled())
            return;
        index = index % c->count();
        c->setCurrentIndex(index);
        emit c->activated(index);
        QCoreApplication::processEvents();
    }

    // ---- the actions ----
    void chooseFamilyModel(int kitIndex = -1)
    {
        const Kit &k = m_kits[std::size_t(kitIndex >= 0 ? kitIndex : pick(int(m_kits.size())))];
        const QString model = k.models[pick(int(k.models.size()))];
        trail << QStringLiteral("choose %1").arg(model);
        form->FillFamilyList();
        const int f = form->cbb4->findText(QLatin1String(k.listText));
        ASSERT_GE(f, 0) << k.listText;
        if (form->cbb4->currentIndex() != f || pick(4) == 0) {
            form->cbb4->setCurrentIndex(f);
            form->cbb4Change();
        }
        form->cbb1->setCurrentIndex(form->cbb1->findText(model));
        form->cbb1Change();
    }

    // A data file of random bytes, and often the bytes of the family's protection.
    QByteArray someDataFile(const walk::Model &m)
    {
        const std::uint32_t size = m.flashSize();
        QByteArray out;
        if (pick(4) != 0) {
            const std::uint32_t offset = pick(3) == 0 ? 0 : std::uint32_t(rng() % (size / 2)) & ~15u;
            QByteArray bytes(16 * (1 + pick(48)), '\0');
            for (char &b : bytes)
                b = char(rng());
            out += rectext::hexAt(m.flashStart + offset, bytes);
            trail << QStringLiteral("data %1 bytes at +%2").arg(bytes.size()).arg(offset, 0, 16);
        }
        auto randomBytes = [this](int n) {
            QByteArray b(n, '\0');
            for (char &c : b)
                c = char(rng());
            return b;
        };
        if (pick(2) == 0) {
            QByteArray p;
            std::uint32_t at = 0;
            switch (fam()) {
            case Fam::Lpc:
                at = 0x2FC;
                p = pick(4) == 0 ? randomBytes(4) : walk::lpcCrpWord(pick(5));
                break;
            case Fam::Hc32:
                at = 1040;
                p = (pick(4) == 0 ? randomBytes(8) : walk::hc32LevelWords(pick(3))) + walk::hc32EncryptionMark(pick(2) == 0)
                    + randomBytes(2);
                break;
            case Fam::Cc25:
                at = m.flashEnd - 15;
                p = randomBytes(16);
                if (pick(2) == 0)
                    p = QByteArray(16, char(0xFF)) ;
                break;
            case Fam::Nrf:
                at = m.auxStart + 0x200;
                p = randomBytes(4) + QByteArray::fromHex("FFFFFFFF") + (pick(2) == 0 ? QByteArray::fromHex("00") : QByteArray::fromHex("FF"))
                    + QByteArray::fromHex("FFFFFF");
                break;
            case Fam::Pic:
                at = m.optionBase;
                p = randomBytes(int(m.words.size()));
                break;
            default:
                break;
            }
            if (!p.isEmpty()) {
                out += rectext::hexAt(at, p);
                trail << QStringLiteral("protection bytes %1 at %2").arg(QString::fromLatin1(p.toHex())).arg(at, 0, 16);
            }
        }
        if (out.isEmpty())
            out = rectext::hexAt(m.flashStart, randomBytes(16));
        return out + rectext::hex(1, 0, {});
    }

    void openDataFile()
    {
        const walk::Model *m = shownModel();
        if (m == nullptr)
            return;
        const QString name = dir.filePath(QStringLiteral("walk%1.hex").arg(++m_files));
        QFile f(name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(someDataFile(*m));
        f.close();
        const Shown before = shownProtection();
        showPage(form->ts3);
        form->pgc3->setCurrentWidget(form->ts6);
        const std::size_t boxes = dialogs.shown.size();
        dialogs.answerFile(name);
        switch (fam()) {
        case Fam::Nrf: {
            QPushButton *b = pick(2) == 0 ? form->nRFOpenSDFile : form->nRFOpenAPPFile;
            trail << QStringLiteral("open with %1").arg(b->text().trimmed());
            if (b->isEnabled())
                b->click();
            break;
        }
        case Fam::Cc25: {
            QPushButton *b = pick(2) == 0 ? form->TICCOpenAPPFile : form->TICCOpenBTFile;
            trail << QStringLiteral("open with %1").arg(b->text().trimmed());
            if (b->isEnabled())
                b->click();
            break;
        }
        default:
            trail << QStringLiteral("open");
            form->btn2Click();
        }
        QCoreApplication::processEvents();
        dialogs.fileAnswers.clear();
        // A protection the user had set and that the file changed is named in a box.
        const Shown after = shownProtection();
        if (m_userSetProtection && !(before == after)) {
            bool said = false;
            for (std::size_t i = boxes; i < dialogs.shown.size(); ++i)
                said = said || dialogs.shown[i].text.contains(QStringLiteral("已按文件内容改为"));
            if (!said && m_silentChange.isEmpty())
                m_silentChange = QStringLiteral("%1 -> %2").arg(before.text, after.text);
        }
    }

    // The protection choice of the family page, as shown.
    Shown shownProtection() const
    {
        switch (fam()) {
        case Fam::Hc32: return {form->ComboBox2->currentText() + QLatin1Char('/') + form->ComboBox3->currentText()};
        case Fam::Nrf: return {form->N52_Cbb[3]->currentText()};
        case Fam::Cc25: {
            QString t = form->TICClockCBB1->currentText() + QLatin1Char('/');
            for (QCheckBox *b : form->gTiccPageChecks)
                t += b->isChecked() ? QLatin1Char('1') : QLatin1Char('0');
            return {t};
        }
        default: return {};
        }
    }

    void changeOptionList()
    {
        const walk::Model *m = shownModel();
        if (m == nullptr || m->fields.empty() || fam() == Fam::Avr || !tabShown(form->ts2))
            return;
        showPage(form->ts2);
        if (pick(6) == 0) {
            trail << QStringLiteral("option defaults");
            form->btn6Click();
        } else {
            const int s = pick(int(m->fields.size()));
            const int index = pick(int(m->fields[std::size_t(s)].items.size()));
            trail << QStringLiteral("option %1 item %2").arg(m->fields[std::size_t(s)].name).arg(index);
            chooseList(form->ConfigCombos[std::size_t(s)], index);
        }
        if (pick(2) == 0)
            showPage(form->ts1);
    }

    void familyPage()
    {
        switch (fam()) {
        case Fam::Lpc:
            if (!tabShown(form->TabSheet3))
                return;
            showPage(form->TabSheet3);
            {
                const int i = pick(5);
                trail << QStringLiteral("CRP %1").arg(i);
                chooseList(form->ComboBox1, i);
                m_userSetProtection = true;
            }
            break;
        case Fam::Hc32:
            if (!tabShown(form->HC32Lockts1))
                return;
            showPage(form->HC32Lockts1);
            switch (pick(3)) {
            case 0: {
                const int i = pick(3);
                trail << QStringLiteral("HC32 level %1").arg(i);
                chooseList(form->ComboBox2, i);
                m_userSetProtection = true;
                break;
            }
            case 1: {
                const int i = pick(2);
                trail << QStringLiteral("HC32 encryption %1").arg(i);
                chooseList(form->ComboBox3, i);
                m_userSetProtection = true;
                break;
            }
            default: {
                const int k = 11 + pick(12);
                const QString t = QString::number(pick(256), 16).toUpper();
                trail << QStringLiteral("HC32 code byte %1 %2").arg(k - 11).arg(t);
                if (form->EditKey[std::size_t(k)]->isEnabled()) {
                    form->EditKey[std::size_t(k)]->setText(t);
                    leave(form->EditKey[std::size_t(k)]);
                }
                break;
            }
            }
            break;
        case Fam::Cc25:
            if (!tabShown(form->TICCts1))
                return;
            showPage(form->TICCts1);
            m_userSetProtection = true;
            switch (pick(4)) {
            case 0: {
                const int i = pick(2);
                trail << QStringLiteral("CC lock %1").arg(i);
                chooseList(form->TICClockCBB1, i);
                break;
            }
            case 1:
                trail << QStringLiteral("CC all pages %1").arg(pick(2));
                (trail.last().endsWith(QLatin1Char('1')) ? form->FLBitBtn1 : form->FLBitBtn2)->click();
                break;
            default: {
                const int n = int(form->gTiccPageChecks.size());
                if (n == 0)
                    break;
                const int p = pick(n);
                trail << QStringLiteral("CC page box %1").arg(p);
                form->gTiccPageChecks[std::size_t(p)]->click();
                break;
            }
            }
            if (pick(2) == 0)
                showPage(form->ts1);
            break;
        case Fam::Nrf:
            if (!tabShown(form->nRFUICRts1))
                return;
            showPage(form->nRFUICRts1);
            m_userSetProtection = true;
            if (pick(3) == 0) {
                QCheckBox *b = pick(2) == 0 ? form->N52_checkbox1 : form->N52_checkbox2;
                trail << QStringLiteral("nRF connect %1").arg(b->objectName());
                b->click();
            } else {
                const int k = 1 + pick(4), i = pick(32);
                trail << QStringLiteral("nRF list %1 item %2").arg(k).arg(i);
                chooseList(form->N52_Cbb[std::size_t(k)], i);
            }
            break;
        case Fam::Avr:
            switch (pick(3)) {
            case 0: {
                QString t;
                for (int i = 0, n = pick(6) == 0 ? pick(2) : 2; i < n; ++i)
                    t += QString::number(pick(16), 16).toUpper();
                trail << QStringLiteral("AVR lock summary '%1'").arg(t);
                if (form->AVR_LockEdit1->isEnabled())
                    typeInto(form->AVR_LockEdit1, t);
                break;
            }
            default: {
                const int which = 1 + pick(2);
                trail << QStringLiteral("AVR fuse page from summary %1").arg(which);
                form->AVR_FuseEditClick(which);
                QCoreApplication::processEvents();
                const walk::Model *m = shownModel();
                for (int n = pick(4); n > 0 && m && !m->fields.empty(); --n) {
                    const int s = pick(int(m->fields.size()));
                    const int index = pick(int(m->fields[std::size_t(s)].items.size()));
                    trail << QStringLiteral("fuse %1 item %2").arg(m->fields[std::size_t(s)].name).arg(index);
                    chooseList(form->ConfigCombos[std::size_t(s)], index);
                }
                if (pick(3) != 0)
                    showPage(form->ts1);
                break;
            }
            }
            break;
        default:
            changeOptionList();
            break;
        }
    }

    void toggleStep()
    {
        const int step = std::array<int, 4>{13, 13, 3, 5}[std::size_t(pick(4))];
        QCheckBox *b = form->PROchk[std::size_t(step)];
        if (!b->isEnabled() || !b->isVisible())
            return;
        trail << QStringLiteral("step %1 %2").arg(step).arg(!b->isChecked());
        dialogs.answerMessage(pick(2) == 0 ? platform::MsgResult::Yes : platform::MsgResult::No);
        b->click();
        QCoreApplication::processEvents();
    }

    void toggleUpdateBox()
    {
        const int k = 6 + pick(4);
        trail << QStringLiteral("update box %1").arg(k - 6);
        form->CheckBox[std::size_t(k)]->click();
    }

    // The settings written at close, spoiled in one cell, then the next start.
    void damagedRestart()
    {
        form->FormClose();
        if (!QFile::exists(platform::AppPaths::settingsFile())) {
            makeForm();
            startWindow(false);
            return;
        }
        auto book = makeXlsChipWorkbook();
        book->Read(platform::AppPaths::settingsFile());
        const int what = pick(3);
        if (what == 0) {
            const QString flash = book->GetAsString(0, 1, 301);
            const int at = flash.isEmpty() ? 0 : pick(int(flash.size()));
            book->SetAsString(0, 1, 301, flash.left(at) + QLatin1Char('G') + flash.mid(at + 1));
        } else if (what == 1) {
            book->SetAsString(0, 1, 1 + pick(40), QStringLiteral("x"));
        } else {
            book->SetAsString(0, 1 + pick(3), 200 + pick(100), QStringLiteral("zz"));
        }
        book->Write(platform::AppPaths::settingsFile());
        trail << QStringLiteral("damaged restart %1").arg(what);
        makeForm();
        startWindow(false);
    }

    // ---- the oracle ----
    struct FamilyExpected {
        bool mustRefuse = false;
        QString why;
        QByteArray flash;
        QByteArray options;        // from 2048, with its length at 509 (-1: not checked)
        int optionLength = -1;
        QByteArray fuseValues;     // AVR: the option values from 1984
        std::vector<std::pair<int, std::uint8_t>> uicr, uicrMask;  // nRF: UICR byte, expected and bits checked
    };

    static bool hexText(const QString &t)
    {
        static const QRegularExpression re(QStringLiteral("^[0-9A-Fa-f]*$"));
        return re.match(t).hasMatch();
    }

    // The option bytes the page shows: the list selections where a list decides the bits,
    // the option text where none does.
    std::vector<std::uint8_t> shownOptionBytes(const walk::Model &m)
    {
        std::vector<int> selection;
        form->makeOptionEditor();  // a restored chip's lists, as its page shows them once shown
        for (std::size_t s = 0; s < m.fields.size(); ++s) {
            QComboBox *c = form->ConfigCombos[s];
            EXPECT_TRUE(c != nullptr && c->property("FieldName").toString() == m.fields[s].name)
                << "option list " << s << " is not " << m.fields[s].name.toStdString();
            selection.push_back(c ? c->currentIndex() : -1);
        }
        std::vector<std::uint8_t> fromLists = walk::optionBytes(m, selection);
        const QStringList text = form->edt1->text().split(QLatin1Char(' '), Qt::SkipEmptyParts);
        const bool stm8 = !m.stm8Options.empty();
        for (std::size_t i = 0; i < fromLists.size() && int(i) < m.optionCount(); ++i) {
            unsigned covered = 0;
            for (std::size_t s = 0; s < m.fields.size(); ++s) {
                const walk::Field &f = m.fields[s];
                if (f.byte != int(i) || selection[s] < 0)
                    continue;
                if (f.code >= 10 && f.code <= 79)
                    covered |= 3u << (f.code % 10);
                else if (f.code == 8)
                    covered = 0xFF;
                else if (f.code < 8)
                    covered |= 1u << f.code;
                else if (f.code >= 81)
                    for (int d = f.code, n = 0; d > 0 && n < 8; d /= 10, ++n)
                        covered |= 1u << (d % 10);
            }
            if (!stm8)
                for (const walk::Fixed &x : m.fixed)
                    if (x.byte == int(i) && x.state <= 1)
                        covered |= 1u << x.bit;
            const std::uint8_t shown = std::uint8_t(text.value(int(i)).toUInt(nullptr, 16));
            fromLists[i] = std::uint8_t((fromLists[i] & covered) | (shown & ~covered & 0xFF));
        }
        return fromLists;
    }

    // Bytes as the pages name them: "AC AD AE AF".
    static QString wordText(const QByteArray &bytes) { return QString::fromLatin1(bytes.toHex(' ').toUpper()); }
    // The used FLASH length the main page shows.
    int usedFlash() const
    {
        static const QRegularExpression digits(QStringLiteral(": (\\d+) 字节$"));
        return digits.match(form->DEVLabel2->text()).captured(1).toInt();
    }

    FamilyExpected familyExpected()
    {
        FamilyExpected x;
        const walk::Model &m = *shownModel();
        const TDataHexEditor *e = form->HexEditorEx1;
        for (std::int64_t i = 0; i < e->GetDataSize(); ++i)
            x.flash.append(char(e->GetDataByte(i)));
        const bool optionStep = on(13);
        switch (fam()) {
        case Fam::Swm:
            swmProtectionWord(x.flash, form->cbb2->count(), form->cbb2->currentIndex());
            break;
        case Fam::Lpc:
            if (optionStep && x.flash.size() >= 0x300) {
                const QString t = form->ComboBox1->currentText();
                int level = -1;
                const char *const marks[] = {"无读保护", "NO_ISP", "CRP1", "CRP2", "CRP3"};
                for (int k = 0; k < 5; ++k)
                    if (t.startsWith(QString::fromUtf8(marks[k])))
                        level = k;
                if (level >= 0 && x.flash.mid(0x2FC, 4) != walk::lpcCrpWord(level))
                    knownFault(QStringLiteral("lpc-crp"), QStringLiteral("LPC page shows %1, FLASH data at 0x2FC holds %2").arg(t, QString::fromLatin1(x.flash.mid(0x2FC, 4).toHex())));
                if (level >= 0)
                    x.flash.replace(0x2FC, 4, walk::lpcCrpWord(level));
                // No level shown: the page names the word the data holds, or says the data
                // holds none (it ends before the word).
                if (level < 0) {
                    const QString shown = form->ComboBox1->placeholderText();
                    const bool noWord = usedFlash() < 0x300;
                    if (!shown.contains(noWord ? QStringLiteral("未写入保护字") : wordText(x.flash.mid(0x2FC, 4))))
                        knownFault(QStringLiteral("lpc-crp"), QStringLiteral("LPC page shows %1, FLASH data at 0x2FC holds %2 (%3 bytes used)")
                                                              .arg(shown, wordText(x.flash.mid(0x2FC, 4))).arg(usedFlash()));
                }
            }
            break;
        case Fam::Hc32:
            if (optionStep && x.flash.size() >= 1054) {
                const QString level = form->ComboBox2->currentText(), enc = form->ComboBox3->currentText();
                const int l = level.startsWith(QStringLiteral("无读保护")) ? 0
                              : level.startsWith(QStringLiteral("一级")) ? 1
                              : level.startsWith(QStringLiteral("二级")) ? 2 : -1;
                const int e = enc.startsWith(QStringLiteral("不加密")) ? 0 : enc.startsWith(QStringLiteral("加密")) ? 1 : -1;
                // Words the page cannot name (a file's) leave the page where it was.
                const bool levelShown = l < 0 || x.flash.mid(1040, 8) == walk::hc32LevelWords(l);
                const bool markShown = e < 0 || x.flash.mid(1048, 4) == walk::hc32EncryptionMark(e == 1);
                if (!levelShown || !markShown)
                    knownFault(QStringLiteral("hc32-page-data"), QStringLiteral("HC32 page shows %1 / %2, FLASH data at 1040 holds %3")
                                                                     .arg(level, enc, QString::fromLatin1(x.flash.mid(1040, 12).toHex())));
                if (l >= 0)
                    x.flash.replace(1040, 8, walk::hc32LevelWords(l));
                if (e >= 0)
                    x.flash.replace(1048, 4, walk::hc32EncryptionMark(e == 1));
                // A list on no item names the word the data holds.
                if ((l < 0 && !form->ComboBox2->placeholderText().contains(wordText(x.flash.mid(1040, 8))))
                    || (e < 0 && !form->ComboBox3->placeholderText().contains(wordText(x.flash.mid(1048, 4)))))
                    knownFault(QStringLiteral("hc32-page-data"), QStringLiteral("HC32 page names %1 / %2, FLASH data at 1040 holds %3")
                                                                     .arg(form->ComboBox2->placeholderText(), form->ComboBox3->placeholderText(),
                                                                          QString::fromLatin1(x.flash.mid(1040, 12).toHex())));
            }
            break;
        case Fam::Cc25:
            if (optionStep && x.flash.size() >= 16) {
                const int base = int(x.flash.size()) - 16;
                const std::size_t boxes = std::min<std::size_t>(form->gTiccPageChecks.size(), 127);
                for (std::size_t p = 0; p < boxes; ++p) {
                    char &b = x.flash[qsizetype(base + int(p / 8))];
                    b = char(form->gTiccPageChecks[p]->isChecked() ? b & ~(1 << (p % 8)) : b | (1 << (p % 8)));
                }
                // The bits above the last box in its byte are written as 1 (no protection): on a
                // chip of fewer than 128 pages they stand for the lock page and pages it lacks.
                if (boxes > 0)
                    for (std::size_t p = boxes; p % 8 != 0; ++p)
                        x.flash[qsizetype(base + int(p / 8))] |= char(1 << (p % 8));
                char &last = x.flash[qsizetype(base + 15)];
                const bool locked = form->TICClockCBB1->currentText().startsWith(QStringLiteral("芯片加密"));
                last = char(locked ? last & 0x7F : last | 0x80);
            }
            break;
        case Fam::Nrf: {
            auto pin = [&](int at, QComboBox *list, QCheckBox *connect) {
                const int p = list->currentIndex();
                const bool c = connect->isChecked();
                // The pin and the connect bit; bits 5-7 are the file's until the page is
                // changed (the UICR text below shows them).
                x.uicr.push_back({at, std::uint8_t(p & 0x1F)});
                x.uicrMask.push_back({at, 0x1F});
                x.uicr.push_back({at + 3, std::uint8_t(c ? 0 : 0x80)});
                x.uicrMask.push_back({at + 3, 0x80});
            };
            pin(512, form->N52_Cbb[1], form->N52_checkbox1);
            pin(516, form->N52_Cbb[2], form->N52_checkbox2);
            x.uicr.push_back({520, std::uint8_t(form->N52_Cbb[3]->currentIndex() == 0 ? 0xFF : 0x00)});
            x.uicrMask.push_back({520, 0xFF});
            x.uicr.push_back({524, std::uint8_t(form->N52_Cbb[4]->currentIndex() & 1)});
            x.uicrMask.push_back({524, 0x01});
            // And every byte of the UICR text as shown.
            const QStringList text = form->nRFUICRedt->text().split(QLatin1Char(' '), Qt::SkipEmptyParts);
            for (int i = 0; i < 16 && i < text.size(); ++i) {
                x.uicr.push_back({512 + i, std::uint8_t(text[i].toUInt(nullptr, 16))});
                x.uicrMask.push_back({512 + i, 0xFF});
            }
            break;
        }
        case Fam::Avr: {
            const QString f1 = form->AVR_FuseEdit1->text(), f2 = form->AVR_FuseEdit2->text(), lock = form->AVR_LockEdit1->text();
            if (!hexText(f1) || !hexText(f2) || !hexText(lock) || lock.isEmpty()) {
                x.mustRefuse = true;
                x.why = QStringLiteral("fuse or lock text '%1' '%2' '%3'").arg(f1, f2, lock);
                break;
            }
            const int n = m.optionCount();
            auto byteAt = [](const QString &t, int k) {  // byte k from the end of the text
                const QString p = (QStringLiteral("00000000") + t).right(8);
                return char(p.mid(6 - 2 * k, 2).toUInt(nullptr, 16));
            };
            x.fuseValues.append(byteAt(f1, 0)).append(byteAt(f1, 1));
            if (n > 3)
                x.fuseValues.append(byteAt(f1, 2));
            x.options.append(byteAt(f2, 0)).append(byteAt(f2, 1));
            if (n > 3)
                x.options.append(byteAt(f2, 2));
            x.options.append(char(lock.toUInt(nullptr, 16)));
            x.optionLength = n;
            break;
        }
        case Fam::Pic: {
            const std::vector<std::uint8_t> b = shownOptionBytes(m);
            for (int i = 0; i < m.optionCount(); ++i)
                x.options.append(char(b[std::size_t(i)]));
            x.optionLength = m.optionCount();
            break;
        }
        case Fam::Stm8: {
            const std::vector<std::uint8_t> b = shownOptionBytes(m);
            for (int i = 0; i < m.optionCount(); ++i)
                x.options.append(char(b[std::size_t(i)]));
            x.optionLength = m.optionCount();
            break;
        }
        default: {
            x.options = walk::groupedOptionImage(m, shownOptionBytes(m));
            x.optionLength = int(x.options.size());
            break;
        }
        }
        if (fam() == Fam::Swm) {
            x.options = walk::groupedOptionImage(m, shownOptionBytes(m));
            x.optionLength = int(x.options.size());
        }
        // Job checks of the main page that the classic walk's oracle knows too.
        const Expected classic = expectedSteps(m);
        if (classic.mustRefuse && !x.mustRefuse) {
            x.mustRefuse = true;
            x.why = classic.why;
        }
        const bool noFlash = usedFlash() == 0;
        if (on(5) && noFlash)
            m_emptyFlashStep = true;
        // What is not held is not named: no FLASH data, no FLASH file.
        const QString path = form->FFilePachLB->text().section(QLatin1Char(':'), 1).trimmed();
        if (noFlash && !path.isEmpty() && fam() != Fam::Nrf && fam() != Fam::Pic)  // these files may hold UICR or configuration only
            knownFault(QStringLiteral("blank-flash-named-file"), QStringLiteral("no FLASH data, yet 芯片信息 names %1").arg(path));
        return x;
    }

    // The serial-number and random-fill checks of the main page for this chip.
    Expected expectedSteps(const walk::Model &m)
    {
        Expected x;
        auto inside = [&m](std::uint64_t a) {
            return (a >= m.flashStart && a <= m.flashEnd) || (m.eepromEnd != 0 && a >= m.eepromStart && a <= m.eepromEnd);
        };
        if (on(11)) {
            const QString t = form->edt3->text();
            if (t.isEmpty() || !inside(t.toULongLong(nullptr, 16))) {
                x.mustRefuse = true;
                x.why = QStringLiteral("serial address %1 outside").arg(t);
            }
        }
        if (on(16))
            for (int a = 0; a < 3; ++a)
                if (form->CheckBox[std::size_t(12 + a)]->isChecked()
                    && (!inside(form->EditFill[std::size_t(5 + 2 * a)]->text().toUInt(nullptr, 16))
                        || !inside(form->EditFill[std::size_t(6 + 2 * a)]->text().toUInt(nullptr, 16)))) {
                    x.mustRefuse = true;
                    x.why = QStringLiteral("fill area %1 outside").arg(a + 1);
                }
        return x;
    }

    void familyWalk(std::uint32_t seed)
    {
        rng.seed(seed);
        trail.clear();
        m_userSetProtection = false;
        m_silentChange.clear();
        m_known.clear();
        m_emptyFlashStep = false;
        dev = std::make_shared<EmulatedProgrammer>();
        dev->info.channelCount = 2;
        dev->writeInfoSector();
        bus = std::make_shared<EmulatedBus>();
        bus->plug(kPath, dev);
        QFile::remove(platform::AppPaths::settingsFile());
        makeForm();
        startWindow(false);
        chooseFamilyModel(int(seed % m_kits.size()));
        form->CheckBox[2]->setChecked(true);
        form->ImageNumCbb->setCurrentIndex(kImage);
        const int steps = 4 + pick(14);
        for (int i = 0; i < steps && !HasFatalFailure(); ++i) {
            const Fam before = fam();
            switch (pick(16)) {
            case 0: chooseFamilyModel(pick(3) == 0 || !shownKit() ? -1 : int(shownKit() - m_kits.data())); break;
            case 1: case 2: case 3: openDataFile(); break;
            case 4: case 5: case 6: familyPage(); break;
            case 7: changeOptionList(); break;
            case 8: toggleStep(); break;
            case 9: editSerial(); break;
            case 10: editRandomFill(); break;
            case 11: toggleUpdateBox(); break;
            case 12: saveAndOpenProject(); break;
            case 13: switchPage(); break;
            case 14: damagedRestart(); break;
            default: restart(); break;
            }
            if (fam() != before)
                m_userSetProtection = false;
            QCoreApplication::processEvents();
            dialogs.messageAnswers.clear();
            dialogs.fileAnswers.clear();
        }
        if (shownModel() == nullptr)
            chooseFamilyModel(int(seed % m_kits.size()));
        ASSERT_NE(shownModel(), nullptr);
        form->ImageNumCbb->setCurrentIndex(kImage);
        // The download button is on the main page: going there leaves the page shown.
        showPage(form->ts1);
        const walk::Model m = *shownModel();
        const Fam family = fam();
        const FamilyExpected x = familyExpected();
        const QString where = QStringLiteral("seed %1: %2").arg(seed).arg(trail.join(QStringLiteral("; ")));

        const bool stored = download(where);
        if (state.gBusy)
            return;
        if (!m_silentChange.isEmpty())
            knownFault(QStringLiteral("silent-protection-change"), QStringLiteral("a file open changed the protection without a word: ") + m_silentChange);
        if (stored && m_emptyFlashStep)
            knownFault(QStringLiteral("empty-flash-download"), QStringLiteral("downloaded with the FLASH step on and no FLASH data, without a question"));
        for (const QString &k : std::as_const(m_known)) {
            if (m_pendingChecks || !kPendingFaults.contains(k.section(QLatin1Char(']'), 0, 0).mid(1)))
                ADD_FAILURE() << k.toStdString() << "; " << where.toStdString();
            else
                std::fprintf(stderr, "KNOWN FAULT seed %u: %s\n", seed, qPrintable(k));
        }
        if (!stored)
            return;
        ASSERT_FALSE(x.mustRefuse) << x.why.toStdString() << " was downloaded; " << where.toStdString();
        const std::uint32_t third = family == Fam::Nrf ? m.auxEnd - m.auxStart + 1 : 0;
        const DecodedImage image = dev->decodeImage(kImage, 2, m.flashSize(), 0, third, family == Fam::Nrf);
        ASSERT_TRUE(image.flashCrcOk) << where.toStdString();
        ASSERT_EQ(image.flash.size(), x.flash.size()) << where.toStdString();
        for (qsizetype i = 0; i < x.flash.size(); ++i)
            ASSERT_EQ(std::uint8_t(image.flash[i]), std::uint8_t(x.flash[i])) << "FLASH byte 0x" << std::hex << i << "; " << where.toStdString();
        ASSERT_FALSE(image.channels.empty());
        const QByteArray &pb = image.channels[0].paramBlock;
        ASSERT_TRUE(image.channels[0].paramCrcOk) << where.toStdString();
        if (x.optionLength >= 0) {
            EXPECT_EQ(int(std::uint8_t(pb[509])), x.optionLength) << "option length; " << where.toStdString();
            EXPECT_EQ(pb.mid(2048, x.options.size()).toHex().toStdString(), x.options.toHex().toStdString())
                << "option bytes; " << where.toStdString();
        }
        if (!x.fuseValues.isEmpty())
            EXPECT_EQ(pb.mid(1984, x.fuseValues.size()).toHex().toStdString(), x.fuseValues.toHex().toStdString())
                << "fuse values; " << where.toStdString();
        for (std::size_t k = 0; k < x.uicr.size(); ++k) {
            const int at = x.uicr[k].first;
            ASSERT_LT(at, image.otprom.size()) << where.toStdString();
            EXPECT_EQ(std::uint8_t(image.otprom[at]) & x.uicrMask[k].second, x.uicr[k].second & x.uicrMask[k].second)
                << "UICR byte " << at << "; " << where.toStdString();
        }
    }

    // A fault the walk's checks find: a failure, unless its kind is in kPendingFaults (being
    // mended elsewhere): then a line of the walk's output (the soak counts them), and a failure
    // only with PQRSW_WALK_PENDING set.
    void knownFault(const QString &kind, const QString &what)
    {
        const QString line = QStringLiteral("[%1] %2").arg(kind, what);
        if (!m_known.contains(line))
            m_known << line;
    }

    std::vector<Kit> m_kits;
    QStringList m_known;
    bool m_emptyFlashStep = false;
    bool m_userSetProtection = false;
    QString m_silentChange;
    // The kinds of faults being mended elsewhere (none now): the page over blank or unnamed
    // protection words and a file named without its data were mended with their seeds moved to
    // the CI list.
    inline static const QStringList kPendingFaults{};
    bool m_pendingChecks = qEnvironmentVariableIsSet("PQRSW_WALK_PENDING");
};

// The family walk's seeds run in CI: the seeds that once found a fault and a range that starts
// once in every family (the first choice of a walk is family seed mod 11).
std::vector<std::uint32_t> familyWalkSeeds()
{
    // The CC25 lock bytes after a bootloader open and a project (30, 107). A download with the
    // FLASH step on and no FLASH data (2); the FLASH file named after settings spoiled in a
    // FLASH row (8); file opens that change nRF52 APPROTECT (9), the CC25 debug lock and page
    // boxes (19) and the HC32 read protection (40); a file's CRP word under the LPC page's level
    // (226). The LPC page over blank FLASH after a change of model or a restart with damaged
    // settings (305, 39); the FLASH file named when its data is gone after a change of family
    // with a project open (3); the HC32 page over a file's word that is no level (1283). The
    // CC25 lock page's bytes written over the file's with the option step unticked (6388).
    return walkSeeds({30, 107, 2, 8, 9, 19, 40, 226, 305, 39, 3, 1283, 6388}, 11);
}

} // namespace

TEST_F(FamilyWalkTest, DownloadedImageIsWhatEveryFamilyPageShows)
{
    for (std::uint32_t seed : familyWalkSeeds()) {
        familyWalk(seed);
        if (HasFailure()) {
            std::fprintf(stderr, "WALK FAILED seed %u\n", seed);
            return;
        }
    }
}
