#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QHBoxLayout>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "components/ImageView.h"
#include "imaging/ColourProfile.h"
#include "imaging/file/FI_Image.h"
#include "testsupport/QtTestApp.h"
#include "testsupport/core/DamagedFixtures.h"
#include "testsupport/core/StatusAssert.h"
#include "thumbs/ThumbStripMath.h"
#include "thumbs/uMyThumb.h"
#include "thumbs/uScrollBox.h"
#include "thumbs/uThumbPanel.h"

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

TEST(ThumbStripMath, KeysMoveTheSelectionWithinTheStrip) {
    using M = TStripMove;
    struct Case {
        int selected, count, page;
        M move;
        int want;
    } cases[] = {
        {3, 10, 4, M::On, 4},       {3, 10, 4, M::Back, 2},     {9, 10, 4, M::On, 9},
        {0, 10, 4, M::Back, 0},     {3, 10, 4, M::PageOn, 7},   {8, 10, 4, M::PageOn, 9},
        {3, 10, 4, M::PageBack, 0}, {6, 10, 4, M::PageBack, 2}, {5, 10, 4, M::First, 0},
        {5, 10, 4, M::Last, 9},     {-1, 10, 4, M::On, 0},      {-1, 10, 4, M::PageOn, 3},
        {-1, 10, 4, M::Back, 0},    {2, 10, 0, M::PageOn, 3},   {0, 0, 4, M::On, -1},
        {12, 10, 4, M::Back, 8},
    };
    for (const Case& c : cases)
        EXPECT_EQ(BrowseTarget(c.selected, c.count, c.page, c.move), c.want)
            << c.selected << " of " << c.count << ", move " << static_cast<int>(c.move);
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

// Selecting a thumbnail (as the main window does for the current picture)
// brings it into view, wherever the strip was scrolled.
TEST_F(StripTest, TheSelectedThumbnailIsScrolledIntoView) {
    for (const char* n : {"a", "b", "c", "d", "e", "f", "g"}) Add(n);
    for (const int index : {0, 6, 3, 0, 5, 1}) {
        SCOPED_TRACE(index);
        strip->SelectThumb(index);
        EXPECT_EQ(strip->Selected(), index);
        EXPECT_TRUE(strip->FrameShown(index));
        EXPECT_GE(strip->Thumb(index)->x(), 0);
        EXPECT_LE(strip->Thumb(index)->x() + strip->Thumb(index)->width(), 240);
    }
    // A click on a thumbnail at the edge of the view brings it in too.
    strip->SelectThumb(0);
    QTest::mouseClick(strip->Thumb(3)->viewport(), Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_LE(strip->Thumb(3)->x() + strip->Thumb(3)->width(), 240);
}

// A thumbnail never sticks out of the strip: one taller or wider than a slot
// is shown reduced, proportions kept, centred in the strip's height.
TEST_F(StripTest, EveryThumbnailFitsTheStrip) {
    struct Case {
        const char* what;
        int w, h;
        QSize shown;
    } cases[] = {
        {"landscape that fits", 60, 45, {60, 45}},
        {"portrait taller than the strip", 60, 120, {40, 80}},
        {"square larger than a slot", 100, 100, {80, 80}},
        {"wide panorama", 200, 50, {80, 20}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Add(c.what, c.w, c.h);
        const TImageView* v = strip->Thumb(strip->Count() - 1);
        EXPECT_EQ(v->size(), c.shown);
        EXPECT_GE(v->y(), 0);
        EXPECT_LE(v->y() + v->height(), 80);
        // The whole picture is shown, reduced.
        EXPECT_EQ(v->BitmapRect().size(), c.shown);
    }
}

TEST_F(StripTest, IndexOfFileIsExact) {
    Add("/a/One.jpg");
    Add("/a/two.jpg");
    EXPECT_EQ(strip->IndexOfFile(QStringLiteral("/a/two.jpg")), 1);
    EXPECT_EQ(strip->IndexOfFile(QStringLiteral("/a/one.jpg")), -1);
    EXPECT_EQ(strip->IndexOfFile(QStringLiteral("two.jpg")), -1);
}

// A tile's picture is shown as shot: a Display P3 photograph (JPEG, read at
// an eighth, or PNG, read in full) is converted to sRGB; one without a
// profile is left as it is.
TEST(TileGrid, TilesShowThePicturesColours) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const TColor32 orange = Color32(230, 120, 40);
    const std::vector<std::uint8_t> p3 = ProfileFromNclx({12, 13, 6, true});
    struct Case {
        const char* name;
        bool profile;
        int format;
    } cases[] = {
        {"p3.JPG", true, FormatJPEG},
        {"p3.png", true, FormatPNG},
        {"plain.JPG", false, FormatJPEG},
        {"plain.png", false, FormatPNG},
    };
    TExScrollBox grid(nullptr);
    grid.SetThumbWidth(120);
    grid.SetThumbHeight(90);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.filePath(QString::fromLatin1(c.name)).toStdString();
        TFI_Image image;
        TBitmap32 flat(160, 120);
        flat.Fill(orange);
        ASSERT_TRUE(image.AssignBitmap32(&flat));
        if (c.profile) {
            TImageMetadata m;
            m.Icc = p3;
            image.SetMetadata(m);
        }
        ASSERT_TRUE(
            test::Succeeded(image.SaveToFile(path, c.format, c.format == FormatJPEG ? 100 : 0)));
        // The file's own pixels, as read back without any conversion.
        TFI_Image stored;
        ASSERT_TRUE(test::Succeeded(stored.LoadFromFile(path)));
        TBitmap32 want(1, 1);
        want.SetPixel(0, 0, stored.Bitmap()->Pixel(80, 60));
        if (c.profile) ASSERT_TRUE(ConvertToSrgb(want, p3));
        TMyThumb* tile = grid.AddThumb(QString::fromStdString(path));
        ASSERT_NE(tile, nullptr);
        const TColor32 shown =
            tile->Thumbnail().Pixel(tile->Thumbnail().Width() / 2, tile->Thumbnail().Height() / 2);
        EXPECT_NEAR(RedOf(shown), RedOf(want.Pixel(0, 0)), 2);
        EXPECT_NEAR(GreenOf(shown), GreenOf(want.Pixel(0, 0)), 2);
        EXPECT_NEAR(BlueOf(shown), BlueOf(want.Pixel(0, 0)), 2);
    }
}

// Every damaged file makes no tile, whichever decoder its name chooses, and
// the grid goes on making tiles for good files.
TEST(TileGrid, DamagedFilesMakeNoTile) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString good = dir.filePath(QStringLiteral("good.png"));
    {
        TFI_Image image;
        TBitmap32 pixels(64, 48);
        pixels.Fill(0xFF336699u);
        ASSERT_TRUE(image.AssignBitmap32(&pixels));
        ASSERT_TRUE(test::Succeeded(image.SaveToFile(good.toStdString(), FormatPNG, 0)));
    }
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("damaged")));
    const auto damaged = test::DamagedImages(dir.filePath(QStringLiteral("damaged")).toStdString());
    ASSERT_GE(damaged.size(), 20u);
    TExScrollBox grid(nullptr);
    grid.SetThumbWidth(120);
    grid.SetThumbHeight(90);
    int tiles = 0;
    for (const test::TDamagedImage& file : damaged) {
        SCOPED_TRACE(file.Name);
        const QString original = QString::fromStdString(file.Path);
        const QString asJpg =
            dir.filePath(QString::fromStdString(file.Name) + QStringLiteral(".JPG"));
        ASSERT_TRUE(QFile::copy(original, asJpg));
        // A file that still holds a picture may make a tile; one that cannot
        // makes none.
        for (const QString& path : {original, asJpg}) {
            if (grid.AddThumb(path)) {
                EXPECT_FALSE(file.MustFail) << path.toStdString();
                ++tiles;
            }
        }
        EXPECT_NE(grid.AddThumb(good), nullptr);
        ++tiles;
    }
    EXPECT_EQ(grid.Count(), tiles);
}

