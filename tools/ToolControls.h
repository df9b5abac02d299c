// Small helpers that build the controls of the tool windows the same way.
#pragma once

#include <QCheckBox>
#include <QIcon>
#include <QLabel>
#include <QString>

#include "components/NumericField.h"

namespace pv::tools {

inline QLabel* NewLabel(QWidget* parent, const char* name, const QString& text) {
    auto* l = new QLabel(text, parent);
    l->setObjectName(QString::fromLatin1(name));
    return l;
}

// A whole-number field with a range and a default value.
inline TNumericField* NewField(QWidget* parent, const char* name, double min, double max,
                               double value, const QString& unit = QString()) {
    auto* f = new TNumericField(parent);
    f->setObjectName(QString::fromLatin1(name));
    f->SetRange(min, max);
    f->SetIncrement(1);
    f->SetDecimals(0);
    f->SetUnit(unit);
    f->SetValue(value);
    return f;
}

// A check box with its text on the left of the box.
inline QCheckBox* NewCheck(QWidget* parent, const char* name, const QString& text, bool checked) {
    auto* c = new QCheckBox(text, parent);
    c->setObjectName(QString::fromLatin1(name));
    c->setLayoutDirection(Qt::RightToLeft);
    c->setChecked(checked);
    return c;
}

// The pictures of the mirror and align buttons, drawn for the program.
enum class TToolPicture {
    MirrorHorizontal,
    MirrorVertical,
    AlignLeft,
    AlignRight,
    AlignBottom,
    AlignTop,
    StretchHorizontal,
    StretchVertical,
    CentreHorizontal,
    CentreVertical,
};
QIcon ToolPicture(TToolPicture picture, int size);

}  // namespace pv::tools
