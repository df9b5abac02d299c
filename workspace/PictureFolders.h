// Paths given to the program (its command line, a drop) as the files of a
// working set: a folder stands for the pictures directly inside it.
#pragma once

#include <QStringList>

namespace pv {

// Each path in turn: a folder becomes the files directly inside it whose
// name matches one of the patterns ("*.jpg", matched without regard to case),
// in name order with numbers compared as numbers (IMG_2 before IMG_10);
// hidden files and subfolders are left out. Any other path stands for itself.
QStringList ExpandPictureFolders(const QStringList& paths, const QStringList& patterns);

// The patterns of every format the image catalogue lists.
QStringList PicturePatterns();

}  // namespace pv
