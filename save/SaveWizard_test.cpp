// The save wizard driven offscreen: pages and buttons, names, the pass on the
// batch engine (the same bytes as the batch tool), the questions, cancel and
// the failures that must leave no file behind.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTest>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>

#include <exiv2/exiv2.hpp>

#include "base/AtomicFile.h"
#include "base/IniFile.h"
#include "export/BatchEngine.h"
#include "export/JpegWeight.h"
#include "gui/Language.h"
#include "gui/MessageDlg.h"
#include "gui/ProgramPaths.h"
#include "imaging/ColourProfile.h"
#include "imaging/file/FI_Image.h"
#include "imaging/file/Metadata.h"
#include "save/uSaveWizard.h"
#include "script/ScriptParams.h"
#include "script/uScript.h"
#include "testsupport/Languages.h"
#include "testsupport/QtTestApp.h"
#include "testsupport/core/MetadataFixtures.h"
#include "testsupport/core/StatusAssert.h"

namespace pv {
namespace {

namespace fs = std::filesystem;

// Reads the whole file as bytes. A file that cannot be opened gives an empty string, so a
// comparison with expected bytes then fails.
std::string Slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Sorts the entry names, so the checks do not depend on the order in which the directory yields
// them.
std::vector<std::string> Names(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Noisy pictures take random channels from the seed. Smooth ones are a gradient over the width and
// height with a blue level of (seed * 40) & 255, e.g. seed 2 gives 80, so sources with different
// seeds differ.
TBitmap32 Picture(int w, int h, unsigned seed, bool noisy) {
    TBitmap32 b(w, h);
    std::mt19937 rng(seed);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            b.SetPixel(x, y,
                       noisy ? Color32(rng() & 255, rng() & 255, rng() & 255)
                             : Color32((x * 255) / w, (y * 255) / h, seed * 40 & 255));
    return b;
}

// Each test works in its own folder, named after the process and the test, with src for sources
// and out for results. The wizard's picture folder points at out.
class SaveWizard : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::path(::testing::TempDir()) /
                ("pv-wizard-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // This clears anything an earlier run left under the same name.
        fs::remove_all(root_);
        fs::create_directories(root_ / "src");
        fs::create_directories(root_ / "out");
        TfrmSaveWizard::SetPictureFolderForTesting(
            QString::fromStdString((root_ / "out").string()));
        // Every message box is recorded. Answers are taken in order from answers_; once it is
        // empty, a box offering Yes gets Yes and any other gets Ok, so an unplanned question never
        // blocks.
        SetMessageDlgHook([this](const QString& text, TMsgDlgType, int buttons) {
            questions_.append(text);
            if (answers_.empty()) return static_cast<int>((buttons & mbYes) ? mrYes : mrOk);
            const int a = answers_.front();
            answers_.erase(answers_.begin());
            return a;
        });
    }
    // Puts back each global the tests change (the message hook, the metadata policy, the write
    // fault and the picture folder) before removing the work folder.
    void TearDown() override {
        SetMessageDlgHook({});
        SetDefaultMetadataPolicy({});
        SetWriteFaultForTesting(-1, 0);
        TfrmSaveWizard::SetPictureFolderForTesting({});
        fs::remove_all(root_);
    }

    // A source image with a mirror action in its script.
    TImageScript* AddSource(const std::string& name, int format, bool noisy = false, int w = 64,
                            int h = 48) {
        const std::string path = (root_ / "src" / name).string();
        TFI_Image image;
        // The seed images_.size() + 1 gives each source its own picture.
        const TBitmap32 pixels = Picture(w, h, static_cast<unsigned>(images_.size() + 1), noisy);
        EXPECT_TRUE(image.AssignBitmap32(&pixels));
        // JPEG sources are saved at quality 90; the other formats are saved with a quality of 0.
        EXPECT_TRUE(test::Succeeded(image.SaveToFile(path, format, format == FormatJPEG ? 90 : 0)));
        auto script = std::make_unique<TImageScript>(path);
        // This gives each script one action to apply, so every pass renders through the script.
        TMirorParam mirror;
        mirror.Flags = 1;
        script->AddAction(akMiror, mirror);
        images_.push_back(std::move(script));
        return images_.back().get();
    }
    std::vector<TImageScript*> Run() const {
        std::vector<TImageScript*> run;
        // These are raw pointers in the order the sources were added; images_ keeps ownership.
        for (const auto& i : images_) run.push_back(i.get());
        return run;
    }
    QStringList Report() const {
        // Empty lines are dropped, so the indexes used by the tests count report lines only.
        return wizard_.mmReport->toPlainText().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    // From the start page through the format page to the end of the pass.
    void Start(QRadioButton* format, QRadioButton* scope) {
        // A failed page assert returns from Start only, and the test body then fails on its own
        // checks. WaitForPass returns once the pass has ended, so callers can read the files and
        // the report at once.
        wizard_.PrepareRun(Run());
        wizard_.edDirectory->setText(QString::fromStdString((root_ / "out").string()));
        wizard_.btnNextClick();
        ASSERT_EQ(wizard_.Pages->currentWidget(), wizard_.FormatPage);
        format->setChecked(true);
        scope->setChecked(true);
        wizard_.btnNextClick();
        wizard_.WaitForPass();
    }

    fs::path root_;
    std::vector<std::unique_ptr<TImageScript>> images_;
    std::vector<int> answers_;
    QStringList questions_;
    // wizard_ is declared last, so it is destroyed before the scripts its run points to.
    TfrmSaveWizard wizard_{nullptr};
};

TEST_F(SaveWizard, OneImageForAllImages) {
    AddSource("IMG_0001.JPG", FormatJPEG);
    wizard_.PrepareRun(Run());
    // A fresh run opens on the start page with the default suffix, and Back is hidden there.
    EXPECT_EQ(wizard_.Pages->currentWidget(), wizard_.StartPage);
    EXPECT_EQ(wizard_.edSuffix->text(), QStringLiteral("_retravaillée"));
    EXPECT_FALSE(wizard_.btnBack->isVisibleTo(&wizard_));
    Start(wizard_.rbPng, wizard_.rbAll);
    EXPECT_EQ(Names(root_ / "out"), std::vector<std::string>{"IMG_0001_retravaillée.png"});
    // One success line naming the output path and then the summary line; the pass ends with the
    // progress bar full, Finish visible and enabled, Cancel hidden and no question asked.
    const QStringList lines = Report();
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].startsWith(
        QStringLiteral("Enregistrement réussit de ") +
        QString::fromStdString((root_ / "out" / "IMG_0001_retravaillée.png").string())));
    EXPECT_TRUE(
        lines[1].startsWith(QStringLiteral("1 image(s) enregistrée(s), 0 laissée(s), 0 en")));
    EXPECT_EQ(wizard_.pbImage->value(), wizard_.pbImage->maximum());
    EXPECT_TRUE(wizard_.btnFinish->isVisibleTo(&wizard_));
    EXPECT_TRUE(wizard_.btnFinish->isEnabled());
    EXPECT_FALSE(wizard_.btnCancel->isVisibleTo(&wizard_));
    EXPECT_TRUE(questions_.isEmpty());
}

TEST_F(SaveWizard, NamesKeepEverythingButTheLastExtension) {
    AddSource("vacances.2007.tif", FormatTIFF);
    // Only ".tif" is replaced, so "vacances.2007.tif" becomes "vacances.2007_retravaillée.jpg".
    Start(wizard_.rbJPEG, wizard_.rbAll);
    EXPECT_EQ(Names(root_ / "out"), std::vector<std::string>{"vacances.2007_retravaillée.jpg"});
}

TEST_F(SaveWizard, OptionsIsEnabledOnlyForJpeg) {
    // The Options button follows the JPEG radio button and nothing else.
    wizard_.rbPng->setChecked(true);
    EXPECT_FALSE(wizard_.BtnOptions->isEnabled());
    wizard_.rbJPEG->setChecked(true);
    EXPECT_TRUE(wizard_.BtnOptions->isEnabled());
    wizard_.rbBmp->setChecked(true);
    EXPECT_FALSE(wizard_.BtnOptions->isEnabled());
}

TEST_F(SaveWizard, WebpQualityIsEnabledOnlyForLossyWebp) {
    // WebP enables its quality field and its lossless box, and lossless disables the quality.
    // Leaving WebP disables both, and Options stays off throughout.
    wizard_.rbWebp->setChecked(true);
    EXPECT_TRUE(wizard_.seWebpQuality->isEnabled());
    EXPECT_TRUE(wizard_.cbWebpLossless->isEnabled());
    EXPECT_FALSE(wizard_.BtnOptions->isEnabled());
    wizard_.cbWebpLossless->setChecked(true);
    EXPECT_FALSE(wizard_.seWebpQuality->isEnabled());
    wizard_.rbPng->setChecked(true);
    EXPECT_FALSE(wizard_.seWebpQuality->isEnabled());
    EXPECT_FALSE(wizard_.cbWebpLossless->isEnabled());
}

// WebP at a quality or lossless: the same bytes as the batch pass with the
// same settings, and the setting shows in the file.
TEST_F(SaveWizard, WebpMatchesTheBatchEngineAtEachSetting) {
    AddSource("noise.png", FormatPNG, true, 96, 64);
    struct Case {
        int quality;
        bool lossless;
    } cases[] = {{90, false}, {20, false}, {90, true}};
    std::vector<std::string> written;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.quality) + (c.lossless ? " lossless" : ""));
        // Each case starts from an empty out folder and sets the WebP fields before Start, whose
        // PrepareRun must keep them.
        fs::remove_all(root_ / "out");
        fs::create_directories(root_ / "out");
        wizard_.seWebpQuality->setValue(c.quality);
        wizard_.cbWebpLossless->setChecked(c.lossless);
        Start(wizard_.rbWebp, wizard_.rbAll);
        ASSERT_EQ(Names(root_ / "out"), std::vector<std::string>{"noise_retravaillée.webp"});

        // The batch pass gets the same suffix, format and WebP settings with one job. It writes
        // into its own folder, so the two files can be compared byte for byte.
        TBatchConfig config;
        config.OutputDir = (root_ / "batch").string();
        fs::remove_all(config.OutputDir);
        fs::create_directories(config.OutputDir);
        config.Suffix = "_retravaillée";
        config.Format = TOutputFormat::Webp;
        config.Webp = TWebpOption{c.quality, c.lossless};
        config.Jobs = 1;
        std::vector<TBatchItem> items;
        for (const auto& i : images_) items.push_back({i->FileName, &i->Script});
        ASSERT_EQ(RunBatchPass(items, config, {}).Saved, 1u);
        const std::string bytes = Slurp(root_ / "out" / "noise_retravaillée.webp");
        EXPECT_EQ(bytes, Slurp(root_ / "batch" / "noise_retravaillée.webp"));
        // A WebP file is a RIFF container with "WEBP" at offset 8.
        EXPECT_EQ(bytes.substr(0, 4), "RIFF");
        EXPECT_EQ(bytes.substr(8, 4), "WEBP");
        written.push_back(bytes);
    }
    // A lower quality gives a smaller file; lossless the largest.
    EXPECT_LT(written[1].size(), written[0].size());
    EXPECT_LT(written[0].size(), written[2].size());
}

