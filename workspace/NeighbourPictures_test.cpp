// Pictures decoded ahead of need: held as the file holds them, within their
// budget (the least recent released first), never handed out once the file
// changed, and nothing held for a file that gives no picture.
#include "workspace/NeighbourPictures.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "imaging/file/FI_Image.h"
#include "script/ScriptParams.h"
#include "testsupport/core/StatusAssert.h"

namespace pv {
namespace {

class NeighbourPicturesTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    // A w x h PNG of one colour; its picture takes w * h * 4 bytes.
    std::string Png(const char* name, int w, int h, TColor32 colour) {
        TBitmap32 b(w, h);
        b.Fill(colour);
        TFI_Image image;
        EXPECT_TRUE(image.AssignBitmap32(&b));
        const std::string path = dir.filePath(QString::fromLatin1(name)).toStdString();
        EXPECT_TRUE(test::Succeeded(image.SaveToFile(path, FormatPNG, 0)));
        return path;
    }

    QTemporaryDir dir;
};

TEST_F(NeighbourPicturesTest, WantedPicturesAreHeldAsTheFilesHoldThem) {
    const std::string a = Png("a.png", 40, 30, 0xFF112233u), b = Png("b.png", 20, 10, 0xFF445566u);
    TNeighbourPictures pictures(1 << 20);
    EXPECT_EQ(pictures.Find(a), nullptr);
    pictures.Want({a, b});
    pictures.WaitIdle();
    const auto pa = pictures.Find(a), pb = pictures.Find(b);
    ASSERT_NE(pa, nullptr);
    ASSERT_NE(pb, nullptr);
    EXPECT_EQ(pa->Width(), 40);
    EXPECT_EQ(pa->Height(), 30);
    EXPECT_EQ(pa->Pixel(5, 5), 0xFF112233u);
    EXPECT_EQ(pb->Pixel(19, 9), 0xFF445566u);
    EXPECT_EQ(pictures.HeldBytes(), std::size_t{40 * 30 * 4 + 20 * 10 * 4});

    pictures.Clear();
    EXPECT_EQ(pictures.Find(a), nullptr);
    EXPECT_EQ(pictures.HeldBytes(), 0u);
}

TEST_F(NeighbourPicturesTest, TheBudgetHoldsTheMostRecentAndReleasesTheOldestFirst) {
    const std::string a = Png("a.png", 50, 50, 0xFF000001u), b = Png("b.png", 50, 50, 0xFF000002u),
                      c = Png("c.png", 50, 50, 0xFF000003u), big = Png("big.png", 200, 200, 0xFFu);
    // Room for two 50 x 50 pictures, not for three.
    TNeighbourPictures pictures(2 * 50 * 50 * 4 + 100);
    pictures.Want({a});
    pictures.WaitIdle();
    pictures.Want({b});
    pictures.WaitIdle();
    pictures.Want({c});
    pictures.WaitIdle();
    EXPECT_EQ(pictures.Find(a), nullptr);
    EXPECT_NE(pictures.Find(b), nullptr);
    EXPECT_NE(pictures.Find(c), nullptr);
    EXPECT_LE(pictures.HeldBytes(), std::size_t{2 * 50 * 50 * 4 + 100});

    // The picture shown is kept as the most recent: b goes before it.
    auto shown = std::make_shared<TBitmap32>(50, 50);
    pictures.Keep(a, shown);
    EXPECT_EQ(pictures.Find(a), shown);
    EXPECT_EQ(pictures.Find(b), nullptr);

    // A picture larger than the whole budget is never held, and takes no other's place.
    pictures.Want({big});
    pictures.WaitIdle();
    EXPECT_EQ(pictures.Find(big), nullptr);
    EXPECT_NE(pictures.Find(a), nullptr);
    EXPECT_NE(pictures.Find(c), nullptr);
}

TEST_F(NeighbourPicturesTest, NothingIsHandedOutForAChangedOrUnreadableFile) {
    const std::string a = Png("a.png", 40, 30, 0xFF112233u);
    const std::string text = dir.filePath(QStringLiteral("notes.png")).toStdString();
    {
        QFile f(QString::fromStdString(text));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("not a picture");
    }
    const std::string missing = dir.filePath(QStringLiteral("gone.png")).toStdString();
    TNeighbourPictures pictures(1 << 20);
    pictures.Want({text, missing, a});
    pictures.WaitIdle();
    EXPECT_EQ(pictures.Find(text), nullptr);
    EXPECT_EQ(pictures.Find(missing), nullptr);
    ASSERT_NE(pictures.Find(a), nullptr);

    // The file is replaced by another picture: what is held is not its picture.
    ASSERT_EQ(Png("a.png", 60, 20, 0xFF998877u), a);
    EXPECT_EQ(pictures.Find(a), nullptr);
    // Wanted again, it is read again.
    pictures.Want({a});
    pictures.WaitIdle();
    const auto again = pictures.Find(a);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->Width(), 60);
    EXPECT_EQ(again->Pixel(0, 0), 0xFF998877u);
}

