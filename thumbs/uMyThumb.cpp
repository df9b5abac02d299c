/*
 * Stores a tile's file name and, on SelectClick, marks it selected before raising OnSelect.
 */
#include "thumbs/uMyThumb.h"

namespace pv {

TMyThumb::TMyThumb(const QString& fileName, QObject* parent)
    : QObject(parent), fileName_(fileName) {}

void TMyThumb::SelectClick(QObject* clicked) {
    selected_ = true;
    emit OnSelect(this, clicked);
}

}  // namespace pv
