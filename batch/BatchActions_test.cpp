/*
 * Tests for ParseActions from four angles: the script-list line each action text yields, the
 * parameter fields it fills, the error for a malformed word with the script unchanged, and a round
 * trip through the script file. Listed and Param are small helpers that read a parsed script back,
 * through the listing or through a typed parameter.
 */
#include "batch/BatchActions.h"

#include <gtest/gtest.h>

#include "batch/BatchArgs.h"
#include "script/uScriptFile.h"

namespace pv {
namespace {

// The script list's lines (French built-in texts) of the actions a text makes.
std::string Listed(const std::string& text) {
    // ListScripts works on a list of images, so a single image named "x" carries the parsed
    // script; that one-character name is why the first two characters are dropped below.
    std::vector<std::unique_ptr<TImageScript>> images;
    images.push_back(std::make_unique<TImageScript>("x"));
    const TActionsParse parse = ParseActions(text, images[0]->Script);
    if (!parse.Ok) return "error: " + parse.Error;
    const std::string listing = ListScripts(images, TMessageTexts());
    return listing.substr(2);  // without the image's line "x\n"
}

// The reference dynamic_cast throws std::bad_cast when the action at that index holds another
// parameter type, so a wrong action kind makes the test fail rather than read a wrong field.
template <class P>
const P& Param(const TScript& script, int index) {
    return dynamic_cast<const P&>(*script.Items(index)->Param);
}

TEST(BatchActions, EveryKindReadsAsTheScriptListShowsIt) {
    struct Row {
        const char* text;
        const char* listed;
    };
    // Each text goes through Listed and must give exactly these lines; the last row also shows
    // that actions keep their written order and that a space after a comma is accepted.
    const Row rows[] = {
        {"resize=800x600", "  [x] Redimensionnement : 800 x 600\n"},
        {"resize-keep=1024x768", "  [x] Redimensionnement : 1024 x 768\n"},
        {"rotate=90", "  [x] Rotation :  90°\n"},
        {"rotate=-12:#ff0000", "  [x] Rotation : -12°\n"},
        {"crop=100x50+10+20", "  [x] Découpage : (10,20)-(110,70)\n"},
        {"mirror=h", "  [x] Miroir Horizontal\n"},
        {"mirror=V", "  [x] Miroir Vertical\n"},
        {"mirror=hv", "  [x] Miroir Horizontal/Vertical\n"},
        {"border=10:#000000", "  [x] Bordure : 10 pixels -\n"},
        {"frame=2:3:white", "  [x] Cadre : 2 pixels décalé de 3 pixels\n"},
        {"grey", "  [x] Couleur : Niveau de gris -\n"},
        {"negative", "  [x] Couleur : Négatif -\n"},
        {"sepia=40", "  [x] Couleur : Sepia : 40 -\n"},
        {"contrast=20", "  [x] Couleur : Contraste : 20\n"},
        {"intensity=-30", "  [x] Couleur : Intensité : -30 -\n"},
        {"text='Paris, 2024: été':0:0:200:40", "  [x] Texte : Paris, 2024: été\n"},
        {"resize-keep=1024x768, contrast=20,border=10:#000000",
         "  [x] Redimensionnement : 1024 x 768\n"
         "  [x] Couleur : Contraste : 20\n"
         "  [x] Bordure : 10 pixels -\n"},
    };
    for (const Row& row : rows) EXPECT_EQ(Listed(row.text), row.listed) << row.text;
}

TEST(BatchActions, ValuesLandInTheFieldsTheToolsFill) {
    // Worked values: resize=50% gives SizeMode 1 and Percent 50; the rotate colour #102030 is
    // stored as 0x302010 without alpha, while the border colour #ff8000 gets full alpha as
    // 0xFFFF8000. A bare frame=4 takes offset 5 and white. Text 100x20 placed at 5,6 ends at Right
    // 105 and Bottom 26, and the doubled quote reads as one.
    TScript s;
    ASSERT_TRUE(ParseActions("resize-keep=1024x768,resize=50%,rotate=30:#102030,"
                             "border=7:#ff8000,frame=4,text=\"it\"\"s\":5:6:100:20:#00ff00:Serif",
                             s)
                    .Ok);
    ASSERT_EQ(s.Count(), 6);
    EXPECT_TRUE(Param<TResizeParam>(s, 0).KeepAspect);
    EXPECT_EQ(Param<TResizeParam>(s, 0).Width, 1024.0);
    EXPECT_EQ(Param<TResizeParam>(s, 1).SizeMode, 1);
    EXPECT_EQ(Param<TResizeParam>(s, 1).Percent, 50);
    EXPECT_FALSE(Param<TResizeParam>(s, 1).KeepAspect);
    EXPECT_FLOAT_EQ(Param<TRotateParam>(s, 2).Angle, 30.0f);
    EXPECT_EQ(Param<TRotateParam>(s, 2).Background, 0x302010u);  // kept as 0x00BBGGRR
    EXPECT_TRUE(Param<TBorderParam>(s, 3).Border);
    EXPECT_FALSE(Param<TBorderParam>(s, 3).Frame);
    EXPECT_EQ(Param<TBorderParam>(s, 3).BorderColor, 0xFFFF8000u);
    EXPECT_EQ(Param<TBorderParam>(s, 3).BorderWidth, 7);
    EXPECT_TRUE(Param<TBorderParam>(s, 4).Frame);
    EXPECT_EQ(Param<TBorderParam>(s, 4).FrameWidth, 4);
    EXPECT_EQ(Param<TBorderParam>(s, 4).FrameOffset, 5);
    EXPECT_EQ(Param<TBorderParam>(s, 4).FrameColor, 0xFFFFFFFFu);
    const auto& t = Param<TTextParam>(s, 5);
    EXPECT_EQ(t.Text, "it\"s");
    EXPECT_EQ(t.FontName, "Serif");
    EXPECT_EQ(t.Color, 0xFF00FF00u);
    EXPECT_EQ(t.Left, 5);
    EXPECT_EQ(t.Top, 6);
    EXPECT_EQ(t.Right, 105);
    EXPECT_EQ(t.Bottom, 26);
}

TEST(BatchActions, AWrongWordIsNamedAndNothingIsAdded) {
    struct Row {
        const char* text;
        const char* mentions;
    };
    // The last row checks that a valid action written before the bad one is not added either.
    const Row rows[] = {
        {"resise=800x600", "unknown action 'resise'"},
        {"resize=-5x10", "'-5x10'"},
        {"resize=0x10", "'0x10'"},
        {"resize=800", "'800'"},
        {"resize=0%", "'0%'"},
        {"resize-keep=50%", "'50%'"},
        {"resize", "resize takes WxH"},
        {"border=10:red", "'red' is not a colour"},
        {"border=10:#00000g", "'#00000g'"},
        {"border=-1", "'-1'"},
        {"frame=2:x", "'x'"},
        {"rotate=abc", "'abc'"},
        {"rotate=400", "'400'"},
        {"crop=10x10+5", "'10x10+5'"},
        {"crop=10x10+5+-1", "'10x10+5+-1'"},
        {"mirror=x", "'x'"},
        {"contrast=300", "'300'"},
        {"sepia=-1", "'-1'"},
        {"sepia", "sepia takes N"},
        {"grey=1", "grey takes no value"},
        {"", "empty"},
        {"grey,,negative", "empty"},
        {"grey,", "empty"},
        {"text='abc:0:0:1:1", "not closed"},
        {"text=abc:0:0:1", "TEXT:X:Y:W:H"},
        {"text=abc:0:0:0:5", "'0'"},
        {"text=:0:0:1:1", "text is empty"},
        {"contrast=20,border=10:#zz0000", "'#zz0000'"},
    };
    for (const Row& row : rows) {
        TScript s;
        // The script already holds one action, so a failing parse that cleared it would show a
        // count of 0 and one that appended would show more than 1.
        ASSERT_TRUE(ParseActions("grey", s).Ok);
        const TActionsParse parse = ParseActions(row.text, s);
        EXPECT_FALSE(parse.Ok) << row.text;
        EXPECT_NE(parse.Error.find(row.mentions), std::string::npos)
            << row.text << " -> " << parse.Error;
        EXPECT_EQ(s.Count(), 1) << row.text;
    }
}

// --save-script writes what --do made: the file reads back to the same
// actions with the same parameters, as the program opens it.
TEST(BatchActions, ScriptFileOfTheActionsReadsBackTheSame) {
    // The script is built into file bytes, loaded back, listed, then built again; equal listings
    // and identical bytes show the file keeps every action and parameter.
    std::vector<std::unique_ptr<TImageScript>> images;
    images.push_back(std::make_unique<TImageScript>("/p/a.jpg"));
    ASSERT_TRUE(ParseActions("resize=50%,rotate=-90,crop=10x20+1+2,mirror=hv,border=3,frame=2:1,"
                             "grey,sepia=40,contrast=-20,text=Hi:1:2:30:40",
                             images[0]->Script)
                    .Ok);
    std::string bytes;
    // BuildScriptFile takes non-owning const pointers, so a view of the owned images is passed.
    std::vector<const TImageScript*> view{images[0].get()};
    ASSERT_TRUE(BuildScriptFile(view, bytes).Ok);
    std::vector<std::unique_ptr<TImageScript>> back;
    ASSERT_TRUE(LoadScriptBytes(bytes, back).Ok());
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(ListScripts(back, TMessageTexts()), ListScripts(images, TMessageTexts()));
    std::string again;
    std::vector<const TImageScript*> backView{back[0].get()};
    ASSERT_TRUE(BuildScriptFile(backView, again).Ok);
    EXPECT_EQ(again, bytes);
}

}  // namespace
}  // namespace pv
