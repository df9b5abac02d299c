/*
 * Tests the batch texts. It checks listings in each language against expected output, checks that
 * the built-in texts match the shipped French file, and checks locale detection. It also checks
 * the rules for reading the "Misc" section, positional argument filling for hostile translations,
 * and the folder search order. Finally it runs the built program through popen under several
 * locales. The shipped files and the program path come from compile-time macros.
 */
#include "batch/BatchTexts.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "batch/BatchArgs.h"
#include "script/uScriptFile.h"

namespace pv {
namespace {

namespace fs = std::filesystem;

const std::string kShipped = PV_SOURCE_DIR "/app/";

// EXPECT rather than ASSERT because it returns a value; a failed load still gives built-in texts,
// so later comparisons fail with the file name shown.
TMessageTexts Shipped(const char* name) {
    TMessageTexts texts;
    EXPECT_TRUE(texts.LoadLanguageFile(kShipped + name)) << name;
    return texts;
}

// One image with an action of every kind, every part of the colour and
// border texts switched on, and an action of a kind the program does not know.
std::vector<std::unique_ptr<TImageScript>> EveryKind() {
    // Actions in order: resize, rotate, crop, colour, border, text, three mirrors, then a raw
    // unknown kind.
    std::vector<std::unique_ptr<TImageScript>> images;
    images.push_back(std::make_unique<TImageScript>("/p/a.jpg"));
    TImageScript& image = *images[0];
    image.AddAction(akResize, TResizeParam{});
    TRotateParam rotate;
    rotate.Angle = 90;
    image.AddAction(akRotate, rotate);
    TCropParam crop;
    crop.Left = 10;
    crop.Top = 20;
    crop.Right = 300;
    crop.Bottom = 400;
    image.AddAction(akCrop, crop);
    TColorParam colour;
    colour.Gray = colour.Negative = true;
    colour.Sepia = 40;
    colour.Intensity = -30;
    colour.Contrast = 20;
    image.AddAction(akColor, colour);
    TBorderParam border;
    border.Border = border.Frame = true;
    border.BorderWidth = 5;
    border.FrameWidth = 2;
    border.FrameOffset = 3;
    image.AddAction(akBorder, border);
    TTextParam text;
    text.Text = "Votre texte";
    image.AddAction(akText, text);
    // Flags 3, 1 and 2 give the listing's both-axes, horizontal and vertical mirror lines.
    for (std::uint8_t flags : {3, 1, 2}) {
        TMirorParam mirror;
        mirror.Flags = flags;
        image.AddAction(akMiror, mirror);
    }
    // Action 1 is the rotation, listed with "[ ]" in both expected outputs.
    image.GetAction(1)->Enabled = false;
    image.Script.AddRead(static_cast<TActionKind>(9), true, nullptr);
    return images;
}

// ListScripts output for EveryKind with French texts; it is also what the program prints under a
// French locale.
const char kFrenchListing[] =
    "/p/a.jpg\n"
    "  [x] Redimensionnement : 1024 x 768\n"
    "  [ ] Rotation :  90°\n"
    "  [x] Découpage : (10,20)-(300,400)\n"
    "  [x] Couleur : Niveau de gris - Négatif - Sepia : 40 - Intensité : -30 - Contraste : 20\n"
    "  [x] Bordure : 5 pixels -Cadre : 2 pixels décalé de 3 pixels\n"
    "  [x] Texte : Votre texte\n"
    "  [x] Miroir Horizontal/Vertical\n"
    "  [x] Miroir Horizontal\n"
    "  [x] Miroir Vertical\n"
    "  [x] (type 9, ignoré)\n";

// The text action's own string stays untranslated, since it is the user's data.
const char kEnglishListing[] =
    "/p/a.jpg\n"
    "  [x] Resize: 1024 x 768\n"
    "  [ ] Rotation:  90°\n"
    "  [x] Crop: (10,20)-(300,400)\n"
    "  [x] Colour: Greyscale - Negative - Sepia: 40 - Brightness: -30 - Contrast: 20\n"
    "  [x] Border: 5 pixels -Frame: 2 pixels, offset 3 pixels\n"
    "  [x] Text: Votre texte\n"
    "  [x] Horizontal/Vertical mirror\n"
    "  [x] Horizontal mirror\n"
    "  [x] Vertical mirror\n"
    "  [x] (kind 9, ignored)\n";

TEST(BatchTexts, ListingInEitherLanguageFile) {
    // Texts with no file loaded must list exactly like the shipped French file.
    EXPECT_EQ(ListScripts(EveryKind(), TMessageTexts()), kFrenchListing);
    EXPECT_EQ(ListScripts(EveryKind(), Shipped("French.ini")), kFrenchListing);
    EXPECT_EQ(ListScripts(EveryKind(), Shipped("English.ini")), kEnglishListing);
}

// The built-in texts are the French file's, and every key the listing can
// use is in both shipped files, so the tool and the windows say the same.
TEST(BatchTexts, BuiltInTextsAreTheShippedOnes) {
    const TMessageTexts french = Shipped("French.ini");
    TMessageTexts english;
    ASSERT_TRUE(english.LoadLanguageFile(kShipped + "English.ini"));
    TMessageTexts none;
    // A file with an empty Misc section, so every key falls back to its built-in text.
    none.SetLanguageText("[Misc]\n");
    const auto keys = TMessageTexts::BuiltInKeys();
    // Guards against an empty key list turning the loop into a pass that checks nothing.
    ASSERT_GE(keys.size(), 16u);
    for (const std::string& key : keys) {
        SCOPED_TRACE(key);
        EXPECT_EQ(french.Text(key), TMessageTexts::BuiltIn(key));
        EXPECT_EQ(none.Text(key), TMessageTexts::BuiltIn(key));
        // English differs from the built-in French text unless the file
        // lacks the key.
        EXPECT_NE(english.Text(key), TMessageTexts::BuiltIn(key));
    }
}

TEST(BatchTexts, LanguageFromTheLocale) {
    struct Case {
        const char* all;
        const char* messages;
        const char* lang;
        TBatchLanguage want;
    } cases[] = {
        {nullptr, nullptr, "fr_FR.UTF-8", TBatchLanguage::French},
        {nullptr, nullptr, "fr", TBatchLanguage::French},
        {nullptr, nullptr, "fr_CA", TBatchLanguage::French},
        {nullptr, nullptr, "en_GB.UTF-8", TBatchLanguage::English},
        {nullptr, nullptr, "C", TBatchLanguage::English},
        {nullptr, nullptr, nullptr, TBatchLanguage::English},
        {nullptr, nullptr, "fy_NL", TBatchLanguage::English},
        {nullptr, nullptr, "french", TBatchLanguage::English},
        {nullptr, "fr_BE.UTF-8", "en_US.UTF-8", TBatchLanguage::French},
        {"C", "fr_FR.UTF-8", "fr_FR.UTF-8", TBatchLanguage::English},
        {"fr_FR@euro", nullptr, "en_US", TBatchLanguage::French},
        {"", "", "fr_FR.UTF-8", TBatchLanguage::French},  // empty counts as unset
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LanguageFromLocale(c.all, c.messages, c.lang), c.want)
            << (c.all ? c.all : "-") << " " << (c.messages ? c.messages : "-") << " "
            << (c.lang ? c.lang : "-");
    }
}

TEST(BatchTexts, ReadsTheMiscSectionAsTheProgramDoes) {
    TMessageTexts texts;
    // Mixes the cases the reader must handle: a key in another section, upper-case section and key
    // names, a CRLF line, a commented line, a duplicate key differing in case, an empty value and
    // a "*|*" marker.
    texts.SetLanguageText(
        "\xEF\xBB\xBF[frmScriptTool]\nrGray=not this one\n"
        "[MISC]\nRGRAY=  Gris -  \r\n;rColor=commented\nrColor=Couleur\nrcolor=second\n"
        "rText=\nrTwo=a*|*b\n[Other]\nrResize=not this one\n");
    // Trailing blanks and the CR are dropped, but the two leading blanks stay.
    EXPECT_EQ(texts.Text("rGray"), "  Gris -");                       // leading blanks kept
    EXPECT_EQ(texts.Text("rColor"), "Couleur");                       // the first one wins
    EXPECT_EQ(texts.Text("rText"), "Texte : %s");                     // empty: the built-in text
    // rResize appears only under [Other], so the built-in text answers.
    EXPECT_EQ(texts.Text("rResize"), "Redimensionnement : %d x %d");  // another section's
    EXPECT_EQ(texts.Text("rTwo"), "a\nb");
    EXPECT_EQ(texts.Text("rNobody"), "");

    texts.SetLanguageText("[Misc]\nrColor=Farbe \xE9\x80\n");  // Windows-1252
    EXPECT_EQ(texts.Text("rColor"), "Farbe \xC3\xA9\xE2\x82\xAC");
    // The second call rebuilt the map, so rGray now has only its built-in text.
    EXPECT_EQ(texts.Text("rGray"), " Niveau de gris -");  // the earlier file is forgotten
}

TEST(BatchTexts, ATranslationCannotMisreadTheArguments) {
    TMessageTexts texts;
    // This translation asks for more conversions than there are arguments and includes %n; the
    // results show the arguments filled by position and every extra conversion left as literal
    // text.
    texts.SetLanguageText("[Misc]\nrResize=%s %s %s %n %d\nrText=%d%%\n");
    TResizeParam r;
    TTextParam t;
    t.Text = "abc";
    TScript s;
    s.Add(std::make_unique<TResizeParam>(r));
    s.Add(std::make_unique<TTextParam>(t));
    EXPECT_EQ(texts.Format(ActionDisplayText(*s.Items(0))), "1024 768 %s %n %d");
    // The "%d" takes the string argument "abc", and "%%" gives one '%'.
    EXPECT_EQ(texts.Format(ActionDisplayText(*s.Items(1))), "abc%");
}

TEST(BatchTexts, FilesAreFoundInTheFirstFolderThatHasThem) {
    // A per-process folder name keeps parallel runs apart; it is removed first to clear leftovers.
    const fs::path dir = fs::temp_directory_path() / ("pv_batch_texts_" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "a");
    fs::create_directories(dir / "b");
    fs::create_directories(dir / "c" / "English.ini");  // a folder is not a file
    std::ofstream(dir / "b" / "English.ini") << "[Misc]\nrColor=Colour (b)\n";
    std::ofstream(dir / "a" / "French.ini") << "[Misc]\nrColor=Couleur (a)\n";
    // Order c, a, b: English.ini exists only in b and French.ini only in a, so each search has to
    // pass over folders.
    const std::vector<std::string> folders = {(dir / "c").string(), (dir / "a").string(),
                                              (dir / "b").string()};
    EXPECT_EQ(LoadBatchTexts(TBatchLanguage::English, folders).Text("rColor"), "Colour (b)");
    EXPECT_EQ(LoadBatchTexts(TBatchLanguage::French, folders).Text("rColor"), "Couleur (a)");
    // Folder c holds only a directory named English.ini, so nothing loads and the built-in French
    // text answers.
    EXPECT_EQ(LoadBatchTexts(TBatchLanguage::English, {(dir / "c").string()}).Text("rColor"),
              "Couleur :");
    fs::remove_all(dir);
}

// The program itself, as a user runs it: its language from the locale, its
// texts from the language files beside it.
std::string RunList(const std::string& locale, const std::string& script) {
    // LC_ALL forces the locale while LANGUAGE and LC_MESSAGES are emptied; stderr is merged so
    // error text appears in the compared output.
    const std::string command = "LANGUAGE= LC_MESSAGES= LC_ALL=" + locale + " '" +
                                PV_BATCH_PROGRAM + "' --list '" + script + "' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return "popen failed";
    std::string out;
    char buffer[4096];
    for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    const int status = pclose(pipe);
    // A non-zero status is prefixed to the output, so a mismatch shows why.
    return status == 0 ? out : "exit status " + std::to_string(status) + ": " + out;
}

TEST(BatchTexts, ListOptionSpeaksTheLocaleLanguage) {
    const fs::path script =
        fs::temp_directory_path() / ("pv_batch_list_" + std::to_string(getpid()) + ".tvxScript");
    const auto images = EveryKind();
    const TScriptWriteResult written = WriteScriptFile(script.string(), images);
    ASSERT_TRUE(written.Ok) << written.Message;
    // "C" does not begin with "fr", so it gives English, like "en_US.UTF-8".
    EXPECT_EQ(RunList("fr_FR.UTF-8", script.string()), kFrenchListing);
    EXPECT_EQ(RunList("C", script.string()), kEnglishListing);
    EXPECT_EQ(RunList("en_US.UTF-8", script.string()), kEnglishListing);
    fs::remove(script);
}

}  // namespace
}  // namespace pv