// Each lossless-or-fixed format of the format page, AVIF at its quality
// included: the wizard writes the batch pass's bytes with the same settings.
TEST_F(SaveWizard, EachFormatMatchesTheBatchEngine) {
    AddSource("noise.png", FormatPNG, true, 96, 64);
    struct Case {
        QRadioButton* button;
        TOutputFormat format;
        const char* name;
    } cases[] = {
        {wizard_.rbPng, TOutputFormat::Png, "noise_retravaillée.png"},
        {wizard_.rbBmp, TOutputFormat::Bmp, "noise_retravaillée.bmp"},
        {wizard_.rbAvif, TOutputFormat::Avif, "noise_retravaillée.avif"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(root_ / "out");
        fs::create_directories(root_ / "out");
        // AVIF quality 60 is set in both the wizard and the batch config for every case, but only
        // the AVIF case uses it.
        wizard_.seAvifQuality->setValue(60);
        Start(c.button, wizard_.rbAll);
        ASSERT_EQ(Names(root_ / "out"), std::vector<std::string>{c.name});

        TBatchConfig config;
        config.OutputDir = (root_ / "batch").string();
        fs::remove_all(config.OutputDir);
        fs::create_directories(config.OutputDir);
        config.Suffix = "_retravaillée";
        config.Format = c.format;
        config.Avif = TAvifOption{60};
        config.Jobs = 1;
        std::vector<TBatchItem> items;
        for (const auto& i : images_) items.push_back({i->FileName, &i->Script});
        ASSERT_EQ(RunBatchPass(items, config, {}).Saved, 1u);
        EXPECT_EQ(Slurp(root_ / "out" / c.name), Slurp(root_ / "batch" / c.name));
    }
}

// The strip settings show in the wizard as the program has them, changing
// them changes the program's settings, and the files written keep what they
// say: the same bytes as the batch pass with that policy.
TEST_F(SaveWizard, MetadataSettingsAreShownChangedAndHonoured) {
    const std::string source = (root_ / "src" / "phone.jpg").string();
    {
        test::TTempDir scratch;
        // The source JPEG carries a camera Exif segment; the "kept" case shows that it includes a
        // GPS latitude.
        test::WriteBytes(source, test::JpegWith(Picture(64, 48, 3, false),
                                                {test::ExifSegment(test::CameraExif(1))}, scratch));
    }
    auto script = std::make_unique<TImageScript>(source);
    TMirorParam mirror;
    mirror.Flags = 1;
    script->AddAction(akMiror, mirror);
    images_.push_back(std::move(script));

    struct Case {
        const char* name;
        TMetadataPolicy setting;  // the program's, before the run
        const char* click;        // the box the user clicks, if any
        TMetadataPolicy written;  // what the files then keep
        bool exif, gps;
    } cases[] = {
        {"kept", {true, false}, nullptr, {true, false}, true, true},
        {"strip all from the settings", {false, false}, nullptr, {false, false}, false, false},
        {"strip GPS from the settings", {true, true}, nullptr, {true, true}, true, false},
        {"strip GPS clicked", {true, false}, "gps", {true, true}, true, false},
        {"strip all clicked", {true, false}, "all", {false, false}, false, false},
        {"keep all clicked back", {false, false}, "all", {true, false}, true, true},
    };
    // Strip-all must be checked when Keep is false. Strip-GPS must mirror StripGps and be enabled
    // only when Keep is true. A click flips one box and must change the program's policy at once,
    // e.g. unchecking strip-all from {false, false} gives {true, false}.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(root_ / "out");
        fs::create_directories(root_ / "out");
        SetDefaultMetadataPolicy(c.setting);
        wizard_.PrepareRun(Run());
        EXPECT_EQ(wizard_.cbStripMetadata->isChecked(), !c.setting.Keep);
        EXPECT_EQ(wizard_.cbStripGps->isChecked(), c.setting.StripGps);
        EXPECT_EQ(wizard_.cbStripGps->isEnabled(), c.setting.Keep);
        if (c.click) {
            QCheckBox* box =
                std::string(c.click) == "gps" ? wizard_.cbStripGps : wizard_.cbStripMetadata;
            box->setChecked(!box->isChecked());
        }
        const TMetadataPolicy now = DefaultMetadataPolicy();
        EXPECT_EQ(now.Keep, c.written.Keep) << "the setting follows the wizard";
        EXPECT_EQ(now.StripGps, c.written.StripGps);
        wizard_.edDirectory->setText(QString::fromStdString((root_ / "out").string()));
        wizard_.btnNextClick();
        wizard_.rbJPEG->setChecked(true);
        wizard_.rbAll->setChecked(true);
        wizard_.btnNextClick();
        wizard_.WaitForPass();

        const std::string bytes = Slurp(root_ / "out" / "phone_retravaillée.jpg");
        // The written JPEG's Exif block is decoded with Exiv2 only when it is present; whether a
        // GPS latitude remains tells whether GPS was stripped.
        const TImageMetadata m =
            ReadJpegMetadata({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
        Exiv2::ExifData exif;
        if (!m.Exif.empty())
            Exiv2::ExifParser::decode(exif, m.Exif.data(),
                                      static_cast<std::uint32_t>(m.Exif.size()));
        EXPECT_EQ(!m.Exif.empty(), c.exif);
        EXPECT_EQ(exif.findKey(Exiv2::ExifKey("Exif.GPSInfo.GPSLatitude")) != exif.end(), c.gps);

        // Run at quality 100, the wizard's default, and with the policy the files should keep, the
        // batch pass must give the same bytes.
        TBatchConfig config;
        config.OutputDir = (root_ / "batch").string();
        fs::remove_all(config.OutputDir);
        fs::create_directories(config.OutputDir);
        config.Suffix = "_retravaillée";
        config.Jpeg.Quality = 100;
        config.Metadata = c.written;
        config.Jobs = 1;
        std::vector<TBatchItem> items;
        for (const auto& i : images_) items.push_back({i->FileName, &i->Script});
        ASSERT_EQ(RunBatchPass(items, config, {}).Saved, 1u);
        EXPECT_EQ(bytes, Slurp(root_ / "batch" / "phone_retravaillée.jpg"));
    }
}

// "Convertir les couleurs en sRGB": off until chosen, kept in the settings
// file once changed and shown from it at the next run, and handed to the batch
// pass: the files are the pass's with the conversion, which differ from the
// ones written without it.
TEST_F(SaveWizard, TheSrgbChoiceIsKeptAndReachesTheEngine) {
    const fs::path programDir = root_ / "program";
    fs::create_directories(programDir);
    // The settings file lives in the program directory, so a scratch one is used. Restore puts the
    // default back when the test ends, even after a failed ASSERT.
    SetProgramDirectory(QString::fromStdString(programDir.string()));
    struct Restore {
        ~Restore() { SetProgramDirectory({}); }
    } restore;
    const std::string source = (root_ / "src" / "phone.png").string();
    {
        // The source is a flat-colour PNG with an embedded colour profile, so the conversion has
        // something to change.
        test::TTempDir scratch;
        TBitmap32 flat(32, 24);
        flat.Fill(Color32(230, 120, 40));
        test::WriteBytes(
            source, test::PngWith(flat, {test::PngProfileChunk(ProfileFromNclx({12, 13, 6, true}))},
                                  scratch));
    }
    auto script = std::make_unique<TImageScript>(source);
    TMirorParam mirror;
    mirror.Flags = 1;
    script->AddAction(akMiror, mirror);
    images_.push_back(std::move(script));
    // Reads ConvertToSrgb from the IMAGES section of the settings file, or false when it is
    // absent.
    const auto settings = [&] {
        return TIniFile((programDir / "PhotoVantor.ini").string())
            .ReadBool("IMAGES", "ConvertToSrgb", false);
    };

    // The engine's output with and without conversion is computed first. The assert after the loop
    // makes sure the two differ, so the cases below can tell the setting apart.
    std::map<bool, std::string> engine;
    for (const bool toSrgb : {false, true}) {
        TBatchConfig config;
        config.OutputDir = (root_ / (toSrgb ? "srgb" : "kept")).string();
        fs::create_directories(config.OutputDir);
        config.Suffix = "_retravaillée";
        config.Format = TOutputFormat::Png;
        config.ToSrgb = toSrgb;
        config.Jobs = 1;
        std::vector<TBatchItem> items;
        for (const auto& i : images_) items.push_back({i->FileName, &i->Script});
        ASSERT_EQ(RunBatchPass(items, config, {}).Saved, 1u);
        engine[toSrgb] = Slurp(fs::path(config.OutputDir) / "phone_retravaillée.png");
    }
    ASSERT_NE(engine[false], engine[true]);

    struct Case {
        const char* name;
        bool click;    // the user changes the box
        bool shown;    // the box as the run starts
        bool convert;  // the files are converted
    } cases[] = {
        {"off by default", false, false, false},      {"chosen", true, false, true},
        {"kept for the next run", false, true, true}, {"given up", true, true, false},
        {"still given up", false, false, false},
    };
    // The cases run in order and share the settings file. The box starts off; a click turns it on
    // and writes true; the next run shows it checked; a click turns it off; and the run after
    // shows it off.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(root_ / "out");
        fs::create_directories(root_ / "out");
        wizard_.PrepareRun(Run());
        EXPECT_EQ(wizard_.cbToSrgb->isChecked(), c.shown);
        if (c.click) wizard_.cbToSrgb->setChecked(!wizard_.cbToSrgb->isChecked());
        EXPECT_EQ(settings(), c.convert) << "the setting follows the box";
        wizard_.edDirectory->setText(QString::fromStdString((root_ / "out").string()));
        wizard_.btnNextClick();
        wizard_.rbPng->setChecked(true);
        wizard_.rbAll->setChecked(true);
        wizard_.btnNextClick();
        wizard_.WaitForPass();
        EXPECT_EQ(Slurp(root_ / "out" / "phone_retravaillée.png"), engine[c.convert]);
    }
}

// In ask-each mode, the pass goes back to the format page after each image, and CurrentIndex
// counts the images done.
TEST_F(SaveWizard, AskingForEachImageReturnsToTheFormatPageWithBackDisabled) {
    for (const char* n : {"a.png", "b.png", "c.png"}) AddSource(n, FormatPNG);
    Start(wizard_.rbBmp, wizard_.rbAskEach);
    for (int round = 1; round <= 2; ++round) {
        EXPECT_EQ(wizard_.CurrentIndex, round);
        // The return to the format page is posted, so posted events are delivered before the page
        // is checked.
        QCoreApplication::sendPostedEvents(&wizard_);
        ASSERT_EQ(wizard_.Pages->currentWidget(), wizard_.FormatPage) << round;
        // Back is disabled, and clicking it anyway leaves the page and the progress bar as they
        // are.
        EXPECT_FALSE(wizard_.btnBack->isEnabled());
        wizard_.btnBackClick();
        EXPECT_EQ(wizard_.Pages->currentWidget(), wizard_.FormatPage);
        EXPECT_EQ(wizard_.pbImage->value(), round);
        // The third image is written as PNG, which shows that the format can change between
        // images.
        if (round == 2) wizard_.rbPng->setChecked(true);  // the format may change
        wizard_.btnNextClick();
        wizard_.WaitForPass();
    }
    EXPECT_EQ(wizard_.CurrentIndex, 3);
    EXPECT_TRUE(wizard_.btnFinish->isVisibleTo(&wizard_));
    EXPECT_EQ((Names(root_ / "out")),
              (std::vector<std::string>{"a_retravaillée.bmp", "b_retravaillée.bmp",
                                        "c_retravaillée.png"}));
    // The report holds three success lines and the summary.
    EXPECT_EQ(Report().size(), 4);
}

// Return presses "Suivant" on the first two pages and "Terminer" at the end;
// the report page's heading says the saving is over once it is.
TEST_F(SaveWizard, ReturnGoesOnAndTheHeadingSaysWhenItIsDone) {
    AddSource("a.png", FormatPNG);
    wizard_.PrepareRun(Run());
    wizard_.edDirectory->setText(QString::fromStdString((root_ / "out").string()));
    // The window is shown so that key presses reach the focused widgets; during the pass the
    // report heading is still the one shown before it.
    wizard_.show();
    const QString working = wizard_.ReportPage->Caption();
    QTest::keyClick(wizard_.edDirectory, Qt::Key_Return);
    ASSERT_EQ(wizard_.Pages->currentWidget(), wizard_.FormatPage);
    wizard_.rbPng->setChecked(true);
    QTest::keyClick(wizard_.rbPng, Qt::Key_Return);
    ASSERT_EQ(wizard_.Pages->currentWidget(), wizard_.ReportPage);
    EXPECT_EQ(wizard_.ReportPage->Caption(), working);
    wizard_.WaitForPass();
    EXPECT_EQ(Names(root_ / "out"), std::vector<std::string>{"a_retravaillée.png"});
    EXPECT_EQ(wizard_.ReportPage->Caption(), QStringLiteral("Enregistrement terminé"));
    // Return on the finished report closes the wizard as accepted.
    QTest::keyClick(&wizard_, Qt::Key_Return);
    EXPECT_FALSE(wizard_.isVisible());
    EXPECT_EQ(wizard_.result(), QDialog::Accepted);
    // The next run shows the working heading again.
    wizard_.PrepareRun(Run());
    EXPECT_EQ(wizard_.ReportPage->Caption(), working);
}

// Asking for each image, the format page says which image comes next.
TEST_F(SaveWizard, AskingForEachImageSaysWhichImageIsNext) {
    for (const char* n : {"a.png", "b.png", "c.png"}) AddSource(n, FormatPNG);
    wizard_.PrepareRun(Run());
    wizard_.edDirectory->setText(QString::fromStdString((root_ / "out").string()));
    wizard_.btnNextClick();
    // The label stays hidden until ask-each is chosen. It then gives the position and file name of
    // the next image, 1 of 3 before any image is saved.
    EXPECT_FALSE(wizard_.lblNextImage->isVisibleTo(&wizard_));
    wizard_.rbAskEach->setChecked(true);
    EXPECT_TRUE(wizard_.lblNextImage->isVisibleTo(&wizard_));
    EXPECT_EQ(wizard_.lblNextImage->text(), QStringLiteral("Image suivante (1 sur 3) : a.png"));
    wizard_.rbBmp->setChecked(true);
    for (const char* next :
         {"Image suivante (2 sur 3) : b.png", "Image suivante (3 sur 3) : c.png"}) {
        wizard_.btnNextClick();
        wizard_.WaitForPass();
        // The return to the format page is posted, so the label is read only after posted events
        // are delivered.
        QCoreApplication::sendPostedEvents(&wizard_);
        ASSERT_EQ(wizard_.Pages->currentWidget(), wizard_.FormatPage);
        EXPECT_EQ(wizard_.lblNextImage->text(), QString::fromUtf8(next));
    }
    wizard_.rbAll->setChecked(true);
    EXPECT_FALSE(wizard_.lblNextImage->isVisibleTo(&wizard_));
}

// Sizes are given in the unit of the active language.
TEST_F(SaveWizard, SizesAreInTheUnitOfTheLanguage) {
    struct Case {
        const char* file;
        const char* unit;
    } cases[] = {{nullptr, " Ko)"}, {"English.ini", " KB)"}, {"French.ini", " Ko)"}};
    AddSource("a.png", FormatPNG);
    for (const Case& c : cases) {
        // A null file means the built-in language, whose unit is "Ko", like French.
        SCOPED_TRACE(c.file ? c.file : "built-in");
        test::UseLanguage(c.file);
        fs::remove_all(root_ / "out");
        fs::create_directories(root_ / "out");
        Start(wizard_.rbBmp, wizard_.rbAll);
        const QStringList lines = Report();
        ASSERT_EQ(lines.size(), 2);
        // The success line ends with the size in parentheses, so its last characters are the unit
        // and ")".
        EXPECT_TRUE(lines[0].endsWith(QString::fromUtf8(c.unit))) << lines[0].toStdString();
    }
    // TearDown does not reset the language, so it is reset here.
    SetActiveLanguageFile(nullptr);
}

TEST_F(SaveWizard, WritesTheBatchEnginesBytesAtQuality100ByDefault) {
    // With no options chosen, the wizard writes JPEG by quality at 100. The batch engine at
    // quality 100 with one job must write the same bytes for a noisy PNG source and a JPEG source.
    AddSource("one.png", FormatPNG, true);
    AddSource("two.jpg", FormatJPEG);
    Start(wizard_.rbJPEG, wizard_.rbAll);

    TBatchConfig config;
    config.OutputDir = (root_ / "batch").string();
    fs::create_directories(config.OutputDir);
    config.Suffix = "_retravaillée";
    config.Jpeg.Quality = 100;
    config.Jobs = 1;
    std::vector<TBatchItem> items;
    for (const auto& i : images_) items.push_back({i->FileName, &i->Script});
    const TBatchSummary summary = RunBatchPass(items, config, {});
    ASSERT_EQ(summary.Saved, 2u);
    for (const char* n : {"one_retravaillée.jpg", "two_retravaillée.jpg"})
        EXPECT_EQ(Slurp(root_ / "out" / n), Slurp(root_ / "batch" / n)) << n;
    EXPECT_EQ(wizard_.JpegOption.Quality, 100);
    EXPECT_TRUE(wizard_.JpegOption.ByQuality);
}

TEST_F(SaveWizard, ByWeightWithACommentMatchesTheEngineAndUnreachableWeightsWriteNothing) {
    AddSource("noise.png", FormatPNG, true, 320, 240);
    AddSource("smooth.png", FormatPNG, false, 64, 48);
    // A weight under what quality 10 gives the noise, over what 75 gives the
    // gradient.
    const auto sizeAt = [&](const TImageScript* s, int quality) {
        TFI_Image image;
        EXPECT_TRUE(test::Succeeded(image.LoadFromFile(s->FileName)));
        return image.EncodedSize(FormatJPEG, quality, nullptr).Bytes;
    };
    // The weight is one kilobyte under what quality 10 gives the noise image, and the assert
    // checks that the smooth image fits at 75.
    const std::int64_t weight = sizeAt(images_[0].get(), 10) / 1024 - 1;
    ASSERT_LE(sizeAt(images_[1].get(), 75), weight * 1024);
    // The choice is Quality -1, the weight, ByQuality false and a comment, so the pass searches by
    // weight and writes the comment.
    wizard_.JpegOption = {-1, weight, false, "Vacances 2007\r\n"};
    Start(wizard_.rbJPEG, wizard_.rbAll);
    EXPECT_EQ(Names(root_ / "out"), std::vector<std::string>{"smooth_retravaillée.jpg"});
    const QStringList lines = Report();
    // The report holds the noise image's failure line, the smooth image's success line and the
    // summary counting one failure.
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("Problème lors de l'enregistrement de")));
    EXPECT_TRUE(lines[0].contains(QStringLiteral("poids de %1 Ko inatteignable").arg(weight)));
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("Enregistrement réussit de")));
    EXPECT_TRUE(
        lines[2].startsWith(QStringLiteral("1 image(s) enregistrée(s), 0 laissée(s), 1 en")));
    const std::string written = Slurp(root_ / "out" / "smooth_retravaillée.jpg");
    // The file may exceed the weight only by the comment segment. sizeof counts the 15 characters
    // plus the terminating NUL, 16, and adding 3 gives 19: the text plus two marker and two length
    // bytes.
    EXPECT_LE(static_cast<std::int64_t>(written.size()),
              weight * 1024 + static_cast<std::int64_t>(sizeof "Vacances 2007\r\n") + 3);
    EXPECT_NE(written.find("Vacances 2007\r\n"), std::string::npos);
    // The line says the quality found and the size reached; the failure, the
    // size that quality 1 gives.
    const auto rendered = [&](const TImageScript* s, TFI_Image& image) {
        TBitmap32 result;
        ASSERT_TRUE(RenderImage(s->FileName, s->Script, result).Ok());
        ASSERT_TRUE(image.AssignBitmap32(&result));
    };
    const auto kb = [](std::int64_t bytes) {
        return QLocale().toString(bytes / 1024.0, 'f', 2) + QStringLiteral(" Ko");
    };
    TFI_Image noise, smooth;
    rendered(images_[0].get(), noise);
    rendered(images_[1].get(), smooth);
    // The quality the success line must name is the one FindQualityForWeight finds for the
    // rendered smooth image, starting from 75.
    const int quality = FindQualityForWeight(smooth, weight, 75);
    EXPECT_TRUE(lines[0].endsWith(QStringLiteral(" ; la qualité 1 donne ") +
                                  kb(noise.EncodedSize(FormatJPEG, 1, nullptr).Bytes)))
        << lines[0].toStdString();
    EXPECT_TRUE(lines[1].endsWith(QStringLiteral(" (qualité %1, ").arg(quality) +
                                  kb(static_cast<std::int64_t>(written.size())) + QLatin1Char(')')))
        << lines[1].toStdString();

    TBatchConfig config;
    config.OutputDir = (root_ / "batch").string();
    fs::create_directories(config.OutputDir);
    config.Suffix = "_retravaillée";
    // The batch pass gets the wizard's JPEG choice, comment included, and must write the same
    // smooth file.
    config.Jpeg = wizard_.JpegOption;
    std::vector<TBatchItem> items;
    for (const auto& i : images_) items.push_back({i->FileName, &i->Script});
    RunBatchPass(items, config, {});
    EXPECT_EQ(written, Slurp(root_ / "batch" / "smooth_retravaillée.jpg"));
}