// A retouched neighbour's script is run ahead over its picture: the result is
// what the script gives, handed out for that script only, counted in the
// budget, and gone once the file changes.
TEST_F(NeighbourPicturesTest, AScriptIsRunAheadAndItsResultServesThatScriptOnly) {
    const std::string a = Png("a.png", 40, 30, 0xFF112233u), b = Png("b.png", 20, 10, 0xFF445566u);
    TImageScript mirrored(a);
    TMirorParam flip;
    flip.Flags = 1;
    mirrored.AddAction(akMiror, flip);
    TResizeParam smaller;
    smaller.Width = 10;
    smaller.Height = 6;
    mirrored.AddAction(akResize, smaller);
    TImageScript untouched(b);
    TNeighbourPictures pictures(1 << 20);
    pictures.Want({a, b},
                  {TNeighbourPictures::Ahead(&mirrored), TNeighbourPictures::Ahead(&untouched)});
    pictures.WaitIdle();

    const std::string key = TNeighbourPictures::ScriptKey(mirrored);
    ASSERT_FALSE(key.empty());
    EXPECT_TRUE(TNeighbourPictures::ScriptKey(untouched).empty());
    const auto result = pictures.FindResult(a, key);
    ASSERT_NE(result, nullptr);
    // The same as the script run over the file's picture here.
    const auto picture = pictures.Find(a);
    ASSERT_NE(picture, nullptr);
    TBitmap32 expected(*picture);
    mirrored.Run(expected, expected);
    EXPECT_EQ(result->Width(), expected.Width());
    EXPECT_EQ(result->Height(), expected.Height());
    EXPECT_TRUE(*result == expected);
    EXPECT_EQ(pictures.HeldBytes(), std::size_t{40 * 30 * 4 + 20 * 10 * 4} +
                                        static_cast<std::size_t>(expected.Width()) *
                                            static_cast<std::size_t>(expected.Height()) * 4);
    EXPECT_EQ(pictures.FindResult(b, key), nullptr);
    EXPECT_EQ(pictures.FindResult(a, {}), nullptr);

    // The script changed since: its result is not the one made ahead.
    flip.Flags = 2;
    mirrored.AddAction(akMiror, flip);
    EXPECT_EQ(pictures.FindResult(a, TNeighbourPictures::ScriptKey(mirrored)), nullptr);
    // Wanted with the new script, it is made again from the picture held.
    pictures.Want({a}, {TNeighbourPictures::Ahead(&mirrored)});
    pictures.WaitIdle();
    const auto again = pictures.FindResult(a, TNeighbourPictures::ScriptKey(mirrored));
    ASSERT_NE(again, nullptr);
    TBitmap32 expectedAgain(*picture);
    mirrored.Run(expectedAgain, expectedAgain);
    EXPECT_TRUE(*again == expectedAgain);

    // The file changed: neither its picture nor the result is handed out.
    ASSERT_EQ(Png("a.png", 60, 20, 0xFF998877u), a);
    EXPECT_EQ(pictures.FindResult(a, TNeighbourPictures::ScriptKey(mirrored)), nullptr);
}

TEST_F(NeighbourPicturesTest, ABudgetOfNothingHoldsNothing) {
    const std::string a = Png("a.png", 10, 10, 0xFF112233u);
    TNeighbourPictures pictures(0);
    pictures.Want({a});
    pictures.WaitIdle();
    pictures.Keep(a, std::make_shared<TBitmap32>(10, 10));
    EXPECT_EQ(pictures.Find(a), nullptr);
    EXPECT_EQ(pictures.HeldBytes(), 0u);
}

}  // namespace
}  // namespace pv
