// The saving commands: the apply-script command and its menu twin run the
// save wizard over the whole working set, the save-current-image button over
// the current image alone; the scanning commands, whose pages join the set.
#include <QAction>
#include <QCoreApplication>

#include "gui/Language.h"
#include "gui/MessageDlg.h"
#include "save/uJPGSavepreview.h"
#include "save/uSaveWizard.h"
#include "save/ufrmExif.h"
#include "scan/ScanCommands.h"
#include "thumbs/uMyThumb.h"
#include "thumbs/uScrollBox.h"
#include "thumbs/uThumbPanel.h"
#include "workspace/uMainForm.h"

namespace pv {

void TfrmOrlaV2::CreateSaveWindows() {
    frmExif = new TfrmExif(this);
    frmJPEGOption = new TfrmJPEGOption(frmExif, this);
    frmSaveWizard = new TfrmSaveWizard(frmJPEGOption, this);
    for (QDialog* d : {static_cast<QDialog*>(frmExif), static_cast<QDialog*>(frmJPEGOption),
                       static_cast<QDialog*>(frmSaveWizard)})
        d->setModal(true);
}

void TfrmOrlaV2::acSaveImageExecute() {
    const int selected = FThumbPanel->Selected();
    if (selected < 0 || selected >= FThumbPanel->Count()) return;
    FScripts->ApplyTo(FThumbPanel->ObjectList().at(selected));
}

void TfrmOrlaV2::acOptimizeExecute() { acApplyScriptExecute(); }

void TfrmOrlaV2::acScanExecute() { FScan->Scan(Command("acScan")->text()); }

void TfrmOrlaV2::acSelectSourceExecute() { FScan->SelectSource(Command("acSelectSource")->text()); }

void TfrmOrlaV2::AddScannedPage(const QString& path) {
    TMyThumb* tile = FThumbBox->AddThumb(path);
    if (!tile) return;
    connect(tile, &TMyThumb::OnSelect, this, [this](TMyThumb* t, QObject*) { AddToWorkingSet(t); });
    // The page joins the strip and the working set, but the picture shown
    // stays current: the next commit, of a tool left open too, goes to it,
    // never to the page.
    TImageScript* const current = FWorkingSet.CurrentScript();
    const int selected = FThumbPanel->Selected();
    tile->SelectClick(nullptr);
    FWorkingSet.SetCurrent(FWorkingSet.CurrentIndex(), current);
    FThumbPanel->SelectThumb(selected);
    QCoreApplication::processEvents();
}

}  // namespace pv
