#include "batch/BatchArgs.h"

#include <gtest/gtest.h>

namespace pv {
namespace {

TParsedArgs Parse(std::vector<std::string> args) { return ParseBatchArguments(args); }

TEST(BatchArgs, DefaultsAndEveryOption) {
    auto p = Parse({"-o", "out", "s.tvxScript"});
    ASSERT_EQ(p.Outcome, TParseOutcome::Run) << p.Error;
    EXPECT_EQ(p.Options.ScriptFile, "s.tvxScript");
    EXPECT_EQ(p.Options.OutputDir, "out");
    EXPECT_EQ(p.Options.Format, TOutputFormat::Jpeg);
    EXPECT_EQ(p.Options.Suffix, "_retravaillée");
    EXPECT_TRUE(p.Options.Jpeg.ByQuality);
    EXPECT_EQ(p.Options.Jpeg.Quality, 100);
    EXPECT_EQ(p.Options.Jpeg.Weight, -1);
    EXPECT_EQ(p.Options.Jobs, 0);
    EXPECT_FALSE(p.Options.Overwrite);
    EXPECT_EQ(p.Options.Limits.MaxPixels, 250'000'000u);
    EXPECT_EQ(p.Options.Limits.MaxSide, 65'535u);

    p = Parse({"-o", "o", "--max-megapixels", "12", "--max-side=5000", "s"});
    ASSERT_EQ(p.Outcome, TParseOutcome::Run) << p.Error;
    EXPECT_EQ(p.Options.Limits.MaxPixels, 12'000'000u);
    EXPECT_EQ(p.Options.Limits.MaxSide, 5'000u);

    p = Parse({"s.tvxScript", "--output=o", "-f", "PNG", "-s", "", "-j", "3", "--overwrite"});
    ASSERT_EQ(p.Outcome, TParseOutcome::Run) << p.Error;
    EXPECT_EQ(p.Options.Format, TOutputFormat::Png);
    EXPECT_EQ(p.Options.Suffix, "");
    EXPECT_EQ(p.Options.Jobs, 3);
    EXPECT_TRUE(p.Options.Overwrite);

    p = Parse({"-o", "o", "-w", "120", "-c", "Vacances", "s"});
    ASSERT_EQ(p.Outcome, TParseOutcome::Run) << p.Error;
    EXPECT_FALSE(p.Options.Jpeg.ByQuality);
    EXPECT_EQ(p.Options.Jpeg.Weight, 120);
    EXPECT_EQ(p.Options.Jpeg.Quality, -1);
    EXPECT_EQ(p.Options.Jpeg.ExifComment, "Vacances");

    p = Parse({"s", "-o", "o", "--apply-to", "a.jpg", "b.png", "-q", "85"});
    ASSERT_EQ(p.Outcome, TParseOutcome::Run) << p.Error;
    EXPECT_EQ(p.Options.ApplyTo, (std::vector<std::string>{"a.jpg", "b.png"}));
    EXPECT_EQ(p.Options.Jpeg.Quality, 85);

    p = Parse({"-o", "o", "--apply-to", "a.jpg", "--", "s"});
    ASSERT_EQ(p.Outcome, TParseOutcome::Run) << p.Error;
    EXPECT_EQ(p.Options.ScriptFile, "s");

    p = Parse({"-l", "s"});
    ASSERT_EQ(p.Outcome, TParseOutcome::Run) << p.Error;
    EXPECT_TRUE(p.Options.List);
    EXPECT_EQ(Parse({"-o", "o", "--help", "bad"}).Outcome, TParseOutcome::Help);
    EXPECT_EQ(Parse({"--version"}).Outcome, TParseOutcome::Version);
}

TEST(BatchArgs, PhotographOptions) {
    auto p = Parse({"-o", "o", "s"});
    ASSERT_EQ(p.Outcome, TParseOutcome::Run) << p.Error;
    EXPECT_TRUE(p.Options.AutoOrient);
    EXPECT_TRUE(p.Options.Metadata.Keep);
    EXPECT_FALSE(p.Options.Metadata.StripGps);
    EXPECT_EQ(p.Options.Webp.Quality, 90);
    EXPECT_FALSE(p.Options.Webp.Lossless);

    p = Parse({"-o", "o", "-f", "WebP", "-q", "70", "--strip-gps", "--no-auto-orient", "s"});
    ASSERT_EQ(p.Outcome, TParseOutcome::Run) << p.Error;
    EXPECT_EQ(p.Options.Format, TOutputFormat::Webp);
    EXPECT_EQ(p.Options.Webp.Quality, 70);
    EXPECT_TRUE(p.Options.Metadata.StripGps);
    EXPECT_TRUE(p.Options.Metadata.Keep);
    EXPECT_FALSE(p.Options.AutoOrient);

    p = Parse({"-o", "o", "-f", "webp", "--lossless", "--strip-metadata", "s"});
    ASSERT_EQ(p.Outcome, TParseOutcome::Run) << p.Error;
    EXPECT_TRUE(p.Options.Webp.Lossless);
    EXPECT_FALSE(p.Options.Metadata.Keep);
}

TEST(BatchArgs, BadUsageSaysWhatIsWrong) {
    struct Row {
        std::vector<std::string> args;
        const char* mentions;
    };
    const Row rows[] = {
        {{"-o", "o"}, "no script file"},
        {{"s"}, "-o DIR"},
        {{"-o", "o", "a", "b"}, "'a' and 'b'"},
        {{"-o"}, "-o needs a value"},
        {{"-o", "o", "-q", "0", "s"}, "quality '0'"},
        {{"-o", "o", "-q", "101", "s"}, "quality '101'"},
        {{"-o", "o", "-q", "8x", "s"}, "quality '8x'"},
        {{"-o", "o", "-w", "0", "s"}, "weight '0'"},
        {{"-o", "o", "-j", "0", "s"}, "jobs '0'"},
        {{"-o", "o", "-f", "gif", "s"}, "unknown format 'gif'"},
        {{"-o", "o", "-q", "80", "-w", "50", "s"}, "exclude"},
        {{"-o", "o", "-f", "png", "-q", "80", "s"}, "JPEG files only"},
        {{"-o", "o", "-s", "a/b", "s"}, "contains '/'"},
        {{"-o", "o", "--apply-to", "-q", "5", "s"}, "at least one image"},
        {{"-o", "o", "--frobnicate", "s"}, "unknown option --frobnicate"},
        {{"-o", "o", "-c", std::string(65534, 'c'), "s"}, "65533"},
        {{"-o", "o", "--max-megapixels", "0", "s"}, "--max-megapixels '0'"},
        {{"-o", "o", "--max-side", "wide", "s"}, "--max-side 'wide'"},
        {{"-o", "o", "-f", "webp", "-w", "50", "s"}, "JPEG files only"},
        {{"-o", "o", "-f", "webp", "-c", "x", "s"}, "JPEG files only"},
        {{"-o", "o", "-f", "webp", "-q", "50", "--lossless", "s"}, "exclude"},
        {{"-o", "o", "--lossless", "s"}, "WebP files only"},
        {{"-o", "o", "-f", "png", "--lossless", "s"}, "WebP files only"},
    };
    for (const auto& row : rows) {
        const auto p = ParseBatchArguments(row.args);
        EXPECT_EQ(p.Outcome, TParseOutcome::Error) << row.mentions;
        EXPECT_NE(p.Error.find(row.mentions), std::string::npos) << p.Error;
    }
}

TEST(BatchArgs, ActionsReadAsTheScriptListShowsThem) {
    auto text = [](std::unique_ptr<TParam> p) {
        TScript s;
        s.Add(std::move(p));
        return TMessageTexts().Format(ActionDisplayText(*s.Items(0)));
    };
    auto colour = [](bool gray, bool negative, int sepia, int intensity, int contrast) {
        auto p = std::make_unique<TColorParam>();
        p->Gray = gray;
        p->Negative = negative;
        p->Sepia = sepia;
        p->Intensity = intensity;
        p->Contrast = contrast;
        return p;
    };
    auto rotate = [](float angle) {
        auto p = std::make_unique<TRotateParam>();
        p->Angle = angle;
        return p;
    };
    auto mirror = [](std::uint8_t flags) {
        auto p = std::make_unique<TMirorParam>();
        p->Flags = flags;
        return p;
    };
    auto crop = std::make_unique<TCropParam>();
    crop->Left = 10;
    crop->Top = 20;
    crop->Right = 300;
    crop->Bottom = 400;
    auto border = std::make_unique<TBorderParam>();
    border->Border = border->Frame = true;
    border->BorderWidth = 5;
    border->FrameWidth = 2;
    border->FrameOffset = 3;
    auto words = std::make_unique<TTextParam>();
    words->Text = "Votre texte";

    EXPECT_EQ(text(std::make_unique<TResizeParam>()), "Redimensionnement : 1024 x 768");
    EXPECT_EQ(text(std::move(crop)), "Découpage : (10,20)-(300,400)");
    EXPECT_EQ(text(rotate(90)), "Rotation :  90°");
    EXPECT_EQ(text(rotate(-90)), "Rotation : -90°");
    EXPECT_EQ(text(rotate(180)), "Rotation : 180°");
    EXPECT_EQ(text(colour(false, false, 0, 0, 20)), "Couleur : Contraste : 20");
    EXPECT_EQ(text(colour(false, false, 0, -30, 0)), "Couleur : Intensité : -30 -");
    EXPECT_EQ(text(colour(true, false, 40, 0, 0)), "Couleur : Niveau de gris - Sepia : 40 -");
    EXPECT_EQ(text(colour(false, false, 0, 0, 0)), "Couleur :");
    EXPECT_EQ(text(std::move(border)), "Bordure : 5 pixels -Cadre : 2 pixels décalé de 3 pixels");
    EXPECT_EQ(text(std::make_unique<TBorderParam>()), "");
    EXPECT_EQ(text(std::move(words)), "Texte : Votre texte");
    EXPECT_EQ(text(mirror(3)), "Miroir Horizontal/Vertical");
    EXPECT_EQ(text(mirror(1)), "Miroir Horizontal");
    EXPECT_EQ(text(mirror(2)), "Miroir Vertical");
}

TEST(BatchArgs, ListingShowsEveryImageAndWhetherEachActionRuns) {
    std::vector<std::unique_ptr<TImageScript>> images;
    images.push_back(std::make_unique<TImageScript>("/p/a.jpg"));
    images.push_back(std::make_unique<TImageScript>("/p/b.jpg"));
    TMirorParam m;
    m.Flags = 1;
    images[0]->AddAction(akMiror, m);
    images[0]->AddAction(akResize, TResizeParam{});
    images[0]->GetAction(1)->Enabled = false;
    images[0]->Script.AddRead(static_cast<TActionKind>(9), true, nullptr);
    EXPECT_EQ(ListScripts(images),
              "/p/a.jpg\n"
              "  [x] Miroir Horizontal\n"
              "  [ ] Redimensionnement : 1024 x 768\n"
              "  [x] (type 9, ignoré)\n"
              "/p/b.jpg\n");
}

}  // namespace
}  // namespace pv
