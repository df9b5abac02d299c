/*
 * Holds the tool table as a constexpr array and answers lookups over it: the rows as a span, the
 * row of an action kind or a tool mode by a linear search, and the list of window places kept in
 * the settings. Each row's Window entry is an instantiation of WindowOf bound to one getter of
 * TToolWindows, so the table reaches a window at run time without holding a pointer to one. The
 * places are built at compile time from the rows, followed by two entries for the script list and
 * align windows, which have no row.
 */
#include "tools/ToolTable.h"

#include <array>

#include "tools/ToolWindows.h"
#include "tools/uBorderTool.h"
#include "tools/uColorForm.h"
#include "tools/uCropForm.h"
#include "tools/uMirorTool.h"
#include "tools/uResizeForm.h"
#include "tools/uRotateTool.h"
#include "tools/uTextTool.h"

namespace pv {
namespace {

using enum TPreviewStyle;

// The getter's pointer result converts implicitly to TfrmRollTool*, so every window class named in
// the table has to convert to it.
template <auto Get>
TfrmRollTool* WindowOf(const TToolWindows& windows) {
    return (windows.*Get)();
}

// Every row has a default place of 0, 0; only the crop and text rows, whose previews are bands,
// set ShowsAlign, and only the border row leaves SelectsCurrent off.
constexpr std::array<TToolRow, 7> kTools = {{
    {akResize, tmResize, "acResize", "Redimensionner", "Redimensionner", "resize", 3,
     "frmResizeTool", "RESIZE", 0, 0, ScaledView, false, true, &WindowOf<&TToolWindows::Resize>},
    {akRotate, tmRotate, "acRotate", "Rotation", "Effectuer une rotation", "rotate", 4,
     "frmRotateTool", "ROTATE", 0, 0, Rendered, false, true, &WindowOf<&TToolWindows::Rotate>},
    {akText, tmText, "acText", "Texte", "", "text", 9, "frmTextTool", "TEXT", 0, 0, TextBand, true,
     true, &WindowOf<&TToolWindows::Text>},
    {akBorder, tmBorder, "acBorder", "Bordure/Cadre", "Rajoute une bordure ou un cadre", "border",
     7, "frmBorderTool", "BORDER", 0, 0, RenderedFitted, false, false,
     &WindowOf<&TToolWindows::Border>},
    {akColor, tmColor, "acColor", "Couleurs", "Modification des couleurs", "color", 8,
     "frmColorTool", "COLOR", 0, 0, Rendered, false, true, &WindowOf<&TToolWindows::Color>},
    {akMiror, tmMiror, "acMiror", "Miroir", "Mirroir", "miror", 5, "frmMirorTool", "MIROR", 0, 0,
     Rendered, false, true, &WindowOf<&TToolWindows::Miror>},
    {akCrop, tmCrop, "acCrop", "Recadrage", "Découper une image", "crop", 6, "frmCropTool", "CROP",
     0, 0, CropBand, true, true, &WindowOf<&TToolWindows::Crop>},
}};

// Indices 0 to 6 copy each row's form, section and default place, in the rows' order; the last two
// are the script list and align windows at 0, 200.
constexpr std::array<TWindowPlace, kTools.size() + 2> MakePlaces() {
    std::array<TWindowPlace, kTools.size() + 2> places{};
    for (std::size_t i = 0; i < kTools.size(); ++i)
        places[i] = {kTools[i].Form, kTools[i].Section, kTools[i].Left, kTools[i].Top};
    places[kTools.size()] = {"frmScriptTool", "SCRIPT", 0, 200};
    places[kTools.size() + 1] = {"frmAlignTool", "ALIGN", 0, 200};
    return places;
}

constexpr auto kPlaces = MakePlaces();

}  // namespace

std::span<const TToolRow> ToolRows() noexcept { return kTools; }

// Linear search over the rows returning the first match; a kind without a row, such as the script
// list's or the align window's, gives nullptr.
const TToolRow* ToolOfKind(int kind) noexcept {
    for (const TToolRow& row : kTools)
        if (row.Kind == kind) return &row;
    return nullptr;
}

const TToolRow* ToolOfMode(TToolMode mode) noexcept {
    for (const TToolRow& row : kTools)
        if (row.Mode == mode) return &row;
    return nullptr;
}

std::span<const TWindowPlace> WindowPlaces() noexcept { return kPlaces; }

}  // namespace pv
