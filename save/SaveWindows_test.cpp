// The JPEG options window and the comment window, driven offscreen.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <fstream>
#include <functional>
#include <random>

#include "components/ImageView.h"
#include "components/NumericField.h"
#include "export/SaveOutput.h"
#include "gui/MessageDlg.h"
#include "imaging/file/FI_Image.h"
#include "imaging/file/JpegCodec.h"
#include "save/uJPGSavepreview.h"
#include "save/uSaveWizard.h"
#include "save/ufrmExif.h"
#include "script/uScript.h"
#include "testsupport/QtTestApp.h"
#include "testsupport/core/StatusAssert.h"

namespace pv {
namespace {

// Fills every pixel with three random channel values from a generator seeded by seed, so the same
// arguments always give the same picture. Noise compresses poorly, which keeps JPEG sizes large
// and makes them change at each quality step.
TBitmap32 Noise(int w, int h, unsigned seed = 5) {
    TBitmap32 b(w, h);
    std::mt19937 rng(seed);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            b.SetPixel(x, y, Color32(rng() & 255, rng() & 255, rng() & 255));
    return b;
}

// Encodes the bitmap as JPEG at the given quality and returns the byte count. This is the
// reference figure that the window's size labels and weights are checked against.
std::int64_t SizeAt(const TBitmap32& b, int quality) {
    TFI_Image image;
    EXPECT_TRUE(image.AssignBitmap32(&b));
    return image.EncodedSize(FormatJPEG, quality, nullptr).Bytes;
}

// Records every message box text and answers each one with Ok, so no box blocks an offscreen test.
// The destructor clears the hook, so later code sees normal boxes again.
struct TMessages {
    TMessages() {
        SetMessageDlgHook([this](const QString& text, TMsgDlgType, int) {
            texts.append(text);
            return static_cast<int>(mrOk);
        });
    }
    ~TMessages() { SetMessageDlgHook({}); }
    QStringList texts;
};

// The French locale makes the window's numbers use a comma decimal and the French unit, and
// TearDown puts the C locale back for other tests. exif_ is declared before options_, so it is
// built first and destroyed last while options_ holds its address.
class JpegOptions : public ::testing::Test {
protected:
    void SetUp() override { QLocale::setDefault(QLocale(QLocale::French, QLocale::France)); }
    void TearDown() override { QLocale::setDefault(QLocale::c()); }
    TfrmExif exif_;
    TfrmJPEGOption options_{&exif_};
};

TEST_F(JpegOptions, SizeLabelAndDownloadTimes) {
    // Each case pairs a byte count with the size text and the two download-time texts the labels
    // must show. For 123456 bytes, 123456 / 1024 = 120.5625 KB, which is shown with two decimals
    // as "120,56 Ko".
    struct Case {
        std::int64_t bytes;
        const char* size;
        const char* at56;
        const char* at512;
    } cases[] = {
        {102400, "100,00 Ko", "0m14s @ 56Kb", "0m2s @ ISDN (512)"},
        {32 * 1024, "32,00 Ko", "0m5s @ 56Kb", "0m0s @ ISDN (512)"},
        {500 * 1024, "500,00 Ko", "1m11s @ 56Kb", "0m8s @ ISDN (512)"},
        {3072 * 1024, "3 072,00 Ko", "7m19s @ 56Kb", "0m48s @ ISDN (512)"},
        {123456, "120,56 Ko", "0m17s @ 56Kb", "0m2s @ ISDN (512)"},
    };
    for (const Case& c : cases) {
        options_.ShowEncodedSize(c.bytes);
        // The thousands separator is the locale's own (a narrow space in French).
        QString size = options_.lblSize->text();
        // The narrow no-break space and the no-break space are dropped from the label, and plain
        // spaces are dropped from the expected text before " Ko" is put back. So "3 072,00 Ko"
        // compares as "3072,00 Ko" whatever separator the locale chooses.
        size.remove(QChar(0x202F)).remove(QChar(0xA0));
        EXPECT_EQ(size, QString::fromUtf8(c.size)
                            .remove(QLatin1Char(' '))
                            .replace(QStringLiteral("Ko"), QStringLiteral(" Ko")))
            << c.bytes;
        EXPECT_EQ(options_.lblDownloadTime1->text(), QString::fromUtf8(c.at56)) << c.bytes;
        EXPECT_EQ(options_.lblDownloadTime2->text(), QString::fromUtf8(c.at512)) << c.bytes;
    }
}

TEST_F(JpegOptions, HalfKilobytesRoundToEvenForTheTimes) {
    // 1.5 KB counts as 2 and 2.5 KB as 2: both as long as 2 KB exactly.
    options_.ShowEncodedSize(2048 * 28);  // 56 KB: 8 s at 56 kbit/s
    // The text for exactly 56 KB is the reference that the slightly larger size below must match.
    const QString whole = options_.lblDownloadTime1->text();
    options_.ShowEncodedSize(2048 * 28 + 512);  // 56.25: 56
    EXPECT_EQ(options_.lblDownloadTime1->text(), whole);
    options_.ShowEncodedSize(7 * 1024 + 512);  // 7.5 -> 8 KB: 1.14 s -> 1 s
    EXPECT_EQ(options_.lblDownloadTime1->text(), QStringLiteral("0m1s @ 56Kb"));
    // Rounding half up would break this case: 11 KB gives 11 * 8 / 56, about 1.57 s, shown as 2 s
    // rather than the expected 1 s.
    options_.ShowEncodedSize(10 * 1024 + 512);  // 10.5 -> 10 KB: 1.43 s -> 1 s
    EXPECT_EQ(options_.lblDownloadTime1->text(), QStringLiteral("0m1s @ 56Kb"));
    options_.ShowEncodedSize(11 * 1024 + 512);  // 11.5 -> 12 KB: 1.71 s -> 2 s
    EXPECT_EQ(options_.lblDownloadTime1->text(), QStringLiteral("0m2s @ 56Kb"));
}

// Eight zoom-out steps reach the lower limit and a ninth leaves the scale there. Both image views
// must take the same scale as the field.
TEST_F(JpegOptions, ZoomStepsStopAtTheirLimits) {
    for (int i = 0; i < 8; ++i) options_.ZoomOut();
    EXPECT_EQ(options_.ZoomScale, 0.19999993f);
    options_.ZoomOut();
    EXPECT_EQ(options_.ZoomScale, 0.19999993f);
    EXPECT_DOUBLE_EQ(options_.ImgSave->ScaleX(), static_cast<double>(0.19999993f));
    EXPECT_DOUBLE_EQ(options_.ImgSource->ScaleX(), static_cast<double>(0.19999993f));
    options_.ZoomReset();
    EXPECT_EQ(options_.ZoomScale, 1.0f);
    // Twenty steps in from 1 stop just under the last step, and one more step reaches the upper
    // limit, which a further step no longer changes.
    for (int i = 0; i < 20; ++i) options_.ZoomIn();
    EXPECT_EQ(options_.ZoomScale, 2.9999993f);
    options_.ZoomIn();
    EXPECT_EQ(options_.ZoomScale, 3.0999992f);
    options_.ZoomIn();
    EXPECT_EQ(options_.ZoomScale, 3.0999992f);
    EXPECT_DOUBLE_EQ(options_.ImgSave->ScaleY(), static_cast<double>(3.0999992f));
}

// For each of the two focus targets, Return must accept the options window, and the comment window
// must stay closed even when its button has focus.
TEST_F(JpegOptions, ReturnAcceptsAndNeverOpensTheCommentWindow) {
    options_.PrepareImage(Noise(60, 40, 3));
    for (QWidget* focus :
         {static_cast<QWidget*>(options_.btnExif), static_cast<QWidget*>(options_.bmQuality)}) {
        int result = -1;
        // Whatever is still open a moment later was not answered by Return.
        QTimer::singleShot(300, &options_, [&] {
            if (exif_.isVisible()) exif_.reject();
            if (options_.isVisible()) options_.reject();
        });
        // The zero-delay timer fires once exec has started its event loop, so the key press
        // reaches the window while it is modal.
        QTimer::singleShot(0, &options_, [&] {
            focus->setFocus();
            QTest::keyClick(&options_, Qt::Key_Return);
        });
        result = options_.exec();
        EXPECT_EQ(result, QDialog::Accepted) << focus->objectName().toStdString();
        EXPECT_FALSE(exif_.isVisible());
    }
}

TEST_F(JpegOptions, PrepareImageShowsQuality75WithoutSearching) {
    const TBitmap32 big = Noise(200, 150, 1);
    options_.PrepareImage(big);
    // The first image is left in weight mode with a weight close to its maximum, so a size search
    // has been started when the second image arrives.
    options_.cbWeight->setChecked(true);
    options_.bmWeight->SetValue(options_.bmWeight->MaxValue() - 3);  // a search runs
    const TBitmap32 small = Noise(120, 90, 2);
    TMessages messages;
    // Preparing the smaller image must start again from quality 75 and show no message. The weight
    // field's maximum and value become that image's size at 75 in whole kilobytes by integer
    // division, e.g. 20 000 bytes gives 19 KB.
    options_.PrepareImage(small);
    const std::int64_t s = SizeAt(small, 75);
    EXPECT_EQ(options_.Quality(), 75);
    EXPECT_EQ(options_.LastQuality, 75);
    EXPECT_EQ(options_.bmWeight->MaxValue(), static_cast<double>(s / 1024));
    EXPECT_EQ(options_.Weight(), s / 1024);
    EXPECT_EQ(options_.LastWeight, s / 1024);
    EXPECT_TRUE(options_.ByWeight());  // the mode carries over
    EXPECT_TRUE(messages.texts.isEmpty());
    EXPECT_EQ(options_.ImgSource->Bitmap().Width(), 120);
    EXPECT_EQ(options_.ImgSave->Bitmap().Width(), 120);
}

// Opened from the wizard, the window shows the choice the pass would use.
TEST_F(JpegOptions, OpensOnTheChoiceAPassWouldUse) {
    const TBitmap32 image = Noise(160, 120, 7);
    // This is the image's size at quality 75 in whole kilobytes, and the weight field's maximum
    // must equal it in every case.
    const int w75 = static_cast<int>(SizeAt(image, 75) / 1024);
    // This keeps w75 - 2 a positive weight below that maximum.
    ASSERT_GT(w75, 4);
    struct Case {
        const char* what;
        TJpegOption choice;
        bool byWeight;
        int quality;
        int weight;
    };
    // With no choice made, the window opens by quality at 100. A weight choice shows quality 75,
    // and a weight above w75 is brought down to w75. The size label always gives the size at the
    // quality shown.
    const Case cases[] = {
        {"the default", TJpegOption{}, false, 100, w75},
        {"a quality", TJpegOption{40, -1, true, {}}, false, 40, w75},
        {"a weight", TJpegOption{-1, w75 - 2, false, {}}, true, 75, w75 - 2},
        {"a weight past the range", TJpegOption{-1, 10 * w75, false, {}}, true, 75, w75},
    };
    for (const Case& c : cases) {
        options_.PrepareImage(image, c.choice);
        EXPECT_EQ(options_.ByWeight(), c.byWeight) << c.what;
        EXPECT_EQ(options_.cbWeight->isChecked(), c.byWeight) << c.what;
        EXPECT_EQ(options_.Quality(), c.quality) << c.what;
        EXPECT_EQ(options_.LastQuality, c.quality) << c.what;
        EXPECT_EQ(options_.Weight(), c.weight) << c.what;
        EXPECT_EQ(options_.bmWeight->MaxValue(), static_cast<double>(w75)) << c.what;
        EXPECT_EQ(
            options_.lblSize->text(),
            QLocale().toString(SizeAt(image, c.quality) / 1024.0, 'f', 2) + QStringLiteral(" Ko"))
            << c.what;
    }
}

TEST_F(JpegOptions, TheWizardReopensItsOptionsOnTheLastChoice) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string path = dir.filePath("a.png").toStdString();
    const TBitmap32 pixels = Noise(120, 90, 8);
    TFI_Image source;
    ASSERT_TRUE(source.AssignBitmap32(&pixels));
    ASSERT_TRUE(test::Succeeded(source.SaveToFile(path, FormatPNG, 0)));
    TImageScript script(path);
    TfrmSaveWizard wizard(&options_);
    wizard.PrepareRun({&script});
    // The picture is rendered before the window shows: answer once it is up.
    const auto openAndAnswer = [&](const std::function<void()>& change) {
        QTimer answer;
        answer.setInterval(5);
        QObject::connect(&answer, &QTimer::timeout, &options_, [&] {
            if (!options_.isVisible()) return;
            answer.stop();
            change();
            options_.WaitForEncoding();
            options_.accept();
        });
        answer.start();
        wizard.BtnOptionsClick();
        // An inactive timer proves that the handler ran and answered the window before
        // BtnOptionsClick returned.
        EXPECT_FALSE(answer.isActive());
    };
    int shown = 0;
    openAndAnswer([&] { shown = options_.Quality(); });
    EXPECT_EQ(shown, 100);  // what the pass writes when the window was never used
    // A quality of 60 chosen in the window becomes the wizard's choice and is what the window
    // shows when it is opened again.
    openAndAnswer([&] { options_.bmQuality->SetValue(60); });
    EXPECT_EQ(wizard.JpegOption.Quality, 60);
    openAndAnswer([&] { shown = options_.Quality(); });
    EXPECT_EQ(shown, 60);
}

TEST_F(JpegOptions, QualityChangeIsEncodedAwayAndShownWhenDone) {
    const TBitmap32 image = Noise(160, 120, 3);
    options_.PrepareImage(image);
    // This takes a copy, so the comparison below sees the preview as PrepareImage left it, at
    // quality 75.
    const TBitmap32 before = options_.ImgSave->Bitmap();
    options_.bmQuality->SetValue(70);
    options_.bmQuality->SetValue(40);  // replaces the request for 70
    options_.WaitForEncoding();
    EXPECT_FALSE(options_.Encoding());
    EXPECT_EQ(options_.LastQuality, 40);
    EXPECT_EQ(options_.lblSize->text(),
              QLocale().toString(SizeAt(image, 40) / 1024.0, 'f', 2) + QStringLiteral(" Ko"));
    const TBitmap32& after = options_.ImgSave->Bitmap();
    ASSERT_EQ(after.Width(), 160);
    // The loops stop at the first differing pixel; the preview encoded at 40 must not match the
    // earlier one pixel for pixel.
    bool differs = false;
    for (int y = 0; y < 120 && !differs; ++y)
        for (int x = 0; x < 160 && !differs; ++x) differs = after.Pixel(x, y) != before.Pixel(x, y);
    EXPECT_TRUE(differs);
}

TEST_F(JpegOptions, LoweringTheWeightBelowQuality10FailsWithTheSmallestSize) {
    const TBitmap32 image = Noise(160, 120, 4);
    options_.PrepareImage(image);
    options_.cbWeight->setChecked(true);
    TMessages messages;
    // 1 KB is below what quality 10 gives (the assert below checks s10 > 1024). So the search ends
    // at quality 10 and shows that size, floored to whole kilobytes, as the weight.
    options_.bmWeight->SetValue(1);
    const std::int64_t s10 = SizeAt(image, 10);
    ASSERT_GT(s10, 1024);
    EXPECT_EQ(options_.Quality(), 10);
    EXPECT_EQ(options_.Weight(), s10 / 1024);
    EXPECT_EQ(options_.LastWeight, s10 / 1024);
    EXPECT_TRUE(messages.texts.isEmpty());  // posted: shown after the result
    // This delivers the message posted by the failed search; exactly one box must name the
    // smallest weight reached.
    QCoreApplication::sendPostedEvents(&options_);
    ASSERT_EQ(messages.texts.size(), 1);
    EXPECT_TRUE(
        messages.texts[0].contains(QStringLiteral("Meilleur poids : %1 Ko").arg(s10 / 1024)))
        << messages.texts[0].toStdString();
}

TEST_F(JpegOptions, LoweringTheWeightStopsAtTheFirstQualityThatFits) {
    const TBitmap32 image = Noise(160, 120, 6);
    options_.PrepareImage(image);
    options_.cbWeight->setChecked(true);
    // A quality below 75 whose size, rounded up to a whole KB, is still under
    // the size one step above it.
    int fits = 0, target = 0;
    const auto w75 = static_cast<int>(SizeAt(image, 75) / 1024);
    // The loop steps down from 65 by 5. It takes the first q that fits in w = floor(size / 1024) +
    // 1 KB, with w below w75, while q + 5 does not fit. E.g. 9 300 bytes at q gives w = 9 + 1 =
    // 10, and q is taken only if q + 5 needs more than 10 240 bytes.
    for (int q = 65; q >= 10 && fits == 0; q -= 5) {
        const auto w = static_cast<int>(SizeAt(image, q) / 1024) + 1;
        if (w < w75 && SizeAt(image, q + 5) > std::int64_t{w} * 1024) fits = q, target = w;
    }
    // The noise image must offer such a quality, or the test has nothing to check.
    ASSERT_NE(fits, 0);
    TMessages messages;
    // The window must settle on exactly that quality, keep the weight asked for and show no
    // message.
    options_.bmWeight->SetValue(target);
    QCoreApplication::sendPostedEvents(&options_);
    EXPECT_EQ(options_.Quality(), fits);
    EXPECT_EQ(options_.Weight(), target);
    EXPECT_TRUE(messages.texts.isEmpty());
}

// 13 characters plus CR LF make 15 bytes of comment. The JPEG segment length also counts its own
// two bytes, which gives 17.
TEST(ExifWindow, ThirteenCharactersMakeASegmentOfLength17) {
    TfrmExif exif;
    exif.Memo1->setPlainText(QStringLiteral("Vacances 2007"));
    const std::string text = exif.CommentText();
    EXPECT_EQ(text, "Vacances 2007\r\n");

    const std::string path = ::testing::TempDir() + "/exif13.jpg";
    TFI_Image image;
    const TBitmap32 pixels = Noise(32, 24);
    ASSERT_TRUE(image.AssignBitmap32(&pixels));
    ASSERT_TRUE(test::Succeeded(image.SaveToFile(path, FormatJPEG, 90)));
    ASSERT_TRUE(WriteExifComment(path, text));
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    // The comment segment starts with the JPEG COM marker FF FE. Two length bytes follow, high
    // byte first, and then the text.
    const std::size_t com = bytes.find("\xFF\xFE");
    ASSERT_NE(com, std::string::npos);
    EXPECT_EQ((static_cast<unsigned char>(bytes[com + 2]) << 8) |
                  static_cast<unsigned char>(bytes[com + 3]),
              17);
    EXPECT_EQ(bytes.substr(com + 4, 15), text);
}

TEST(ExifWindow, EmptyMemoGivesNoCommentAndLinesEndInCrLf) {
    TfrmExif exif;
    EXPECT_EQ(exif.CommentText(), "");
    exif.Memo1->setPlainText(QStringLiteral("a\nbé\n"));
    // Each line feed becomes CR LF, including the last one, and the accented letter is written as
    // its UTF-8 bytes.
    EXPECT_EQ(exif.CommentText(), "a\r\nb\xC3\xA9\r\n");
}

// A JPEG segment length is 16 bits and counts itself, so a comment can hold at most 65533 bytes.
TEST(ExifWindow, ACommentTooLongForOneSegmentIsRefusedNamingTheLimit) {
    TfrmExif exif;
    TMessages messages;
    exif.Memo1->setPlainText(QString(65532, QLatin1Char('x')));  // + CR LF = 65534
    // Starting from Rejected shows that the refused click leaves the result as it was.
    exif.setResult(QDialog::Rejected);
    exif.OkBtnClick();
    ASSERT_EQ(messages.texts.size(), 1);
    EXPECT_TRUE(messages.texts[0].contains(QStringLiteral("65533")));
    EXPECT_EQ(exif.result(), QDialog::Rejected);
    // At exactly the limit, the click accepts and shows no further message.
    exif.Memo1->setPlainText(QString(65531, QLatin1Char('x')));  // exactly 65533
    exif.OkBtnClick();
    EXPECT_EQ(messages.texts.size(), 1);
    EXPECT_EQ(exif.result(), QDialog::Accepted);
}

TEST(ExifWindow, OptionsKeepTheCommentOnOkAndTheOldOneOnCancel) {
    TfrmExif exif;
    TfrmJPEGOption options(&exif);
    auto answer = [&](QToolButton* button, const QString& text) {
        // The zero-delay timer only runs once an event loop turns. The test relies on this
        // happening while btnExifClick waits on the comment window, where the memo is filled and a
        // button clicked.
        QTimer::singleShot(0, &exif, [&exif, button, text] {
            exif.Memo1->setPlainText(text);
            button->click();
        });
        options.btnExifClick();
    };
    answer(exif.OkBtn, QStringLiteral("un"));
    EXPECT_EQ(options.ExifData(), "un\r\n");
    // Cancel keeps the comment from the earlier Ok, even though the memo still holds the new text.
    answer(exif.CancelButton, QStringLiteral("deux"));
    EXPECT_EQ(options.ExifData(), "un\r\n");
    EXPECT_EQ(exif.Memo1->toPlainText(), QStringLiteral("deux"));  // the memo keeps it
}

}  // namespace
}  // namespace pv
