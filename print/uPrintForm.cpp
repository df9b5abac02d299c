#include "print/uPrintForm.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QToolButton>
#include <QVBoxLayout>

#include "gui/Language.h"
#include "gui/MessageDlg.h"

namespace pv {

namespace {

// The image's pixels as a QImage sharing them (valid while the buffer is);
// alpha is not used on paper.
QImage ImageOf(const TBitmap32& bitmap) {
    if (bitmap.Width() <= 0 || bitmap.Height() <= 0) return {};
    return QImage(reinterpret_cast<const uchar*>(bitmap.Bits()), bitmap.Width(), bitmap.Height(),
                  bitmap.Width() * 4, QImage::Format_RGB32);
}

constexpr double kPreviewZoom = 0.31;

}  // namespace

// The page shown at about a third of its size on screen: a silver shadow,
// the white page and the image in its rectangle. 31 % of a page of printer
// dots is far too large for the window, so the zoom applies to the page at
// 96 dots per inch.
class TPagePreview : public QWidget {
public:
    explicit TPagePreview(QWidget* parent) : QWidget(parent) {}
    void SetPage(const TPageModel& page, const TPrintRect& rect, QImage image) {
        page_ = page;
        rect_ = rect;
        image_ = std::move(image);
        update();
    }
    // Screen pixels per printer dot, horizontally and vertically.
    double ScaleX() const { return kPreviewZoom * 96.0 / std::max(1, page_.DpiX); }
    double ScaleY() const { return kPreviewZoom * 96.0 / std::max(1, page_.DpiY); }
    QRect PageOnScreen() const {
        const int w = static_cast<int>(page_.PageWidth * ScaleX());
        const int h = static_cast<int>(page_.PageHeight * ScaleY());
        return {(width() - w) / 2, (height() - h) / 2, w, h};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        const QRect pageRect = PageOnScreen();
        p.fillRect(pageRect.translated(4, 4), QColor(192, 192, 192));
        p.fillRect(pageRect, Qt::white);
        p.setPen(Qt::gray);
        p.drawRect(pageRect.adjusted(0, 0, -1, -1));
        if (image_.isNull() || rect_.Width <= 0 || rect_.Height <= 0) return;
        const QRectF target(pageRect.left() + rect_.Left * ScaleX(),
                            pageRect.top() + rect_.Top * ScaleY(), rect_.Width * ScaleX(),
                            rect_.Height * ScaleY());
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(target, image_);
    }

private:
    TPageModel page_;
    TPrintRect rect_;
    QImage image_;
};

TfrmPrint::TfrmPrint(QWidget* parent)
    : QDialog(parent), FPrinter(std::make_unique<QPrinter>(QPrinter::HighResolution)) {
    setObjectName(QStringLiteral("frmPrint"));
    setWindowTitle(QStringLiteral("Impression"));
    setFixedSize(654, 500);

    btnPrinter = new QToolButton(this);
    btnPrinter->setObjectName(QStringLiteral("btnPrinter"));
    btnPrinter->setText(QStringLiteral("Sélectionner l'imprimante"));
    btnPrinter->setToolTip(QStringLiteral("Imprimer"));
    btnPrinter->setAutoRaise(true);
    lblPrinter = new QLabel(this);
    lblPrinter->setObjectName(QStringLiteral("lblPrinter"));
    // The name comes from the print system or the user's file name: shown as
    // it is, never as markup.
    lblPrinter->setTextFormat(Qt::PlainText);

    JvPreview = new TPagePreview(this);
    JvPreview->setObjectName(QStringLiteral("JvPreview"));
    JvPreview->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);

    cbCenter = new QCheckBox(QStringLiteral("Centrer l'image"), this);
    cbCenter->setObjectName(QStringLiteral("cbCenter"));
    cbCenter->setChecked(true);
    cbStretch = new QCheckBox(QStringLiteral("Etirer l'image"), this);
    cbStretch->setObjectName(QStringLiteral("cbStretch"));
    cbStretch->setChecked(true);

    OkBtn = new QToolButton(this);
    OkBtn->setObjectName(QStringLiteral("OkBtn"));
    OkBtn->setText(QStringLiteral("Imprimer"));
    OkBtn->setToolTip(QStringLiteral("Imprimer"));
    CancelButton = new QToolButton(this);
    CancelButton->setObjectName(QStringLiteral("CancelButton"));
    CancelButton->setText(QStringLiteral("Annuler"));
    CancelButton->setToolTip(QStringLiteral("Annuler"));

