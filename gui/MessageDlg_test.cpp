// Message boxes stand over a window the user can see, even when the window
// that asks is hidden.
#include "gui/MessageDlg.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QTimer>

#include "testsupport/QtTestApp.h"

namespace pv {
namespace {

struct TParentCase {
    const char* name;
    int hiddenLevels;  // hidden dialogs between the shown window and the asker
};

class MessageDlgParent : public ::testing::TestWithParam<TParentCase> {};

TEST_P(MessageDlgParent, IsTheNearestVisibleWindow) {
    QWidget shown;
    shown.show();
    QWidget* asker = &shown;
    for (int i = 0; i < GetParam().hiddenLevels; ++i) asker = new QDialog(asker);
    QWidget* boxParent = nullptr;
    bool seen = false;
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) return;
        seen = true;
        boxParent = box->parentWidget();
        box->buttons().first()->click();
    });
    poll.start();
    EXPECT_EQ(MessageDlg(QStringLiteral("text"), TMsgDlgType::mtError, mbOK, asker), mrOk);
    poll.stop();
    EXPECT_TRUE(seen);
    EXPECT_EQ(boxParent, &shown);
}

INSTANTIATE_TEST_SUITE_P(Levels, MessageDlgParent,
                         ::testing::Values(TParentCase{"ShownAsker", 0},
                                           TParentCase{"HiddenAsker", 1},
                                           TParentCase{"HiddenTwice", 2}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pv
