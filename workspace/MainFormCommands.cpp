// Enabled states of the commands, the script list window's command and the
// window messages.
#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QStackedWidget>
#include <QToolButton>
#include <QWheelEvent>

#include "components/ImageView.h"
#include "components/NumericField.h"
#include "gui/Language.h"
#include "gui/uMessages.h"
#include "print/uPrintForm.h"
#include "script/uScript.h"
#include "thumbs/uThumbPanel.h"
#include "tools/uScriptTool.h"
#include "workspace/MainActions.h"
#include "workspace/uMainForm.h"

namespace pv {

// Recomputes every command's enabled state from four facts: a current image, its script, the strip
// count and the tool mode. It is rerun after each window message and by WMScriptApply before a
// command is checked.
void TfrmOrlaV2::ActionList1Update() {
    const bool current = FWorkingSet.HasCurrent();
    const TCommandStates states = CommandStates({current, FWorkingSet.CurrentScript() != nullptr,
                                                 ui.FThumbPanel->Count(), FTools->ToolMode()});
    for (const TCommandState& s : states.Commands)
        if (QAction* a = Command(s.Name)) a->setEnabled(s.Enabled);
    // The zoom field is shown only when it is also enabled, so the field is never visible yet
    // inert.
    ui.bmZoom->setEnabled(states.ZoomField);
    ui.bmZoom->setVisible(states.ZoomField);

    // Without a current image, the size panel (0) and path panel (2) are emptied; LoadViewImage
    // and SelectCurrentImage fill them.
    if (!current) {
        ui.FStatusPanels[0]->clear();
        ui.FStatusPanels[2]->clear();
    }
    const QString text = FScripts->ScriptListCommandText();
    // The script-list menu item copies the enabled state of "acDisplayScript". That state is
    // already current because the loop above ran first.
    QAction* item = Command("Afficherlafentredesscripts1");
    // Caption and tooltip are written only when they differ from the new text.
    if (item->text() != text) item->setText(text);
    if (ui.btnDisplayScript->toolTip() != text) ui.btnDisplayScript->setToolTip(text);
    item->setEnabled(Command("acDisplayScript")->isEnabled());
}

void TfrmOrlaV2::acPrintExecute() {
    auto* print = qobject_cast<TfrmPrint*>(FindForm(QStringLiteral("frmPrint")));
    // Printing needs both the print dialog and a current image; if either is missing, nothing
    // happens.
    if (!print || !HasCurrentImage()) return;
    print->SetPrintImage(ui.ImgWork->Bitmap());
    print->exec();
}

bool TfrmOrlaV2::HasCurrentImage() const { return FWorkingSet.HasCurrent(); }

void TfrmOrlaV2::ShowResultPage() { BringToFront(ui.PageResultat); }

void TfrmOrlaV2::ActionRecorded(int index) { FScripts->ActionRecorded(index); }

void TfrmOrlaV2::ToggleRefused(const void* action) { FScripts->ToggleRefused(action); }

// The scripts differ from what was saved: closing or choosing other files asks first.
void TfrmOrlaV2::ActionToggled() { FWorkingSet.SetModified(true); }

void TfrmOrlaV2::CommitDone() {
    if (!FSettings.AutoDisplayScript) return;
    if (TfrmScriptTool* scripts = FScripts->ScriptList()) scripts->show();
}

bool TfrmOrlaV2::event(QEvent* event) {
    // Any event that carries a window message is consumed here and then followed by a refresh of
    // the command states; every other event goes to the default handler.
    if (TWindowMessage::MsgOf(event) != 0) {
        WndMessage(static_cast<TWindowMessage&>(*event));
        ActionList1Update();
        return true;
    }
    return QMainWindow::event(event);
}

bool TfrmOrlaV2::eventFilter(QObject* watched, QEvent* event) {
    // The wheel belongs to the window as a whole: wherever the pointer is, it
    // scrolls the preview while "Résultat" is in front.
    if (event->type() == QEvent::Wheel) {
        auto* w = qobject_cast<QWidget*>(watched);
        // The wheel is taken only for a widget inside this window, with the result page in front,
        // and only when WheelScroll reports it used the event.
        if (w && w->window() == this && ui.JvPageControl1->currentWidget() == ui.PageResultat &&
            ui.ImgPreview->WheelScroll(static_cast<QWheelEvent&>(*event)))
            return true;
    }
    return QMainWindow::eventFilter(watched, event);
}

void TfrmOrlaV2::WndMessage(TWindowMessage& message) {
    // The tools, then the scripts, get first refusal; only a message that neither handles reaches
    // the switch.
    if (FTools->HandleMessage(message) || FScripts->HandleMessage(message)) return;
    switch (message.Msg()) {
        case WM_SCRIPT_SELECT_IMAGE:
            WMScriptSelectImage(message);
            break;
        case WM_SCRIPT_APPLY:
            WMScriptApply();
            break;
        default:
            break;
    }
}

void TfrmOrlaV2::WMScriptApply() {
    ActionList1Update();
    // Fires "acApplyScript" only when the refresh just above leaves it enabled for the present
    // context.
    if (Command("acApplyScript")->isEnabled()) Command("acApplyScript")->trigger();
}

}  // namespace pv
