// The working set without a window: its scripts, the current picture, the
// modified mark, the generation, its signals and the script file round trip.
#include "workspace/WorkingSet.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>

#include "script/ScriptParams.h"

namespace pv {
namespace {

// Each test works in its own temporary folder, on a fresh set.
class WorkingSetModel : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    // A file of that name in the test's folder (the set only needs it to exist).
    QString Picture(const char* name) {
        const QString path = dir.filePath(QString::fromLatin1(name));
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly)) << name;
        f.write("x");
        // Returns the absolute path, because that is the form ResolveScriptImage returns and Find
        // compares paths as plain strings.
        return QFileInfo(path).absoluteFilePath();
    }
    static int AddResize(TImageScript& script, double width) {
        TResizeParam p;
        p.Width = width;
        // Returns the index of the new action, as AddAction reports it.
        return script.AddAction(akResize, p);
    }

    QTemporaryDir dir;
    TWorkingSet set;
};

TEST_F(WorkingSetModel, AddFindAndClearKeepOneScriptPerPicture) {
    QSignalSpy changed(&set, &TWorkingSet::ScriptsChanged);
    const QString a = Picture("a.jpg");
    const QString b = Picture("b.png");
    TImageScript* first = set.Add(a);
    ASSERT_NE(first, nullptr);
    // The script's FileName is the path exactly as it was passed to Add.
    EXPECT_EQ(first->FileName, a.toStdString());
    TImageScript* second = set.Add(b);
    EXPECT_EQ(set.Find(b), second);
    // A picture already in the set keeps its script and its actions.
    AddResize(*first, 640);
    EXPECT_EQ(set.Add(a), first);
    EXPECT_EQ(first->Script.Count(), 1);
    EXPECT_EQ(set.Count(), 2);
    // Only the two first Adds emitted ScriptsChanged.
    EXPECT_EQ(changed.count(), 2);  // the repeated Add changed nothing
    EXPECT_EQ(set.Find(dir.filePath("c.jpg")), nullptr);

    // Clear must also drop a current picture.
    set.SetCurrent(1, set.Find(b));
    set.Clear();
    EXPECT_EQ(set.Count(), 0);
    EXPECT_EQ(set.Find(a), nullptr);
    EXPECT_EQ(set.CurrentIndex(), -1);
    EXPECT_EQ(set.CurrentScript(), nullptr);
    EXPECT_FALSE(set.HasCurrent());
    EXPECT_EQ(changed.count(), 3);
    set.Clear();  // already empty: nothing to say
    EXPECT_EQ(changed.count(), 3);
}

TEST_F(WorkingSetModel, RemoveForgetsThosePicturesOnlyAndKeepsTheOrder) {
    const QStringList names = {Picture("a.jpg"), Picture("b.jpg"), Picture("c.jpg"),
                               Picture("d.jpg")};
    for (const QString& name : names) AddResize(*set.Add(name), 100);
    set.SetCurrent(2, set.Find(names[2]));
    QSignalSpy changed(&set, &TWorkingSet::ScriptsChanged);
    // Removing one known path and one unknown path emits a single signal, and the scripts that
    // stay keep their order and their actions.
    set.Remove({names[1], dir.filePath("unknown.jpg")});
    EXPECT_EQ(changed.count(), 1);
    ASSERT_EQ(set.Count(), 3);
    EXPECT_EQ(set.Find(names[1]), nullptr);
    EXPECT_EQ(set.Scripts()[1]->FileName, names[2].toStdString());
    EXPECT_EQ(set.Scripts()[2]->Script.Count(), 1);
    // Current was index 2 (c). It stays current after b, an earlier picture, is removed.
    EXPECT_EQ(set.CurrentScript(), set.Find(names[2]));  // another picture stays current
    set.Remove({names[2], names[0]});
    ASSERT_EQ(set.Count(), 1);
    EXPECT_EQ(set.Find(names[3]), set.Scripts()[0].get());
    // Once the current picture itself is removed, nothing is current.
    EXPECT_EQ(set.CurrentScript(), nullptr);
    EXPECT_FALSE(set.HasCurrent());
    // An empty list changes nothing, so the count stays at 2.
    set.Remove({});
    EXPECT_EQ(changed.count(), 2);  // nothing to forget changed nothing
}

