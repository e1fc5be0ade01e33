// The skin data component: the skin description read from a packed archive, its colours,
// elements, title buttons and frame counts, and the bitmap operations.
#include "SkinData.h"
#include "SkinIni.h"
#include "SkinPack.h"
#include "SkinReader.h"

#include "platform/Dialogs.h"

#include <QBuffer>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace skinpack;

namespace {

// A BMP of w x h whose pixel (x, y) has a colour that tells x and y apart.
QByteArray bmp(int w, int h)
{
    QImage image(w, h, QImage::Format_RGB888);
    // The colours repeat after 128 columns and 64 rows, so a pixel is told apart only within that
    // span. The tests that compare pixels stay inside it; wider images such as the 230 pixel
    // scroll strip are used for their size alone.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixelColor(x, y, QColor(x * 10 % 256, y * 20 % 256, 77));
    QByteArray data;
    QBuffer buffer(&data);
    // QImage::save needs a device that is already open for writing. The buffer writes straight
    // into data, so data is complete once save returns.
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "BMP");
    return data;
}

// Packs red into the lowest byte, then green, then blue, so rgb(0, 0, 255) is 16711680. Nothing is
// reduced here: a component above 255 would spill into the next one, so callers pass the value
// after wrapping, such as 44 for 300.
int rgb(int r, int g, int b)
{
    return r + 256 * g + 65536 * b;
}

// Mixes letter case, separators, blank values, negative numbers and repeated sections on purpose.
// The expectations in ReadsTheDescriptionInOrder depend on these exact values and on the order of
// the sections, so a change here needs a matching change there.
const char *kIni = R"([TitlebarSkin]
SkinName = Lacquer Test
; a comment line
[PERSONALITY]
Left=Left.bmp
LeftTopHeight=7
LeftBotHeight=9
LeftFrame=2
LeftStretch=0
Top=top.bmp
TopTopHeight=11
TopBotHeight=12
TopTrans=0
Right=right.png
Bottom=
BottomFrame=-3
BottomTopHeight=-4
TextBack=title.bmp
TextShift=5
TextShiftVert=6
TextRightClip=30
TextAlignment=1
TXTBackleft=3
TXTBackRight=4
ActiveTextR=255
ActiveTextG=1
ActiveTextB=300
InActiveTextR=10
InActiveTextG=20
menuBar=menubar.bmp
TileLeftMenu=0
[Colours]
ButtonFace=200, 201, 202
WindowText=1 2 3
Hilight=
ButtonText=0a0b255
[Colour1]
color=10,20,30
[colours]
Menu=9,9,9
[COLOUR.extra]
[Fonts]
FontHeight=18
[Button.Close]
Action=1
Align=2
Xcoord=20
Ycoord=4
ButtonImage=close.bmp
[ButtonMax]
Action=2
ButtonImage=max.bmp
[ButtonHelp]
Action=-1
ButtonImage=help.bmp
[ButtonFramed]
Action=4
frame=2
ButtonImage=max.bmp
[ButtonSys]
Action=3
ButtonImage=help.bmp
[Button.Radio]
Action=5
[Button.CheckBox]
Action=5
[Buttons]
Bitmap=button.bmp
LeftWidth=4
RightWidth=-2
TopHeight=3
BottomHeight=3
Tile=1
CheckButton=check.bmp
RadioButton=radio.bmp
NormalColour=255
NormalColour2=1,1,1
[MDICONTROLS]
Image=mdi.bmp
[Progress]
Bitmap=progress.bmp
Chunk=chunk.bmp
Style=1
[Tabs]
Image=tabs.bmp
Border=tabborder.bmp
Tile=2
[ComboButton]
Image=combo.bmp
[SunkEdge]
Image=
[Scrollbar]
Image=scroll.bmp
[HorzScrollThumb]
Image=thumb.bmp
FrameCount=7
[VertScrollThumb]
Image=thumb.bmp
FrameCount=0
[UpDown.Horz]
Image=updown.bmp
GlyphImage=glyph.bmp
[MenuBackground]
Image="menuback.bmp"
)";

