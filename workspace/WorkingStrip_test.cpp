// The strip of the working set without the main window: files becoming tiles
// and scripts in order, files left out with their reasons, a set replaced
// while it is formed, and pictures added one by one as a script file or a
// scanner adds them.
#include "workspace/WorkingStrip.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include "gui/MessageDlg.h"
#include "imaging/file/FI_Image.h"
#include "script/uScript.h"
#include "testsupport/QtTestApp.h"
#include "testsupport/core/StatusAssert.h"
#include "thumbs/uThumbPanel.h"
#include "workspace/WorkingSet.h"

namespace pv {
namespace {

class WorkingStripTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        band.setFixedSize(100 + 3 * 80, 80);
        auto* l = new QHBoxLayout(&band);
        l->setContentsMargins(0, 0, 0, 0);
        panel = new TThumbPanel(&band);
        strip = std::make_unique<TWorkingStrip>(*panel, set, &band);
        band.show();
        QCoreApplication::processEvents();
        SetMessageDlgHook([this](const QString& text, TMsgDlgType, int) {
            messages.append(text);
            return mrOk;
        });
    }
    void TearDown() override { SetMessageDlgHook(nullptr); }

    QString Png(const char* name, int w = 60, int h = 40) {
        TBitmap32 b(w, h);
        b.Fill(0xFF336699u);
        TFI_Image image;
        EXPECT_TRUE(image.AssignBitmap32(&b));
        const QString path = dir.filePath(QString::fromLatin1(name));
        EXPECT_TRUE(test::Succeeded(image.SaveToFile(path.toStdString(), FormatPNG, 0)));
        return QFileInfo(path).absoluteFilePath();
    }
    QString Text(const char* name) {
        const QString path = dir.filePath(QString::fromLatin1(name));
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("not a picture");
        return path;
    }

    QTemporaryDir dir;
    QWidget band;
    TThumbPanel* panel = nullptr;
    TWorkingSet set;
    std::unique_ptr<TWorkingStrip> strip;
    QStringList messages;
};

TEST_F(WorkingStripTest, FilesBecomeTilesAndScriptsInOrderAndTheUnreadableAreSaidOnce) {
    const QString a = Png("a.png"), b = Png("b.png", 30, 90);
    const QString bad = Text("bad.png"), missing = dir.filePath("missing.png");
    set.SetModified(true);
    ASSERT_TRUE(strip->Form({a, bad, b, missing}));
    EXPECT_EQ(strip->Files(), (QStringList{a, b}));
    ASSERT_EQ(set.Scripts().size(), 2u);
    EXPECT_EQ(set.Scripts()[0]->FileName, a.toStdString());
    EXPECT_EQ(set.Scripts()[1]->FileName, b.toStdString());
    EXPECT_FALSE(set.Modified());
    ASSERT_EQ(strip->LeftOut().size(), 2);
    EXPECT_TRUE(strip->LeftOut()[0].startsWith(bad + QStringLiteral(" : ")));
    EXPECT_TRUE(strip->LeftOut()[1].startsWith(missing + QStringLiteral(" : ")));
    EXPECT_EQ(strip->PicturesFolder(), QFileInfo(a).absolutePath());

    strip->SayLeftOut(&band);
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].contains(bad) && messages[0].contains(missing))
        << messages[0].toStdString();

    // A second set replaces the first and forgets what it left out.
    messages.clear();
    ASSERT_TRUE(strip->Form({b}));
    EXPECT_EQ(strip->Files(), QStringList{b});
    EXPECT_EQ(set.Scripts().size(), 1u);
    EXPECT_TRUE(strip->LeftOut().isEmpty());
    strip->SayLeftOut(&band);
    EXPECT_TRUE(messages.isEmpty());
}

TEST_F(WorkingStripTest, ASetFormedMeanwhileReplacesTheOneBeingFormed) {
    QStringList many;
    for (int i = 0; i < 6; ++i) many.append(Png(qPrintable(QStringLiteral("p%1.png").arg(i))));
    const QString other = Png("other.png");
    bool replaced = false;
    // The window answers between tiles: a new choice arrives after the first.
    QTimer::singleShot(0, &band, [&] { replaced = strip->Form({other}); });
    EXPECT_FALSE(strip->Form(many));
    EXPECT_TRUE(replaced);
    EXPECT_EQ(strip->Files(), QStringList{other});
    ASSERT_EQ(set.Scripts().size(), 1u);
    EXPECT_EQ(set.Scripts()[0]->FileName, other.toStdString());
}

TEST_F(WorkingStripTest, PicturesAddedOneByOne) {
    const QString a = Png("a.png"), b = Png("b.png"), c = Png("c.png");
    ASSERT_TRUE(strip->Form({a, b}));
    panel->SelectThumb(0);
    set.SetCurrent(0, set.Find(a));

    // A scanned page joins the set; the picture shown stays current and selected.
    EXPECT_TRUE(strip->AddKeepingCurrent(c));
    EXPECT_EQ(strip->Files(), (QStringList{a, b, c}));
    EXPECT_NE(set.Find(c), nullptr);
    EXPECT_EQ(set.CurrentIndex(), 0);
    EXPECT_EQ(set.CurrentScript(), set.Find(a));
    EXPECT_EQ(panel->Selected(), 0);
    EXPECT_FALSE(strip->AddKeepingCurrent(Text("page.png")));
    EXPECT_EQ(set.CurrentScript(), set.Find(a));

    // A script file's set: the tiles go, the scripts stay for it to replace.
    strip->ClearTiles();
    EXPECT_TRUE(strip->Files().isEmpty());
    EXPECT_EQ(set.Scripts().size(), 3u);
    EXPECT_TRUE(strip->PicturesFolder().isEmpty());
    EXPECT_TRUE(strip->Add(b));
    EXPECT_FALSE(strip->Add(dir.filePath("gone.png")));
    EXPECT_EQ(strip->Files(), QStringList{b});

    strip->Clear();
    EXPECT_TRUE(strip->Files().isEmpty());
    EXPECT_TRUE(set.Scripts().empty());
}

}  // namespace
}  // namespace pv