TEST_F(SaveWizard, OverwriteAnswersNoYesAllThenNoMoreQuestions) {
    // Each source has an output already holding "old". The answers No, Yes, All keep a, overwrite
    // b, and let All cover c and d without more questions.
    for (const char* n : {"a.png", "b.png", "c.png", "d.png"}) {
        AddSource(n, FormatPNG);
        std::ofstream(root_ / "out" / (std::string(1, n[0]) + "_retravaillée.png")) << "old";
    }
    answers_ = {mrNo, mrYes, mrAll};
    Start(wizard_.rbPng, wizard_.rbAll);
    EXPECT_EQ(questions_.size(), 3);
    EXPECT_TRUE(questions_[0].startsWith(QStringLiteral("Le fichier existe déjà.")));
    EXPECT_EQ(Slurp(root_ / "out" / "a_retravaillée.png"), "old");
    for (const char* n : {"b_retravaillée.png", "c_retravaillée.png", "d_retravaillée.png"})
        EXPECT_NE(Slurp(root_ / "out" / n), "old") << n;
    const QStringList lines = Report();
    ASSERT_EQ(lines.size(), 5);
    // The skipped image gets a cancelled line naming its output, followed by three success lines
    // and a summary of 3 saved and 1 left.
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("Enregistrement de ")));
    EXPECT_TRUE(lines[0].endsWith(QStringLiteral("a_retravaillée.png annulé")));
    for (int i = 1; i <= 3; ++i)
        EXPECT_TRUE(lines[i].startsWith(QStringLiteral("Enregistrement réussit")));
    EXPECT_TRUE(lines[4].startsWith(QStringLiteral("3 image(s) enregistrée(s), 1 laissée(s)")));

    // Tous holds for one run only.
    questions_.clear();
    // All does not carry over to the next run: the four answers of No meet four questions.
    answers_ = {mrNo, mrNo, mrNo, mrNo};
    Start(wizard_.rbPng, wizard_.rbAll);
    EXPECT_EQ(questions_.size(), 4);
}