TEST_F(WorkingSetModel, CurrentChangesAreSaidOnce) {
    QSignalSpy current(&set, &TWorkingSet::CurrentChanged);
    TImageScript* a = set.Add(Picture("a.jpg"));
    TImageScript* b = set.Add(Picture("b.jpg"));
    struct Case {
        int index;
        TImageScript* script;
        int seen;  // CurrentChanged signals so far
    };
    // Each row gives the index and script to set and how many signals should have been seen so
    // far. A row that changes either the index or the script adds one signal; a repeated row adds
    // none.
    const Case cases[] = {
        {0, a, 1},  {0, a, 1},  // the same again
        {0, b, 2},              // the script alone
        {1, b, 3},              // the index alone
        {-1, b, 4}, {-1, nullptr, 5},
    };
    for (const Case& c : cases) {
        set.SetCurrent(c.index, c.script);
        EXPECT_EQ(set.CurrentIndex(), c.index);
        EXPECT_EQ(set.CurrentScript(), c.script);
        // HasCurrent looks at the index only: the row {-1, b} still counts as no current picture.
        EXPECT_EQ(set.HasCurrent(), c.index != -1);
        EXPECT_EQ(current.count(), c.seen) << c.index;
    }
}

TEST_F(WorkingSetModel, GenerationGrowsWithEveryNewSet) {
    set.Add(Picture("a.jpg"));
    const int start = set.Generation();
    EXPECT_EQ(set.NewGeneration(), start + 1);
    EXPECT_EQ(set.Generation(), start + 1);
    // Saving and then loading a valid file should bump the generation exactly once more.
    const QString file = dir.filePath("set.tvxScript");
    ASSERT_TRUE(set.Save(file).Ok);
    set.Load(file);
    EXPECT_EQ(set.Generation(), start + 2);
    // A file that is no script file replaces nothing, so no new set began.
    const QString other = Picture("other.tvxScript");
    set.Load(other);
    EXPECT_EQ(set.Generation(), start + 2);
}

TEST_F(WorkingSetModel, ScriptFileRoundTrip) {
    const QString a = Picture("a.jpg");
    const QString b = Picture("b.jpg");
    AddResize(*set.Add(a), 640);
    // A second Add of a returns the same script, so a ends up with two actions, 640 then 320. b
    // has no actions and must still come back after the round trip.
    AddResize(*set.Add(a), 320);
    set.Add(b);
    set.SetModified(true);
    const QString file = dir.filePath("set.tvxScript");
    ASSERT_TRUE(set.Save(file).Ok);
    EXPECT_FALSE(set.Modified());

    TWorkingSet loaded;
    // The set being loaded starts with a current index, the mark set and an unrelated picture;
    // Load must reset all three.
    loaded.SetCurrent(3, nullptr);
    loaded.SetModified(true);
    loaded.Add(Picture("stale.jpg"));
    const TWorkingSetLoad load = loaded.Load(file);
    EXPECT_TRUE(load.Read.Ok());
    EXPECT_TRUE(load.Missing.isEmpty());
    ASSERT_EQ(loaded.Count(), 2);
    EXPECT_EQ(loaded.Find(dir.filePath("stale.jpg")), nullptr);
    ASSERT_NE(loaded.Find(a), nullptr);
    ASSERT_EQ(loaded.Find(a)->Script.Count(), 2);
    // The second action read back must be the resize with width 320.
    const auto* second =
        dynamic_cast<const TResizeParam*>(loaded.Find(a)->GetAction(1)->Param.get());
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->Width, 320.0);
    EXPECT_EQ(loaded.Find(b)->Script.Count(), 0);
    EXPECT_EQ(loaded.CurrentIndex(), -1);
    EXPECT_EQ(loaded.CurrentScript(), nullptr);
    EXPECT_FALSE(loaded.Modified());
}

