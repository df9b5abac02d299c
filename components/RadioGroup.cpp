/*
 * Keeps a column of radio buttons in a QButtonGroup whose ids equal the item positions, so
 * ItemIndex, SetItemIndex and Button share one index. Click comes only from the group's idClicked,
 * not from setChecked.
 */
#include "components/RadioGroup.h"

#include <QButtonGroup>
#include <QRadioButton>
#include <QVBoxLayout>

namespace pv {

TRadioGroup::TRadioGroup(QWidget* parent) : QGroupBox(parent) {
    group_ = new QButtonGroup(this);
    new QVBoxLayout(this);
    // The id is dropped; receivers read ItemIndex.
    connect(group_, &QButtonGroup::idClicked, this, [this](int) { emit Click(); });
}

QStringList TRadioGroup::Items() const {
    QStringList items;
    for (QAbstractButton* b : group_->buttons()) items.append(b->text());
    return items;
}

void TRadioGroup::SetItems(const QStringList& items) {
    const QList<QAbstractButton*> buttons = group_->buttons();
    // When the count matches, only the texts change and the current selection is kept.
    if (buttons.size() == items.size()) {
        for (int i = 0; i < items.size(); ++i) buttons[i]->setText(items[i]);
        return;
    }
    for (QAbstractButton* b : buttons) {
        group_->removeButton(b);
        // Deleting a button also takes it out of the layout; the selection is lost and the index
        // becomes -1.
        delete b;
    }
    for (int i = 0; i < items.size(); ++i) {
        auto* b = new QRadioButton(items[i], this);
        group_->addButton(b, i);
        layout()->addWidget(b);
    }
}

int TRadioGroup::ItemIndex() const { return group_->checkedId(); }

void TRadioGroup::SetItemIndex(int index) {
    // Setting the current index changes nothing.
    if (index == ItemIndex()) return;
    if (index < 0) {
        // An exclusive group cannot uncheck its last button by itself.
        group_->setExclusive(false);
        if (QAbstractButton* b = group_->checkedButton()) b->setChecked(false);
        group_->setExclusive(true);
        return;
    }
    // For an index with no button, button() returns null and nothing changes.
    if (QAbstractButton* b = group_->button(index)) b->setChecked(true);
}

QRadioButton* TRadioGroup::Button(int index) const {
    return qobject_cast<QRadioButton*>(group_->button(index));
}

}  // namespace pv
