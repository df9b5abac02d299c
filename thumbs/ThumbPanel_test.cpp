#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QHBoxLayout>
#include <QTemporaryDir>
#include <QSignalSpy>
#include <QTest>

#include "components/ImageView.h"
#include "components/QtTestApp.h"
#include "thumbs/ThumbStripMath.h"
#include "thumbs/uScrollBox.h"
#include "thumbs/uThumbPanel.h"
#include "imaging/FI_Image.h"

namespace pv {
namespace {

TEST(ThumbStripMath, Increments) {
    struct Case {
        int step;
        std::vector<int> moves;
    } cases[] = {
        {81, {8, 8, 8, 8, 8, 8, 8, 8, 8, 9}},
        {61, {6, 6, 6, 6, 6, 6, 6, 19}},
        {10, {1, 1, 8}},
        {5, {5}},
        {0, {}},
        {200, {20, 20, 20, 20, 20, 20, 20, 20, 20, 20}},  // never past the step
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ScrollIncrements(c.step), c.moves) << c.step;
        int sum = 0;
        for (int m : c.moves) sum += m;
        EXPECT_EQ(sum, std::max(c.step, 0)) << c.step;
    }
}

// A strip whose thumbnail area is exactly three 80-pixel slots wide.
class StripTest : public ::testing::Test {
protected:
    void SetUp() override {
        band.setFixedSize(100 + 3 * 80, 80);
        auto* l = new QHBoxLayout(&band);
        l->setContentsMargins(0, 0, 0, 0);
        strip = new TThumbPanel(&band);
        band.show();
        QCoreApplication::processEvents();
        ASSERT_EQ(strip->SB()->width(), 240);
        ASSERT_EQ(strip->SlotWidth(), 80);
    }
    void Add(const char* name, int w = 60, int h = 45) {
        strip->AddThumb(TBitmap32(w, h), QString::fromLatin1(name));
    }
    QWidget band;
    TThumbPanel* strip = nullptr;
};

TEST_F(StripTest, FourthThumbnailScrollsByItsWidthPlusOne) {
    Add("a");
    Add("b");
    Add("c");
    EXPECT_EQ(strip->ScrollOffset(), 0);
    EXPECT_EQ(strip->Thumb(2)->x(), 160);
    Add("d", 70, 50);
    EXPECT_EQ(strip->ScrollOffset(), 71);
    EXPECT_EQ(strip->Thumb(0)->x(), -71);
    EXPECT_EQ(strip->Thumb(3)->x(), 240 - 71);
    EXPECT_EQ(strip->Thumb(3)->y(), (80 - 50) / 2);
    EXPECT_EQ(strip->TotalWidth(), 320);
}

TEST_F(StripTest, LeftScrollsBelowZeroThenBackToStart) {
    for (const char* n : {"a", "b", "c", "d"}) Add(n, 60);  // offset 61
    Add("e", 30);                                           // step 31, offset 92
    ASSERT_EQ(strip->ScrollOffset(), 92);
    strip->ScrollLeft();
    EXPECT_EQ(strip->ScrollOffset(), 61);
    strip->ScrollLeft();
    EXPECT_EQ(strip->ScrollOffset(), 30);
    strip->ScrollLeft();
    EXPECT_EQ(strip->ScrollOffset(), -1);
    EXPECT_EQ(strip->Thumb(0)->x(), 1);
    strip->ScrollLeft();
    EXPECT_EQ(strip->ScrollOffset(), 0);
    EXPECT_EQ(strip->Thumb(0)->x(), 0);
    strip->ScrollRight();
    EXPECT_EQ(strip->ScrollOffset(), 31);
}

TEST_F(StripTest, ClearStartsAgainAtZero) {
    for (const char* n : {"a", "b", "c", "d"}) Add(n);
    strip->Clear();
    EXPECT_EQ(strip->Count(), 0);
    EXPECT_EQ(strip->Selected(), -1);
    EXPECT_TRUE(strip->ObjectList().isEmpty());
    Add("x");
    EXPECT_EQ(strip->Thumb(0)->x(), 0);
    EXPECT_EQ(strip->ScrollOffset(), 0);
}

TEST_F(StripTest, ClickMovesTheFrameAndRaisesOnce) {
    QSignalSpy clicks(strip, &TThumbPanel::ImgClick);
    Add("/a/one.jpg");
    Add("/a/two.jpg");
    EXPECT_EQ(clicks.count(), 0);  // adding selects without a click
    EXPECT_EQ(strip->Selected(), 1);
    EXPECT_TRUE(strip->FrameShown(1));
    EXPECT_FALSE(strip->FrameShown(0));
    QTest::mouseClick(strip->Thumb(0)->viewport(), Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(clicks.count(), 1);
    EXPECT_EQ(strip->Selected(), 0);
    EXPECT_TRUE(strip->FrameShown(0));
    EXPECT_FALSE(strip->FrameShown(1));
    // The frame is drawn on the thumbnail's edge, in red.
    const QImage shot = strip->Thumb(0)->viewport()->grab().toImage();
    EXPECT_EQ(shot.pixelColor(1, 10), QColor(255, 0, 0));
    EXPECT_NE(shot.pixelColor(2, 10), QColor(255, 0, 0));
}

TEST_F(StripTest, IndexOfFileIsExact) {
    Add("/a/One.jpg");
    Add("/a/two.jpg");
    EXPECT_EQ(strip->IndexOfFile(QStringLiteral("/a/two.jpg")), 1);
    EXPECT_EQ(strip->IndexOfFile(QStringLiteral("/a/one.jpg")), -1);
    EXPECT_EQ(strip->IndexOfFile(QStringLiteral("two.jpg")), -1);
}

// Every damaged file makes no tile, whichever decoder its name chooses, and
// the grid goes on making tiles for good files.
TEST(TileGrid, DamagedFilesMakeNoTile) {
    const QDir corpus(QStringLiteral(PV_TESTDATA_DIR "/damaged-images"));
    if (!corpus.exists()) GTEST_SKIP() << "no damaged-image corpus";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString good = dir.filePath(QStringLiteral("good.png"));
    {
        TFI_Image image;
        TBitmap32 pixels(64, 48);
        pixels.Fill(0xFF336699u);
        ASSERT_TRUE(image.AssignBitmap32(&pixels));
        ASSERT_TRUE(image.SaveToFile(good.toStdString(), FormatPNG, 0));
    }
    TExScrollBox grid(nullptr);
    grid.SetThumbWidth(120);
    grid.SetThumbHeight(90);
    int files = 0;
    for (const QString& name : corpus.entryList(QDir::Files)) {
        if (name == QStringLiteral("README.md")) continue;
        ++files;
        const QString original = corpus.filePath(name);
        const QString asJpg = dir.filePath(name + QStringLiteral(".JPG"));
        ASSERT_TRUE(QFile::copy(original, asJpg));
        EXPECT_EQ(grid.AddThumb(original), nullptr) << name.toStdString();
        EXPECT_EQ(grid.AddThumb(asJpg), nullptr) << name.toStdString() << ".JPG";
        EXPECT_NE(grid.AddThumb(good), nullptr) << "after " << name.toStdString();
    }
    EXPECT_EQ(files, 20);
    EXPECT_EQ(grid.Count(), files);
}

}  // namespace
}  // namespace pv