// The image sizes matter, because frame counts are worked out from several of them. The member
// right.png holds ordinary BMP data, so it is the name and not the content that keeps it from
// loading. Some member names differ in case from the description, as left.bmp does from Left.bmp.
Members skinMembers()
{
    return {
        {"Skin.ini", kIni},
        {"left.bmp", bmp(4, 30)},
        {"top.bmp", bmp(40, 8)},
        {"right.png", bmp(4, 30)},
        {"title.bmp", bmp(20, 10)},
        {"menubar.bmp", bmp(10, 10)},
        {"close.bmp", bmp(76, 20)},
        {"max.bmp", bmp(77, 20)},
        {"help.bmp", bmp(40, 20)},
        {"button.bmp", bmp(50, 20)},
        {"check.bmp", bmp(52, 13)},
        {"radio.bmp", bmp(96, 16)},
        {"mdi.bmp", bmp(120, 10)},
        {"progress.bmp", bmp(10, 10)},
        {"chunk.bmp", bmp(3, 10)},
        {"tabs.bmp", bmp(50, 10)},
        {"tabborder.bmp", bmp(6, 6)},
        {"combo.bmp", bmp(3, 2)},
        {"scroll.bmp", bmp(230, 10)},
        {"thumb.bmp", bmp(30, 10)},
        {"updown.bmp", bmp(80, 10)},
        {"glyph.bmp", bmp(8, 8)},
        {"menuback.bmp", bmp(5, 5)},
    };
}

} // namespace

TEST(SkinColour, ParsesThreeNumbersWhateverSeparatesThem)
{
    // A component keeps only its low 8 bits, so 300 gives 300 - 256 = 44. Missing components are 0
    // and a fourth number is ignored. A number too large to convert counts as 0 but still takes
    // its place, so the 5 after it remains green.
    const struct {
        const char *text;
        int expected;
    } cases[] = {
        {"0,0,255", rgb(0, 0, 255)},
        {"0 0 255", rgb(0, 0, 255)},
        {"0a0b255", rgb(0, 0, 255)},
        {" 12 , 34 ,56 ", rgb(12, 34, 56)},
        {"300,0,0", rgb(44, 0, 0)},
        {"1,2", rgb(1, 2, 0)},
        {"7", rgb(7, 0, 0)},
        {"x", 0},
        {"99999999999,5,6", rgb(0, 5, 6)},  // too large to convert
        {"1,2,3,4", rgb(1, 2, 3)},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ParseSkinColour(c.text), c.expected) << c.text;
}