TEST_F(WorkingSetModel, LoadAsksTheWindowAndCountsWhatItDidNotAdd) {
    const QString a = Picture("a.jpg");
    const QString b = Picture("b.jpg");
    set.Add(a);
    set.Add(b);
    // gone.jpg is never created on disk. Its script is still saved, but its path cannot be
    // resolved on load, so the window is never asked about it.
    set.Add(dir.filePath("gone.jpg"));  // named in the file, deleted since
    const QString file = dir.filePath("set.tvxScript");
    ASSERT_TRUE(set.Save(file).Ok);

    TWorkingSet loaded;
    loaded.Add(Picture("old.jpg"));
    int emptied = 0;
    QStringList asked;
    TWorkingSetLoadHooks hooks;
    hooks.Emptied = [&] {
        ++emptied;
        // Told before the old scripts go, so that a window can drop its view of them.
        EXPECT_EQ(loaded.Count(), 1);
    };
    // The window refuses b (as a picture it cannot read).
    hooks.AddPicture = [&](const QString& path) {
        asked.append(path);
        // The window adds every picture except b, so Find after the hook fails for b.
        if (path != b) loaded.Add(path);
    };
    const TWorkingSetLoad load = loaded.Load(file, hooks);
    EXPECT_TRUE(load.Read.Ok());
    EXPECT_EQ(emptied, 1);
    EXPECT_EQ(asked, QStringList({a, b}));
    // Missing lists names in the file's order: b, which the window refused, then gone.jpg, which
    // was not found.
    EXPECT_EQ(load.Missing, QStringList({b, dir.filePath("gone.jpg")}));
    EXPECT_EQ(loaded.Count(), 1);
    EXPECT_NE(loaded.Find(a), nullptr);
}

TEST_F(WorkingSetModel, DamagedOrForeignFilesLoseNothingAndAreSaid) {
    const QString a = Picture("a.jpg");
    const QString b = Picture("b.jpg");
    AddResize(*set.Add(a), 640);
    AddResize(*set.Add(b), 800);
    const QString good = dir.filePath("good.tvxScript");
    ASSERT_TRUE(set.Save(good).Ok);
    QFile in(good);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    const QByteArray bytes = in.readAll();
    in.close();

    struct Case {
        const char* what;
        QByteArray bytes;  // empty: no file at all
        TScriptReadStatus status;
        bool replaced;  // the old set is gone
    };
    // Cutting the last 20 bytes damages b's record only. The old set is still replaced, and a
    // keeps its action.
    const Case cases[] = {
        {"cut inside the second image", bytes.left(bytes.size() - 20), TScriptReadStatus::BadField,
         true},
        {"not a script file", QByteArray("JFIF and more bytes of a picture"),
         TScriptReadStatus::NotScript, false},
        {"no file", QByteArray(), TScriptReadStatus::IoError, false},
    };
    for (const Case& c : cases) {
        const QString file = dir.filePath(QStringLiteral("case.tvxScript"));
        // The same file name is used for every case, so it is removed first; otherwise the "no
        // file" case would find the previous case's file.
        QFile::remove(file);
        // An empty byte array writes no file at all, which the reader reports as IoError.
        if (!c.bytes.isEmpty()) {
            QFile out(file);
            ASSERT_TRUE(out.open(QIODevice::WriteOnly));
            out.write(c.bytes);
        }
        TWorkingSet loaded;
        const QString old = Picture("old.jpg");
        loaded.Add(old);
        loaded.SetCurrent(0, loaded.Find(old));
        loaded.SetModified(true);
        const TWorkingSetLoad load = loaded.Load(file);
        EXPECT_EQ(load.Read.Status, c.status) << c.what;
        EXPECT_FALSE(load.Read.Ok()) << c.what;
        // When replaced, old.jpg is gone and a is back with its single action. When not replaced,
        // the old picture, the current index 0 and the mark all survive.
        if (c.replaced) {
            // What came before the damage stays: the first image and its action.
            EXPECT_EQ(loaded.Find(old), nullptr) << c.what;
            ASSERT_NE(loaded.Find(a), nullptr) << c.what;
            EXPECT_EQ(loaded.Find(a)->Script.Count(), 1) << c.what;
            EXPECT_EQ(loaded.CurrentIndex(), -1) << c.what;
        } else {
            EXPECT_EQ(loaded.Count(), 1) << c.what;
            EXPECT_NE(loaded.Find(old), nullptr) << c.what;
            EXPECT_EQ(loaded.CurrentIndex(), 0) << c.what;
            EXPECT_TRUE(loaded.Modified()) << c.what;
        }
    }
}

TEST_F(WorkingSetModel, AFailedSaveKeepsTheMark) {
    set.Add(Picture("a.jpg"));
    set.SetModified(true);
    // The folder does not exist, so the write fails with a message and the mark stays set.
    const TScriptWriteResult result = set.Save(dir.filePath("no/such/folder/set.tvxScript"));
    EXPECT_FALSE(result.Ok);
    EXPECT_FALSE(result.Message.empty());
    EXPECT_TRUE(set.Modified());
}

}  // namespace
}  // namespace pv
