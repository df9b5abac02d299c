/*
 * Drives the print window through its public members and checks the results. It covers the default
 * layout, relayout when a check box toggles, reading a PDF-output printer and printing one page
 * into a file, the Print button's error message, and changing page orientation. Most tests point
 * the window's printer at a PDF file with UsePdf and then call ReadPrinter. ReadPrinter is what
 * copies the printer's page into the window's page model.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QPageSize>
#include <QPrinter>
#include <QPrinterInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include "gui/MessageDlg.h"
#include "print/uPrintForm.h"
#include "testsupport/QtTestApp.h"

namespace pv {
namespace {

// The two halves of the picture differ, so the image is not a single flat colour.
TBitmap32 Picture(int w, int h) {
    TBitmap32 b;
    b.SetSize(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) b.SetPixel(x, y, x < w / 2 ? 0xFFFF0000u : 0xFF0000FFu);
    return b;
}

// Only configures the printer object as A4 portrait PDF output; the window's page model is
// unchanged until ReadPrinter runs.
void UsePdf(TfrmPrint& form, const QString& path) {
    form.Printer().setOutputFormat(QPrinter::PdfFormat);
    form.Printer().setOutputFileName(path);
    form.Printer().setPageSize(QPageSize(QPageSize::A4));
    form.Printer().setPageOrientation(QPageLayout::Portrait);
}

TEST(PrintWindow, StartsWithTheDefaultPageAndBothBoxesChecked) {
    TfrmPrint form;
    EXPECT_EQ(form.objectName(), "frmPrint");
    EXPECT_TRUE(form.cbCenter->isChecked());
    EXPECT_TRUE(form.cbStretch->isChecked());
    EXPECT_EQ(form.PageModel().AreaWidth(), 2400);
    EXPECT_EQ(form.PageModel().AreaHeight(), 3427);
    form.SetPrintImage(Picture(3000, 2000));
    // The 2400x1600 fit is centred at 913 in the 3427 area, plus the default 40-dot offsets: 40
    // and 953.
    EXPECT_EQ(form.ImageRect(), (TPrintRect{40, 953, 2400, 1600}));
}

TEST(PrintWindow, CheckBoxesLayThePageOutAgain) {
    TfrmPrint form;
    form.SetPrintImage(Picture(800, 600));
    // Stretched 800x600 has ratio 4/3, so it becomes 2400x1800, with a top of 40 + (3427-1800)/2 =
    // 853.
    EXPECT_EQ(form.ImageRect(), (TPrintRect{40, 40 + 813, 2400, 1800}));
    form.cbStretch->setChecked(false);
    // At one pixel per dot, centring gives (2400-800)/2 = 800 across and (3427-600)/2 = 1413 down.
    EXPECT_EQ(form.ImageRect(), (TPrintRect{40 + 800, 40 + 1413, 800, 600}));
    form.cbCenter->setChecked(false);
    EXPECT_EQ(form.ImageRect(), (TPrintRect{40, 40, 800, 600}));
}

TEST(PrintWindow, ReadsAPdfPrinterAndPrintsOnePage) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // A name that looks like markup is shown as it is.
    const QString path = dir.filePath("<b>page<i> &amp;.pdf");
    TfrmPrint form;
    UsePdf(form, path);
    form.ReadPrinter();
    EXPECT_EQ(form.PrinterName(), path);
    EXPECT_EQ(form.lblPrinter->text(), path);
    EXPECT_EQ(form.lblPrinter->textFormat(), Qt::PlainText);
    const TPageModel& page = form.PageModel();
    EXPECT_EQ(page.DpiX, form.Printer().resolution());
    // A4 (595 x 842 points) at the printer's resolution.
    EXPECT_NEAR(page.PageWidth, 595.0 / 72.0 * page.DpiX, 3.0);
    EXPECT_NEAR(page.PageHeight, 842.0 / 72.0 * page.DpiY, 3.0);
    EXPECT_EQ(page.AreaWidth() + page.OffsetLeft + page.OffsetRight, page.PageWidth);

    form.SetPrintImage(Picture(300, 200));
    const TPrintRect r = form.ImageRect();
    EXPECT_EQ(r.Width, page.AreaWidth());
    // A 300x200 image has ratio 1.5 and fills the area's width.
    EXPECT_EQ(r.Height, static_cast<int>(page.AreaWidth() / 1.5));
    EXPECT_EQ(r.Left, page.OffsetLeft);
    EXPECT_EQ(r.Top, page.OffsetTop + (page.AreaHeight() - r.Height) / 2);

    ASSERT_TRUE(form.PrintPage());
    QFile pdf(path);
    ASSERT_TRUE(pdf.open(QIODevice::ReadOnly));
    const QByteArray bytes = pdf.readAll();
    EXPECT_TRUE(bytes.startsWith("%PDF"));
    const QString text = QString::fromLatin1(bytes);
    // Exactly one page object; the word boundary keeps "/Pages" from matching.
    EXPECT_EQ(text.count(QRegularExpression("/Type\\s*/Page\\b")), 1);
    EXPECT_TRUE(text.contains(QRegularExpression("/Subtype\\s*/Image")));
    // The page is A4 in points.
    EXPECT_TRUE(text.contains(QRegularExpression("/MediaBox\\s*\\[\\s*0\\s+0\\s+595")));
}

