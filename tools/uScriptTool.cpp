/*
 * Runs the script list window's tree. A delegate draws each node's text from VSTGetText and routes
 * clicks on an action's check box to VSTChecking, while TScriptTree tells the user's moves of the
 * current node apart from the tree's own moves. Each node keeps its image path, display name and
 * action pointer in item data roles. User commands post a window message to the main window and
 * then make the same change in the local tree at once.
 */
#include "tools/uScriptTool.h"

#include <QAction>
#include <QApplication>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QSignalBlocker>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <functional>
#include <memory>

#include "base/SafeFormat.h"
#include "gui/Language.h"
#include "gui/uMessages.h"
#include "script/uScript.h"
#include "texts/BuiltInTexts.h"

namespace pv {
namespace {

// Paints each node with the text the window gives it, and turns a click on
// an action node's check box into the window's checking rule instead of
// flipping the box at once.
class TScriptTreeDelegate : public QStyledItemDelegate {
public:
    TScriptTreeDelegate(TfrmScriptTool* form, QTreeWidget* tree)
        : QStyledItemDelegate(tree), form_(form), tree_(tree) {}

protected:
    // After the base setup the option's text is replaced, so both painting and size hints use
    // VSTGetText.
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        if (const QTreeWidgetItem* node = tree_->itemFromIndex(index))
            option->text = form_->VSTGetText(node, index.column());
    }

    bool editorEvent(QEvent* event, QAbstractItemModel*, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override {
        QTreeWidgetItem* node = tree_->itemFromIndex(index);
        // Image nodes, column 1 and unknown indexes keep the default handling.
        if (!node || index.column() != 0 || !TfrmScriptTool::NodeAction(node)) return false;
        switch (event->type()) {
            case QEvent::MouseButtonPress:
            case QEvent::MouseButtonRelease:
            case QEvent::MouseButtonDblClick: {
                const auto* me = static_cast<QMouseEvent*>(event);
                if (me->button() != Qt::LeftButton) return false;
                QStyleOptionViewItem opt = option;
                initStyleOption(&opt, index);
                const QStyle* style = tree_->style();
                const QRect box =
                    style->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &opt, tree_);
                // The indicator rect is taken from a fully set up copy of the option, as when
                // painting; a click outside it falls through and selects or expands as usual.
                if (!box.contains(me->position().toPoint())) return false;
                // Press, release and double click on the box are all consumed, but only the
                // release asks for the flip, so a single click flips once.
                if (event->type() == QEvent::MouseButtonRelease) form_->VSTChecking(node);
                return true;
            }
            case QEvent::KeyPress: {
                const int key = static_cast<QKeyEvent*>(event)->key();
                // Space and Select on an action node act like a click on its box.
                if (key != Qt::Key_Space && key != Qt::Key_Select) return false;
                form_->VSTChecking(node);
                return true;
            }
            default:
                return false;
        }
    }

private:
    TfrmScriptTool* form_;
    QTreeWidget* tree_;
};

// Tells whether the current node is being changed by the user's mouse or
// keys: the tree also moves it by itself (when it first gets the focus, when
// nodes come and go), and that must not select an image.
class TScriptTree : public QTreeWidget {
public:
    using QTreeWidget::QTreeWidget;
    bool UserMove() const { return userMove_; }
    // Called when the user clicks the node that the tree had already made
    // current by itself: for the user, that node receives the focus now.
    std::function<void(QTreeWidgetItem*)> OnClickCurrent;

protected:
    // userMove_ is true only while the base class handles the press, so any current change it
    // causes counts as the user's.
    void mousePressEvent(QMouseEvent* event) override {
        const QModelIndex before = currentIndex();
        userMove_ = true;
        QTreeWidget::mousePressEvent(event);
        userMove_ = false;
        const QModelIndex hit = indexAt(event->position().toPoint());
        // Example: the tree made image A current by itself when it got the focus, and the user now
        // clicks A in either column. No current change follows, so without this A would never be
        // selected. autoCurrent_ is cleared first, so a second click on A reports nothing.
        if (hit.isValid() && before.isValid() && QPersistentModelIndex(before) == autoCurrent_ &&
            hit.row() == before.row() && hit.parent() == before.parent() && OnClickCurrent) {
            autoCurrent_ = QPersistentModelIndex();
            OnClickCurrent(itemFromIndex(before));
        }
    }
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override {
        // Only a move the tree made by itself is remembered; a user move forgets it.
        autoCurrent_ = userMove_ ? QPersistentModelIndex() : QPersistentModelIndex(current);
        QTreeWidget::currentChanged(current, previous);
    }
    void keyPressEvent(QKeyEvent* event) override {
        userMove_ = true;
        QTreeWidget::keyPressEvent(event);
        userMove_ = false;
    }

private:
    bool userMove_ = false;
    QPersistentModelIndex autoCurrent_;  // made current by the tree itself
};

}  // namespace

