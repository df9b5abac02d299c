#include "tools/ToolWindows.h"

#include "tools/uBorderTool.h"
#include "tools/uColorForm.h"
#include "tools/uCropForm.h"
#include "tools/uMirorTool.h"
#include "tools/uResizeForm.h"
#include "tools/uRotateTool.h"
#include "tools/uScriptTool.h"
#include "tools/uTextTool.h"
#include "tools/ufrmAlign.h"

namespace pv {

TToolWindows::TToolWindows() {
    // The program's creation order: the script list window comes second.
    resize_ = new TfrmResizeTool;
    scripts_ = new TfrmScriptTool;
    rotate_ = new TfrmRotateTool;
    crop_ = new TfrmCropTool;
    miror_ = new TfrmMirorTool;
    color_ = new TfrmColorTool;
    border_ = new TfrmBorderTool;
    text_ = new TfrmTextTool;
    align_ = new TfrmAlignTool;
    // In the order of the settings file.
    table_ = {{tmResize, resize_, "RESIZE"}, {tmRotate, rotate_, "ROTATE"},
              {tmText, text_, "TEXT"},       {tmBorder, border_, "BORDER"},
              {tmColor, color_, "COLOR"},    {tmMiror, miror_, "MIROR"},
              {tmCrop, crop_, "CROP"},       {tmNone, align_, "ALIGN"}};
}

TToolWindows::~TToolWindows() {
    for (TToolWindowEntry& e : table_) delete e.window.data();
    delete scripts_;
}

TfrmRollTool* TToolWindows::ForMode(TToolMode mode) const {
    if (mode == tmNone) return nullptr;
    for (const TToolWindowEntry& e : table_)
        if (e.mode == mode) return e.window;
    return nullptr;
}

}  // namespace pv
