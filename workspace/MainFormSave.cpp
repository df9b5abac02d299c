// The saving commands: the apply-script command and its menu twin run the
// save wizard over the whole working set, the save-current-image button over
// the current image alone.
#include <QAction>

#include "gui/Language.h"
#include "gui/MessageDlg.h"
#include "save/uJPGSavepreview.h"
#include "save/uSaveWizard.h"
#include "save/ufrmExif.h"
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

}  // namespace pv
