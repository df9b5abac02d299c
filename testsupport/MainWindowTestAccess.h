// Reaches the main window's private state for the widget tests, as its own
// code would. The one friend the window declares for them.
#pragma once

#include <QAction>
#include <QLabel>
#include <QStackedWidget>
#include <QString>
#include <cstddef>
#include <memory>
#include <vector>

#include "components/ImageView.h"
#include "components/NumericField.h"
#include "scan/SaneScanner.h"
#include "scan/ScanCommands.h"
#include "scan/ScanSession.h"
#include "script/uScript.h"
#include "thumbs/uThumbPanel.h"
#include "update/StartupCheck.h"
#include "workspace/NeighbourPictures.h"
#include "workspace/WorkingSet.h"
#include "workspace/uMainForm.h"

namespace pv {

class TfrmJPEGOption;

class TfrmOrlaV2TestAccess {
public:
    explicit TfrmOrlaV2TestAccess(TfrmOrlaV2& w) : w(w) {}

    // Views and controls.
    TThumbPanel& Strip() { return *w.ui.FThumbPanel; }
    TImageView& Preview() { return *w.ui.ImgPreview; }
    TImageView& Work() { return *w.ui.ImgWork; }
    TImageView& Source() { return *w.ui.ImgSource; }
    TNumericField& Zoom() { return *w.ui.bmZoom; }
    QWidget* CommandBar() { return w.ui.JvOutlookBar1; }
    QToolButton* DisplayButton() { return w.ui.btnDisplayScript; }
    QWidget* Front() { return w.ui.JvPageControl1->currentWidget(); }
    bool LogoInFront() { return Front() == w.ui.PageLogo; }
    bool ResultInFront() { return Front() == w.ui.PageResultat; }
    QWidget* Page(const char* name) { return w.findChild<QWidget*>(QString::fromLatin1(name)); }
    QString Panel(int i) { return w.ui.FStatusPanels[static_cast<std::size_t>(i)]->text(); }
    QAction* Action(const char* name) { return w.findChild<QAction*>(QString::fromLatin1(name)); }
    TfrmJPEGOption& Jpeg() { return *w.frmJPEGOption; }

    // The working set.
    TWorkingSet& WorkingSet() { return w.FWorkingSet; }
    TImageScript* CurrentScript() { return w.FWorkingSet.CurrentScript(); }
    int& CurrentIndex() { return w.FWorkingSet.currentIndex_; }
    bool& ScriptModified() { return w.FWorkingSet.modified_; }
    std::vector<std::unique_ptr<TImageScript>>& Scripts() { return w.FWorkingSet.scripts_; }
    std::size_t ScriptCount() { return w.FWorkingSet.Scripts().size(); }
    TImageScript* Script(const QString& path) { return w.FWorkingSet.Find(path); }
    // Pictures decoded ahead of need; null before the window is first shown.
    TNeighbourPictures* Neighbours() { return w.FNeighbours.get(); }

    // Settings and the view.
    bool AutoDisplay() { return w.FSettings.AutoDisplayScript; }
    QString LanguageFile() { return w.FSettings.LanguageFile; }
    int LastZoom() { return w.FLastZoom; }
    void ZoomIn() { w.acZoomPExecute(); }
    void ZoomOut() { w.acZoomMExecute(); }
    void ZoomFit() { w.acZoomFitExecute(); }
    // "Appliquer le script" whether or not its command is enabled.
    void ApplyScript() { w.FScripts->Apply(); }

    // Scanning and the update check at start.
    TSaneScanner& Scanner() { return w.FScan->Scanner(); }
    void SetScanner(std::unique_ptr<TSaneScanner> scanner) {
        w.FScan->SetScanner(std::move(scanner));
    }
    bool ScanRunning() { return w.FScan->Running(); }
    TUpdateOutcome StartCheck() const { return w.FUpdates->StartCheckOutcome(); }

private:
    TfrmOrlaV2& w;
};

}  // namespace pv