// Concatenates the parts in order: each key's built-in text is translated, then SafeFormat fills
// it with that part's arguments. An empty message gives an empty string.
QString MessageText(const TMessageText& message) {
    QString text;
    for (const TMessagePart& part : message) {
        const QString format = TranslateText(QString::fromUtf8(BuiltInText(part.Key)), part.Key);
        text += QString::fromStdString(SafeFormat(format.toStdString(), part.Args));
    }
    return text;
}

QString ActionText(const TScriptAction& action) { return MessageText(ActionDisplayText(action)); }

TfrmScriptTool::TfrmScriptTool(QWidget* parent)
    : TfrmRollTool("frmScriptTool", QStringLiteral("Liste des Scripts"), 359, 253, parent) {
    auto* column = new QVBoxLayout(Body());
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);

    VST = new TScriptTree(Body());
    VST->setObjectName(QStringLiteral("VST"));
    VST->setColumnCount(2);
    VST->setHeaderLabels({QStringLiteral("Image"), QStringLiteral("Actions")});
    VST->header()->hide();
    VST->header()->setStretchLastSection(false);
    VST->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    // Column 1 keeps a fixed 49-pixel width while column 0 takes the rest; VSTGetText gives column
    // 1 no text.
    VST->header()->resizeSection(1, 49);
    VST->setMinimumSize(349, 186);
    VST->setRootIsDecorated(true);
    VST->setSelectionBehavior(QAbstractItemView::SelectRows);
    VST->setSelectionMode(QAbstractItemView::SingleSelection);
    VST->setExpandsOnDoubleClick(true);
    VST->setMouseTracking(true);  // the row under the pointer is highlighted
    VST->setUniformRowHeights(true);
    VST->setItemDelegate(new TScriptTreeDelegate(this, VST));
    VST->setContextMenuPolicy(Qt::CustomContextMenu);
    column->addWidget(VST, 1);

    // The buttons and the popup menu share these QActions, so enabling an action covers both.
    const auto command = [this](QAction*& a, const char* name, const QString& caption,
                                const QString& hint, QStyle::StandardPixmap icon) {
        a = new QAction(caption, this);
        a->setObjectName(QString::fromLatin1(name));
        a->setToolTip(hint);
        a->setIcon(style()->standardIcon(icon));
    };
    command(acUp, "acUp", QStringLiteral("Monter"), QStringLiteral("Monter l'action"),
            QStyle::SP_ArrowUp);
    command(acDown, "acDown", QStringLiteral("Descendre"), QStringLiteral("Descendre l'action"),
            QStyle::SP_ArrowDown);
    command(acDel, "acDel", QStringLiteral("Supprimer"), QStringLiteral("Supprimer l'action"),
            QStyle::SP_TrashIcon);
    command(acReport, "acReport", QStringLiteral("Propager l'action"),
            QStringLiteral("Propager l'action"), QStyle::SP_ArrowRight);
    connect(acUp, &QAction::triggered, this, &TfrmScriptTool::acUpExecute);
    connect(acDown, &QAction::triggered, this, &TfrmScriptTool::acDownExecute);
    connect(acDel, &QAction::triggered, this, &TfrmScriptTool::acDelExecute);
    connect(acReport, &QAction::triggered, this, &TfrmScriptTool::acReportExecute);

    auto* row = new QHBoxLayout;
    // A button bound to an action copies its icon, tooltip and enabled state, triggers it on
    // click, and follows later changes through QAction::changed. With a null action it stays a
    // plain button.
    const auto button = [this, row](QToolButton*& b, const char* name, QAction* action) {
        b = new QToolButton(Body());
        b->setObjectName(QString::fromLatin1(name));
        b->setAutoRaise(true);
        b->setIconSize(QSize(20, 20));
        if (action) {
            b->setIcon(action->icon());
            b->setToolTip(action->toolTip());
            b->setEnabled(action->isEnabled());
            connect(b, &QToolButton::clicked, action, &QAction::trigger);
            connect(action, &QAction::changed, b, [b, action] {
                b->setEnabled(action->isEnabled());
                b->setToolTip(action->toolTip());
            });
        }
        row->addWidget(b);
    };
    button(ReportBtn, "ReportBtn", acReport);
    ReportBtn->setToolTip(QStringLiteral("Propager l'action"));
    row->addStretch(1);
    button(UpBtn, "UpBtn", acUp);
    button(DownBtn, "DownBtn", acDown);
    button(DelBtn, "DelBtn", acDel);
    row->addStretch(1);
    button(PngSpeedButton1, "PngSpeedButton1", nullptr);
    PngSpeedButton1->setIcon(QIcon(QStringLiteral(":/icons/applyscript.svg")));
    PngSpeedButton1->setToolTip(QStringLiteral("Appliquer le script et enregistrer les images"));
    connect(PngSpeedButton1, &QToolButton::clicked, this, &TfrmScriptTool::PngSpeedButton1Click);
    column->addLayout(row);

    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    PopupMenu1->addAction(acUp);
    PopupMenu1->addAction(acDown);
    PopupMenu1->addSeparator();
    PopupMenu1->addAction(acReport);
    PopupMenu1->addSeparator();
    PopupMenu1->addAction(acDel);
    connect(VST, &QWidget::customContextMenuRequested, this, &TfrmScriptTool::PopupMenu1Popup);

    // The cast holds because VST was made as a TScriptTree above.
    static_cast<TScriptTree*>(VST)->OnClickCurrent = [this](QTreeWidgetItem* node) {
        PostImageSelection(node);
    };
    connect(VST, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem* node, QTreeWidgetItem*) { VSTFocusChanged(node); });
    connect(VST, &QTreeWidget::itemSelectionChanged, this, &TfrmScriptTool::ActionList1Update);
    // Nothing is selected yet, so all four commands start disabled.
    ActionList1Update();
}

