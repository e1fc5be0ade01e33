// The VBA project storage: the compressed container (the published examples both ways, raw
// chunks, malformed data), and workbooks with macros through our own read and write and
// through LibreOffice.
#include "BiffBytes.h"
#include "XlsErrorOf.h"
#include "TestSupport.h"

#include "XLSError.h"
#include "XLSVBA.h"
#include "XLSVBACompression.h"
#include "XLSWorkbook.h"
#include "platform/CompoundFile.h"

#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <random>

using namespace Qt::StringLiterals;
using namespace biffbytes;
namespace cfb = platform::cfb;

namespace {

// Blanks are dropped first, so the bytes can be written as spaced pairs.
QByteArray hex(const char *text) { return QByteArray::fromHex(QByteArray(text).replace(' ', "")); }

QByteArray readFile(const QString &path)
{
    QFile f(path);
    // A file that cannot be opened gives an empty array; the checks on its contents then fail.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

const QString kModuleSource =
    u"Sub Hello()\r\n    MsgBox \"Hello from PQRSW\"\r\nEnd Sub\r\n"_s;

// The streams of a storage with their paths, for byte-for-byte comparisons.
void collect(const cfb::Storage &s, const QString &path, std::map<QString, QByteArray> &out)
{
    // Walks the storage depth first and puts the parent names before each stream, as in "VBA/dir".
    // The map sorts by path, so two storages compare equal whatever order their entries have.
    for (const cfb::Entry &e : s.entries()) {
        if (e.isStorage)
            collect(*s.storage(e.name), path + e.name + u'/', out);
        else
            out[path + e.name] = s.stream(e.name)->data();
    }
}

std::map<QString, QByteArray> vbaStreams(const QString &file)
{
    std::map<QString, QByteArray> out;
    auto doc = cfb::Document::fromFile(file);
    // A workbook without the project storage gives an empty map, which NoProjectNoStorage relies
    // on. The pointer belongs to doc, so the data is copied out before doc goes.
    if (const cfb::Storage *s = doc->root().storage(u"_VBA_PROJECT_CUR"_s))
        collect(*s, QString(), out);
    return out;
}

} // namespace

TEST(VBACompression, PublishedExamplesBothWays)
{
    struct Example {
        QByteArray plain;
        QByteArray packed;
        bool exact;   // our compressor makes these very bytes
    };
    // After the signature byte 01 comes a two-byte header, low byte first. In 0xB019 the low 12
    // bits, 0x019 = 25, are the chunk size less 3, so 28 bytes follow. In the run of 73, flag byte
    // 02 says a literal and then a copy token. Token 0x0045 means offset 1 and length 0x45 + 3 =
    // 72, which with the literal makes 73.
    const Example examples[] = {
        // No compression possible: literals only.
        {"abcdefghijklmnopqrstuv.",
         hex("01 19 B0 00 61 62 63 64 65 66 67 68 00 69 6A 6B 6C 6D 6E 6F 70 00 71 72 73 74 75 "
             "76 2E"),
         true},
        // Normal compression: literals and copy tokens mixed. Among equally long matches ours
        // takes the nearest, so some offsets differ from the published bytes; the size does not.
        {"#aaabcdefaaaaghijaaaaaklaaamnopqaaaaaaaaaaaarstuvwxyzaaa",
         hex("01 2F B0 00 23 61 61 61 62 63 64 65 82 66 00 70 61 67 68 69 6A 01 38 08 61 6B 6C "
             "00 30 6D 6E 6F 70 06 71 02 70 04 10 72 73 74 75 76 10 77 78 79 7A 00 3C"),
         false},
        // A run of one byte: a literal and one copy token.
        {QByteArray(73, 'a'), hex("01 03 B0 02 61 45 00"), true},
    };
    for (const Example &e : examples) {
        const QByteArray ours = VBACompress(e.plain);
        if (e.exact)
            EXPECT_EQ(ours.toHex(' ').toStdString(), e.packed.toHex(' ').toStdString())
                << e.plain.constData();
        else
            EXPECT_EQ(ours.size(), e.packed.size()) << e.plain.constData();
        // Both ways matter: our output must read back, and so must the published bytes where ours
        // differ from them.
        EXPECT_EQ(VBADecompress(ours), e.plain);
        EXPECT_EQ(VBADecompress(e.packed), e.plain);
    }
}

TEST(VBACompression, ChunksRawAndLong)
{
    // 4096 random bytes do not compress: one raw chunk, never an error.
    std::mt19937 rng(4096);
    // The fixed seed gives the same bytes on each run. 4096 bytes are exactly one full chunk.
    QByteArray random(4096, '\0');
    for (char &c : random)
        c = char(rng());
    const QByteArray raw = VBACompress(random);
    ASSERT_EQ(raw.size(), 1 + 2 + 4096);
    // The header of a raw chunk has the compressed bit clear. Its size field is 0xFFF, that is 2
    // header bytes plus 4096 data bytes less 3.
    EXPECT_EQ(u16(raw, 1), 0x3FFF);
    EXPECT_EQ(raw.mid(3), random);
    EXPECT_EQ(VBADecompress(raw), random);

    // 4096 equal bytes: one compressed chunk, a literal and copy tokens of the longest length
    // their position allows.
    const QByteArray same(4096, 'x');
    const QByteArray packed = VBACompress(same);
    // Flag byte 02 announces the literal x and one copy token, 0x0FFC: offset 1 and length 0xFFC +
    // 3 = 4095. With the literal that fills the chunk of 4096.
    EXPECT_EQ(packed.toHex(' '), hex("01 03 B0 02 78 FC 0F").toHex(' '));
    EXPECT_EQ(VBADecompress(packed), same);

    // Many chunks of text with repeats, with and without the best match: both read back.
    QByteArray text;
    // At least 31 bytes a line make more than 93,000 bytes, hence over twenty chunks. The line
    // number repeats after 37 lines and the value is random, so there are matches of many lengths.
    for (int i = 0; i < 3000; ++i)
        text += "Line " + QByteArray::number(i % 37) + " of the module, value " +
                QByteArray::number(int(rng() % 100)) + "\r\n";
    for (bool best : {true, false}) {
        const QByteArray c = VBACompress(text, best);
        EXPECT_LT(c.size(), text.size() / 2);
        EXPECT_EQ(VBADecompress(c), text);
    }
    // A raw chunk between compressed ones.
    const QByteArray mixed = text.left(5000) + random + text.left(3000);
    EXPECT_EQ(VBADecompress(VBACompress(mixed)), mixed);
}

TEST(VBACompression, MalformedContainersRaise)
{
    const QString error = u"VBA compression failed"_s;
    // Every kind of damage gives the same message. In the fourth text the flag byte 01 makes the
    // first token a copy while nothing is unpacked yet. In the fifth, token 0x1000 asks for offset
    // 1 + 1 = 2 when one byte is there.
    for (const char *bad : {
             "",                     // nothing
             "02 19 B0 00 61",       // bad signature byte
             "01 19 A0 00 61",       // bad chunk signature
             "01 05 B0 01 10 00",    // a copy token first: nothing to copy from
             "01 05 B0 02 61 00 10", // offset 2 at position 1
             "01 04 B0 02 61 45",    // copy token cut short
             "01 19",                // header cut short
         })
        EXPECT_EQ(errorOf([&] { VBADecompress(hex(bad)); }), error) << bad;
    // Lengths that would run past the chunk.
    EXPECT_EQ(errorOf([&] { VBADecompress(hex("01 03 B0 02 61 FF 0F")); }), error);
}

TEST(VBAProject, AttributeLinesAreSplitAndPutBack)
{
    TXLSVBA vba;
    // The Attribute lines at the top move to Attributes, found in any letter case but kept as
    // written. The split ends at the first other line, so the Attribute line inside the Sub is not
    // among them; it describes the procedure and belongs with its code.
    TVBAModule &m = vba.AddModule(
        u"Module1"_s, u"Attribute VB_Name = \"Module1\"\r\nATTRIBUTE VB_Exposed = False\r\n"
                      u"Sub A()\r\nAttribute A.VB_Description = \"kept\"\r\nEnd Sub\r\n"_s);
    EXPECT_EQ(m.Attributes, QStringList({u"Attribute VB_Name = \"Module1\""_s,
                                         u"ATTRIBUTE VB_Exposed = False"_s}));
    EXPECT_TRUE(m.Source.startsWith(u"Sub A()"_s));
    // A source without Attribute lines gets a VB_Name line made from the module name.
    EXPECT_EQ(vba.AddModule(u"Mod2"_s, u"Sub B()\r\nEnd Sub\r\n"_s).Attributes,
              QStringList(u"Attribute VB_Name = \"Mod2\""_s));
}

TEST(VBAProject, ModulesSurviveOurReadAndWriteByteForByte)
{
    QTemporaryDir dir;
    const QString first = dir.filePath(u"macro.xls"_s), second = dir.filePath(u"again.xls"_s);
    {
        TXLSWorkbook wb;
        wb.GetSheet(0)->SetAsString(0, 0, u"with macros"_s);
        wb.VBA().AddModule(u"Module1"_s, kModuleSource);
        // The last argument makes this a document module, and the source is empty. Both have to
        // come back from the file.
        wb.VBA().AddModule(u"ThisWorkbook"_s, QString(), true);
        wb.SetFilename(first);
        wb.Write();
    }
    // OBPROJ follows TABID.
    const std::vector<Rec> recs = records(workbookStream(readFile(first)));
    bool seen = false;
    // The bound is written as i + 1 < size because size is unsigned: size - 1 would wrap on an
    // empty list. It also keeps recs[i + 1] valid.
    for (size_t i = 0; i + 1 < recs.size(); ++i)
        if (recs[i].id == 0x013D)
            seen = recs[i + 1].id == 0x00D3 && recs[i + 1].data.isEmpty();
    EXPECT_TRUE(seen);

    TXLSWorkbook back;
    back.SetFilename(first);
    back.Read();
    ASSERT_TRUE(back.VBA().Parsed());
    ASSERT_EQ(back.VBA().ModuleCount(), 2);
    const TVBAModule &m = back.VBA().Modules()[0];
    EXPECT_EQ(m.Name, u"Module1"_s);
    EXPECT_FALSE(m.Document);
    // The source comes back without its Attribute line, which is held apart in Attributes, so it
    // equals the text passed in.
    EXPECT_EQ(m.Source, kModuleSource);
    EXPECT_EQ(m.Attributes, QStringList(u"Attribute VB_Name = \"Module1\""_s));
    EXPECT_TRUE(back.VBA().Modules()[1].Document);
    back.SetFilename(second);
    back.Write();
    const auto a = vbaStreams(first), b = vbaStreams(second);
    EXPECT_EQ(a.size(), 6u);   // PROJECT, PROJECTwm, VBA/dir, VBA/_VBA_PROJECT, two modules
    // Comparing the maps covers stream names as well as contents: a lost, added or renamed stream
    // fails just like a changed byte.
    EXPECT_EQ(a, b);
    EXPECT_EQ(a.at(u"VBA/_VBA_PROJECT"_s), TXLSVBA::VBAProjectStream());

    // Without PreserveMacros the project is neither read nor written.
    TXLSWorkbook plain;
    // Set before Read, so that the two modules in this file are left out.
    plain.PreserveMacros = false;
    plain.SetFilename(first);
    plain.Read();
    EXPECT_EQ(plain.VBA().ModuleCount(), 0);
}

TEST(VBAProject, NoProjectNoStorage)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(u"plain.xls"_s);
    TXLSWorkbook wb;
    wb.SetFilename(file);
    wb.Write();
    // A workbook without modules must have neither the storage nor the OBPROJ record, as the two
    // go together.
    EXPECT_TRUE(vbaStreams(file).empty());
    for (const Rec &r : records(workbookStream(readFile(file))))
        EXPECT_NE(r.id, 0x00D3);
    TXLSWorkbook back;
    back.SetFilename(file);
    back.Read();
    EXPECT_EQ(back.VBA().ModuleCount(), 0);
    EXPECT_FALSE(back.VBA().HasContent());
}

