// TRadioGroup: a titled group of radio buttons with an item index, which
// may also be -1 (no item selected). Click is raised when the user picks an
// item, never when the index is set from code. The language files reach the
// title through "Caption" and the items through "Items". GUI thread only.
#pragma once

#include <QGroupBox>
#include <QStringList>

class QButtonGroup;
class QRadioButton;

namespace pv {

class TRadioGroup : public QGroupBox {
    Q_OBJECT
    Q_PROPERTY(QString Caption READ title WRITE setTitle)
    Q_PROPERTY(QStringList Items READ Items WRITE SetItems)
public:
    explicit TRadioGroup(QWidget* parent = nullptr);

    QStringList Items() const;
    void SetItems(const QStringList& items);
    int ItemIndex() const;
    void SetItemIndex(int index);
    QRadioButton* Button(int index) const;

signals:
    void Click();

private:
    QButtonGroup* group_ = nullptr;
};

}  // namespace pv