TEST(SkinIni, ReadsLikeAProfileFile)
{
    // The text mixes all three line endings, puts a key before the first section, repeats both a
    // key and a section, and ends in a header without its closing bracket.
    const TSkinIniFile ini(
        "top=ignored\r\n[First]\r\n Key = value with blanks \r\nkey=second\r\nnum=$1F\r\n"
        "hex=0x10\r\nneg=-5\r\nbad=12abc\r\nempty=\r\nquoted=\"a b\"\r\nnoequals\r\n"
        "; key=comment\r\n[second]\nA=1\r[FIRST]\nlate=yes\n[Third");
    // A section named again in another case is not listed twice, and the unclosed last header
    // still counts as a section.
    EXPECT_EQ(ini.ReadSections(), QStringList({"First", "second", "Third"}));
    // The first of two equal keys wins, and the blanks around the key and the value are dropped
    // while those inside the value stay.
    EXPECT_EQ(ini.ReadString("first", "KEY", "d"), "value with blanks");
    // This key stands under the second [FIRST] header, so the lookup has to cover both parts of
    // the section.
    EXPECT_EQ(ini.ReadString("First", "late", "d"), "yes");
    EXPECT_EQ(ini.ReadString("First", "top", "d"), "d");
    // A key that is present with no value gives an empty string and not the default. ReadInteger
    // differs: for the same key it returns the default.
    EXPECT_EQ(ini.ReadString("First", "empty", "d"), "");
    EXPECT_EQ(ini.ReadString("First", "quoted", "d"), "a b");
    EXPECT_EQ(ini.ReadString("First", "noequals", "d"), "d");
    EXPECT_EQ(ini.ReadString("First", "; key", "d"), "d");
    EXPECT_EQ(ini.ReadString("Second", "a", "d"), "1");
    EXPECT_EQ(ini.ReadString("missing", "a", "d"), "d");
    // Both $ and 0x introduce hexadecimal, so $1F is 31. A value must be a number as a whole:
    // 12abc yields the default 42, not 12.
    const struct {
        const char *key;
        int expected;
    } ints[] = {{"num", 31}, {"hex", 16}, {"neg", -5}, {"bad", 42}, {"empty", 42}, {"missing", 42}};
    for (const auto &c : ints)
        EXPECT_EQ(ini.ReadInteger("first", c.key, 42), c.expected) << c.key;
    // Decimal input stops at the largest signed 32-bit value and one more is refused, while
    // hexadecimal may fill all 32 bits and wraps, so $FFFFFFFF becomes -1.
    EXPECT_EQ(TSkinIniFile::toInteger("2147483647"), 2147483647);
    EXPECT_EQ(TSkinIniFile::toInteger("2147483648"), std::nullopt);
    EXPECT_EQ(TSkinIniFile::toInteger("$FFFFFFFF"), -1);
}