// ActionRole holds the action pointer as an integer; image nodes store 0, which reads back as
// null.
TScriptAction* TfrmScriptTool::NodeAction(const QTreeWidgetItem* node) {
    if (!node) return nullptr;
    return reinterpret_cast<TScriptAction*>(node->data(0, ActionRole).value<quintptr>());
}

QTreeWidgetItem* TfrmScriptTool::FindImageNode(const QString& fileName) const {
    return imageNodes_.value(fileName, nullptr);
}

// Action nodes are formatted on each call, while image nodes show the short file name stored when
// they were made.
QString TfrmScriptTool::VSTGetText(const QTreeWidgetItem* node, int column) const {
    if (!node || column != 0) return {};
    if (const TScriptAction* action = NodeAction(node)) return ActionText(*action);
    return node->data(0, DisplayNameRole).toString();
}

void TfrmScriptTool::ClearScripts() {
    // Blocked signals keep the clear from reaching VSTFocusChanged and ActionList1Update, so the
    // latter is called once by hand.
    const QSignalBlocker quiet(VST);
    imageNodes_.clear();
    VST->clear();
    ActionList1Update();
}

void TfrmScriptTool::AddImageNode(const QString& fileName) {
    // Action nodes have an empty full path, so only image nodes can match.
    if (FindImageNode(fileName)) return;
    // The tree makes its first node current by itself; only the user's
    // moves select an image.
    const QSignalBlocker quiet(VST);
    auto* node = new QTreeWidgetItem(VST);
    node->setData(0, FullPathRole, fileName);
    node->setData(0, DisplayNameRole, QFileInfo(fileName).fileName());
    node->setData(0, ActionRole, quintptr{0});
    node->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    imageNodes_.insert(fileName, node);
}