    auto* top = new QHBoxLayout;
    top->addWidget(btnPrinter);
    top->addWidget(lblPrinter, 1);
    auto* right = new QVBoxLayout;
    right->addWidget(cbCenter);
    right->addWidget(cbStretch);
    right->addStretch(1);
    auto* middle = new QHBoxLayout;
    middle->addWidget(JvPreview, 1);
    middle->addLayout(right);
    auto* bottom = new QHBoxLayout;
    bottom->addStretch(1);
    bottom->addWidget(OkBtn);
    bottom->addWidget(CancelButton);
    auto* main = new QVBoxLayout(this);
    main->addLayout(top);
    main->addLayout(middle, 1);
    main->addLayout(bottom);

    connect(btnPrinter, &QToolButton::clicked, this, &TfrmPrint::btnPrinterClick);
    connect(OkBtn, &QToolButton::clicked, this, &TfrmPrint::OkBtnClick);
    connect(CancelButton, &QToolButton::clicked, this, &QDialog::reject);
    connect(cbCenter, &QCheckBox::toggled, this, &TfrmPrint::BuildPreview);
    connect(cbStretch, &QCheckBox::toggled, this, &TfrmPrint::BuildPreview);
    BuildPreview();
}

TfrmPrint::~TfrmPrint() = default;

void TfrmPrint::SetPrintImage(const TBitmap32& image) {
    FPrintBitmap = image;
    BuildPreview();
}

void TfrmPrint::BuildPreview() {
    FImageRect = LayoutOnPage(FPage, FPrintBitmap.Width(), FPrintBitmap.Height(),
                              cbCenter->isChecked(), cbStretch->isChecked());
    JvPreview->SetPage(FPage, FImageRect, ImageOf(FPrintBitmap));
}

void TfrmPrint::ReadPrinter() {
    QPrinter& pr = *FPrinter;
    const QRect paper = pr.paperRect(QPrinter::DevicePixel).toRect();
    const QRect printable = pr.pageRect(QPrinter::DevicePixel).toRect();
    QString name = pr.printerName();
    if (name.isEmpty() && pr.outputFormat() == QPrinter::PdfFormat) name = pr.outputFileName();
    if (!pr.isValid() || paper.isEmpty() || printable.isEmpty() || name.isEmpty()) {
        FPrinterName.clear();
    } else {
        FPrinterName = name;
        FPage = MakePageModel(pr.logicalDpiX(), pr.logicalDpiY(), paper.width(), paper.height(),
                              printable.width(), printable.height(),
                              printable.left() - paper.left(), printable.top() - paper.top());
    }
    lblPrinter->setText(FPrinterName);
}

bool TfrmPrint::PrintPage() {
    QPainter painter;
    if (!painter.begin(FPrinter.get())) {
        // A print job that could not start leaves the printer object busy:
        // no other printer could be chosen afterwards. A fresh one with the
        // same choices takes its place.
        auto fresh = std::make_unique<QPrinter>(QPrinter::HighResolution);
        fresh->setOutputFormat(FPrinter->outputFormat());
        if (FPrinter->outputFormat() == QPrinter::NativeFormat)
            fresh->setPrinterName(FPrinter->printerName());
        fresh->setOutputFileName(FPrinter->outputFileName());
        fresh->setPageLayout(FPrinter->pageLayout());
        FPrinter = std::move(fresh);
        return false;
    }
    // The painter's origin is the printable area's top-left corner.
    const QImage image = ImageOf(FPrintBitmap);
    if (!image.isNull() && FImageRect.Width > 0 && FImageRect.Height > 0) {
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(
            QRect(FImageRect.Left - FPage.OffsetLeft, FImageRect.Top - FPage.OffsetTop,
                  FImageRect.Width, FImageRect.Height),
            image);
    }
    return painter.end();
}

void TfrmPrint::btnPrinterClick() {
    QPrintDialog dialog(FPrinter.get(), this);
    if (dialog.exec() == QDialog::Accepted) {
        ReadPrinter();
        BuildPreview();
    }
}

void TfrmPrint::OkBtnClick() {
    // Without a printer ready the print job cannot even start; the user is
    // told, rather than left with a button that seems to do nothing.
    if (PrintPage()) return;
    MessageDlg(TranslateText(QStringLiteral("L'impression a échoué : aucune imprimante n'est "
                                            "prête.\r\nChoisissez une imprimante, ou "
                                            "l'impression dans un fichier PDF, puis recommencez."),
                             "rPrintFailed"),
               TMsgDlgType::mtError, mbOK, this);
}

bool TfrmPrint::event(QEvent* e) {
    if (e->type() == QEvent::WindowActivate) {
        ReadPrinter();
        BuildPreview();
    }
    return QDialog::event(e);
}

void TfrmPrint::keyReleaseEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_Escape) {
        reject();
        return;
    }
    QDialog::keyReleaseEvent(e);
}

}  // namespace pv
