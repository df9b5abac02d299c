// TfrmRollTool: the base of every floating tool window. A frameless window
// that stays on top, covered by a roll-up panel: dragged by its caption,
// rolled up to its 22-pixel caption bar by a double click in the caption or
// by the minimise button, and faded by its TAlphaThread to alpha 100 while the
// pointer is away once the pin has been clicked.
//
// Each tool window owns one parameter object for the program's life and
// posts it to the application's main window: WM_ACTION_PREVIEW on every
// accepted change, WM_ACTION_COMMIT on "Valider" (or Return),
// WM_ACTION_CANCEL on "Annuler" (or Escape) and when the user closes it. The
// messages are guarded by the window (see uMessages.h). GUI thread only.
#pragma once

#include <QPoint>
#include <QWidget>
#include <cstdint>
#include <memory>

#include "script/ScriptParams.h"
#include "script/uScript.h"

class QBoxLayout;
class QToolButton;

namespace pv {

class TAlphaThread;
class TRollPanel;

class TfrmRollTool : public QWidget {
    Q_OBJECT
public:
    // formName is the window's object name (frmResizeTool, ...); the client
    // area is clientWidth x clientHeight.
    TfrmRollTool(const char* formName, const QString& caption, int clientWidth, int clientHeight,
                 QWidget* parent = nullptr);
    ~TfrmRollTool() override;

    TRollPanel* SpkRollPanel1 = nullptr;
    // "Valider" and "Annuler"; null in the align window, which has neither.
    QToolButton* OkBtn = nullptr;
    QToolButton* CancelButton = nullptr;

    // The action kind this window posts as wParam (kScriptListKind and
    // kAlignKind for the windows that are not tools).
    virtual int ActionKind() const = 0;
    // The parameter object the messages carry.
    virtual TParam* Param() = 0;
    // Posts WM_ACTION_PREVIEW with the current values.
    virtual void SendPreview() = 0;
    // The tool is about to open over a working copy of this size.
    virtual void Opening(int workWidth, int workHeight) { PictureChanged(workWidth, workHeight); }
    // The working copy under the open tool changed (another image, an action
    // enabled or disabled); it is now of this size.
    virtual void PictureChanged(int /*workWidth*/, int /*workHeight*/) {}

    void Unroll();
    // Whether the window has a place of its own: one the user gave it (kept
    // in the settings) or the one it got beside the main window at its first
    // showing.
    bool Placed = false;
    // The serial of the last preview this window posted.
    std::uint64_t PreviewSerial() const { return FPreviewSerial; }

    // The window's alpha value (255 opaque), applied as its opacity.
    int AlphaValue() const { return FAlpha; }
    void SetAlphaValue(int alpha);
    TAlphaThread* FadeThread() const { return FAlphaThread.get(); }

signals:
    // Each alpha value applied to the window, in order.
    void AlphaApplied(int alpha);

protected:
    void PostPreview();
    void PostCommit();
    void PostCancel();
    virtual void OkBtnClick();
    virtual void CancelButtonClick();
    // "Valider" and "Annuler" at the bottom right of the body.
    void AddOkCancel(QBoxLayout* layout);
    QWidget* Body() const;

    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

    void SpkRollPanel1MouseDown(QMouseEvent* event);
    void SpkRollPanel1MouseMove(QMouseEvent* event);
    void SpkRollPanel1MouseUp(QMouseEvent* event);
    void SpkRollPanel1DblClick(QMouseEvent* event);
    void SpkRollPanel1Resize();
    void SpkRollPanel1MouseEnter();
    void SpkRollPanel1MouseLeave();
    void SpkRollPanel1PinUp();
    void SpkRollPanel1Minimize();

private:
    friend class TRollToolTestAccess;
    void ToggleRoll();
    // Moves the window back inside the screen it is on (or the main one).
    void KeepOnScreen();
    // Grows the unrolled window so that its controls get the room their
    // texts need (longer captions from a language file included).
    void FitBody();
    // Creates a fade thread with these values and starts it.
    void NewFadeThread(int alpha, int target);
    bool PointerOverPanel() const;

    QPoint FLastPos;
    QPoint FStartPos;
    bool FDragging = false;
    std::unique_ptr<TAlphaThread> FAlphaThread;
    int FAlpha = 255;
    std::uint64_t FPreviewSerial = 0;
    std::uint64_t FSerial = 0;
};

}  // namespace pv