TEST(SkinData, ReadsTheDescriptionInOrder)
{
    TSkinData skin;
    EXPECT_TRUE(skin.Empty);
    // LoadSkin parses whatever SkinStream holds, so the archive has to be assigned first.
    skin.SkinStream = packMembers(skinMembers());
    skin.LoadSkin();
    ASSERT_FALSE(skin.Empty);
    EXPECT_EQ(skin.SkinName, "Lacquer Test");

    // Borders: Left and Right take the heights as top and bottom margins, Top and Bottom as
    // left and right ones.
    EXPECT_EQ(skin.Left->Map.size(), QSize(4, 30));
    EXPECT_EQ(skin.Left->TopHeight, 7);
    EXPECT_EQ(skin.Left->BottomHeight, 9);
    EXPECT_EQ(skin.Left->LeftWidth, 0);
    EXPECT_EQ(skin.Left->Frame, 2);
    EXPECT_EQ(skin.Left->Tile, 0);
    // The description has no LeftTrans, so 1 is the default; TopTrans=0 below shows the key being
    // read.
    EXPECT_EQ(skin.Left->Trans, 1);
    EXPECT_EQ(skin.Top->LeftWidth, 11);
    EXPECT_EQ(skin.Top->RightWidth, 12);
    EXPECT_EQ(skin.Top->TopHeight, 0);
    EXPECT_EQ(skin.Top->Frame, 1);
    EXPECT_EQ(skin.Top->Tile, 1);
    EXPECT_EQ(skin.Top->Trans, 0);
    EXPECT_TRUE(skin.Right->Map.isNull());  // only .bmp members are bitmaps
    EXPECT_TRUE(skin.Bottom->Map.isNull());
    EXPECT_EQ(skin.Bottom->Frame, 1);       // a frame count below 1 is taken as 1
    EXPECT_EQ(skin.Bottom->LeftWidth, 0);   // and a negative margin as 0

    // Colours: given, blank (default), defaults from other colours and the system.
    EXPECT_EQ(skin.Colours.ButtonFace, rgb(200, 201, 202));
    EXPECT_EQ(skin.Colours.WindowText, rgb(1, 2, 3));
    EXPECT_EQ(skin.Colours.ButtonText, rgb(0, 0, 255));
    // A key with a blank value is treated like a missing one, so the default applies and not
    // black.
    EXPECT_EQ(skin.Colours.Hilight, SkinSystemColour(TSystemColour::Highlight));
    EXPECT_EQ(skin.Colours.Menubar, rgb(200, 201, 202));  // the ButtonFace just read
    EXPECT_EQ(skin.Colours.Menu, rgb(9, 9, 9));           // a section named twice continues
    EXPECT_EQ(skin.Colours.ButtonDkShadow, SkinSystemColour(TSystemColour::ButtonShadow));
    // Each further section whose name begins with Colour adds one entry in file order, while
    // [Colours] itself adds none. The section without a color key falls back to the system window
    // text colour, not to the skin's own WindowText of 1,2,3.
    EXPECT_EQ(skin.ExtraColours, QList<int>({rgb(10, 20, 30), SkinSystemColour(TSystemColour::WindowText)}));
    EXPECT_EQ(skin.ButtonFaceBrush.color(), QColor(200, 201, 202));

    // Title buttons in section order, then the three MDI buttons.
    ASSERT_EQ(skin.TitleButtons.size(), 8u);
    // Five sections and the MDI strip make up the eight entries; [Button.Radio] and
    // [Button.CheckBox], which have no image, and [Buttons] add none. Without a frame key the
    // count follows width over height: 76 / 20 = 3.8 gives 3, but 77 / 20 = 3.85 gives 6.
    // ButtonFramed uses the same 77 x 20 image, and its frame=2 wins over that.
    const struct {
        const char *name;
        int action, frame;
        bool hasBitmap;
    } buttons[] = {
        {"Button.Close", 1, 3, true},  // 76 x 20: ratio 3.8
        {"ButtonMax", 2, 6, true},     // 77 x 20
        {"ButtonHelp", -1, 6, true},   // a negative action always has 6
        {"ButtonFramed", 4, 2, true},
        {"ButtonSys", 3, 3, false},    // action 3 keeps no bitmap
        {"MDICONTROLS", 7, 4, true},
        {"MDICONTROLS", 8, 4, true},
        {"MDICONTROLS", 9, 4, true},
    };
    for (std::size_t i = 0; i < std::size(buttons); ++i) {
        const TDataSkinSysButton &b = *skin.TitleButtons[i];
        EXPECT_EQ(b.SectionName, buttons[i].name) << i;
        EXPECT_EQ(b.Action, buttons[i].action) << i;
        EXPECT_EQ(b.Frame, buttons[i].frame) << i;
        EXPECT_EQ(!b.Map.isNull(), buttons[i].hasBitmap) << i;
    }
    const TDataSkinSysButton &close = *skin.TitleButtons[0];
    EXPECT_EQ(close.Align, 2);
    EXPECT_EQ(close.Xcoord, 20);
    EXPECT_EQ(close.Ycoord, 4);
    EXPECT_EQ(close.CombineOp, -1);
    // The MDI strip of 12 cells of 10 pixels: four cells per button.
    for (int b = 0; b < 3; ++b) {
        // The five buttons from sections come first, so the MDI buttons sit at indexes 5, 6 and 7.
        const TDataSkinSysButton &m = *skin.TitleButtons[5 + std::size_t(b)];
        EXPECT_EQ(m.Map.size(), QSize(40, 10)) << b;
        // The positions run downwards: 42, 28 and 14 for the three buttons.
        EXPECT_EQ(m.Xcoord, (3 - b) * 14) << b;
        EXPECT_EQ(m.Align, 100);
        EXPECT_EQ(m.Visibility, 100);
        EXPECT_EQ(m.Visibility1, 100);
        // Button b starts at strip column 40 * b, so its first pixel has red 0, 400 % 256 = 144 or
        // 800 % 256 = 32. This shows that each button got its own four cells and not a copy of the
        // first ones.
        EXPECT_EQ(m.Map.pixelColor(0, 0), QColor(40 * b * 10 % 256, 0, 77)) << b;
    }

    // Push buttons.
    const TDataSkinButton &pb = *skin.Buttons;
    EXPECT_EQ(pb.Map.size(), QSize(50, 20));
    EXPECT_EQ(pb.LeftWidth, 4);
    EXPECT_EQ(pb.RightWidth, 0);
    EXPECT_EQ(pb.TopHeight, 3);
    EXPECT_EQ(pb.Tile, 1);
    // A single number fills only the red component, so 255 stands for 255,0,0.
    EXPECT_EQ(pb.NormalColour, 255);
    // No key is given for this colour, and -1 marks it as unset.
    EXPECT_EQ(pb.MouseOverColour, -1);
    EXPECT_EQ(pb.NormalColour2, rgb(1, 1, 1));
    EXPECT_EQ(pb.PressedColour2, rgb(0, 0, 255));  // the ButtonText colour
    EXPECT_EQ(pb.Frame, 5);
    EXPECT_EQ(pb.CheckButtonFrame, 4);  // 52 / 13
    EXPECT_EQ(pb.RadioButtonFrame, 6);  // 96 / 16

    // Title text.
    const TDataSkinTitle &t = *skin.Title;
    EXPECT_EQ(t.Map.size(), QSize(20, 10));
    // The title reuses the margin fields for its text: TextShift goes to LeftWidth, TextShiftVert
    // to TopHeight and TextRightClip to RightWidth.
    EXPECT_EQ(t.LeftWidth, 5);
    EXPECT_EQ(t.TopHeight, 6);
    EXPECT_EQ(t.RightWidth, 30);
    EXPECT_EQ(t.TextAlignment, 1);
    // This value comes from the [Fonts] section and not from [PERSONALITY], where the other title
    // values are.
    EXPECT_EQ(t.FontHeight, 18);
    EXPECT_EQ(t.TXTBackleft, 3);
    EXPECT_EQ(t.TXTBackRight, 4);
    EXPECT_EQ(t.Frame, 2);
    // The three separate keys wrap like a colour in one string, so a blue of 300 becomes 44.
    EXPECT_EQ(t.ActiveTextColour, rgb(255, 1, 44));
    EXPECT_EQ(t.InactiveTextColour, kSkinNoColour);  // one of the three is missing
    EXPECT_EQ(skin.TitleTextColour(true), rgb(255, 1, 44));
    // Because the description gives no complete inactive colour, the call falls back to the one in
    // Colours.
    EXPECT_EQ(skin.TitleTextColour(false), skin.Colours.TitleTextNoActive);

    // Progress and menu bar.
    ASSERT_TRUE(skin.Progress);
    EXPECT_EQ(skin.Progress->Map2.size(), QSize(3, 10));
    EXPECT_EQ(skin.Progress->Style, 1);
    EXPECT_EQ(skin.Progress->Frame, 2);
    ASSERT_TRUE(skin.MenuBar);
    EXPECT_EQ(skin.MenuBar->Frame, 2);
    EXPECT_EQ(skin.TileLeftMenu, 0);
    EXPECT_EQ(skin.TileRightMenu, 1);

    // Element sections.
    ASSERT_TRUE(skin.Tabs);
    EXPECT_EQ(skin.Tabs->Map2.size(), QSize(6, 6));
    EXPECT_EQ(skin.Tabs->Tile, 0);  // 2 reads as 0
    EXPECT_EQ(skin.Tabs->Frame, 5);
    ASSERT_TRUE(skin.ComboButton);
    EXPECT_EQ(skin.ComboButton->Frame, 4);
    ASSERT_EQ(skin.ComboButton->Map2.size(), QSize(3, 2));
    // [ComboButton] names no second image, so Map2 is made from Map by mirroring it left to right:
    // column 0 of one equals column 2 of the other.
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            EXPECT_EQ(skin.ComboButton->Map2.pixelColor(x, y), skin.ComboButton->Map.pixelColor(2 - x, y));
    EXPECT_FALSE(skin.SunkEdge);   // empty Image: absent
    EXPECT_FALSE(skin.Toolbars);   // no section: absent
    ASSERT_TRUE(skin.Scrollbar);
    // Without a FrameCount key the scrollbar takes 23. The thumbs below do give the key: 7 is used
    // as it is, and 0 is raised to 1.
    EXPECT_EQ(skin.Scrollbar->Frame, 23);
    EXPECT_EQ(skin.HorzScrollThumb->Frame, 7);
    EXPECT_EQ(skin.VertScrollThumb->Frame, 1);
    ASSERT_TRUE(skin.UpDownHorz);
    EXPECT_EQ(skin.UpDownHorz->Frame, 8);
    EXPECT_EQ(skin.UpDownHorz->Map2.size(), QSize(8, 8));
    ASSERT_TRUE(skin.MenuBackground);
    // The file name is quoted in the description, so the bitmap is found only if the quotes are
    // removed before the lookup.
    EXPECT_EQ(skin.MenuBackground->Map.size(), QSize(5, 5));
    EXPECT_EQ(skin.MenuBackground->Frame, 1);
}

