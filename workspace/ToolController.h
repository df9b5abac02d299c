// TToolController: the main window's side of the tool protocol. It opens the
// tool windows (OpenTool, by the rows of the tool table), prepares the preview
// for each tool, renders WM_ACTION_PREVIEW, records WM_ACTION_COMMIT into the
// current image's script, gives up on WM_ACTION_CANCEL, executes the align
// requests and the enabling or disabling of an action, and owns the
// selection rectangle and the reduced copy shown while cropping.
//
// The main window owns the controller and answers its questions through
// TToolHost. Previews and commits run the same script operation over a copy
// of the working copy, so that a committed action gives exactly the picture
// that was previewed. A preview request that a newer one of the same window
// has replaced is dropped: a burst of changes renders only the latest values.
// The rotate, border, colour and mirror previews are rendered away from the
// GUI thread (TPreviewRenderer) and shown when they are ready; a result
// overtaken by a newer request, another tool or a commit is dropped.
// GUI thread only.
#pragma once

#include <QObject>
#include <QPointer>
#include <memory>

#include "gui/ToolMode.h"
#include "imaging/Bitmap32.h"
#include "tools/ToolMath.h"

class QPainter;

namespace pv {

class TImageScript;
class TImageView;
class TParam;
class TPreviewRenderer;
class TSelectionBand;
struct TToolRow;
class TToolWindows;
class TfrmRollTool;
class TWindowMessage;

class TToolHost {
public:
    virtual ~TToolHost() = default;
    // Makes the strip's selected image the current one.
    virtual void SelectCurrentImage() = 0;
    virtual bool HasCurrentImage() const = 0;
    virtual TImageScript* CurrentScript() const = 0;
    virtual void UpdateZoom(bool fit) = 0;
    // Brings "Résultat" to front.
    virtual void ShowResultPage() = 0;
    // An action was recorded at this index of the current image's script.
    virtual void ActionRecorded(int index) = 0;
    // Called after every commit; shows the script list when the option says so.
    virtual void CommitDone() = 0;
    // A request to enable or disable this action was refused (it is not an
    // action of the current image's script); the pointer is never followed.
    virtual void ToggleRefused(const void* action) = 0;
    // An action of the current image's script was enabled or disabled.
    virtual void ActionToggled() = 0;
};

class TToolController : public QObject {
    Q_OBJECT
public:
    TToolController(TToolHost& host, TImageView& preview, TImageView& work, TImageView& source,
                    QObject* parent = nullptr);
    ~TToolController() override;

    void SetToolWindows(TToolWindows* tools) { FTools = tools; }
    TToolWindows* ToolWindows() const { return FTools; }
    TToolMode ToolMode() const { return FToolMode; }

    // Opens the tool of this action kind over the current image (the
    // commands acResize ... acText); nothing without a current image.
    void OpenTool(int kind);
    void HideToolWindows();

    // WM_ACTION_PREVIEW, WM_ACTION_COMMIT, WM_ACTION_CANCEL; false for any
    // other message.
    bool HandleMessage(TWindowMessage& message);
    // The current image changed: let the open tool follow it.
    void CurrentImageChanged();
    // The preview view changed size.
    void ImgPreviewResize();

    // Null until crop or text mode is first entered.
    TSelectionBand* Band() const { return FBand; }
    const TBitmap32& CropPreview() const { return FCropPreview; }
    double CropRatioX() const { return FCropRatioX; }
    double CropRatioY() const { return FCropRatioY; }
    // How many preview requests were rendered and dropped as replaced.
    int RenderedPreviews() const { return FRendered; }
    int DroppedPreviews() const { return FDropped; }
    // Waits for the preview being rendered and shows it (tests, benchmarks).
    void WaitForPreview();

private:
    // Prepares the preview for the tool of this row; the crop and text tools
    // lay their rectangle over it.
    void EnterMode(const TToolRow& row);
    void EnterCropMode();
    void EnterTextMode();
    // Shows a tool window; one without a place of its own goes beside the
    // main window (under `above` when given). A window with "Valider" takes
    // the keyboard.
    void ShowTool(TfrmRollTool* window, TfrmRollTool* above = nullptr);
    // Activates the window and gives the keyboard to its first control.
    static void TakeKeyboard(TfrmRollTool* window);
    // The same, the preview then showing the values the tool kept.
    void ShowToolWithItsValues(TfrmRollTool* window);
    void EnsureBand();
    TRectI BandBitmapCorners() const;
    TRectD PictureRect() const;
    void BandResizing(TRectD& r);
    void PaintCropBand(QPainter& painter);
    void PaintTextBand(QPainter& painter);
    void ResetTextBand();
    void ResetCropBand();
    // Preview := the working copy with the action of this parameter object run over it.
    void RenderAction(const TParam& param, bool fitAfter = false);
    void ShowRendered(std::uint64_t generation, std::shared_ptr<TBitmap32> result);
    // Results of requests made before this call are not shown.
    void DropPendingPreview() { ++FGeneration; }
    void Preview(TWindowMessage& message);
    void Commit(TWindowMessage& message);
    void Cancel();
    void AlignRequest(int code);
    void ToggleAction(TParam* param);

    TToolHost& FHost;
    TImageView& ImgPreview;
    TImageView& ImgWork;
    TImageView& ImgSource;
    TToolWindows* FTools = nullptr;
    TToolMode FToolMode = tmNone;
    TSelectionBand* FBand = nullptr;
    TBitmap32 FCropPreview;
    double FCropRatioX = 1.0;
    double FCropRatioY = 1.0;
    TRectD FCropOrigin;  // where the reduced copy lay in the view
    TBitmap32 FScratch;
    std::unique_ptr<TPreviewRenderer> FRenderer;
    std::uint64_t FGeneration = 0;
    bool FFitAfter = false;
    // The working copy as the renderer reads it; taken again after it changes.
    std::shared_ptr<TBitmap32> FWorkSnapshot;
    const void* FSnapshotOf = nullptr;
    bool FSnapshotStale = true;
    int FRendered = 0;
    int FDropped = 0;
};

}  // namespace pv
