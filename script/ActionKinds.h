// The kinds of action, declared once. For each kind the table says which
// parameter class it owns, how a default object of that class is made and
// copied, how its record of a script file is written and read, how it runs,
// and how the script list names it. The script model, the script file and the
// run all go through this table; a new kind is one new row.
//
// Display texts are not texts: an action is described as message keys of the
// language files' "Misc" section with the arguments their texts are filled
// with, so that every window and the batch tool show it in the user's
// language.
//
// The table is constant; everything here may be used from any thread.
#pragma once

#include <memory>
#include <span>
#include <vector>

#include "base/SafeFormat.h"
#include "script/uScript.h"

namespace pv {

// One piece of a message: a key of the "Misc" section and the arguments its
// text is filled with.
struct TMessagePart {
    const char* Key = "";
    std::vector<TFormatArg> Args;
};
// A message made of pieces joined with nothing between them.
using TMessageText = std::vector<TMessagePart>;

struct TActionKindInfo {
    TActionKind Kind;
    const char* Name;  // English, for logs and tests
    // The object is of this kind's parameter class (or derives from it).
    bool (*IsParam)(const TParam& param);
    std::unique_ptr<TParam> (*NewParam)();
    // The functions below take an object for which IsParam holds.
    std::unique_ptr<TParam> (*CopyParam)(const TParam& param);
    bool (*Write)(const TParam& param, TByteWriter& s);
    bool (*Read)(TParam& param, TByteReader& s);
    // Reads source, writes target (possibly the same buffer); scratch is the
    // working buffer, emptied by the caller before and after.
    void (*Run)(TParam& param, TBitmap32& source, TBitmap32& target, TBitmap32& scratch);
    TMessageText (*DisplayText)(const TParam& param);
    // Whether the action, run over a picture of this size, would leave it as
    // it is (or has nothing to run on: an empty crop, a text without text);
    // such an action is not recorded.
    bool (*IsNoOp)(const TParam& param, int width, int height);
};

// Every kind that has a parameter class, in the order the tools list them.
std::span<const TActionKindInfo> ActionKinds() noexcept;
// The row of a kind; null for a kind without a parameter class (1, 2, 9, ...).
const TActionKindInfo* FindActionKind(int kind) noexcept;
// The row whose class the object is of; null for any other class.
const TActionKindInfo* FindActionKindOf(const TParam& param) noexcept;

// The action as the script list shows it. Empty for a border with neither
// border nor frame, for a kind without a parameter class, and for an action
// whose object is missing or of another kind's class.
TMessageText ActionDisplayText(const TScriptAction& action);

// How each kind runs (uScriptRun.cpp). Source and target may be the same
// buffer; tmp is a working buffer.
void RunResizeAction(TResizeParam& p, const TBitmap32& source, TBitmap32& target, TBitmap32& tmp);
void RunRotateAction(const TRotateParam& p, TBitmap32& source, TBitmap32& target, TBitmap32& tmp);
void RunCropAction(const TCropParam& p, const TBitmap32& source, TBitmap32& target, TBitmap32& tmp);
void RunMirorAction(const TMirorParam& p, const TBitmap32& source, TBitmap32& target);
void RunColorAction(const TColorParam& p, const TBitmap32& source, TBitmap32& target);
void RunBorderAction(const TBorderParam& p, const TBitmap32& source, TBitmap32& target,
                     TBitmap32& tmp);
void RunTextAction(const TTextParam& p, const TBitmap32& source, TBitmap32& target);

}  // namespace pv
