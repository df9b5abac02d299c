// The table of the main window's commands and the rule of their enabled states.
#include "workspace/MainActions.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "tools/ToolTable.h"

namespace pv {
namespace {

// The tool commands' names as the table spells them; EachToolIsClosedToItselfOnly checks each of
// them against the tool that every tool row opens.
const char* const kTools[] = {"acResize", "acRotate", "acCrop", "acBorder",
                              "acColor",  "acMiror",  "acText"};

// The same names set collects commands, then menu items, then menus, so a name reused by any two
// of these three kinds fails an insert.
TEST(MainActions, EveryCommandOnceEveryToolAndEveryMenuEntryKnown) {
    std::set<std::string> names;
    std::set<int> bar;
    for (const TActionRow& row : ActionRows()) {
        EXPECT_TRUE(names.insert(row.Name).second) << row.Name;
        // The lookup must return the row's own address, so a second row with a name already used
        // fails here as well, because the lookup finds the first one.
        EXPECT_EQ(ActionRow(row.Name), &row) << row.Name;
        // Every command needs an icon: an empty Icon string fails, and the check reads Icon's
        // first character directly.
        EXPECT_NE(*row.Icon, '\0') << row.Name;
        // Only rows with a place on the command bar are compared, and no two of them may share a
        // place.
        if (row.Bar > 0) EXPECT_TRUE(bar.insert(row.Bar).second) << row.Name;
    }
    // A name that is no command gives a null row rather than a fallback.
    EXPECT_EQ(ActionRow("acNothing"), nullptr);
    // Every tool of the tool table has its command here, opened by its rule.
    for (const TToolRow& tool : ToolRows()) {
        // Each tool row's Command must name a row here whose rule is Tool and which has a button
        // on the command bar.
        const TActionRow* row = ActionRow(tool.Command);
        ASSERT_NE(row, nullptr) << tool.Command;
        EXPECT_EQ(row->Rule, TEnableRule::Tool) << tool.Command;
        EXPECT_GT(row->Bar, 0) << tool.Command;
    }
    // Menu items are named apart from the commands; a twin is a command.
    std::set<std::string> items;
    for (const TMenuItemRow& item : MenuItems()) {
        // Item names join the same set as the commands, so an item named like a command fails.
        EXPECT_TRUE(names.insert(item.Name).second) << item.Name;
        items.insert(item.Name);
        // A twin is optional, but when present it must name a command.
        if (item.Twin) EXPECT_NE(ActionRow(item.Twin), nullptr) << item.Name;
    }
    // Every menu entry is a command, an item or a submenu; every item and
    // every submenu is listed exactly once, and no menu holds itself.
    std::set<std::string> submenus, listed;
    for (const TMenuRow& menu : CommandMenus()) {
        EXPECT_TRUE(names.insert(menu.Name).second) << menu.Name;
        if (menu.Submenu) submenus.insert(menu.Name);
    }
    for (const TMenuRow& menu : CommandMenus())
        for (const char* entry : menu.Entries) {
            const std::string e = entry;
            EXPECT_NE(e, menu.Name);
            // A menu's own name is accepted as an entry only when that menu is a submenu; commands
            // and "|" may appear in any number of menus.
            EXPECT_TRUE(e == "|" || ActionRow(entry) || items.count(e) || submenus.count(e))
                << menu.Name << " " << entry;
            // Items and submenus may be listed only once across all menus; together with the two
            // loops below, each appears exactly once.
            if (items.count(e) || submenus.count(e)) EXPECT_TRUE(listed.insert(e).second) << e;
        }
    for (const std::string& name : items) EXPECT_TRUE(listed.count(name)) << name;
    for (const std::string& name : submenus) EXPECT_TRUE(listed.count(name)) << name;
}

TEST(CommandStates, FollowWhatTheWindowHolds) {
    struct Case {
        const char* what;
        TCommandContext context;
        // Lists only the disabled commands; a command left out is expected to be enabled.
        std::set<std::string> disabled;  // every other command is enabled
        bool zoomField;
    };
    // Commands closed when there is no current image. "acApplyScript" is among them only because
    // the empty window's strip is also empty.
    const std::set<std::string> noImage = {
        "acResize",  "acRotate", "acCrop",  "acBorder", "acColor",     "acMiror",      "acText",
        "acZoomFit", "acZoomM",  "acZoomP", "acPrint",  "acSaveImage", "acApplyScript"};
    // Worked cases: a strip of 3 without a current image enables only "acApplyScript" (Strip
    // rule). An image without its script disables only "acSaveImage". An open tool disables its
    // own command and the three zoom commands, and hides the zoom field.
    const Case cases[] = {
        {"empty window", {false, false, 0, tmNone}, noImage, false},
        {"strip without a current image",
         {false, false, 3, tmNone},
         {"acResize", "acRotate", "acCrop", "acBorder", "acColor", "acMiror", "acText", "acZoomFit",
          "acZoomM", "acZoomP", "acPrint", "acSaveImage"},
         false},
        {"current image and script", {true, true, 2, tmNone}, {}, true},
        {"current image without its script", {true, false, 2, tmNone}, {"acSaveImage"}, true},
        {"resize tool open",
         {true, true, 2, tmResize},
         {"acResize", "acZoomFit", "acZoomM", "acZoomP"},
         false},
        {"crop tool open",
         {true, true, 1, tmCrop},
         {"acCrop", "acZoomFit", "acZoomM", "acZoomP"},
         false},
        {"text tool open",
         {true, true, 1, tmText},
         {"acText", "acZoomFit", "acZoomM", "acZoomP"},
         false},
        // A tool left open while the image went: nothing opens over nothing.
        {"tool mode without an image",
         {false, false, 1, tmColor},
         [&] {
             // Tool mode tmColor with no image: a strip count of 1 still opens "acApplyScript",
             // and every other image-bound command stays closed, the colour tool included.
             auto s = noImage;
             s.erase("acApplyScript");
             return s;
         }(),
         false},
    };
    for (const Case& c : cases) {
        const TCommandStates states = CommandStates(c.context);
        // CommandStates yields one state per table row, so a row it skips fails here before any
        // per-name check runs.
        ASSERT_EQ(states.Commands.size(), ActionRows().size()) << c.what;
        for (const TCommandState& s : states.Commands)
            EXPECT_EQ(s.Enabled, !c.disabled.count(s.Name)) << c.what << ": " << s.Name;
        // Guards the expectations themselves: a misspelt name in a disabled set would otherwise
        // pass silently, since no command would match it.
        for (const std::string& name : c.disabled)
            EXPECT_NE(ActionRow(name), nullptr) << c.what << ": " << name;
        EXPECT_EQ(states.ZoomField, c.zoomField) << c.what;
    }
}

TEST(CommandStates, EachToolIsClosedToItselfOnly) {
    for (const TToolRow& open : ToolRows()) {
        const TCommandStates states = CommandStates({true, true, 1, open.Mode});
        for (const char* tool : kTools)
            EXPECT_EQ(states.Enabled(tool), std::string(tool) != open.Command)
                << open.Command << " open, " << tool;
    }
    // The Enabled lookup answers false for an unknown name instead of failing.
    EXPECT_FALSE(CommandStates({true, true, 1, tmNone}).Enabled("acNothing"));
}

}  // namespace
}  // namespace pv
