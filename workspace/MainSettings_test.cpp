// The main window's settings without the main window: every value read back
// as written, garbled values giving their defaults, the tool windows going to
// their places whenever they are handed over, and the core's picture rules
// taking effect.
#include "workspace/MainSettings.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QWidget>

#include "base/IniFile.h"
#include "imaging/file/ImageLimits.h"
#include "imaging/file/Metadata.h"
#include "testsupport/QtTestApp.h"
#include "tools/ToolWindows.h"
#include "tools/uResizeForm.h"
#include "tools/uRotateTool.h"
#include "tools/uScriptTool.h"

namespace pv {
namespace {

class MainSettingsTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    // The picture rules are the process's: each test leaves them as it found them.
    void TearDown() override {
        SetImageLimits(limits);
        SetAutoOrient(orient);
        SetDefaultMetadataPolicy(policy);
    }
    TIniFile Ini(const std::string& text) {
        const std::string path = dir.filePath("settings.ini").toStdString();
        TIniFile ini(path);
        ini.SetText(text);
        return ini;
    }

    QTemporaryDir dir;
    const TImageLimits limits = ImageLimits();
    const bool orient = AutoOrient();
    const TMetadataPolicy policy = DefaultMetadataPolicy();
};

TEST_F(MainSettingsTest, ValuesAndPictureRulesAsTheFileSaysOrTheirDefaults) {
    struct Case {
        const char* name;
        std::string text;
        QString language;
        bool autoDisplay;
        QPoint resize;
        std::uint64_t maxPixels;
        std::uint32_t maxSide;
        bool orient, keep, stripGps;
        bool readCache = true, writeCache = true;
        int prefetch = 256;
    };
    const TImageLimits d;
    const Case cases[] = {
        {"empty",
         "",
         QStringLiteral("French.ini"),
         false,
         {0, 0},
         d.MaxPixels,
         d.MaxSide,
         true,
         true,
         false},
        {"given",
         "[GENERAL]\nLanguage=English.ini\nAutoDisplayScript=1\n[RESIZE]\nLeft=40\nTop=-7\n"
         "[IMAGES]\nMaxMegapixels=5\nMaxSide=3000\nAutoOrient=0\nStripMetadata=1\nStripGps=1\n"
         "ReadThumbnailCache=0\nWriteThumbnailCache=0\nPrefetchMegabytes=0\n",
         QStringLiteral("English.ini"),
         true,
         {40, -7},
         5'000'000,
         3000,
         false,
         false,
         true,
         false,
         false,
         0},
        {"garbled",
         "[GENERAL]\nAutoDisplayScript=perhaps\n[RESIZE]\nLeft=oops\nTop=12\n"
         "[IMAGES]\nMaxMegapixels=-3\nMaxSide=0\nWriteThumbnailCache=maybe\n"
         "PrefetchMegabytes=-40\n",
         QStringLiteral("French.ini"),
         false,
         {0, 12},
         d.MaxPixels,
         d.MaxSide,
         true,
         true,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TMainSettings s;
        s.Read(Ini(c.text));
        EXPECT_EQ(s.LanguageFile, c.language);
        EXPECT_EQ(s.AutoDisplayScript, c.autoDisplay);
        EXPECT_EQ(s.Place("RESIZE"), c.resize);
        EXPECT_EQ(s.Place("SCRIPT"), QPoint(0, 200));  // the table's default
        EXPECT_EQ(s.Place("NOWHERE"), QPoint());
        EXPECT_EQ(ImageLimits().MaxPixels, c.maxPixels);
        EXPECT_EQ(ImageLimits().MaxSide, c.maxSide);
        EXPECT_EQ(AutoOrient(), c.orient);
        EXPECT_EQ(DefaultMetadataPolicy().Keep, c.keep);
        EXPECT_EQ(DefaultMetadataPolicy().StripGps, c.stripGps);
        EXPECT_EQ(s.ReadThumbnailCache, c.readCache);
        EXPECT_EQ(s.WriteThumbnailCache, c.writeCache);
        EXPECT_EQ(s.PrefetchMegabytes, c.prefetch);

        // What is written reads back the same.
        TIniFile out = Ini("");
        s.Write(out);
        TMainSettings back;
        SetImageLimits({});
        SetAutoOrient(!c.orient);
        back.Read(out);
        EXPECT_EQ(back.LanguageFile, c.language);
        EXPECT_EQ(back.AutoDisplayScript, c.autoDisplay);
        EXPECT_EQ(back.Place("RESIZE"), c.resize);
        EXPECT_EQ(ImageLimits().MaxPixels, c.maxPixels);
        EXPECT_EQ(AutoOrient(), c.orient);
        EXPECT_EQ(back.WriteThumbnailCache, c.writeCache);
        EXPECT_EQ(back.PrefetchMegabytes, c.prefetch);
        for (const char* section : {"RESIZE", "ROTATE", "CROP", "SCRIPT", "ALIGN"})
            EXPECT_EQ(out.Keys(section), (std::vector<std::string>{"Left", "Top"})) << section;
    }
}

TEST_F(MainSettingsTest, ToolWindowsGoToTheirPlacesWhenHandedOverAndAreWrittenWhereTheyStand) {
    TToolWindows tools;
    TMainSettings s;
    // Handed over before the settings are read: nothing moves yet.
    s.SetToolWindows(&tools);
    s.Read(Ini("[RESIZE]\nLeft=40\nTop=50\n[SCRIPT]\nLeft=7\nTop=8\n"));
    EXPECT_EQ(tools.Resize()->pos(), QPoint(40, 50));
    EXPECT_TRUE(tools.Resize()->Placed);
    // A tool at the table's default place is placed beside the main window later.
    EXPECT_FALSE(tools.Rotate()->Placed);
    EXPECT_EQ(tools.Scripts()->pos(), QPoint(7, 8));

    // Handed over again after reading: they go to their places at once.
    s.SetToolWindows(nullptr);
    tools.Resize()->move(300, 300);
    s.SetToolWindows(&tools);
    EXPECT_EQ(tools.Resize()->pos(), QPoint(40, 50));

    // Written where they stand now; without the windows, where they were read.
    tools.Resize()->move(61, 62);
    TIniFile out = Ini("");
    s.Write(out);
    EXPECT_EQ(out.ReadInteger("RESIZE", "Left", -1), 61);
    EXPECT_EQ(out.ReadInteger("RESIZE", "Top", -1), 62);
    s.SetToolWindows(nullptr);
    TIniFile without = Ini("");
    s.Write(without);
    EXPECT_EQ(without.ReadInteger("RESIZE", "Left", -1), 40);
}

}  // namespace
}  // namespace pv
