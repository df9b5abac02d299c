// The tool windows of the program, created once at start in their order and
// kept hidden until used. What each tool is (its mode, its section of the
// settings file, ...) is the tool table (tools/ToolTable.h).
#pragma once

#include <vector>

#include "gui/ToolMode.h"

class QWidget;

namespace pv {

class TfrmAlignTool;
class TfrmBorderTool;
class TfrmColorTool;
class TfrmCropTool;
class TfrmMirorTool;
class TfrmResizeTool;
class TfrmRollTool;
class TfrmRotateTool;
class TfrmScriptTool;
class TfrmTextTool;

class TToolWindows {
public:
    // Creates every tool window and the script list window, hidden, in the program's creation
    // order.
    TToolWindows();
    ~TToolWindows();
    TToolWindows(const TToolWindows&) = delete;
    TToolWindows& operator=(const TToolWindows&) = delete;

    TfrmResizeTool* Resize() const { return resize_; }
    TfrmRotateTool* Rotate() const { return rotate_; }
    TfrmCropTool* Crop() const { return crop_; }
    TfrmMirorTool* Miror() const { return miror_; }
    TfrmColorTool* Color() const { return color_; }
    TfrmBorderTool* Border() const { return border_; }
    TfrmTextTool* Text() const { return text_; }
    TfrmAlignTool* Align() const { return align_; }
    // The script list window; it has no tool mode and is not in the table.
    TfrmScriptTool* Scripts() const { return scripts_; }

    // The window of a tool mode; null for tmNone.
    TfrmRollTool* ForMode(TToolMode mode) const;
    // Every tool window in the order of the tool table, then the align window.
    std::vector<TfrmRollTool*> RollWindows() const;
    // The window of this object name among the tools, the script list and
    // the align window; null for any other.
    QWidget* ByForm(const char* form) const;

private:
    TfrmResizeTool* resize_ = nullptr;
    TfrmRotateTool* rotate_ = nullptr;
    TfrmCropTool* crop_ = nullptr;
    TfrmMirorTool* miror_ = nullptr;
    TfrmColorTool* color_ = nullptr;
    TfrmBorderTool* border_ = nullptr;
    TfrmTextTool* text_ = nullptr;
    TfrmAlignTool* align_ = nullptr;
    TfrmScriptTool* scripts_ = nullptr;
};

}  // namespace pv
