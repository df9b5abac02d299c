/*
 * Pins down the script file format by building bytes with BuildScriptFile and reading them back
 * with LoadScriptBytes, ReadScriptBytes or LoadScriptFile, mostly by exact byte comparison and
 * round trips. A file is a 10-byte magic and a 10-digit image count, then for each image a
 * 1024-byte padded path, a 10-digit action count and the action entries. Each entry starts with a
 * 3-digit kind and a 1-character enabled flag. A failed save must leave the output untouched and
 * carry a status code plus message parts, which the shipped French and English language files turn
 * into sentences. The disk tests run in a fresh temporary folder per test, and a failed read must
 * leave the caller's image list as it was.
 */
#include "script/uScriptFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>

#include "base/IniFile.h"
#include "testsupport/core/TestFilesystem.h"

namespace pv {
namespace {

namespace fs = std::filesystem;

// Pads s with spaces to exactly width bytes, as fixed-size text fields are written; width must be
// at least s.size(), since the difference is unsigned.
std::string Padded(const std::string& s, std::size_t width) {
    return s + std::string(width - s.size(), ' ');
}

// Ten bytes: the magic followed by the spaces that fill its fixed field.
const std::string kHeader = "TVX1.0    ";

// Converts the owning vector to the raw pointers BuildScriptFile takes; a failed build is flagged
// in the current test, but whatever bytes were produced are still returned.
std::string Build(const std::vector<std::unique_ptr<TImageScript>>& images) {
    std::vector<const TImageScript*> list;
    for (const auto& i : images) list.push_back(i.get());
    std::string bytes;
    const auto result = BuildScriptFile(list, bytes);
    EXPECT_TRUE(result.Ok) << result.Message;
    return bytes;
}

std::vector<std::unique_ptr<TImageScript>> OneImage(const std::string& path) {
    std::vector<std::unique_ptr<TImageScript>> images;
    images.push_back(std::make_unique<TImageScript>(path));
    return images;
}

// 10 bytes of magic + 10 of image count + 1024 of path + 10 of action count = 1054; the counts are
// zero-padded decimal.
TEST(ScriptFile, OneImageWithoutActionsIs1054Bytes) {
    auto images = OneImage("/home/ana/photos/IMG_0001.JPG");
    const std::string bytes = Build(images);
    EXPECT_EQ(bytes.size(), 1054u);
    EXPECT_EQ(bytes, kHeader + "0000000001" + Padded("/home/ana/photos/IMG_0001.JPG", 1024) +
                         "0000000000");
}

// Each action entry is a 3-digit kind, '1' or '0' for Enabled, then that kind's fields in a fixed
// order; disabling the rotation changes only its flag character.
TEST(ScriptFile, ActionEntriesByteForByte) {
    auto images = OneImage("a.jpg");
    TMirorParam mirror;
    mirror.Flags = 3;
    images[0]->AddAction(akMiror, mirror);
    TRotateParam rotate;
    rotate.Angle = -90;
    rotate.Background = 0x00FF0000;
    images[0]->AddAction(akRotate, rotate);
    images[0]->GetAction(1)->Enabled = false;
    TTextParam text;
    text.Text = "Votre texte";
    text.FontName = "Arial";
    text.Color = 0xFF000000;
    text.Right = 200;
    text.Bottom = 50;
    images[0]->AddAction(akText, text);

    const std::string bytes = Build(images);
    const std::string prefix = kHeader + "0000000001" + Padded("a.jpg", 1024) + "0000000003";
    // 3 + 1 + 10 = 14 bytes, because the flags take a full 10-digit field.
    const std::string mirrorEntry =
        "007"
        "1"
        "0000000003";
    // The angle field is 3 characters, which -90 fills exactly; the colour 0x00FF0000 is written
    // as decimal 16711680, zero-padded to 10.
    const std::string rotateEntry =
        "003"
        "0"
        "-90"
        "0016711680";
    // A 10-digit byte count comes before the unpadded text, and the font name is padded to 50
    // bytes. Colour 0xFF000000 read as a signed 32-bit value is -16777216, written with its sign
    // in 10 characters. Left, Top, Right and Bottom then take 10 digits each.
    const std::string textEntry = std::string(
                                      "008"
                                      "1"
                                      "0000000011") +
                                  "Votre texte" + Padded("Arial", 50) + "-016777216" +
                                  "0000000000" + "0000000000" + "0000000200" + "0000000050";
    EXPECT_EQ(mirrorEntry.size(), 14u);
    // The final 50 is the colour plus four coordinates: five 10-character fields.
    EXPECT_EQ(textEntry.size(), 3u + 1 + 10 + 11 + 50 + 50);
    EXPECT_EQ(bytes, prefix + mirrorEntry + rotateEntry + textEntry);
}

// Every record with values away from the defaults, read back and written again.
std::vector<std::unique_ptr<TImageScript>> RichSet() {
    // Three images: the first holds five actions of different kinds, with its fifth (colour)
    // disabled; the second holds none; the third holds text and mirror, for 7 actions in all.
    // BorderWidth 12345 uses all five digits its field allows, and the first path has non-ASCII
    // bytes and extra dots.
    std::vector<std::unique_ptr<TImageScript>> images;
    images.push_back(std::make_unique<TImageScript>("/p/été 2007/vacances.2007.tif"));
    images.push_back(std::make_unique<TImageScript>("/p/empty.png"));
    images.push_back(std::make_unique<TImageScript>("/p/b.bmp"));
    TImageScript& a = *images[0];
    TResizeParam r;
    r.SizeMode = 1;
    r.Width = 640;
    r.Height = 481;
    r.KeepAspect = true;
    r.Percent = 50;
    a.AddAction(akResize, r);
    TRotateParam t;
    t.Angle = 12;
    t.Background = 0x000000FF;
    a.AddAction(akRotate, t);
    TCropParam c;
    c.Left = -3;
    c.Right = 1000000;
    c.Top = 4;
    c.Bottom = 90;
    c.Width = 77;
    c.Height = 88;
    a.AddAction(akCrop, c);
    TBorderParam b;
    b.Border = true;
    b.BorderColor = 0xFFFF0000;
    b.BorderWidth = 12345;
    b.Frame = true;
    b.Rounded = true;
    b.FrameColor = 0xFF00FF00;
    b.FrameWidth = -9;
    b.FrameOffset = -123456789;
    a.AddAction(akBorder, b);
    TColorParam k;
    k.Gray = true;
    k.Sepia = 30;
    k.Contrast = -255;
    k.Intensity = 255;
    k.Negative = true;
    a.AddAction(akColor, k);
    a.GetAction(4)->Enabled = false;
    TTextParam x;
    x.Text = "Noël à Zürich";
    x.FontName = "DejaVu Sans";
    x.Color = 0xFF123456;
    x.Left = 1;
    x.Top = 2;
    x.Right = 3;
    x.Bottom = 4;
    images[2]->AddAction(akText, x);
    TMirorParam m;
    m.Flags = 2;
    images[2]->AddAction(akMiror, m);
    return images;
}

// Writing the loaded scripts again must reproduce the bytes exactly, which checks every field of
// every kind at once. The casts then spot-check the UTF-8 text, a large negative offset, an ARGB
// colour and the disabled flag.
TEST(ScriptFile, EveryRecordSurvivesARoundTrip) {
    const std::string bytes = Build(RichSet());
    std::vector<std::unique_ptr<TImageScript>> loaded;
    const auto result = LoadScriptBytes(bytes, loaded);
    ASSERT_TRUE(result.Ok()) << result.Message;
    EXPECT_EQ(result.ImagesRead, 3);
    EXPECT_EQ(result.ActionsRead, 7);
    ASSERT_EQ(loaded.size(), 3u);
    EXPECT_EQ(loaded[0]->FileName, "/p/été 2007/vacances.2007.tif");
    EXPECT_EQ(Build(loaded), bytes);

    auto* x = dynamic_cast<TTextParam*>(loaded[2]->GetAction(0)->Param.get());
    ASSERT_TRUE(x);
    EXPECT_EQ(x->Text, "Noël à Zürich");
    auto* b = dynamic_cast<TBorderParam*>(loaded[0]->GetAction(3)->Param.get());
    ASSERT_TRUE(b);
    EXPECT_EQ(b->FrameOffset, -123456789);
    EXPECT_EQ(b->FrameColor, 0xFF00FF00u);
    EXPECT_FALSE(loaded[0]->GetAction(4)->Enabled);
    EXPECT_EQ(loaded[1]->Script.Count(), 0);
}

// Sizes come back rounded half to even: 2.5 gives 2 and 3.5 gives 4. For the 3-character angle
// field, -99 and 999 come back as they are, and 12.5 and 13.5 round to 12 and 14. -135 and -180
// come back 360 higher, as 225 and 180.
TEST(ScriptFile, SizesAndAnglesComeBackRoundedHalfToEven) {
    auto images = OneImage("a");
    TResizeParam r;
    r.Width = 2.5;
    r.Height = 3.5;
    images[0]->AddAction(akResize, r);
    for (float angle : {-180.f, -135.f, -99.f, 12.5f, 13.5f, 999.f}) {
        TRotateParam t;
        t.Angle = angle;
        images[0]->AddAction(akRotate, t);
    }
    std::vector<std::unique_ptr<TImageScript>> loaded;
    ASSERT_TRUE(LoadScriptBytes(Build(images), loaded).Ok());
    auto* rr = dynamic_cast<TResizeParam*>(loaded[0]->GetAction(0)->Param.get());
    EXPECT_EQ(rr->Width, 2);
    EXPECT_EQ(rr->Height, 4);
    const float expected[] = {180, 225, -99, 12, 14, 999};
    for (int i = 0; i < 6; ++i) {
        auto* t = dynamic_cast<TRotateParam*>(loaded[0]->GetAction(i + 1)->Param.get());
        EXPECT_EQ(t->Angle, expected[i]) << i;
    }
}

// Only the two low bits are saved. A 7 in the file reads as 0, so a 5 read back as 1 shows that
// the masking (5 & 3 = 1) happens on save; likewise 4 & 3 = 0.
TEST(ScriptFile, MirrorKeepsOnlyTheFlagsItActsOn) {
    auto images = OneImage("a");
    for (std::uint8_t flags : {0, 1, 2, 3, 4, 5}) {
        TMirorParam m;
        m.Flags = flags;
        images[0]->AddAction(akMiror, m);
    }
    std::vector<std::unique_ptr<TImageScript>> loaded;
    ASSERT_TRUE(LoadScriptBytes(Build(images), loaded).Ok());
    const std::uint8_t expected[] = {0, 1, 2, 3, 0, 1};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(dynamic_cast<TMirorParam*>(loaded[0]->GetAction(i)->Param.get())->Flags,
                  expected[i]);
    }
    // Other numbers in the field read as no mirror.
    const std::string file = kHeader + "0000000001" + Padded("a", 1024) + "0000000001" +
                             "007"
                             "1"
                             "0000000007";
    ASSERT_TRUE(LoadScriptBytes(file, loaded).Ok());
    EXPECT_EQ(dynamic_cast<TMirorParam*>(loaded[0]->GetAction(0)->Param.get())->Flags, 0);
}

// One save failure: a label, the action added after the colour action, and a word the message must
// contain.
struct MisfitCase {
    const char* name;
    std::function<void(TImageScript&)> add;
    const char* mentions;
};

// Text and font name are stored as they will read back: trailing blanks and control characters go,
// leading ones stay. The length field must count the stored bytes, or the colour action after the
// text would be read from the wrong offset; the count of 2 and the colour cast check this.
TEST(ScriptFile, TextsEndingInBlanksAreSavedAsTheyReadBack) {
    struct Case {
        const char* text;
        const char* font;
        const char* readBack;
    } cases[] = {
        {"Votre texte ", "Arial", "Votre texte"},
        {"Votre texte \t\r\n", "Arial  ", "Votre texte"},
        {"   ", "Arial", ""},
        {" Votre texte", "Arial", " Votre texte"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto images = OneImage("/p/a.jpg");
        TTextParam t;
        t.Text = c.text;
        t.FontName = c.font;
        images[0]->AddAction(akText, t);
        images[0]->AddAction(akColor, TColorParam{});
        const std::string bytes = Build(images);
        ASSERT_FALSE(bytes.empty());

        std::vector<std::unique_ptr<TImageScript>> back;
        const auto read = LoadScriptBytes(bytes, back);
        ASSERT_TRUE(read.Ok()) << read.Message;
        ASSERT_EQ(back.size(), 1u);
        ASSERT_EQ(back[0]->Script.Count(), 2);  // the entry after it stays aligned
        const auto* p = dynamic_cast<const TTextParam*>(back[0]->GetAction(0)->Param.get());
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->Text, c.readBack);
        EXPECT_EQ(p->FontName, "Arial");
        EXPECT_NE(dynamic_cast<const TColorParam*>(back[0]->GetAction(1)->Param.get()), nullptr);
        // Written again, the file is the same bytes.
        EXPECT_EQ(Build(back), bytes);
    }
}

// Each bad action comes second, behind a colour action, so the message must say "action 2":
// positions count from 1.
TEST(ScriptFile, ValuesThatDoNotFitFailTheSaveNamingImageAndAction) {
    const MisfitCase cases[] = {
        {"percentage over 999",
         [](TImageScript& s) {
             TResizeParam r;
             r.SizeMode = 1;
             // The percentage field has 3 characters, so 999 is the largest value.
             r.Percent = 1000;
             s.AddAction(akResize, r);
         },
         "Percent"},
        {"angle below -459",
         [](TImageScript& s) {
             TRotateParam t;
             // -500 has no 3-character form, and even 360 higher it is -140, still four
             // characters.
             t.Angle = -500;
             s.AddAction(akRotate, t);
         },
         "Angle"},
        {"font name over 50 bytes",
         [](TImageScript& s) {
             TTextParam t;
             t.Text = "x";
             t.FontName = std::string(51, 'f');
             s.AddAction(akText, t);
         },
         "FontName"},
        {"text with a zero byte",
         [](TImageScript& s) {
             TTextParam t;
             // Eight bytes with a NUL in the middle; passing the length keeps the constructor from
             // stopping at the NUL.
             t.Text = std::string("Bon\0jour", 8);
             s.AddAction(akText, t);
         },
         "Text"},
        {"border width over five digits",
         [](TImageScript& s) {
             TBorderParam b;
             // 100000 has six digits.
             b.BorderWidth = 100000;
             s.AddAction(akBorder, b);
         },
         "BorderWidth"},
        {"system colour beyond the signed field",
         [](TImageScript& s) {
             TRotateParam t;
             // As a signed 32-bit value 0x8000000F is -2147483633, which is eleven characters, one
             // more than the 10-character colour field.
             t.Background = 0x8000000F;
             s.AddAction(akRotate, t);
         },
         "Background"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto images = OneImage("/p/a.jpg");
        images[0]->AddAction(akColor, TColorParam{});
        c.add(*images[0]);
        std::vector<const TImageScript*> list{images[0].get()};
        // Whatever is here must survive a failed build unchanged.
        std::string bytes = "untouched";
        const auto result = BuildScriptFile(list, bytes);
        EXPECT_FALSE(result.Ok);
        EXPECT_EQ(bytes, "untouched");
        EXPECT_NE(result.Message.find("/p/a.jpg"), std::string::npos) << result.Message;
        EXPECT_NE(result.Message.find("action 2"), std::string::npos) << result.Message;
        EXPECT_NE(result.Message.find(c.mentions), std::string::npos) << result.Message;
    }
    // A 1025-byte path misses its 1024-byte field; this failure names no action.
    auto images = OneImage(std::string(1025, 'p'));
    std::string bytes;
    const auto result = BuildScriptFile(std::vector<const TImageScript*>{images[0].get()}, bytes);
    EXPECT_FALSE(result.Ok);
    EXPECT_NE(result.Message.find("FileName"), std::string::npos);
    EXPECT_EQ(result.Code, TStatusCode::ScriptTextTooLong);
}

// Parameters of no kind the program knows.
struct TForeignParam : TParam {};

// The user's sentence of a failed save, in a shipped language file's words.
std::string Shown(const TMessageText& text, const char* languageFile) {
    // Looks up each message part's Key in the Misc section of the language file in the source
    // tree's app folder, fills it from Args and joins the results with nothing between them. A
    // missing key fails the test.
    const TIniFile file(std::string(PV_SOURCE_DIR "/app/") + languageFile);
    std::string shown;
    for (const TMessagePart& part : text) {
        const std::string format = file.ReadString("Misc", part.Key, "");
        EXPECT_FALSE(format.empty()) << part.Key << " missing in " << languageFile;
        shown += SafeFormat(format, part.Args);
    }
    return shown;
}

// Every failure of the writer comes with its code and a sentence of message
// keys; in French that sentence is word for word the one the program has
// always shown, in English it is English.
TEST(ScriptFile, SaveFailuresAreShownInTheUsersLanguage) {
    // Percent 5000 fails even with SizeMode left at its default, so the field's width is checked
    // whatever the mode.
    TResizeParam tooWide;
    tooWide.Percent = 5000;
    TTextParam tooLong;
    tooLong.Text = "x";
    tooLong.FontName = std::string(51, 'f');
    TTextParam changes;
    changes.Text = std::string("Bon\0jour", 8);
    TRotateParam notANumber;
    // NaN has no decimal form the angle field could hold.
    notANumber.Angle = std::nanf("");
    struct Case {
        const char* name;
        std::function<void(TImageScript&)> add;
        TStatusCode code;
        const char* french;
        const char* english;
    } cases[] = {
        {"number too wide", [&](TImageScript& s) { s.AddAction(akResize, tooWide); },
         TStatusCode::ScriptNumberTooWide,
         "Impossible d'enregistrer le script de l'image « /p/a.jpg », action 2 "
         "(redimensionnement) : le champ Percent (5000) ne tient pas en 3 caractères",
         "Cannot save the script of the image \"/p/a.jpg\", action 2 (resize): the field "
         "Percent (5000) does not fit in 3 characters"},
        {"text too long", [&](TImageScript& s) { s.AddAction(akText, tooLong); },
         TStatusCode::ScriptTextTooLong,
         "Impossible d'enregistrer le script de l'image « /p/a.jpg », action 2 (texte) : le "
         "champ FontName (51 octets) dépasse la taille de 50 octets",
         "Cannot save the script of the image \"/p/a.jpg\", action 2 (text): the field "
         "FontName (51 bytes) is longer than its 50 bytes"},
        {"text that would change", [&](TImageScript& s) { s.AddAction(akText, changes); },
         TStatusCode::ScriptTextChanges,
         "Impossible d'enregistrer le script de l'image « /p/a.jpg », action 2 (texte) : le "
         "champ Text contient un octet nul, des blancs ou des caractères de contrôle en fin de "
         "texte, ou n'est pas de l'UTF-8 valide, et ne se relirait pas à l'identique",
         "Cannot save the script of the image \"/p/a.jpg\", action 2 (text): the field Text "
         "holds a zero byte, trailing blanks or control characters, or is not valid UTF-8, and "
         "would not read back as it is"},
        {"angle not a number", [&](TImageScript& s) { s.AddAction(akRotate, notANumber); },
         TStatusCode::ScriptNotANumber,
         "Impossible d'enregistrer le script de l'image « /p/a.jpg », action 2 (rotation) : le "
         "champ Angle n'est pas un nombre enregistrable",
         "Cannot save the script of the image \"/p/a.jpg\", action 2 (rotation): the field "
         "Angle is not a number a script file can hold"},
        {"action without parameters",
         [](TImageScript& s) {
             // Pushed straight into Actions, so Param stays null.
             auto action = std::make_unique<TScriptAction>();
             action->Kind = akCrop;
             s.Script.Actions.push_back(std::move(action));
         },
         TStatusCode::ScriptNoParams,
         "Impossible d'enregistrer le script de l'image « /p/a.jpg », action 2 (recadrage) : "
         "action sans paramètres",
         "Cannot save the script of the image \"/p/a.jpg\", action 2 (crop): action without "
         "parameters"},
        {"kind without a parameter class, holding parameters",
         [](TImageScript& s) {
             auto action = std::make_unique<TScriptAction>();
             // Kind 9 has no parameter class, and the message names it by number.
             action->Kind = static_cast<TActionKind>(9);
             action->Param = std::make_unique<TForeignParam>();
             s.Script.Actions.push_back(std::move(action));
         },
         TStatusCode::ScriptUnknownParams,
         "Impossible d'enregistrer le script de l'image « /p/a.jpg », action 2 (type 9) : "
         "paramètres d'un type inconnu",
         "Cannot save the script of the image \"/p/a.jpg\", action 2 (type 9): parameters of an "
         "unknown kind"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto images = OneImage("/p/a.jpg");
        images[0]->AddAction(akColor, TColorParam{});
        c.add(*images[0]);
        std::string bytes;
        const auto result =
            BuildScriptFile(std::vector<const TImageScript*>{images[0].get()}, bytes);
        ASSERT_FALSE(result.Ok);
        EXPECT_EQ(result.Code, c.code);
        EXPECT_EQ(Shown(result.Text, "French.ini"), c.french);
        EXPECT_EQ(Shown(result.Text, "English.ini"), c.english);
    }

    // The file-name failure names no action: the sentence goes straight from the path to the
    // field.
    auto images = OneImage(std::string(1025, 'p'));
    std::string bytes;
    const auto result = BuildScriptFile(std::vector<const TImageScript*>{images[0].get()}, bytes);
    EXPECT_EQ(Shown(result.Text, "French.ini"),
              "Impossible d'enregistrer le script de l'image « " + std::string(1025, 'p') +
                  " » : le champ FileName (1025 octets) dépasse la taille de 1024 octets");
}

class ScriptFileOnDisk : public ::testing::Test {
protected:
    // The folder name joins the random seed and the test name so that runs and tests do not share
    // a folder; anything left from an earlier run is removed first.
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("pv_script_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    // Reads the whole file as bytes; a missing file gives an empty string.
    std::string Slurp(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    fs::path dir_;
};

// The second save fails on image 2's percentage. The file must still hold the first save, and the
// folder must hold only that file, so no partial or temporary file may remain.
TEST_F(ScriptFileOnDisk, FailedSaveLeavesThePreviousFileIntact) {
    const fs::path file = dir_ / "set.tvxScript";
    auto good = RichSet();
    ASSERT_TRUE(WriteScriptFile(file.string(), good).Ok);
    const std::string before = Slurp(file);
    EXPECT_EQ(before, Build(good));

    TResizeParam r;
    r.Percent = 5000;
    good[1]->AddAction(akResize, r);
    const auto result = WriteScriptFile(file.string(), good);
    EXPECT_FALSE(result.Ok);
    EXPECT_NE(result.Message.find("/p/empty.png"), std::string::npos);
    EXPECT_EQ(Slurp(file), before);
    // Nothing else left behind in the folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);

    // A folder that does not exist gives a write error with a single message part, whose French
    // sentence is the path followed by a non-empty reason.
    const std::string nowhere = (dir_ / "no" / "such.tvxScript").string();
    const auto missing = WriteScriptFile(nowhere, RichSet());
    EXPECT_FALSE(missing.Ok);
    EXPECT_NE(missing.Message.find("no/such.tvxScript"), std::string::npos);
    EXPECT_EQ(missing.Code, TStatusCode::ScriptFileWrite);
    ASSERT_EQ(missing.Text.size(), 1u);
    EXPECT_STREQ(missing.Text[0].Key, "rScriptWriteError");
    const std::string shown = Shown(missing.Text, "French.ini");
    EXPECT_EQ(shown.rfind("Impossible d'écrire le fichier « " + nowhere + " » : ", 0), 0u) << shown;
    EXPECT_GT(shown.size(), ("Impossible d'écrire le fichier « " + nowhere + " » : ").size());
}

// "old" is no script. The save must replace the content of the file the link points to, and the
// link must remain a link rather than become a regular file.
TEST_F(ScriptFileOnDisk, SavingThroughALinkReplacesTheFileItPointsTo) {
    const fs::path real = dir_ / "real.tvxScript";
    const fs::path link = dir_ / "link.tvxScript";
    std::ofstream(real) << "old";
    fs::create_symlink(real, link);
    ASSERT_TRUE(WriteScriptFile(link.string(), RichSet()).Ok);
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(Slurp(real), Build(RichSet()));
}

// The missing file gives the system's text for that error in Detail, and the list from the
// previous load must still hold its three images.
TEST_F(ScriptFileOnDisk, ReadsWhatWasWritten) {
    const fs::path file = dir_ / "set.tvxScript";
    ASSERT_TRUE(WriteScriptFile(file.string(), RichSet()).Ok);
    std::vector<std::unique_ptr<TImageScript>> loaded;
    const auto result = LoadScriptFile(file.string(), loaded);
    ASSERT_TRUE(result.Ok()) << result.Message;
    EXPECT_EQ(Build(loaded), Slurp(file));

    const auto absent = LoadScriptFile((dir_ / "absent.tvxScript").string(), loaded);
    EXPECT_EQ(absent.Status, TScriptReadStatus::IoError);
    EXPECT_EQ(absent.Detail, "No such file or directory");
    ASSERT_EQ(absent.Text.size(), 1u);
    EXPECT_STREQ(absent.Text[0].Key, "rScriptReadError");
    EXPECT_EQ(loaded.size(), 3u);  // nothing changed
}

// A FIFO or a folder named as a script file fails at once, nothing changed.
TEST_F(ScriptFileOnDisk, AFifoOrFolderIsNoScriptFile) {
    const fs::path fifo = dir_ / "fifo.tvxScript";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path folder = dir_ / "folder.tvxScript";
    fs::create_directory(folder);
    // Opening a FIFO for reading can wait for a writer, so the load must return without one. It
    // must report "not a regular file" and keep the single image already in the list.
    for (const fs::path& path : {fifo, folder}) {
        SCOPED_TRACE(path.filename().string());
        std::vector<std::unique_ptr<TImageScript>> loaded;
        loaded.push_back(std::make_unique<TImageScript>("kept.jpg"));
        TScriptReadResult result;
        EXPECT_TRUE(test::ReturnsWithoutAWriter(
            fifo.string(), [&] { result = LoadScriptFile(path.string(), loaded); }));
        EXPECT_EQ(result.Status, TScriptReadStatus::IoError);
        EXPECT_EQ(result.Detail, "not a regular file");
        ASSERT_EQ(loaded.size(), 1u);
        EXPECT_EQ(loaded[0]->FileName, "kept.jpg");
    }
}

// MakeCurrent is called once per image entry in order. Returning nullptr for the first entry makes
// the reader skip its five actions and still find the next two entries. BeginLoad runs once per
// load, and kept[1], /p/b.bmp, gets its text and mirror actions.
TEST(ScriptFile, UnusableImagesAreReadPastAndDuplicatesMerge) {
    const std::string bytes = Build(RichSet());
    std::vector<std::string> begun;
    std::vector<std::unique_ptr<TImageScript>> kept;
    int clears = 0;
    TScriptLoadHooks hooks;
    hooks.BeginLoad = [&] { ++clears; };
    hooks.MakeCurrent = [&](const std::string& name) -> TImageScript* {
        begun.push_back(name);
        if (name == "/p/été 2007/vacances.2007.tif") return nullptr;  // cannot be opened
        kept.push_back(std::make_unique<TImageScript>(name));
        return kept.back().get();
    };
    const auto result = ReadScriptBytes(bytes, hooks);
    ASSERT_TRUE(result.Ok()) << result.Message;
    EXPECT_EQ(clears, 1);
    EXPECT_EQ(begun.size(), 3u);
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[1]->FileName, "/p/b.bmp");
    EXPECT_EQ(kept[1]->Script.Count(), 2);

    // The same path twice: one image script holding both entries' actions.
    auto twice = OneImage("/p/a.jpg");
    twice[0]->AddAction(akColor, TColorParam{});
    twice.push_back(std::make_unique<TImageScript>("/p/a.jpg"));
    twice[1]->AddAction(akMiror, TMirorParam{});
    std::vector<std::unique_ptr<TImageScript>> merged;
    ASSERT_TRUE(LoadScriptBytes(Build(twice), merged).Ok());
    // Two entries with the same path give one image whose script holds both the colour and the
    // mirror action.
    ASSERT_EQ(merged.size(), 1u);
    EXPECT_EQ(merged[0]->Script.Count(), 2);
}

// A text action whose length runs far past the end of a large file fails
// with a short message, naming the field's first bytes only.
TEST(ScriptFile, AHugeTextLengthGivesAShortMessage) {
    // The length is replaced with 999999999 and 4 MiB (4 << 20 bytes) of filler is appended, so
    // the claimed text runs past the end. The failure points at at + 10, the first text byte after
    // the 10-digit length. The message is kept short and starts by quoting the field's first
    // bytes.
    auto images = OneImage("a.jpg");
    TTextParam text;
    text.Text = "Votre texte";
    text.FontName = "Arial";
    images[0]->AddAction(akText, text);
    std::string bytes = Build(images);
    const std::size_t at = bytes.find("0000000011Votre texte");
    ASSERT_NE(at, std::string::npos);
    bytes.replace(at, 10, "0999999999");
    bytes += std::string(4 << 20, 'z');
    std::vector<std::unique_ptr<TImageScript>> loaded;
    const auto result = LoadScriptBytes(bytes, loaded);
    EXPECT_EQ(result.Status, TScriptReadStatus::BadField);
    EXPECT_EQ(result.Offset, at + 10);
    EXPECT_LT(result.Message.size(), 120u);
    EXPECT_EQ(result.Message.rfind("'Votre texte", 0), 0u) << result.Message;
}

TEST(ScriptFile, MagicIsComparedExactlyAfterTrimming) {
    const std::string body = "0000000000";
    struct Row {
        std::string magic;
        bool loads;
    };
    const Row rows[] = {
        {"TVX1.0    ", true},  {"  TVX1.0  ", true},  {std::string("TVX1.0\r\n\t\0", 10), true},
        {"tvx1.0    ", false}, {"TVX1.1    ", false}, {"TVX1.0   x", false},
        {"", false},
    };
    for (const auto& row : rows) {
        std::vector<std::unique_ptr<TImageScript>> images = OneImage("kept");
        const auto result = LoadScriptBytes(row.magic + (row.magic.empty() ? "" : body), images);
        EXPECT_EQ(result.Ok(), row.loads) << row.magic;
        if (!row.loads) {
            EXPECT_EQ(result.Status, TScriptReadStatus::NotScript);
            EXPECT_EQ(result.Message, "not a script file");
            ASSERT_EQ(result.Text.size(), 1u);
            EXPECT_STREQ(result.Text[0].Key, "rInvalidScript");
            ASSERT_EQ(images.size(), 1u);  // nothing changed
        } else {
            EXPECT_TRUE(images.empty());
        }
    }
}

// Every corpus file must load and write back byte for byte; requiring at least 3 seeds keeps an
// empty corpus from passing.
TEST(ScriptFile, FuzzSeedsLoadAndWriteBackByteForByte) {
    int seeds = 0;
    for (const auto& entry : fs::directory_iterator(PV_SOURCE_DIR "/fuzz/corpus/script")) {
        SCOPED_TRACE(entry.path().string());
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string bytes(std::istreambuf_iterator<char>(in), {});
        std::vector<std::unique_ptr<TImageScript>> images;
        const auto result = LoadScriptBytes(bytes, images);
        ASSERT_TRUE(result.Ok()) << result.Message;
        EXPECT_EQ(Build(images), bytes);
        ++seeds;
    }
    EXPECT_GE(seeds, 3);
}

}  // namespace
}  // namespace pv
