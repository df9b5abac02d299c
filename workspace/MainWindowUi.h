// The main window's widgets, built from the tables of MainActions.h: its
// commands and menus, the quick buttons and the strip above, the command bar
// on the left, the pages of the three image views and the status bar with the
// zoom field. The window owns one and calls SetupUi once, as a form built by
// a designer would.
#pragma once

#include <QString>
#include <array>

class QAbstractButton;
class QAction;
class QIcon;
class QLabel;
class QMainWindow;
class QStackedWidget;
class QStatusBar;
class QToolButton;
class QWidget;

namespace pv {

class TFileDialog;
class TImageView;
class TNumericField;
class TThumbPanel;

// The icon of that name among the program's own.
QIcon ProgramIcon(const char* name);

// Makes the button show the action's icon and enabled state and trigger it;
// it also follows the action's caption and hint when asked.
void BindButton(QAbstractButton* button, QAction* action, bool followText, bool followHint);

struct TMainWindowUi {
    // Creates every command and menu item as a child of the window (found by
    // Command), the menus and the widgets.
    void SetupUi(QMainWindow& window);
    // The command or menu item of that object name; null for none.
    QAction* Command(const char* name) const;

    QMainWindow* Window = nullptr;
    QWidget* Panel3 = nullptr;
    QToolButton* btnDisplayScript = nullptr;
    QToolButton* PngSpeedButton1 = nullptr;
    QToolButton* PngSpeedButton2 = nullptr;
    QToolButton* PngSpeedButton3 = nullptr;
    QToolButton* BtnSave1Image = nullptr;
    QWidget* JvOutlookBar1 = nullptr;
    QStackedWidget* JvPageControl1 = nullptr;
    QWidget* PageSelection = nullptr;
    QWidget* PageOriginal = nullptr;
    QWidget* PageResultat = nullptr;
    QWidget* PageCopie = nullptr;
    QWidget* PageLogo = nullptr;
    TImageView* ImgSource = nullptr;
    TImageView* ImgPreview = nullptr;
    TImageView* ImgWork = nullptr;
    QStatusBar* StatusBar2 = nullptr;
    // Size, zoom field, file name.
    std::array<QLabel*, 3> FStatusPanels{};
    TNumericField* bmZoom = nullptr;
    TFileDialog* JvOpenDialog2 = nullptr;
    TThumbPanel* FThumbPanel = nullptr;

private:
    void CreateCommands();
    void CreateMenus();
    void CreateTopPanel(QWidget* central);
    QWidget* CreateCommandBar(QWidget* central);
    void CreatePages(QWidget* central);
    void CreateStatusBar(QWidget* central);
    QWidget* stripHost_ = nullptr;
};

}  // namespace pv