TEST(VBAProject, AStorageThatDoesNotParseIsKeptWhole)
{
    QTemporaryDir dir;
    const QString good = dir.filePath(u"good.xls"_s), bad = dir.filePath(u"bad.xls"_s),
                  out = dir.filePath(u"out.xls"_s);
    {
        TXLSWorkbook wb;
        wb.VBA().AddModule(u"Module1"_s, kModuleSource);
        wb.SetFilename(good);
        wb.Write();
    }
    // One way to damage the VBA storage, with a name for the failure message.
    struct Damage {
        const char *what;
        std::function<void(cfb::Storage &)> apply;
    };
    // Several cases unpack dir, change it and pack it again, so the container stays valid and the
    // fault is met when the records are parsed. The last case leaves dir alone but removes a
    // stream that it still names.
    const Damage damages[] = {
        {"dir not compressed", [](cfb::Storage &v) { v.stream(u"dir"_s)->data() = "garbage"; }},
        {"dir cut short",
         [](cfb::Storage &v) {
             QByteArray d = VBADecompress(v.stream(u"dir"_s)->data());
             d.chop(20);
             v.stream(u"dir"_s)->data() = VBACompress(d);
         }},
        {"module count too high",
         [](cfb::Storage &v) {
             QByteArray d = VBADecompress(v.stream(u"dir"_s)->data());
             // Finds the record by its id 0x000F and its size 2. The length is passed because the
             // bytes contain zeros, which would end a plain string.
             const qsizetype at = d.indexOf(QByteArray("\x0F\x00\x02\x00\x00\x00", 6));
             // The value starts after the 2-byte id and the 4-byte size, so its low byte is at +
             // 6. The project has one module, and now claims nine.
             d[at + 6] = 9;
             v.stream(u"dir"_s)->data() = VBACompress(d);
         }},
        {"text offset past the stream",
         [](cfb::Storage &v) {
             QByteArray d = VBADecompress(v.stream(u"dir"_s)->data());
             const qsizetype at = d.indexOf(QByteArray("\x31\x00\x04\x00\x00\x00", 6));
             // Second byte of the 4-byte offset, low byte first. It makes the offset at least
             // 0x7F00 = 32512, far beyond the short module stream.
             d[at + 7] = 0x7F;
             v.stream(u"dir"_s)->data() = VBACompress(d);
         }},
        {"module stream missing", [](cfb::Storage &v) { v.remove(u"Module1"_s); }},
    };
    for (const Damage &dmg : damages) {
        // Loaded afresh for each case so that the damages do not add up. proj is a reference into
        // doc, which must live until the file is saved.
        auto doc = cfb::Document::fromFile(good);
        cfb::Storage &proj = *doc->root().storage(u"_VBA_PROJECT_CUR"_s);
        dmg.apply(*proj.storage(u"VBA"_s));
        // A stream that the project does not know, to show that the whole storage is carried over
        // and not just the VBA part.
        proj.createStream(u"Extra"_s).data() = "user form data";
        doc->saveToFile(bad);

        TXLSWorkbook wb;
        wb.SetFilename(bad);
        wb.Read();
        // Damage to the project must not make Read fail; it shows as Parsed() being false with no
        // modules.
        EXPECT_FALSE(wb.VBA().Parsed()) << dmg.what;
        EXPECT_EQ(wb.VBA().ModuleCount(), 0) << dmg.what;
        wb.SetFilename(out);
        wb.Write();
        // Compared with the damaged file, not the good one: what could not be parsed is written
        // back as it was read.
        EXPECT_EQ(vbaStreams(out), vbaStreams(bad)) << dmg.what;
    }
}