void TfrmScriptTool::AddActionNode(const TImageScript& script, int index) {
    QTreeWidgetItem* parent = FindImageNode(QString::fromStdString(script.FileName));
    TScriptAction* action = script.GetAction(index);
    // Nothing is added when the image has no node yet or the index names no action, so
    // AddImageNode must run first for the script's file.
    if (!parent || !action) return;
    const QSignalBlocker quiet(VST);
    // Each new action node goes after its siblings, so adding a script's actions in index order
    // keeps script order.
    auto* node = new QTreeWidgetItem(parent);
    node->setData(0, FullPathRole, QString());
    node->setData(0, DisplayNameRole, QString());
    node->setData(0, ActionRole, reinterpret_cast<quintptr>(action));
    // The box is shown but flipped only by the checking rule (see the delegate).
    node->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    node->setCheckState(0, action->Enabled ? Qt::Checked : Qt::Unchecked);
    parent->setExpanded(true);
}

bool TfrmScriptTool::VSTChecking(QTreeWidgetItem* node) {
    TScriptAction* action = NodeAction(node);
    // A parentless action node reports false and does nothing.
    if (!action || !node->parent()) return false;
    FScriptParam.Action = nullptr;
    FScriptParam.FileName = node->parent()->data(0, FullPathRole).toString().toStdString();
    // The action's image is made current first, with a null action. This call gets FScriptParam
    // itself, which is refilled right after, and the flip request is queued only after it.
    SendMessage(ApplicationMainWindow(), WM_SCRIPT_SELECT_IMAGE, 9,
                static_cast<TParam*>(&FScriptParam));
    FScriptParam.Action = action;
    FScriptParam.FileName.clear();
    PostScriptParam(WM_ACTION_PREVIEW);
    // The box flips without waiting for the queued request; a refusal comes back later through
    // UndoChecking.
    node->setCheckState(0, node->checkState(0) == Qt::Checked ? Qt::Unchecked : Qt::Checked);
    return true;
}

void TfrmScriptTool::UndoChecking(const void* action) {
    if (!action) return;
    // Searches every image's action nodes for the pointer: the first match is flipped and the
    // search stops, and an unknown pointer changes nothing.
    for (int i = 0; i < VST->topLevelItemCount(); ++i) {
        QTreeWidgetItem* image = VST->topLevelItem(i);
        for (int j = 0; j < image->childCount(); ++j) {
            QTreeWidgetItem* node = image->child(j);
            if (NodeAction(node) != action) continue;
            node->setCheckState(0,
                                node->checkState(0) == Qt::Checked ? Qt::Unchecked : Qt::Checked);
            return;
        }
    }
}

void TfrmScriptTool::PostScriptParam(int msg) {
    // The message carries its own copy: a later request that refills the
    // window's parameter object does not change one still queued.
    auto copy = std::make_shared<TScriptParam>();
    copy->Action = FScriptParam.Action;
    copy->FileName = FScriptParam.FileName;
    // Converting through shared_ptr<TParam> keeps the control block that deletes a TScriptParam,
    // so the receiver can hold it as void and it is still freed as the right type.
    PostValueMessage(ApplicationMainWindow(), msg, kScriptListKind,
                     std::shared_ptr<void>(std::shared_ptr<TParam>(std::move(copy))));
}

