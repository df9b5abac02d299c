// The tool windows of the program, created once at start in their order and
// kept hidden until used, and the one table that ties each to its tool mode
// and to its section of the settings file.
#pragma once

#include <QPointer>
#include <vector>

#include "gui/ToolMode.h"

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

struct TToolWindowEntry {
    TToolMode mode;  // tmNone for the align window, which has no mode of its own
    QPointer<TfrmRollTool> window;
    const char* section;  // settings file section of its position
};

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

    const std::vector<TToolWindowEntry>& Table() const { return table_; }
    // The window of a tool mode; null for tmNone.
    TfrmRollTool* ForMode(TToolMode mode) const;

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
    std::vector<TToolWindowEntry> table_;
};

}  // namespace pv