TEST_F(SaveWizard, OverwriteCancelStopsThePassThere) {
    for (const char* n : {"a.png", "b.png", "c.png"}) {
        AddSource(n, FormatPNG);
        std::ofstream(root_ / "out" / (std::string(1, n[0]) + "_retravaillée.png")) << "old";
    }
    // Yes overwrites a and Cancel at b stops the pass, so b and c keep "old". The report has a's
    // success line, "Opération annulée" and the summary, and the wizard ends on Finish with the
    // progress bar full.
    answers_ = {mrYes, mrCancel};
    Start(wizard_.rbPng, wizard_.rbAll);
    EXPECT_EQ(questions_.size(), 2);
    EXPECT_NE(Slurp(root_ / "out" / "a_retravaillée.png"), "old");
    EXPECT_EQ(Slurp(root_ / "out" / "b_retravaillée.png"), "old");
    EXPECT_EQ(Slurp(root_ / "out" / "c_retravaillée.png"), "old");
    const QStringList lines = Report();
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[1], QStringLiteral("Opération annulée"));
    EXPECT_TRUE(wizard_.btnFinish->isVisibleTo(&wizard_));
    EXPECT_EQ(wizard_.pbImage->value(), wizard_.pbImage->maximum());
}

TEST_F(SaveWizard, CancelStopsBetweenImagesAndClosesTheWizard) {
    // Twelve large noisy images keep the pass running long enough for the cancel to arrive while
    // it is still working.
    for (int i = 0; i < 12; ++i)
        AddSource("p" + std::to_string(i) + ".png", FormatPNG, true, 400, 300);
    wizard_.PrepareRun(Run());
    wizard_.edDirectory->setText(QString::fromStdString((root_ / "out").string()));
    wizard_.btnNextClick();
    wizard_.rbPng->setChecked(true);
    wizard_.btnNextClick();
    ASSERT_TRUE(wizard_.Working());
    wizard_.btnCancelClick();
    EXPECT_TRUE(wizard_.CancelRequested);
    wizard_.WaitForPass();
    // A user cancel closes the wizard as rejected, and "Opération annulée" comes just before the
    // summary.
    EXPECT_EQ(wizard_.result(), QDialog::Rejected);
    const QStringList lines = Report();
    ASSERT_GE(lines.size(), 2);
    EXPECT_EQ(lines[lines.size() - 2], QStringLiteral("Opération annulée"));
    const auto written = Names(root_ / "out");
    EXPECT_LT(written.size(), 12u);
    // Every file written is reported as saved, and nothing else is in the
    // folder (an image not started may be reported too, as cancelled).
    qsizetype saved = 0;
    for (const QString& line : lines)
        if (line.startsWith(QStringLiteral("Enregistrement réussit de "))) ++saved;
    EXPECT_EQ(static_cast<qsizetype>(written.size()), saved)
        << lines.join(QStringLiteral(" | ")).toStdString();
    // No leftover file has ".tmp" in its name.
    for (const std::string& n : written) EXPECT_EQ(n.find(".tmp"), std::string::npos) << n;
}

