// Modal message boxes of a kind with the program's own button texts, taken
// through the language files ("Oui", "Non", "Annuler", "Tous", "OK").
//
// Tests replace the box with a hook that answers at once, so that no modal
// loop is needed. GUI thread only.
#pragma once

#include <QString>
#include <functional>

class QWidget;

namespace pv {

enum class TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation };

enum TMsgDlgButton : int { mbYes = 1, mbNo = 2, mbOK = 4, mbCancel = 8, mbAll = 16 };

enum TModalResult : int { mrNone = 0, mrOk = 1, mrCancel = 2, mrYes = 6, mrNo = 7, mrAll = 12 };

// Shows the text ("\r\n" line breaks), as plain text, with the buttons (a TMsgDlgButton
// mask) and answers the button pressed; closing the box answers mrCancel
// when there is a Cancel button, else the last button's result. The box
// stands over the parent, or over its nearest visible ancestor when the
// parent is hidden.
int MessageDlg(const QString& text, TMsgDlgType type, int buttons, QWidget* parent = nullptr);

using TMessageDlgHook = std::function<int(const QString& text, TMsgDlgType type, int buttons)>;
// Replaces the box; an empty hook brings it back.
void SetMessageDlgHook(TMessageDlgHook hook);

}  // namespace pv