TEST(VBAProject, OtherPartsOfTheStorageAreKept)
{
    QTemporaryDir dir;
    const QString good = dir.filePath(u"good.xls"_s), forms = dir.filePath(u"forms.xls"_s),
                  out = dir.filePath(u"out.xls"_s);
    {
        TXLSWorkbook wb;
        wb.VBA().AddModule(u"Module1"_s, kModuleSource);
        wb.SetFilename(good);
        wb.Write();
    }
    auto doc = cfb::Document::fromFile(good);
    cfb::Storage &proj = *doc->root().storage(u"_VBA_PROJECT_CUR"_s);
    // A form storage beside VBA, which the parser has no module for.
    proj.createStorage(u"UserForm1"_s).createStream(u"f"_s).data() = "form";
    proj.storage(u"VBA"_s)->createStream(u"__SRP_0"_s).data() = "cache";
    doc->saveToFile(forms);
    TXLSWorkbook wb;
    wb.SetFilename(forms);
    wb.Read();
    ASSERT_TRUE(wb.VBA().Parsed());
    wb.SetFilename(out);
    wb.Write();
    const auto streams = vbaStreams(out);
    EXPECT_EQ(streams.at(u"UserForm1/f"_s), QByteArray("form"));
    // When the project parses, the VBA storage is written anew from the modules, so the cache
    // stream in it is dropped. Storages beside it, such as the form, are kept.
    EXPECT_FALSE(streams.count(u"VBA/__SRP_0"_s));
    EXPECT_EQ(streams.at(u"VBA/Module1"_s), vbaStreams(good).at(u"VBA/Module1"_s));
}