TEST_F(SaveWizard, AFullDiskFailsEachImageAndLeavesNoPartialFile) {
    for (const char* n : {"a.png", "b.png", "c.png"}) AddSource(n, FormatPNG, true, 300, 200);
    // Every write is made to fail with ENOSPC; the fault is reset right after the pass, so the
    // checks and TearDown see normal writes.
    SetWriteFaultForTesting(1000, ENOSPC);
    answers_ = {mrYes};  // go on after the first failure: asked once
    Start(wizard_.rbBmp, wizard_.rbAll);
    SetWriteFaultForTesting(-1, 0);
    // The folder is empty: no output was left, not even a partial one.
    EXPECT_TRUE(Names(root_ / "out").empty());
    ASSERT_EQ(questions_.size(), 1);
    EXPECT_TRUE(questions_[0].startsWith(QStringLiteral("L'écriture de ")));
    const QStringList lines = Report();
    // There are three failure lines, each saying the write was impossible, and a summary with no
    // image saved.
    ASSERT_EQ(lines.size(), 4);
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(lines[i].startsWith(QStringLiteral("Problème lors de l'enregistrement de")));
        EXPECT_TRUE(lines[i].contains(QStringLiteral("écriture impossible")))
            << lines[i].toStdString();
    }
    EXPECT_TRUE(
        lines[3].startsWith(QStringLiteral("0 image(s) enregistrée(s), 0 laissée(s), 3 en")));
}