TEST(SkinData, SmallestSkins)
{
    // A description with nothing but an empty MDI strip: the defaults, the three MDI buttons
    // without bitmaps at Xcoord 0, and check and radio frame counts of 4.
    TSkinData skin;
    skin.SkinStream = packMembers({{"a.INI", "[MDICONTROLS]\r\nImage=\r\n"}});
    skin.LoadSkin();
    // A description that sets almost nothing still counts as a loaded skin; Empty tells whether
    // loading worked, not whether there are images.
    ASSERT_FALSE(skin.Empty);
    ASSERT_EQ(skin.TitleButtons.size(), 3u);
    for (const auto &b : skin.TitleButtons) {
        EXPECT_TRUE(b->Map.isNull());
        EXPECT_EQ(b->Xcoord, 0);
        EXPECT_EQ(b->Frame, 4);
    }
    EXPECT_EQ(skin.Buttons->CheckButtonFrame, 4);
    EXPECT_EQ(skin.Buttons->RadioButtonFrame, 4);
    EXPECT_EQ(skin.Left->Frame, 1);
    EXPECT_EQ(skin.Left->Tile, 1);
    EXPECT_EQ(skin.Title->FontHeight, 14);
    EXPECT_EQ(skin.Colours.Menubar, skin.Colours.ButtonFace);
    EXPECT_EQ(skin.TitleTextColour(true), skin.Colours.TitleTextActive);
    EXPECT_FALSE(skin.Progress);
    EXPECT_FALSE(skin.MenuBar);
}