TEST(VBAProject, LibreOfficeFindsTheModule)
{
    const QString soffice = QStandardPaths::findExecutable(u"soffice"_s);
    // The check needs an installed program, so without it the test is skipped and does not fail.
    if (soffice.isEmpty())
        GTEST_SKIP() << "soffice (LibreOffice) is not installed; the check is skipped";
    QTemporaryDir dir;
    const QString file = dir.filePath(u"macro.xls"_s);
    TXLSWorkbook wb;
    wb.GetSheet(0)->SetAsString(0, 0, u"with macros"_s);
    wb.VBA().AddModule(u"Module1"_s, kModuleSource);
    wb.SetFilename(file);
    wb.Write();
    const auto r = testsupport::runSoffice({u"--convert-to"_s, u"ods"_s, u"--outdir"_s, dir.path(), file});
    const QString ods = dir.filePath(u"macro.ods"_s);
    // The converter names its output after the input file. If it is not there, the program's own
    // output is the best clue.
    ASSERT_TRUE(QFile::exists(ods)) << r.out.toStdString() << r.err.toStdString();
    // An ods file is a zip archive with one XML file for each Basic module. The script prints name
    // and contents of these and leaves out the index files, which have "script" in their names.
    const auto py = testsupport::runPython(
        u"import sys, zipfile\n"
        "z = zipfile.ZipFile(sys.argv[1])\n"
        "for n in z.namelist():\n"
        "    if n.startswith('Basic/') and n.endswith('.xml') and 'script' not in n:\n"
        "        print(n)\n"
        "        sys.stdout.write(z.read(n).decode('utf-8'))\n"_s,
        {ods});
    const QString listing = QString::fromUtf8(py.out);
    // The library takes the project's name.
    EXPECT_TRUE(listing.contains(u"Basic/VBAProject/Module1.xml"_s)) << listing.toStdString();
    // The quotes in the XML may be written as entities or plainly; both stand for the same source
    // line.
    EXPECT_TRUE(listing.contains(u"MsgBox &quot;Hello from PQRSW&quot;"_s) ||
                listing.contains(u"MsgBox \"Hello from PQRSW\""_s))
        << listing.toStdString();
}