TEST_F(SaveWizard, AFullDiskStopsThePassWhenTheUserSaysSo) {
    for (int i = 0; i < 8; ++i)
        AddSource("p" + std::to_string(i) + ".png", FormatPNG, true, 300, 200);
    SetWriteFaultForTesting(1000, ENOSPC);
    // No to the first question stops the pass.
    answers_ = {mrNo};
    Start(wizard_.rbBmp, wizard_.rbAll);
    SetWriteFaultForTesting(-1, 0);
    EXPECT_TRUE(Names(root_ / "out").empty());
    EXPECT_EQ(questions_.size(), 1);
    const QStringList lines = Report();
    ASSERT_GE(lines.size(), 3);
    // Images already started when the answer came are reported; how many
    // depends on the machine's speed, never on the order of the lines.
    EXPECT_EQ(lines[lines.size() - 2], QStringLiteral("Opération annulée"));
    for (int i = 0; i < lines.size() - 2; ++i)
        EXPECT_TRUE(lines[i].startsWith(QStringLiteral("Problème lors de l'enregistrement de")));
    // The wizard stays open on its report, with the finish button.
    EXPECT_FALSE(wizard_.CancelRequested);
    EXPECT_TRUE(wizard_.btnFinish->isVisibleTo(&wizard_));
}

