// The JPEG options window: the image as it will be saved beside the same
// image encoded and decoded at the current setting, the encoded size and two
// download times, a quality control and a target-weight control with its
// search, the shared zoom and pan of both views, and the comment.
//
// A quality change is encoded on a worker thread; the right view and the size
// label show the latest finished encoding, and a result older than the one
// shown is dropped. The weight search measures on the GUI thread (each step is
// only an in-memory encoding). Callers call PrepareImage, show the window
// modally and, after OK, read Quality(), ByWeight(), Weight() and ExifData().
// GUI thread only.
#pragma once

#include <QDialog>
#include <QPoint>
#include <QThreadPool>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "export/SaveOutput.h"
#include "imaging/Bitmap32.h"

class QButtonGroup;
class QGroupBox;
class QLabel;
class QMouseEvent;
class QPushButton;
class QRadioButton;
class QToolButton;

namespace pv {

class TFI_Image;
class TImageView;
class TNumericField;
class TfrmExif;

inline constexpr int WM_WEIGHT_UNREACHABLE = 0x0464;

class TfrmJPEGOption : public QDialog {
    Q_OBJECT
public:
    // exif: the comment window this one opens; not owned.
    explicit TfrmJPEGOption(TfrmExif* exif, QWidget* parent = nullptr);
    ~TfrmJPEGOption() override;

    // Shows the image at quality 75, the weight control at that size; the
    // mode (quality or weight) stays as it was.
    void PrepareImage(const TBitmap32& bitmap);
    // Shows the image with this choice, the one a pass would use: its mode,
    // its quality, or its weight within the weight control's range (which
    // ends at the size at quality 75).
    void PrepareImage(const TBitmap32& bitmap, const TJpegOption& choice);
    // Fills the size label and the two download-time labels.
    void ShowEncodedSize(std::int64_t bytes);

    int Quality() const;
    bool ByWeight() const;
    int Weight() const;
    const std::string& ExifData() const { return FExifData; }

    // True while a quality change is being encoded; WaitForEncoding delivers
    // its result before answering (tests and callers that must see it).
    bool Encoding() const { return pendingGeneration_ > shownGeneration_; }
    void WaitForEncoding();

    void bmQualityChange();
    void bmWeightChange();
    void ZoomReset();  // PngSpeedButton3
    void ZoomOut();    // PngSpeedButton1
    void ZoomIn();     // PngSpeedButton2
    void btnExifClick();

    QGroupBox* GroupBox1 = nullptr;
    QLabel* lblSourceHeader = nullptr;
    QLabel* lblSaveHeader = nullptr;
    TImageView* ImgSource = nullptr;
    TImageView* ImgSave = nullptr;
    QToolButton* PngSpeedButton3 = nullptr;
    QToolButton* PngSpeedButton1 = nullptr;
    QToolButton* PngSpeedButton2 = nullptr;
    QRadioButton* cbQuality = nullptr;
    TNumericField* bmQuality = nullptr;
    QRadioButton* cbWeight = nullptr;
    TNumericField* bmWeight = nullptr;
    QLabel* lblSizeHeader = nullptr;
    QLabel* lblSize = nullptr;
    QLabel* lblDownloadTime1 = nullptr;
    QLabel* lblDownloadTime2 = nullptr;
    QPushButton* btnExif = nullptr;
    QPushButton* btnOk = nullptr;
    QPushButton* btnCancel = nullptr;

    std::unique_ptr<TFI_Image> SourceImage;
    std::unique_ptr<TFI_Image> PreviewImage;
    int LastQuality = 0;
    int LastWeight = 0;
    QPoint DragAnchor;
    float ZoomScale = 1.0f;

protected:
    bool event(QEvent* event) override;

private:
    void Prepare(const TBitmap32& bitmap, int quality, std::int64_t weight);
    void ModeChanged();
    void ApplyZoom();
    void ViewMouseDown(TImageView* view, QMouseEvent* e);
    void ViewMouseMove(TImageView* view, QMouseEvent* e);
    void ViewMouseUp();
    void btnCancelClick();
    void EncodingDone(int generation, std::int64_t bytes, TBitmap32 decoded);
    void ShowPreview();

    TfrmExif* FExif;
    std::string FExifData;
    bool dragging_ = false;
    // Encodings handed to the worker and the newest one shown.
    std::atomic<int> pendingGeneration_{0};
    int shownGeneration_ = 0;
    std::shared_ptr<const TBitmap32> sourcePixels_;
    QThreadPool pool_;
};

}  // namespace pv
