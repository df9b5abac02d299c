// The main window's widgets as the tables of its commands make them: one
// action per command and menu item, the menus in their order with the
// language submenu, the command bar's buttons in their places, buttons that
// follow their commands.
#include "workspace/MainWindowUi.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QSignalSpy>
#include <QToolButton>
#include <algorithm>

#include "testsupport/QtTestApp.h"
#include "workspace/MainActions.h"

namespace pv {
namespace {

QStringList Entries(const QMenu* menu) {
    QStringList names;
    for (const QAction* a : menu->actions())
        names.append(a->isSeparator() ? QStringLiteral("|")
                     : a->menu()      ? a->menu()->objectName()
                                      : a->objectName());
    return names;
}

TEST(MainWindowUi, CommandsMenusAndTheCommandBarFollowTheTables) {
    QMainWindow window;
    TMainWindowUi ui;
    ui.SetupUi(window);

    for (const TActionRow& row : ActionRows()) {
        QAction* a = ui.Command(row.Name);
        ASSERT_NE(a, nullptr) << row.Name;
        EXPECT_EQ(a->text(), QString::fromUtf8(row.Caption)) << row.Name;
        // Commands act from anywhere in the program; menu items do not.
        EXPECT_TRUE(window.actions().contains(a)) << row.Name;
    }
    for (const TMenuItemRow& row : MenuItems()) {
        QAction* a = ui.Command(row.Name);
        ASSERT_NE(a, nullptr) << row.Name;
        EXPECT_EQ(a->isCheckable(), row.Checkable) << row.Name;
        EXPECT_EQ(a->isChecked(), row.Checkable) << row.Name;
        EXPECT_FALSE(window.actions().contains(a)) << row.Name;
    }
    EXPECT_EQ(ui.Command("acNothing"), nullptr);

    QStringList bar;
    for (const QAction* a : window.menuBar()->actions()) bar.append(a->menu()->objectName());
    EXPECT_EQ(bar, (QStringList{"Fichier1", "Script1", "Options1", "Aide1"}));
    const auto menu = [&](const char* name) {
        return window.findChild<QMenu*>(QString::fromLatin1(name));
    };
    EXPECT_EQ(Entries(menu("Script1")),
              (QStringList{"acApplyScript", "|", "Afficherlafentredesscripts1"}));
    EXPECT_EQ(Entries(menu("Options1")), (QStringList{"Langue1", "|", "AutoDisplayScript"}));
    EXPECT_EQ(Entries(menu("Langue1")), (QStringList{"Franais1", "English1"}));
    EXPECT_EQ(Entries(menu("Aide1")), (QStringList{"Apropos1", "|", "Vrifierlesmisesjours1"}));

    // The menu item twin of a command triggers it.
    QSignalSpy shown(ui.Command("acDisplayScript"), &QAction::triggered);
    ui.Command("Afficherlafentredesscripts1")->trigger();
    EXPECT_EQ(shown.count(), 1);

    // The command bar: a button per command placed on it, in its place order,
    // following the command's caption and enabled state.
    std::vector<const TActionRow*> placed;
    for (const TActionRow& row : ActionRows())
        if (row.Bar > 0) placed.push_back(&row);
    std::sort(placed.begin(), placed.end(),
              [](const TActionRow* a, const TActionRow* b) { return a->Bar < b->Bar; });
    const QList<QToolButton*> buttons =
        ui.JvOutlookBar1->findChildren<QToolButton*>(Qt::FindDirectChildrenOnly);
    ASSERT_EQ(static_cast<std::size_t>(buttons.size()), placed.size());
    for (std::size_t i = 0; i < placed.size(); ++i)
        EXPECT_EQ(buttons[static_cast<int>(i)]->text(), QString::fromUtf8(placed[i]->Caption));
    QAction* resize = ui.Command("acResize");
    resize->setEnabled(false);
    resize->setText(QStringLiteral("Resize"));
    const auto it = std::find_if(buttons.begin(), buttons.end(), [](const QToolButton* b) {
        return b->text() == QStringLiteral("Resize");
    });
    ASSERT_NE(it, buttons.end());
    EXPECT_FALSE((*it)->isEnabled());
    QSignalSpy resized(resize, &QAction::triggered);
    resize->setEnabled(true);
    (*it)->click();
    EXPECT_EQ(resized.count(), 1);

    for (const auto* view : {ui.ImgSource, ui.ImgPreview, ui.ImgWork}) EXPECT_NE(view, nullptr);
    // The status panels show file names as they are.
    for (const QLabel* panel : ui.FStatusPanels) EXPECT_EQ(panel->textFormat(), Qt::PlainText);
    EXPECT_NE(ui.FThumbPanel, nullptr);
    EXPECT_EQ(window.minimumSize(), QSize(800, 600));
}

}  // namespace
}  // namespace pv
