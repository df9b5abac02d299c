// The main window's commands, one row each: object name (the language files'
// key), built-in caption and hint, icon, shortcut, the menu that lists it and
// when it is enabled. The window builds its commands and its command menus
// from this table; CommandStates says which commands are enabled, as a pure
// function of what the window holds.
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "gui/ToolMode.h"

namespace pv {

enum class TEnableRule {
    Always,
    CurrentImage,   // an image is current
    CurrentScript,  // an image and its script are current
    Tool,           // an image is current and this tool is not the one open
    Zoom,           // an image is current and no tool is open
    Strip,          // the strip holds an image
};

struct TActionRow {
    const char* Name;
    const char* Caption;  // UTF-8; empty: none
    const char* Hint;     // UTF-8; empty: none
    const char* Icon;     // under :/icons/, without ".svg"
    int Shortcut;         // a Qt key, application-wide; 0: none
    TEnableRule Rule;
    int Bar;  // its button's place on the command bar, from 1; 0: none
};

// Every command, in the order the window creates them: its own, then the
// tools' from the tool table (tools/ToolTable.h), whose rows hold their
// captions, hints, icons and places on the command bar.
std::span<const TActionRow> ActionRows() noexcept;
const TActionRow* ActionRow(std::string_view name) noexcept;

// A menu: its object name, built-in caption, icon (empty: none), whether it
// sits inside another menu rather than on the menu bar, and its entries in
// order: command names, menu item names, submenu names, "|" for a separator.
struct TMenuRow {
    const char* Name;
    const char* Caption;
    const char* Icon;
    bool Submenu;
    std::span<const char* const> Entries;
};
// The menus, top-level ones in menu-bar order.
std::span<const TMenuRow> CommandMenus() noexcept;

// An entry of a menu that is no command: the window's own choices (the
// language, the options, the help).
struct TMenuItemRow {
    const char* Name;
    const char* Caption;  // UTF-8; empty: set at run time
    const char* Icon;     // empty: none
    bool Checkable;       // checkable items start checked
    int Shortcut;         // shown in the menu only; 0: none
    const char* Twin;     // the command it triggers; null: none, the window connects it
};
std::span<const TMenuItemRow> MenuItems() noexcept;

// What the enabled states depend on.
struct TCommandContext {
    bool HasCurrentImage = false;
    bool HasCurrentScript = false;
    int StripCount = 0;
    TToolMode Mode = tmNone;
};

struct TCommandState {
    const char* Name;
    bool Enabled;
};

struct TCommandStates {
    std::vector<TCommandState> Commands;  // one per row, in table order
    bool ZoomField = false;               // the zoom field shows and takes input
    // False for a name that is no command.
    bool Enabled(std::string_view name) const;
};

TCommandStates CommandStates(const TCommandContext& context);

}  // namespace pv