// Clearing a strip of many thumbnails empties it at once; the old views are
// hidden at once and deleted between events, and the strip fills again
// meanwhile.
TEST_F(StripTest, ClearingManyThumbnailsLetsTheEventLoopDeleteThem) {
    strip->BeginAdding();
    for (int i = 0; i < 450; ++i) Add("old.png");
    strip->EndAdding();
    const QPointer<TImageView> first = strip->Thumb(0), last = strip->Thumb(449);
    ASSERT_TRUE(first && last);
    strip->Clear();
    EXPECT_EQ(strip->Count(), 0);
    EXPECT_EQ(strip->Thumb(0), nullptr);
    EXPECT_EQ(strip->IndexOfFile(QStringLiteral("old.png")), -1);
    ASSERT_TRUE(first && last);
    EXPECT_FALSE(first->isVisible());
    EXPECT_EQ(strip->RetiredHosts(), 1);
    // A new set arrives before the old views are gone.
    Add("new.png");
    ASSERT_EQ(strip->Count(), 1);
    EXPECT_TRUE(strip->Thumb(0)->isVisible());
    EXPECT_EQ(strip->Selected(), 0);
    for (int turn = 0; turn < 100 && strip->RetiredHosts() > 0; ++turn)
        QCoreApplication::processEvents();
    EXPECT_EQ(strip->RetiredHosts(), 0);
    EXPECT_TRUE(first.isNull());
    EXPECT_TRUE(last.isNull());
    EXPECT_TRUE(strip->Thumb(0)->isVisible());
    EXPECT_EQ(strip->Thumb(0)->x(), 0);
}

}  // namespace
}  // namespace pv
