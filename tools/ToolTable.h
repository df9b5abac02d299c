// The tools as the windows know them, one row each: the command that opens
// it, its mode on the main window, its window, how its preview is shown,
// whether the align window comes with it, and its section and default place
// in the settings file. The main window's tool protocol (TToolController),
// the places it keeps and the language files' forms all read this table.
//
// What an action does, how it is stored and when it changes nothing is the
// core's table of action kinds (script/ActionKinds.h): a new tool is a row
// there, a row here and its window.
#pragma once

#include <span>

#include "gui/ToolMode.h"
#include "script/uScript.h"

namespace pv {

class TToolWindows;
class TfrmRollTool;

// How the preview shows what the tool would record.
enum class TPreviewStyle {
    // The view stretches the working copy to the size asked (resize).
    ScaledView,
    // The action run over a copy of the working copy, at scale 1 (rotate,
    // colour, mirror).
    Rendered,
    // The same, the scale kept and the view fitted to the result (border).
    RenderedFitted,
    // A reduced copy under a rectangle the user draws (crop).
    CropBand,
    // The text drawn in a rectangle over the picture (text).
    TextBand,
};

struct TToolRow {
    TActionKind Kind;
    TToolMode Mode;
    const char* Command;  // object name of the main window's action that opens it
    // That command's built-in caption and hint (UTF-8), its icon (under
    // :/icons/, without ".svg") and its button's place on the command bar.
    const char* Caption;
    const char* Hint;
    const char* Icon;
    int Bar;
    const char* Form;     // the window's object name, its section in the language files
    const char* Section;  // its section in the settings file
    int Left, Top;        // its default place
    TPreviewStyle Preview;
    bool ShowsAlign;  // the align window opens under it
    // Opening makes the strip's selected image current first (all but the
    // border tool, which works on the picture as it is).
    bool SelectsCurrent;
    TfrmRollTool* (*Window)(const TToolWindows& windows);
};

// Every tool, in the order of the settings file.
std::span<const TToolRow> ToolRows() noexcept;
// The row of an action kind or of a tool mode; null for none.
const TToolRow* ToolOfKind(int kind) noexcept;
const TToolRow* ToolOfMode(TToolMode mode) noexcept;

// A window whose place the settings file keeps: the tools, then the script
// list window and the align window.
struct TWindowPlace {
    const char* Form;
    const char* Section;
    int Left, Top;
};
std::span<const TWindowPlace> WindowPlaces() noexcept;

}  // namespace pv