void TfrmScriptTool::VSTFocusChanged(QTreeWidgetItem* node) {
    if (static_cast<TScriptTree*>(VST)->UserMove()) PostImageSelection(node);
}

void TfrmScriptTool::PostImageSelection(QTreeWidgetItem* node) {
    // Null and action nodes are ignored: only an image's full path is posted, with a null action.
    if (!node || NodeAction(node)) return;
    FScriptParam.Action = nullptr;
    FScriptParam.FileName = node->data(0, FullPathRole).toString().toStdString();
    PostScriptParam(WM_SCRIPT_SELECT_IMAGE);
}

QTreeWidgetItem* TfrmScriptTool::SelectedNode() const {
    const QList<QTreeWidgetItem*> selected = VST->selectedItems();
    return selected.isEmpty() ? nullptr : selected.first();
}

void TfrmScriptTool::ActionList1Update() {
    // All four commands need a selected action node; with an image node or no selection they are
    // all disabled, and the tool buttons follow through QAction::changed.
    const bool on = NodeAction(SelectedNode()) != nullptr;
    for (QAction* a : {acDel, acUp, acDown, acReport}) a->setEnabled(on);
}

void TfrmScriptTool::PopupMenu1Popup(const QPoint& pos) {
    ActionList1Update();
    // Refreshed just before showing; the request's point is in viewport coordinates, hence the
    // mapping from the viewport.
    PopupMenu1->popup(VST->viewport()->mapToGlobal(pos));
}

void TfrmScriptTool::acUpExecute() {
    QTreeWidgetItem* node = SelectedNode();
    TScriptAction* action = NodeAction(node);
    QTreeWidgetItem* parent = node ? node->parent() : nullptr;
    if (!action || !parent) return;
    const int i = parent->indexOfChild(node);
    // The first action cannot move up; for example, an action at index 2 moves to index 1.
    if (i < 1) return;
    // The main window is asked to move the action in its script, and the tree makes the same move
    // at once.
    PostMessage(ApplicationMainWindow(), WM_SCRIPT_ACTION_UP, 0, action);
    parent->takeChild(i);
    parent->insertChild(i - 1, node);
    // Taking the node out drops its current and selected state, so it is made current again and
    // the commands stay enabled for further moves.
    VST->setCurrentItem(node);
}

void TfrmScriptTool::acDownExecute() {
    QTreeWidgetItem* node = SelectedNode();
    TScriptAction* action = NodeAction(node);
    QTreeWidgetItem* parent = node ? node->parent() : nullptr;
    if (!action || !parent) return;
    const int i = parent->indexOfChild(node);
    // The last action cannot move down: with three actions, index 2 returns here.
    if (i < 0 || i + 1 >= parent->childCount()) return;
    PostMessage(ApplicationMainWindow(), WM_SCRIPT_ACTION_DOWN, 0, action);
    parent->takeChild(i);
    parent->insertChild(i + 1, node);
    VST->setCurrentItem(node);
}

void TfrmScriptTool::acDelExecute() {
    QTreeWidgetItem* node = SelectedNode();
    TScriptAction* action = NodeAction(node);
    if (!action) return;
    PostMessage(ApplicationMainWindow(), WM_SCRIPT_ACTION_DELETE, 0, action);
    // Only the tree node is deleted here; the action itself is left to the main window through the
    // posted message. The commands are then updated because the selected node is gone.
    delete node;
    ActionList1Update();
}

void TfrmScriptTool::acReportExecute() {
    if (TScriptAction* action = NodeAction(SelectedNode()))
        PostMessage(ApplicationMainWindow(), WM_SCRIPT_PROPAGATE, 0, action);
}

void TfrmScriptTool::PngSpeedButton1Click() {
    // The request names no image or action.
    PostMessage(ApplicationMainWindow(), WM_SCRIPT_APPLY, 0, nullptr);
}

}  // namespace pv