TEST_F(SaveWizard, ASourceThatDisappearedFailsWithItsLine) {
    TImageScript* gone = AddSource("gone.png", FormatPNG);
    AddSource("kept.png", FormatPNG);
    // The source is removed after its script is made, so the failure comes from reading it during
    // the pass, and the other image is still written.
    fs::remove(gone->FileName);
    Start(wizard_.rbPng, wizard_.rbAll);
    EXPECT_EQ(Names(root_ / "out"), std::vector<std::string>{"kept_retravaillée.png"});
    const QStringList lines = Report();
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(
        lines[0].contains(QStringLiteral("lecture de ") + QString::fromStdString(gone->FileName)));
}

TEST_F(SaveWizard, AMissingFolderIsOfferedForCreationBeforeTheFirstImage) {
    AddSource("a.png", FormatPNG);
    wizard_.PrepareRun(Run());
    // Neither level of the path exists. No leaves the wizard on the start page with nothing
    // created; Yes creates the whole path and moves on to the format page.
    const fs::path missing = root_ / "new" / "folder";
    wizard_.edDirectory->setText(QString::fromStdString(missing.string()));
    answers_ = {mrNo};
    wizard_.btnNextClick();
    EXPECT_EQ(wizard_.Pages->currentWidget(), wizard_.StartPage);
    EXPECT_FALSE(fs::exists(missing));
    ASSERT_EQ(questions_.size(), 1);
    EXPECT_TRUE(questions_[0].contains(QString::fromStdString(missing.string())));
    answers_ = {mrYes};
    wizard_.btnNextClick();
    EXPECT_EQ(wizard_.Pages->currentWidget(), wizard_.FormatPage);
    EXPECT_TRUE(fs::is_directory(missing));
}

