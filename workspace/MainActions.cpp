/*
 * Describes the main window's commands, menus and menu items as constant tables, and works out
 * from a TCommandContext which commands are enabled. Rows joins the fixed commands with one Tool
 * row per entry of ToolRows and is built once, on first use. ActionRows, ActionRow and
 * CommandStates all read that list, and EnabledBy maps each row's rule onto the context.
 */
#include "workspace/MainActions.h"

#include <Qt>
#include <array>

#include "tools/ToolTable.h"

namespace pv {
namespace {

using enum TEnableRule;

// The window's own commands; the tools' come from the tool table.
constexpr std::array<TActionRow, 14> kOwn = {{
    {"acSelectImage", "Sélection", "Choisir des images", "select", 0, Always, 1},
    {"acScan", "Acquisition", "Numériser", "scan", 0, Always, 2},
    {"acApplyScript", "Appliquer le script", "", "applyscript", 0, Strip, 0},
    {"acZoomFit", "", "Ajuster à la fenêtre", "zoomfit", 0, Zoom, 0},
    {"acZoomM", "", "Diminuer le zoom", "zoomm", 0, Zoom, 0},
    {"acZoomP", "", "Augmenter le zoom", "zoomp", 0, Zoom, 0},
    {"acSelectSource", "Source de capture", "", "selectsource", 0, Always, 0},
    {"acSaveScript", "Enregistrer le script", "", "savescript", 0, Always, 0},
    {"acLoadScript", "Charger un script", "", "loadscript", 0, Always, 0},
    {"acQuit", "Quitter", "", "quit", 0, Always, 0},
    {"acDisplayScript", "", "", "displayscript", Qt::Key_F2, Always, 0},
    {"acPrint", "Imprimer", "", "print", 0, CurrentImage, 0},
    {"acSaveImage", "", "", "saveimage", 0, CurrentScript, 0},
    {"acOptimize", "Optimisation de la sélection", "", "optimize", 0, Always, 0},
}};

// Menu contents name actions or menu items by their Name, with "|" entries placed between groups.
constexpr const char* kFile[] = {
    "acLoadScript", "acSaveScript", "|", "acOptimize", "|", "acPrint", "|", "acSelectSource", "|",
    "acQuit"};
constexpr const char* kScript[] = {"acApplyScript", "|", "Afficherlafentredesscripts1"};
constexpr const char* kOptions[] = {"Langue1", "|", "AutoDisplayScript"};
constexpr const char* kLanguages[] = {"Franais1", "English1"};
constexpr const char* kHelp[] = {"Apropos1", "|", "Vrifierlesmisesjours1"};
// Langue1 is both a menu here and an entry of kOptions, and its entries are kLanguages.
constexpr std::array<TMenuRow, 5> kMenus = {{
    {"Fichier1", "&Fichier", "", false, kFile},
    {"Script1", "Script", "", false, kScript},
    {"Options1", "Options", "", false, kOptions},
    {"Aide1", "&Aide", "", false, kHelp},
    {"Langue1", "Langue", "language", true, kLanguages},
}};

// Afficherlafentredesscripts1 names acDisplayScript in its last field and carries the same F2 key
// as that action; the other items name no action.
constexpr std::array<TMenuItemRow, 6> kMenuItems = {{
    {"Afficherlafentredesscripts1", "", "displayscript", false, Qt::Key_F2, "acDisplayScript"},
    {"Franais1", "Français", "", false, 0, nullptr},
    {"English1", "English", "", false, 0, nullptr},
    {"AutoDisplayScript", "Masquer les scripts", "", true, 0, nullptr},
    {"Apropos1", "A propos", "about", false, 0, nullptr},
    {"Vrifierlesmisesjours1", "Vérifier les mises à jours", "update", false, 0, nullptr},
}};

// Decides one row against context c. For example, a Zoom row is enabled with an image open and
// Mode tmNone, and any tool mode disables it.
bool EnabledBy(const TActionRow& row, const TCommandContext& c) {
    switch (row.Rule) {
        case Always:
            return true;
        case CurrentImage:
            return c.HasCurrentImage;
        case CurrentScript:
            return c.HasCurrentImage && c.HasCurrentScript;
        case Tool: {
            // The tool table says which mode the command opens.
            for (const TToolRow& tool : ToolRows())
                if (std::string_view(tool.Command) == row.Name)
                    return c.HasCurrentImage && c.Mode != tool.Mode;
            return false;
        }
        case Zoom:
            return c.HasCurrentImage && c.Mode == tmNone;
        case Strip:
            return c.StripCount > 0;
    }
    // Reached only for a Rule value outside the listed cases.
    return false;
}

// The window's own commands, then one per tool.
const std::vector<TActionRow>& Rows() {
    // Built once, on the first call; static local initialization is thread-safe, and the vector
    // lives until exit, so the spans and the pointers from ActionRow stay valid.
    static const std::vector<TActionRow> rows = [] {
        std::vector<TActionRow> all(kOwn.begin(), kOwn.end());
        for (const TToolRow& tool : ToolRows())
            all.push_back({tool.Command, tool.Caption, tool.Hint, tool.Icon, 0, Tool, tool.Bar});
        return all;
    }();
    return rows;
}

}  // namespace

std::span<const TActionRow> ActionRows() noexcept { return Rows(); }

const TActionRow* ActionRow(std::string_view name) noexcept {
    for (const TActionRow& row : Rows())
        if (name == row.Name) return &row;
    return nullptr;
}

std::span<const TMenuRow> CommandMenus() noexcept { return kMenus; }

std::span<const TMenuItemRow> MenuItems() noexcept { return kMenuItems; }

// A name that is absent from Commands reads as disabled.
bool TCommandStates::Enabled(std::string_view name) const {
    for (const TCommandState& s : Commands)
        if (name == s.Name) return s.Enabled;
    return false;
}

TCommandStates CommandStates(const TCommandContext& context) {
    TCommandStates states;
    states.Commands.reserve(Rows().size());
    for (const TActionRow& row : Rows())
        states.Commands.push_back({row.Name, EnabledBy(row, context)});
    // The zoom field follows the same rule as the Zoom commands: an image open and no tool mode.
    states.ZoomField = context.HasCurrentImage && context.Mode == tmNone;
    return states;
}

}  // namespace pv
