/*
 * A JPEG save-options dialog that shows the source picture beside its encoded result and lets the
 * user pick either a quality or a target size in kilobytes. Prepare must run first: it loads the
 * picture, sets both controls without firing them, and fixes the size range at quality 75. Quality
 * changes are encoded on a one-thread pool and come back through queued calls, tagged with a
 * generation number so stale results are dropped. Size changes instead run a synchronous search
 * over quality in steps of 5. Both views share one zoom factor and scroll together when dragged.
 */
#include "save/uJPGSavepreview.h"

#include <QApplication>
#include <QButtonGroup>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "components/ImageView.h"
#include "components/NumericField.h"
#include "export/JpegWeight.h"
#include "gui/BusyCursor.h"
#include "gui/Language.h"
#include "gui/MessageDlg.h"
#include "gui/uMessages.h"
#include "imaging/file/FI_Image.h"
#include "save/ufrmExif.h"
#include "texts/BuiltInTexts.h"

namespace pv {
namespace {

// Encoded size, the image library refusing to encode counting as 0.
std::int64_t SizeAt(TFI_Image& image, int quality, TFI_Image* preview) {
    // Callers pass a preview image when they also want the encoded picture to show, and null when
    // only the byte count matters.
    return image.EncodedSize(FormatJPEG, quality, preview).Bytes;
}

// Each view starts at a fixed 1:1 scale, which ApplyZoom later changes for both views together.
void SetupView(TImageView* view) {
    view->SetScaleMode(TScaleMode::smScale);
    view->SetScale(1.0);
    // The views scroll only by dragging: their bars take no room.
    view->setStyleSheet(QStringLiteral(
        "QScrollBar:horizontal { height: 0px; } QScrollBar:vertical { width: 0px; }"));
    view->viewport()->setCursor(Qt::SizeAllCursor);
}

}  // namespace

TfrmJPEGOption::TfrmJPEGOption(TfrmExif* exif, QWidget* parent) : QDialog(parent), FExif(exif) {
    setObjectName(QStringLiteral("frmJPEGOption"));
    setWindowTitle(QStringLiteral("Options d'enregistrement"));
    setFixedSize(792, 448);
    // One thread means encodings run one after another in request order, so a queued older request
    // can find a newer one pending and skip itself.
    pool_.setMaxThreadCount(1);

    auto named = [](QWidget* w, const char* name) {
        w->setObjectName(QString::fromLatin1(name));
        return w;
    };
    GroupBox1 = new QGroupBox(QStringLiteral("Enregistrement JPEG"), this);
    named(GroupBox1, "GroupBox1");
    lblSourceHeader = new QLabel(QStringLiteral("Qualité :"), GroupBox1);
    named(lblSourceHeader, "lblSourceHeader");
    lblSaveHeader = new QLabel(QStringLiteral("Prévue :"), GroupBox1);
    named(lblSaveHeader, "lblSaveHeader");
    ImgSource = new TImageView(GroupBox1);
    named(ImgSource, "ImgSource");
    ImgSave = new TImageView(GroupBox1);
    named(ImgSave, "ImgSave");
    SetupView(ImgSource);
    SetupView(ImgSave);

    auto zoomButton = [&](const char* name, const QString& text) {
        auto* b = new QToolButton(GroupBox1);
        named(b, name);
        b->setText(text);
        b->setAutoRaise(true);
        return b;
    };
    PngSpeedButton3 = zoomButton("PngSpeedButton3", QStringLiteral("1:1"));
    PngSpeedButton1 = zoomButton("PngSpeedButton1", QStringLiteral("-"));
    PngSpeedButton2 = zoomButton("PngSpeedButton2", QStringLiteral("+"));

    cbQuality = new QRadioButton(QStringLiteral("Qualité"), this);
    named(cbQuality, "cbQuality");
    cbQuality->setChecked(true);
    // Typing is off, so the value changes only by steps within 1..100; 75 matches the default
    // quality that PrepareImage uses.
    bmQuality = new TNumericField(this);
    named(bmQuality, "bmQuality");
    bmQuality->SetRange(1, 100);
    bmQuality->SetIncrement(1);
    bmQuality->SetUnit(QStringLiteral("%"));
    bmQuality->SetTypingEnabled(false);
    bmQuality->SetValue(75);
    bmQuality->setMinimumWidth(90);
    cbWeight = new QRadioButton(QStringLiteral("Optimisation du poids"), this);
    named(cbWeight, "cbWeight");
    bmWeight = new TNumericField(this);
    named(bmWeight, "bmWeight");
    bmWeight->SetRange(1, 100);
    bmWeight->SetIncrement(1);
    bmWeight->SetUnit(QStringLiteral("ko"));
    bmWeight->SetTypingEnabled(false);
    bmWeight->SetValue(75);
    // Disabled because quality mode starts checked; ByWeight reads this enabled state as the
    // chosen mode.
    bmWeight->setEnabled(false);
    bmWeight->setMinimumWidth(90);
    // The group makes the two radios exclusive, so listening to cbQuality's toggled signal alone
    // catches every mode switch.
    auto* modes = new QButtonGroup(this);
    modes->addButton(cbQuality);
    modes->addButton(cbWeight);

    lblSizeHeader = new QLabel(QStringLiteral("Taille :"), this);
    named(lblSizeHeader, "lblSizeHeader");
    lblSize = new QLabel(QStringLiteral("0 octets"), this);
    named(lblSize, "lblSize");
    lblDownloadTime1 = new QLabel(this);
    named(lblDownloadTime1, "lblDownloadTime1");
    lblDownloadTime2 = new QLabel(this);
    named(lblDownloadTime2, "lblDownloadTime2");
    btnExif = new QPushButton(QStringLiteral("Exif"), this);
    named(btnExif, "btnExif");
    btnExif->setToolTip(QStringLiteral("Modifier le commentaire de l'image"));
    btnOk = new QPushButton(QStringLiteral("Ok"), this);
    named(btnOk, "btnOk");
    // Return accepts the settings, whichever control has the focus; the
    // comment window opens only when asked for.
    btnOk->setDefault(true);
    btnExif->setAutoDefault(false);
    btnCancel = new QPushButton(QStringLiteral("Annuler"), this);
    named(btnCancel, "btnCancel");

    auto* zoom = new QVBoxLayout;
    zoom->addStretch();
    zoom->addWidget(PngSpeedButton3);
    zoom->addWidget(PngSpeedButton1);
    zoom->addWidget(PngSpeedButton2);
    zoom->addStretch();
    auto* views = new QGridLayout(GroupBox1);
    views->addWidget(lblSourceHeader, 0, 0);
    views->addWidget(lblSaveHeader, 0, 2);
    views->addWidget(ImgSource, 1, 0);
    views->addLayout(zoom, 1, 1);
    views->addWidget(ImgSave, 1, 2);
    views->setColumnStretch(0, 1);
    views->setColumnStretch(2, 1);

    auto* settings = new QGridLayout;
    settings->addWidget(cbQuality, 0, 0);
    settings->addWidget(bmQuality, 0, 1);
    settings->addWidget(lblSizeHeader, 0, 2);
    settings->addWidget(lblSize, 0, 3);
    settings->addWidget(lblDownloadTime1, 0, 4);
    settings->addWidget(cbWeight, 1, 0);
    settings->addWidget(bmWeight, 1, 1);
    settings->addWidget(lblDownloadTime2, 1, 4);
    settings->setColumnStretch(3, 1);
    settings->setColumnStretch(4, 1);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(btnExif);
    buttons->addStretch();
    buttons->addWidget(btnOk);
    buttons->addWidget(btnCancel);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(GroupBox1, 1);
    layout->addLayout(settings);
    layout->addLayout(buttons);

    connect(bmQuality, &TNumericField::Change, this, &TfrmJPEGOption::bmQualityChange);
    connect(bmWeight, &TNumericField::Change, this, &TfrmJPEGOption::bmWeightChange);
    connect(cbQuality, &QRadioButton::toggled, this, &TfrmJPEGOption::ModeChanged);
    connect(PngSpeedButton3, &QToolButton::clicked, this, &TfrmJPEGOption::ZoomReset);
    connect(PngSpeedButton1, &QToolButton::clicked, this, &TfrmJPEGOption::ZoomOut);
    connect(PngSpeedButton2, &QToolButton::clicked, this, &TfrmJPEGOption::ZoomIn);
    connect(btnExif, &QPushButton::clicked, this, &TfrmJPEGOption::btnExifClick);
    connect(btnOk, &QPushButton::clicked, this, &QDialog::accept);
    // Cancel goes through btnCancelClick so pending encodings are settled and the images released
    // before rejecting.
    connect(btnCancel, &QPushButton::clicked, this, &TfrmJPEGOption::btnCancelClick);
    for (TImageView* view : {ImgSource, ImgSave}) {
        connect(view, &TImageView::MouseDown, this,
                [this, view](QMouseEvent* e) { ViewMouseDown(view, e); });
        connect(view, &TImageView::MouseMove, this,
                [this, view](QMouseEvent* e) { ViewMouseMove(view, e); });
        connect(view, &TImageView::MouseUp, this, [this](QMouseEvent*) { ViewMouseUp(); });
    }
}

// Pool tasks capture this and post results to it, so destruction waits until none is still
// running.
TfrmJPEGOption::~TfrmJPEGOption() { pool_.waitForDone(); }

// Rounded because the field holds a double; the weight is in kilobytes of 1024 bytes.
int TfrmJPEGOption::Quality() const { return static_cast<int>(std::lround(bmQuality->Value())); }
bool TfrmJPEGOption::ByWeight() const { return bmWeight->isEnabled(); }
int TfrmJPEGOption::Weight() const { return static_cast<int>(std::lround(bmWeight->Value())); }

// No weight given (-1) makes the weight control start at the size that quality 75 gives.
void TfrmJPEGOption::PrepareImage(const TBitmap32& bitmap) { Prepare(bitmap, 75, -1); }

// In weight mode quality starts at 75, and the saved weight is capped to that size.
void TfrmJPEGOption::PrepareImage(const TBitmap32& bitmap, const TJpegOption& choice) {
    Prepare(bitmap, choice.ByQuality ? choice.Quality : 75, choice.ByQuality ? -1 : choice.Weight);
    if (choice.ByQuality)
        cbQuality->setChecked(true);
    else
        cbWeight->setChecked(true);
    // Called directly because setChecked on a radio that is already checked emits no toggled
    // signal.
    ModeChanged();
}

// Any queued result is removed, and the shown generation is moved up to the pending one, so an
// EncodingDone that still arrives for the old picture is ignored.
void TfrmJPEGOption::Prepare(const TBitmap32& bitmap, int quality, std::int64_t weight) {
    // Whatever is still being encoded belongs to the previous image.
    pool_.waitForDone();
    QCoreApplication::removePostedEvents(this, QEvent::MetaCall);
    shownGeneration_ = pendingGeneration_;

    TBusyCursor wait;
    SourceImage = std::make_unique<TFI_Image>();
    PreviewImage = std::make_unique<TFI_Image>();
    SourceImage->AssignBitmap32(&bitmap);
    PreviewImage->CopyFrom(SourceImage.get());
    // A shared const copy that background tasks can hold on to even if a later Prepare replaces
    // it.
    sourcePixels_ = std::make_shared<const TBitmap32>(bitmap);

    // The window opens on the choice that will be used, its preview and size
    // at that quality; the weight control's range is the size at 75.
    const int q = std::clamp(quality, 1, 100);
    // Example: quality 140 is clamped to 100 and encoded once, and PreviewImage receives the
    // result.
    const std::int64_t s = SizeAt(*PreviewImage, q, PreviewImage.get());
    ShowEncodedSize(s);
    LastQuality = q;
    {
        // Blocked so setting the value does not start a background encoding of the same quality.
        const QSignalBlocker block(bmQuality);
        bmQuality->SetValue(q);
    }
    // At quality 75 the size just computed is reused instead of encoding again.
    const std::int64_t s75 = q == 75 ? s : SizeAt(*SourceImage, 75, nullptr);
    const int w75 = static_cast<int>(s75 / 1024);
    {
        const QSignalBlocker block(bmWeight);
        // Example: 150,000 bytes at quality 75 gives w75 = 146 and a range of 1..146; a picture
        // under 1 KiB gives 0..0.
        bmWeight->SetRange(std::min(1, w75), w75);
        // A saved weight of 200 with w75 = 146 becomes 146; a weight of zero or less takes w75.
        const int w = weight > 0 ? static_cast<int>(std::min<std::int64_t>(weight, w75)) : w75;
        LastWeight = w;
        bmWeight->SetValue(w);
    }
    ShowPreview();
    ImgSource->SetBitmap(bitmap);
}

// Without a preview bitmap the view is cleared with an empty bitmap.
void TfrmJPEGOption::ShowPreview() {
    if (PreviewImage && PreviewImage->Bitmap()) {
        // The JPEG carries the picture's profile: shown in its colours too.
        if (sourcePixels_) PreviewImage->Bitmap()->SetColourProfile(sourcePixels_->ColourProfile());
        ImgSave->SetBitmap(*PreviewImage->Bitmap());
    } else {
        ImgSave->SetBitmap(TBitmap32());
    }
}

// The label shows two decimals in the user's locale, while download times use the size rounded to
// whole kilobytes, e.g. 12.49 KiB counts as 12.
void TfrmJPEGOption::ShowEncodedSize(std::int64_t bytes) {
    const double kb = static_cast<double>(bytes) / 1024.0;
    lblSize->setText(TranslateFormat(QString::fromUtf8(BuiltInText("rKiloBytes")), "rKiloBytes",
                                     {QLocale().toString(kb, 'f', 2).toStdString()}));
    const auto k = static_cast<std::int64_t>(std::nearbyint(kb));
    lblDownloadTime1->setText(QString::fromStdString(FormatDownloadTime(k, 56)) +
                              QStringLiteral(" @ 56Kb"));
    lblDownloadTime2->setText(QString::fromStdString(FormatDownloadTime(k, 512)) +
                              QStringLiteral(" @ ISDN (512)"));
}

// Runs when the quality field changes; the encoding happens off the GUI thread and the label reads
// as calculating until EncodingDone.
void TfrmJPEGOption::bmQualityChange() {
    const int q = Quality();
    // Skips when the value is unchanged, for example after a blocked SetValue that already updated
    // LastQuality, and before any picture is loaded.
    if (q == 0 || q == LastQuality || !sourcePixels_) return;
    lblSize->setText(TranslateText(QStringLiteral("Calcul en cours..."), "rCalculating"));
    LastQuality = q;
    // Each request gets a higher number, so only the newest one is shown.
    const int generation = ++pendingGeneration_;
    auto pixels = sourcePixels_;
    pool_.start([this, generation, pixels, q] {
        // A newer request is waiting: this one would never be shown.
        if (generation != pendingGeneration_) return;
        // The task builds its own images from the shared pixels and never touches SourceImage or
        // PreviewImage, which belong to the GUI thread.
        TFI_Image source;
        TFI_Image preview;
        std::int64_t bytes = 0;
        TBitmap32 decoded;
        if (source.AssignBitmap32(pixels.get())) {
            bytes = SizeAt(source, q, &preview);
            // The decoded pixels are moved out so they can travel into the queued call.
            if (preview.Bitmap()) decoded.Swap(*preview.Bitmap());
        }
        // The window waits for this task before it goes, so it is alive here.
        QMetaObject::invokeMethod(
            this,
            [this, generation, bytes, d = std::move(decoded)]() mutable {
                EncodingDone(generation, bytes, std::move(d));
            },
            Qt::QueuedConnection);
    });
}

void TfrmJPEGOption::EncodingDone(int generation, std::int64_t bytes, TBitmap32 decoded) {
    // Results at or below the shown generation are dropped. These are older requests, or ones that
    // Prepare, the weight search or Cancel set aside.
    if (generation <= shownGeneration_) return;
    shownGeneration_ = generation;
    ShowEncodedSize(bytes);
    if (sourcePixels_) decoded.SetColourProfile(sourcePixels_->ColourProfile());
    // PreviewImage is kept in step so ShowPreview later shows this same encoding.
    if (PreviewImage) PreviewImage->AssignBitmap32(&decoded);
    ImgSave->SetBitmap(decoded);
}

// Once the pool is idle, delivering the queued calls now makes the last requested size and preview
// show before this returns.
void TfrmJPEGOption::WaitForEncoding() {
    pool_.waitForDone();
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
}

// Looks for the quality whose size comes closest to the wanted kilobytes, starting from the
// current quality.
void TfrmJPEGOption::bmWeightChange() {
    const int w = Weight();
    if (w == 0 || w == LastWeight || !SourceImage) return;
    // The search's result replaces whatever quality change is in flight.
    pool_.waitForDone();
    QCoreApplication::removePostedEvents(this, QEvent::MetaCall);
    // Moving both counters up makes any result still on its way count as stale.
    shownGeneration_ = ++pendingGeneration_;

    TBusyCursor wait;
    int n = Quality();
    const std::int64_t target = static_cast<std::int64_t>(w) * 1024;
    std::int64_t s = SizeAt(*SourceImage, n, nullptr);
    bool failed = false;
    if (LastWeight < w) {
        // Raising the target steps quality up by 5 until the size reaches it. Example: from 75
        // with target 146 KiB it tries 80, 85 and so on, and stops at the first size at or over
        // the target, or at 100.
        while (s < target && n < 100) {
            n = std::min(n + 5, 100);
            s = SizeAt(*SourceImage, n, nullptr);
        }
        ShowEncodedSize(s);
        // A second encoding at the chosen quality fills PreviewImage; the loop encodes without a
        // preview.
        SizeAt(*SourceImage, n, PreviewImage.get());
    } else {
        // Lowering the target steps down by 5 while above it and above 10, so from 75 the lowest
        // tried is 10, and from 12 it is 7.
        while (s > target && n > 10) {
            n -= 5;
            s = SizeAt(*SourceImage, n, nullptr);
        }
        SizeAt(*SourceImage, n, PreviewImage.get());
        ShowEncodedSize(s);
        // Only the downward search can fail, when even the lowest quality tried is over the
        // target.
        failed = s > target;
    }
    ShowPreview();
    {
        // Blocked so showing the found quality does not start a background encoding.
        const QSignalBlocker block(bmQuality);
        bmQuality->SetValue(n);
    }
    LastQuality = n;
    if (failed) {
        const QSignalBlocker block(bmWeight);
        // The field shows the best size reached, and LastWeight picks it up below, so the same
        // value does not trigger another search.
        bmWeight->SetValue(static_cast<double>(s / 1024));
        // Posted rather than shown here, so the warning opens after this handler has returned; the
        // byte count rides in the pointer argument.
        PostMessage(this, WM_WEIGHT_UNREACHABLE, 0, reinterpret_cast<void*>(s));
    }
    LastWeight = Weight();
    bmWeight->setFocus();
}

bool TfrmJPEGOption::event(QEvent* e) {
    // The message lies outside the family that TWindowMessage::MsgOf knows.
    if (e->type() == TWindowMessage::TypeOf(WM_WEIGHT_UNREACHABLE)) {
        auto& message = static_cast<TWindowMessage&>(*e);
        // The lParam carries the best size in bytes, shown to the user in whole KiB.
        const auto bytes = reinterpret_cast<std::intptr_t>(message.LParam());
        MessageDlg(
            TranslateFormat(QStringLiteral("Impossible d'optimiser cette image.\r\nAugmentez "
                                           "le poids désiré. (Meilleur poids : %d Ko)"),
                            "ErrorOptimizing", {static_cast<std::int64_t>(bytes / 1024)}),
            TMsgDlgType::mtWarning, mbOK, this);
        return true;
    }
    return QDialog::event(e);
}

// Exactly one field is enabled, and that state is what ByWeight reports.
void TfrmJPEGOption::ModeChanged() {
    bmQuality->setEnabled(cbQuality->isChecked());
    bmWeight->setEnabled(!cbQuality->isChecked());
}

// Both views always get the same scale so they stay comparable.
void TfrmJPEGOption::ApplyZoom() {
    for (TImageView* view : {ImgSource, ImgSave}) {
        view->SetScaleMode(TScaleMode::smScale);
        view->SetScale(ZoomScale);
    }
}

void TfrmJPEGOption::ZoomReset() {
    ZoomScale = 1.0f;
    ApplyZoom();
}

void TfrmJPEGOption::ZoomOut() {
    // Steps of 0.1 and only while above 0.2, so the smallest scale reached is about 0.1.
    if (ZoomScale > 0.2f) {
        ZoomScale = static_cast<float>(static_cast<double>(ZoomScale) - 0.1);
        ApplyZoom();
    }
}

void TfrmJPEGOption::ZoomIn() {
    // Steps of 0.1 and only while below 3.0.
    if (ZoomScale < 3.0f) {
        ZoomScale = static_cast<float>(static_cast<double>(ZoomScale) + 0.1);
        ApplyZoom();
    }
}

void TfrmJPEGOption::ViewMouseDown(TImageView* view, QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return;
    // The anchor is kept in bitmap coordinates, so it names a point of the picture rather than of
    // the screen.
    DragAnchor = view->ControlToBitmap(e->position());
    dragging_ = true;
    view->viewport()->setCursor(Qt::SizeAllCursor);
}

void TfrmJPEGOption::ViewMouseMove(TImageView* view, QMouseEvent* e) {
    if (!dragging_ || !(e->buttons() & Qt::LeftButton)) return;
    const QPoint p = view->ControlToBitmap(e->position());
    // The gap between the anchor and the current bitmap point is scaled back to screen pixels.
    // Example: at scale 2.0, a 3-pixel bitmap gap scrolls 6 pixels.
    const int dx = static_cast<int>(std::nearbyint((DragAnchor.x() - p.x()) * view->ScaleX()));
    const int dy = static_cast<int>(std::nearbyint((DragAnchor.y() - p.y()) * view->ScaleY()));
    if (dx == 0 && dy == 0) return;
    // Both views scroll by the same amount whichever one is dragged, keeping the same region on
    // both sides.
    ImgSource->ScrollBy(dx, dy);
    ImgSave->ScrollBy(dx, dy);
}

void TfrmJPEGOption::ViewMouseUp() { dragging_ = false; }

// Without a comment window the button does nothing.
void TfrmJPEGOption::btnExifClick() {
    if (!FExif) return;
    // All text is selected, so typing replaces the current comment.
    FExif->Memo1->selectAll();
    // Only an accepted comment window replaces the stored comment text.
    if (FExif->exec() == QDialog::Accepted) FExifData = FExif->CommentText();
}

void TfrmJPEGOption::btnCancelClick() {
    pool_.waitForDone();
    QCoreApplication::removePostedEvents(this, QEvent::MetaCall);
    // Running and queued work is settled and stale results are disabled before the images are
    // freed, so no late EncodingDone reaches them.
    shownGeneration_ = pendingGeneration_;
    SourceImage.reset();
    PreviewImage.reset();
    sourcePixels_.reset();
    reject();
}

}  // namespace pv