TEST_F(SaveWizard, AFileInPlaceOfTheFolderIsRefused) {
    AddSource("a.png", FormatPNG);
    // A regular file at the folder's path is refused with one message and left untouched.
    std::ofstream(root_ / "plain") << "not a folder";
    wizard_.PrepareRun(Run());
    wizard_.edDirectory->setText(QString::fromStdString((root_ / "plain").string()));
    wizard_.btnNextClick();
    EXPECT_EQ(wizard_.Pages->currentWidget(), wizard_.StartPage);
    ASSERT_EQ(questions_.size(), 1);
    EXPECT_TRUE(questions_[0].startsWith(QStringLiteral("Impossible d'écrire dans le répertoire")));
    EXPECT_EQ(Slurp(root_ / "plain"), "not a folder");
}

TEST_F(SaveWizard, AFolderThatCannotBeWrittenIsRefused) {
    // Permission bits do not stop the super-user, so for it the refusal could not happen.
    if (::geteuid() == 0) GTEST_SKIP() << "the super-user writes everywhere";
    AddSource("a.png", FormatPNG);
    const fs::path locked = root_ / "locked";
    fs::create_directories(locked);
    // The owner may read and enter the folder but not write to it.
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
    wizard_.PrepareRun(Run());
    wizard_.edDirectory->setText(QString::fromStdString(locked.string()));
    wizard_.btnNextClick();
    EXPECT_EQ(wizard_.Pages->currentWidget(), wizard_.StartPage);
    ASSERT_EQ(questions_.size(), 1);
    EXPECT_TRUE(questions_[0].startsWith(QStringLiteral("Impossible d'écrire dans le répertoire")));
    // Write permission is put back so that TearDown can remove the folder.
    fs::permissions(locked, fs::perms::owner_all);
}

TEST_F(SaveWizard, TheFolderBrowserStartsAtTheLastFolderChosen) {
    QStringList starts;
    // The browser hook records the folder each browse starts at and always picks src.
    TfrmSaveWizard::SetFolderBrowserForTesting([&](const QString&, const QString& start) {
        starts.append(start);
        return QString::fromStdString((root_ / "src").string());
    });
    wizard_.edDirectory->clear();
    // With an empty run and a cleared field, PrepareRun fills in the picture folder, out.
    wizard_.PrepareRun({});
    EXPECT_EQ(wizard_.edDirectory->text(), QString::fromStdString((root_ / "out").string()));
    // The typed text is not where the browser starts. The first browse starts at out, the folder
    // last chosen, and the second at src, chosen by the first.
    wizard_.edDirectory->setText(QStringLiteral("/elsewhere"));
    wizard_.btnSelectDirClick();
    wizard_.btnSelectDirClick();
    // The hook is cleared before the checks, so a failed ASSERT cannot leave it in place for later
    // tests.
    TfrmSaveWizard::SetFolderBrowserForTesting({});
    ASSERT_EQ(starts.size(), 2);
    EXPECT_EQ(starts[0], QString::fromStdString((root_ / "out").string()));
    EXPECT_EQ(starts[1], QString::fromStdString((root_ / "src").string()));
    EXPECT_EQ(wizard_.edDirectory->text(), QString::fromStdString((root_ / "src").string()));
}

}  // namespace
}  // namespace pv