TEST(SkinData, UnusableArchivesLeaveTheComponentEmpty)
{
    // The scripted dialogs are declared before the scope that installs them, so they are destroyed
    // after it and outlive their use.
    platform::ScriptedDialogs dialogs;
    platform::ScopedDialogs scope(dialogs);
    TSkinData skin;
    skin.SkinStream = packMembers(skinMembers());
    skin.LoadSkin();
    ASSERT_FALSE(skin.Empty);

    // Another version: the user is told, nothing is parsed, what was parsed before stays.
    skin.SkinStream = packMembers({{"a.ini", "[TitlebarSkin]\r\nSkinName=Old\r\n"}}, 19999);
    skin.LoadSkin();
    EXPECT_TRUE(skin.Empty);
    // Empty alone tells that the last load failed. The other members may still hold values from
    // the earlier skin, so code must test Empty before it relies on them.
    EXPECT_EQ(skin.SkinName, "Lacquer Test");
    EXPECT_EQ(dialogs.messages(), QStringList({TSkinReader::olderSkinMessage()}));

    // No description, a damaged archive, a file that does not exist.
    skin.SkinStream = packMembers({{"a.bmp", bmp(2, 2)}});
    skin.LoadSkin();
    EXPECT_TRUE(skin.Empty);
    // The first 100 bytes are kept, so the archive starts properly and then breaks off.
    skin.SkinStream = packMembers(skinMembers()).left(100);
    skin.LoadSkin();
    EXPECT_TRUE(skin.Empty);
    skin.SetSkinFile("/nonexistent/skin.skn");
    EXPECT_TRUE(skin.Empty);
    // The path is kept even though nothing could be loaded from it.
    EXPECT_EQ(skin.SkinFile, "/nonexistent/skin.skn");
    // The count is still one from the version case, so the three failures after it showed no
    // dialog.
    EXPECT_EQ(dialogs.shown.size(), 1u);
}

