/*
 * Checks the about box built by TfrmSplash: its version label, its fixed size, the frame around
 * its lower area, and which clicks open its web page. The fixture routes every URL open through a
 * hook that records the URL instead of opening it. It removes the hook after each test, so one
 * test cannot see another's URLs.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "pvversion.h"
#include "testsupport/QtTestApp.h"
#include "update/uSplash.h"

namespace pv {
namespace {

class AboutBox : public ::testing::Test {
protected:
    void SetUp() override {
        TfrmSplash::SetOpenUrlHook([this](const QString& url) { opened_.append(url); });
    }
    void TearDown() override { TfrmSplash::SetOpenUrlHook({}); }
    QStringList opened_;
};

TEST_F(AboutBox, ShowsTheProductVersionOfTheBuild) {
    TfrmSplash box;
    EXPECT_EQ(box.lblVersion->text(), QStringLiteral(PV_PRODUCT_VERSION));
    // The label holds the bare version string, with no leading V.
    EXPECT_FALSE(box.lblVersion->text().startsWith('V'));
}

TEST_F(AboutBox, LayoutOfTheAboutBox) {
    TfrmSplash box;
    box.PrepareAsAboutBox();
    EXPECT_EQ(box.objectName(), "frmSplash");
    EXPECT_EQ(box.width(), 416);
    EXPECT_EQ(box.height(), 198);
}

TEST_F(AboutBox, TheLowerAreaIsPaintedAndFramed) {
    TfrmSplash box;
    box.PrepareAsAboutBox();
    const QImage shot = box.grab().toImage();
    ASSERT_EQ(shot.size(), QSize(416, 198));
    const QColor face = box.palette().color(QPalette::Window);
    const QColor frame = box.palette().color(QPalette::Mid);
    // Frame and face colours must differ, or the pixel checks below could not tell a frame pixel
    // from a face pixel.
    ASSERT_NE(face.rgb(), frame.rgb());
    struct TPoint {
        int x, y;
        bool onFrame;
    };
    // Points on the left, right and bottom edges must have the Mid frame colour. Points just
    // inside the lower area must have the Window face colour.
    for (const TPoint& pt :
         {TPoint{0, 180, true}, TPoint{415, 150, true}, TPoint{200, 197, true},
          TPoint{20, 150, false}, TPoint{400, 190, false}, TPoint{30, 194, false}})
        EXPECT_EQ(shot.pixel(pt.x, pt.y), (pt.onFrame ? frame : face).rgb()) << pt.x << "," << pt.y;
}

TEST_F(AboutBox, ClickOnThePictureOpensThePageAndCloseDoesNot) {
    TfrmSplash box;
    box.PrepareAsAboutBox();
    box.WebPage = QStringLiteral("https://site.example/Logiciels.php");
    box.show();
    // Close is clicked first and must record nothing. The box is shown again so the picture click
    // reaches a visible window.
    QTest::mouseClick(box.btnClose, Qt::LeftButton);
    EXPECT_TRUE(opened_.isEmpty());
    box.show();
    QTest::mouseClick(box.Image1, Qt::LeftButton);
    ASSERT_EQ(opened_.size(), 1);
    EXPECT_EQ(opened_[0], "https://site.example/Logiciels.php");
    // Opening the page leaves the about box open.
    EXPECT_TRUE(box.isVisible());
}

TEST_F(AboutBox, ThePictureAloneOpensNothing) {
    TfrmSplash box;  // not laid out as the about box: as tall as the picture
    box.WebPage = QStringLiteral("https://site.example/Software.php");
    box.show();
    // Without PrepareAsAboutBox, a picture click records no URL even though WebPage is set.
    QTest::mouseClick(box.Image1, Qt::LeftButton);
    EXPECT_TRUE(opened_.isEmpty());
}

}  // namespace
}  // namespace pv
