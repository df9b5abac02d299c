// Message boxes stand over a window the user can see, even when the window
// that asks is hidden.
#include "gui/MessageDlg.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QLabel>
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

// Texts carry names from outside (a file's name, an update page's version, a
// device's title): whatever markup they hold is shown as it is, never drawn
// bold, linked or fetched as a picture.
struct TMarkupCase {
    const char* name;
    const char* text;
};

class MessageDlgText : public ::testing::TestWithParam<TMarkupCase> {};

TEST_P(MessageDlgText, IsShownAsPlainText) {
    const QString text = QString::fromUtf8(GetParam().text);
    QWidget shown;
    shown.show();
    bool seen = false;
    Qt::TextFormat format = Qt::AutoText;
    QString label;
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) return;
        seen = true;
        if (auto* l = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))) {
            format = l->textFormat();
            label = l->text();
        }
        box->buttons().first()->click();
    });
    poll.start();
    MessageDlg(QStringLiteral("Le fichier ") + text + QStringLiteral(" existe déjà.\r\nOK ?"),
               TMsgDlgType::mtConfirmation, mbYes | mbNo, &shown);
    poll.stop();
    ASSERT_TRUE(seen);
    EXPECT_EQ(format, Qt::PlainText);
    EXPECT_EQ(label, QStringLiteral("Le fichier ") + text + QStringLiteral(" existe déjà.\nOK ?"));
}

INSTANTIATE_TEST_SUITE_P(
    Markup, MessageDlgText,
    ::testing::Values(TMarkupCase{"Bold", "<b>photo</b>.jpg"},
                      TMarkupCase{"Link", "<a href=\"https://example.com/\">click</a>.jpg"},
                      TMarkupCase{"Picture", "<img src=\"/etc/passwd\">.jpg"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pv