TEST(SkinData, SkinFileAndStoredForm)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("test.skn");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(packMembers(skinMembers()));
    // Closing flushes the written bytes to disk; SetSkinFile opens the same path and must find the
    // whole archive.
    f.close();
    TSkinData skin;
    skin.SetSkinFile(path);
    ASSERT_FALSE(skin.Empty);
    EXPECT_EQ(skin.SkinName, "Lacquer Test");

    // The stored form: a u32 length, then the archive.
    const QByteArray stored = skin.WriteSkinStream();
    EXPECT_EQ(stored.size(), skin.SkinStream.size() + 4);
    TSkinData copy;
    ASSERT_TRUE(copy.ReadSkinStream(stored));
    EXPECT_FALSE(copy.Empty);
    EXPECT_EQ(copy.SkinStream, skin.SkinStream);
    TSkinData cut;
    // With the last byte gone the stored length is one more than what follows, so the read fails
    // and no partial archive is left in SkinStream.
    EXPECT_FALSE(cut.ReadSkinStream(stored.left(stored.size() - 1)));
    EXPECT_TRUE(cut.SkinStream.isEmpty());
    EXPECT_TRUE(cut.Empty);
    // A length of zero is a valid stored form, so the call succeeds, yet there is no skin and
    // Empty stays true.
    EXPECT_TRUE(cut.ReadSkinStream(u32(0)));  // nothing stored
    EXPECT_TRUE(cut.Empty);
}

TEST(SkinData, DamagedBitmapsAreEmpty)
{
    QByteArray huge = bmp(2, 2);
    // Bytes 18 and 22 of a BMP hold its width and height as 32-bit little-endian numbers. The
    // header now claims 256 million pixels while the data still covers 2 x 2.
    huge.replace(18, 4, u32(16000));
    huge.replace(22, 4, u32(16000));
    QByteArray cut = bmp(40, 40);
    // The header survives the cut and still claims 40 x 40, but most of the pixel data is gone.
    cut.truncate(200);
    for (const QByteArray &data : {huge, cut, QByteArray("BM"), QByteArray("not a bitmap at all, really")})
        EXPECT_TRUE(LoadSkinBmp(data).isNull());
    EXPECT_EQ(LoadSkinBmp(bmp(3, 5)).size(), QSize(3, 5));
}

TEST(SkinBitmaps, MirrorFlipAndRotate)
{
    // 3 x 2, every pixel different.
    QImage src(3, 2, QImage::Format_RGB888);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            src.setPixelColor(x, y, QColor(x * 50, y * 100, 7));
    struct Case {
        const char *what;
        void (*op)(QImage &);
        QSize size;
        QPoint (*target)(int x, int y);  // where source pixel (x, y) goes
    };
    // Tracing the top left pixel (0, 0) shows the directions: the left turn takes it to (0, 2),
    // the bottom left corner, and the right turn to (1, 0), the top right corner. Both turns swap
    // width and height.
    const Case cases[] = {
        {"mirror", MirrorBitmapRows, {3, 2}, [](int x, int y) { return QPoint(2 - x, y); }},
        {"flip", FlipBitmapRows, {3, 2}, [](int x, int y) { return QPoint(x, 1 - y); }},
        {"left", RotateBitmapLeft, {2, 3}, [](int x, int y) { return QPoint(y, 2 - x); }},
        {"right", RotateBitmapRight, {2, 3}, [](int x, int y) { return QPoint(1 - y, x); }},
    };
    for (const Case &c : cases) {
        // Each case works on a fresh copy, since the operation changes its argument in place. The
        // copy is 32-bit so that the format check below proves that the operation itself delivers
        // RGB888.
        QImage image = src.convertToFormat(QImage::Format_RGB32);
        c.op(image);
        // This stops the test on a wrong size, before the loop reads pixels that might lie outside
        // the image.
        ASSERT_EQ(image.size(), c.size) << c.what;
        EXPECT_EQ(image.format(), QImage::Format_RGB888) << c.what;
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x)
                EXPECT_EQ(image.pixelColor(c.target(x, y)), src.pixelColor(x, y)) << c.what << " " << x << "," << y;
    }
}

