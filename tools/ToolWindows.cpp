/*
 * Owns the program's tool windows: the constructor creates each one with new and the destructor
 * deletes them. Lookups go through the tool table, so a mode, or a form name compared with each
 * window's objectName, finds its window. RollWindows lists the table's windows plus the align
 * window; the destructor deletes that list, then the script list window, which it does not
 * include.
 */
#include "tools/ToolWindows.h"

#include <initializer_list>

#include "tools/ToolTable.h"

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
}

// The table's getters reach every tool window once, and the align window is added once, so no
// window is deleted twice.
TToolWindows::~TToolWindows() {
    for (TfrmRollTool* window : RollWindows()) delete window;
    delete scripts_;
}

TfrmRollTool* TToolWindows::ForMode(TToolMode mode) const {
    const TToolRow* row = ToolOfMode(mode);
    return row ? row->Window(*this) : nullptr;
}

std::vector<TfrmRollTool*> TToolWindows::RollWindows() const {
    std::vector<TfrmRollTool*> windows;
    for (const TToolRow& row : ToolRows()) windows.push_back(row.Window(*this));
    windows.push_back(align_);
    return windows;
}

// Compares each window's objectName with form; null members are skipped.
QWidget* TToolWindows::ByForm(const char* form) const {
    for (QWidget* w : std::initializer_list<QWidget*>{resize_, rotate_, crop_, miror_, color_,
                                                      border_, text_, align_, scripts_})
        if (w && w->objectName() == QLatin1String(form)) return w;
    return nullptr;
}

}  // namespace pv
