// TfrmPrint: prints the current image, with its script applied, on one page
// of the chosen printer. The page is laid out by LayoutOnPage (PrintLayout.h)
// from the printer's metrics, shown in a small preview, and printed as it is
// shown. One instance lives while the program runs; the main window hands the
// working copy over with SetPrintImage and shows the window modally.
// GUI thread only.
#pragma once

#include <QDialog>
#include <QString>
#include <memory>

#include "imaging/Bitmap32.h"
#include "print/PrintLayout.h"

class QCheckBox;
class QLabel;
class QPrinter;
class QToolButton;

namespace pv {

class TPagePreview;

class TfrmPrint : public QDialog {
    Q_OBJECT
public:
    explicit TfrmPrint(QWidget* parent = nullptr);
    ~TfrmPrint() override;

    // Copies the image and lays the page out again.
    void SetPrintImage(const TBitmap32& image);
    // Lays the one page out again from the image and the two check boxes.
    void BuildPreview();
    // Reads the current printer's name and page metrics; a printer that
    // cannot be read leaves the name empty and the page model unchanged.
    void ReadPrinter();
    // Prints the page on the current printer; false when the print job
    // could not be started.
    bool PrintPage();

    QPrinter& Printer() { return *FPrinter; }
    const TPageModel& PageModel() const { return FPage; }
    // The image's rectangle on the physical page, in printer dots.
    const TPrintRect& ImageRect() const { return FImageRect; }
    const TBitmap32& PrintBitmap() const { return FPrintBitmap; }
    QString PrinterName() const { return FPrinterName; }

    QToolButton* btnPrinter = nullptr;
    QLabel* lblPrinter = nullptr;
    TPagePreview* JvPreview = nullptr;
    QCheckBox* cbCenter = nullptr;
    QCheckBox* cbStretch = nullptr;
    QToolButton* OkBtn = nullptr;
    QToolButton* CancelButton = nullptr;

public slots:
    void btnPrinterClick();
    void OkBtnClick();

protected:
    bool event(QEvent* e) override;
    void keyReleaseEvent(QKeyEvent* e) override;

private:
    TBitmap32 FPrintBitmap;
    QString FPrinterName;
    TPageModel FPage;
    TPrintRect FImageRect;
    std::unique_ptr<QPrinter> FPrinter;
};

}  // namespace pv