TEST(SkinData, OptionsAndWindowClasses)
{
    TSkinData skin;
    EXPECT_FALSE(skin.Active);
    EXPECT_EQ(skin.DisableTag, 99);
    EXPECT_TRUE(skin.MenuUpdate);
    EXPECT_EQ(skin.SkinFormtype, TSkinFormType::sfMainform);
    // The mask has bits 0 to 17 set.
    EXPECT_EQ(skin.SkinControls, (1u << 18) - 1);  // every kind but xcFastReport
    EXPECT_EQ(skin.Skin3rd.size(), 92);
    EXPECT_TRUE(skin.Skin3rd.contains("TTBDock=Panel"));
    EXPECT_TRUE(skin.Skin3rd.contains("TDXPOPUPEDIT=Combobox"));
    const QStringList stored = TSkinData::MainWindowSkin3rd();
    EXPECT_EQ(stored.size(), 118);
    // The stored list keeps its duplicate entry, so it must not be passed through anything that
    // removes repeats.
    EXPECT_EQ(stored.count("TDBCheckboxEh=Checkbox"), 2);
    EXPECT_TRUE(stored.contains("TLMDTrackbar=panel"));
    // The comparison is case-sensitive, so this entry is distinct from the one ending in panel
    // above.
    EXPECT_FALSE(stored.contains("TLMDTrackbar=trackbar"));
    EXPECT_FALSE(stored.contains("TRzCheckBox=Checkbox"));
    EXPECT_TRUE(stored.filter("TDX").isEmpty());
    // These parts exist as soon as the component is constructed, before any skin is loaded.
    ASSERT_TRUE(skin.Buttons && skin.Left && skin.Right && skin.Top && skin.Bottom && skin.Title);

    const struct {
        const char *cls;
        bool fastReport;
        bool expected;
    } cases[] = {
        {"SysMonthCal32", false, false},
        {"TfrPreview", false, true},
        {"TfrPreview", true, false},
        {"TForm2", true, true},
    };
    for (const auto &c : cases) {
        // Only the FastReport bit changes from case to case. TfrPreview is refused when that bit
        // is set, while TForm2 is accepted even then.
        skin.SkinControls = c.fastReport ? skin.SkinControls | skinControlBit(xcFastReport)
                                         : skin.SkinControls & ~skinControlBit(xcFastReport);
        // Starting from true means that a false result can only come from CanSkinClass.
        bool doSkin = true;
        skin.CanSkinClass(c.cls, doSkin);
        EXPECT_EQ(doSkin, c.expected) << c.cls;
    }
    // The event decides alone.
    skin.OnFormSkin = [](QObject *, const QString &name, bool &doSkin) { doSkin = name == "SysMonthCal32"; };
    bool doSkin = false;
    skin.CanSkinClass("SysMonthCal32", doSkin);
    EXPECT_TRUE(doSkin);
    int changed = 0;
    // The comparison is evaluated before the addition, so the counter grows by one only when the
    // sender is this component. A final value of 1 proves both the right sender and a single call.
    skin.OnSkinChanged = [&](QObject *sender) { changed += sender == &skin; };
    skin.DoSkinChanged();
    EXPECT_EQ(changed, 1);
}
