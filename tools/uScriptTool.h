// TfrmScriptTool: the floating "Liste des Scripts" window. A two-level tree
// shows the working set's scripts: one node per image and under it one node
// per action, in script order, with a check box that tells whether the action
// is enabled. The window changes nothing but its own tree: every change of a
// script is asked of the main window by a window message, and the main window
// calls AddImageNode/AddActionNode back to add nodes.
//
// Node texts are not stored: the tree asks VSTGetText each time it paints, so
// a node always shows its action's current values in the active language.
//
// Action nodes refer to actions the main window's scripts own; messages carry
// the action pointer only as a name for it, which the main window looks up in
// its scripts before touching anything. GUI thread only.
#pragma once

#include <QHash>
#include <QString>

#include "gui/uMessages.h"
#include "script/ActionKinds.h"
#include "tools/urollWindow.h"

class QAction;
class QMenu;
class QTreeWidget;
class QTreeWidgetItem;

namespace pv {

class TImageScript;
class TScriptAction;

// The text of a message made of pieces, each looked up in the language
// files' "Misc" section (the built-in French text without a language file)
// and filled with its arguments.
QString MessageText(const TMessageText& message);
// The script list's text of an action; empty when it has none.
QString ActionText(const TScriptAction& action);

class TfrmScriptTool : public TfrmRollTool {
    Q_OBJECT
public:
    explicit TfrmScriptTool(QWidget* parent = nullptr);

    int ActionKind() const override { return kScriptListKind; }
    TParam* Param() override { return &FScriptParam; }
    void SendPreview() override {}

    // Node data roles.
    enum TNodeRole { FullPathRole = 0x0100, DisplayNameRole, ActionRole };

    QTreeWidget* VST = nullptr;
    QToolButton* ReportBtn = nullptr;
    QToolButton* UpBtn = nullptr;
    QToolButton* DownBtn = nullptr;
    QToolButton* DelBtn = nullptr;
    QToolButton* PngSpeedButton1 = nullptr;
    QMenu* PopupMenu1 = nullptr;
    QAction* acUp = nullptr;
    QAction* acDown = nullptr;
    QAction* acDel = nullptr;
    QAction* acReport = nullptr;

    // The image node of a path (exact comparison), or null.
    QTreeWidgetItem* FindImageNode(const QString& fileName) const;
    // The action a node stands for; null for an image node.
    static TScriptAction* NodeAction(const QTreeWidgetItem* node);
    // The text a node shows in a column.
    QString VSTGetText(const QTreeWidgetItem* node, int column) const;

public slots:
    void ClearScripts();
    void AddImageNode(const QString& fileName);
    void AddActionNode(const TImageScript& script, int index);

    // The check box of an action node was clicked: makes the action's image
    // current, asks for the flip, then flips the box. False (nothing done)
    // for an image node.
    bool VSTChecking(QTreeWidgetItem* node);
    // The main window refused to flip this action: its box shows the old
    // state again. The pointer is only compared, never followed.
    void UndoChecking(const void* action);
    void ActionList1Update();
    void acUpExecute();
    void acDownExecute();
    void acDelExecute();
    void acReportExecute();
    void PngSpeedButton1Click();

private:
    void VSTFocusChanged(QTreeWidgetItem* node);
    void PostImageSelection(QTreeWidgetItem* node);
    void PopupMenu1Popup(const QPoint& pos);
    QTreeWidgetItem* SelectedNode() const;
    void PostScriptParam(int msg);

    TScriptParam FScriptParam;
    // Each image node by its full path: a list of thousands of images finds
    // a node at once. Image nodes are made by AddImageNode only and all go
    // with ClearScripts.
    QHash<QString, QTreeWidgetItem*> imageNodes_;
};

}  // namespace pv