// Each case names either a native printer or a PDF file, and whether an output file should appear.
struct TPrintCase {
    const char* name;
    const char* printer;  // a printer's name; null: a PDF file
    const char* pdf;      // the PDF file, under the test's folder
    bool printed;
};

class PrintButton : public ::testing::TestWithParam<TPrintCase> {};

TEST_P(PrintButton, PrintsOrSaysWhyNot) {
    const TPrintCase c = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QStringList boxes;
    // Collects each message box's text and answers Ok, so no dialog waits for the user.
    SetMessageDlgHook([&](const QString& text, TMsgDlgType, int) {
        boxes.append(text);
        return int(mrOk);
    });
    TfrmPrint form;
    // With a native printer, this unused path must never come into existence.
    const QString path = dir.filePath(QString::fromLatin1(c.pdf ? c.pdf : "none.pdf"));
    if (c.printer) {
        form.Printer().setOutputFormat(QPrinter::NativeFormat);
        form.Printer().setPrinterName(QString::fromLatin1(c.printer));
    } else {
        UsePdf(form, path);
    }
    form.ReadPrinter();
    form.SetPrintImage(Picture(60, 40));
    form.OkBtn->click();
    // The hook captures the local list by reference, so it is cleared before that list leaves
    // scope.
    SetMessageDlgHook({});
    EXPECT_EQ(QFile::exists(path), c.printed);
    if (c.printed) {
        EXPECT_TRUE(boxes.isEmpty());
    } else {
        ASSERT_EQ(boxes.size(), 1);
        EXPECT_TRUE(boxes[0].startsWith(QStringLiteral("L'impression a échoué")))
            << boxes[0].toStdString();
    }
    // The window stays open either way.
    EXPECT_NE(form.result(), QDialog::Accepted);
    // Another printer can still be chosen, and prints.
    const QString second = dir.filePath("second.pdf");
    // After a failed start, PrintPage replaces the printer object. Printer() is used again here to
    // prove the replacement still prints.
    UsePdf(form, second);
    form.ReadPrinter();
    EXPECT_EQ(form.lblPrinter->text(), second);
    form.OkBtn->click();
    EXPECT_TRUE(QFile::exists(second));
}

// The last argument names each instance after its case.
INSTANTIATE_TEST_SUITE_P(
    Printers, PrintButton,
    ::testing::Values(TPrintCase{"PdfFile", nullptr, "page.pdf", true},
                      TPrintCase{"PdfInAMissingFolder", nullptr, "no/such/folder/page.pdf", false},
                      TPrintCase{"UnknownPrinter", "pv-no-such-printer", nullptr, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PrintWindow, ChangingThePrinterChangesThePageShape) {
    QTemporaryDir dir;
    TfrmPrint form;
    UsePdf(form, dir.filePath("a.pdf"));
    form.ReadPrinter();
    form.SetPrintImage(Picture(100, 100));
    const TPrintRect portrait = form.ImageRect();
    form.Printer().setPageOrientation(QPageLayout::Landscape);
    form.ReadPrinter();
    // ReadPrinter only updates the model, so the layout is rebuilt explicitly. The square image is
    // then limited by the landscape height.
    form.BuildPreview();
    EXPECT_GT(form.PageModel().PageWidth, form.PageModel().PageHeight);
    EXPECT_NE(form.ImageRect(), portrait);
    EXPECT_EQ(form.ImageRect().Height, form.PageModel().AreaHeight());
}

TEST(PrintWindow, NoPrinterLeavesTheNameEmptyAndKeepsThePage) {
    // With any printer installed, ReadPrinter could pick up its page, so the default-page checks
    // would not hold.
    if (!QPrinterInfo::availablePrinters().isEmpty()) GTEST_SKIP() << "a printer is installed";
    TfrmPrint form;
    form.ReadPrinter();
    EXPECT_TRUE(form.PrinterName().isEmpty());
    EXPECT_EQ(form.PageModel().AreaWidth(), 2400);
    EXPECT_EQ(form.PageModel().AreaHeight(), 3427);
}

TEST(PrintWindow, EscapeReleaseCloses) {
    TfrmPrint form;
    form.show();
    ASSERT_TRUE(form.isVisible());
    // A release of Escape reaches keyReleaseEvent, which rejects and hides the window.
    QTest::keyRelease(&form, Qt::Key_Escape);
    EXPECT_FALSE(form.isVisible());
}

}  // namespace
}  // namespace pv
