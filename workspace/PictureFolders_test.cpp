/*
 * Checks folder expansion against a temporary tree that holds pictures with mixed-case names, a
 * text file, a hidden file, a subfolder and a loose file, and compares the results as paths
 * relative to that tree. It also checks that the catalogue's patterns include the common formats,
 * each of them once.
 */
#include "workspace/PictureFolders.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace pv {
namespace {

// Makes an empty file. A failed open ends only this helper and marks the test failed, so the
// caller goes on touching the other files.
void Touch(const QString& path) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
}

// Turns absolute results into paths relative to root, so the expected lists do not depend on where
// the temporary folder was made.
QStringList Names(const QStringList& paths, const QString& root) {
    QStringList out;
    for (const QString& p : paths) out.append(QDir(root).relativeFilePath(p));
    return out;
}

TEST(PictureFolders, AFolderStandsForItsPicturesInNameOrder) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString root = dir.path();
    ASSERT_TRUE(QDir(root).mkpath("holiday/sub"));
    for (const char* name :
         {"holiday/IMG_10.jpg", "holiday/IMG_2.JPG", "holiday/b.png", "holiday/A.png",
          "holiday/notes.txt", "holiday/.hidden.jpg", "holiday/sub/inside.jpg", "loose.png"})
        Touch(root + "/" + name);
    const QStringList patterns{"*.jpg", "*.png"};

    struct Case {
        const char* what;
        QStringList given;
        QStringList expected;
    };
    // The expected orders trace the sort: A before b because case is ignored, b before IMG because
    // b < i, and IMG_2 before IMG_10 because a shorter digit run is smaller; .hidden.jpg and
    // sub/inside.jpg are left out of the holiday expansion, while notes.txt given directly stays
    // even though no pattern matches it.
    const Case cases[] = {
        {"a folder",
         {root + "/holiday"},
         {"holiday/A.png", "holiday/b.png", "holiday/IMG_2.JPG", "holiday/IMG_10.jpg"}},
        {"a folder with a slash",
         {root + "/holiday/"},
         {"holiday/A.png", "holiday/b.png", "holiday/IMG_2.JPG", "holiday/IMG_10.jpg"}},
        {"files and a folder keep their places",
         {root + "/loose.png", root + "/holiday/sub", root + "/holiday/notes.txt"},
         {"loose.png", "holiday/sub/inside.jpg", "holiday/notes.txt"}},
        {"a missing path stands for itself", {root + "/gone.jpg"}, {"gone.jpg"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Names(ExpandPictureFolders(c.given, patterns), root), c.expected) << c.what;
    // An empty folder expands to nothing rather than to its own path.
    ASSERT_TRUE(QDir(root).mkpath("empty"));
    EXPECT_TRUE(ExpandPictureFolders({root + "/empty"}, patterns).isEmpty());
}

TEST(PictureFolders, TheCataloguesPatternsIncludeTheCommonFormats) {
    const QStringList patterns = PicturePatterns();
    for (const char* p : {"*.jpg", "*.jpeg", "*.png", "*.tif", "*.bmp", "*.webp"})
        EXPECT_TRUE(patterns.contains(QString::fromLatin1(p), Qt::CaseInsensitive)) << p;
    QStringList unique = patterns;
    // removeDuplicates answers how many exact copies it dropped, so zero means no pattern is
    // listed twice.
    EXPECT_EQ(unique.removeDuplicates(), 0);
}

}  // namespace
}  // namespace pv
