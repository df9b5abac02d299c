#include "gui/MessageDlg.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <vector>

#include "gui/Language.h"

namespace pv {
namespace {

TMessageDlgHook& Hook() {
    static TMessageDlgHook hook;
    return hook;
}

// A box stands over a window the user can see: a hidden parent (a window
// that only shows while it works, such as the update window) hands the box
// to the nearest visible window it belongs to.
QWidget* BoxParent(QWidget* parent) {
    for (QWidget* w = parent; w; w = w->parentWidget())
        if (w->isVisible()) return w;
    return QApplication::activeWindow();
}

}  // namespace

void SetMessageDlgHook(TMessageDlgHook hook) { Hook() = std::move(hook); }

int MessageDlg(const QString& text, TMsgDlgType type, int buttons, QWidget* parent) {
    if (Hook()) return Hook()(text, type, buttons);
    QMessageBox box(BoxParent(parent));
    box.setWindowTitle(QApplication::applicationName());
    // Texts carry file names, versions and device titles from outside: shown
    // as they are, never read as markup.
    box.setTextFormat(Qt::PlainText);
    box.setText(QString(text).replace(QLatin1String("\r\n"), QLatin1String("\n")));
    switch (type) {
        case TMsgDlgType::mtWarning:
            box.setIcon(QMessageBox::Warning);
            break;
        case TMsgDlgType::mtError:
            box.setIcon(QMessageBox::Critical);
            break;
        case TMsgDlgType::mtInformation:
            box.setIcon(QMessageBox::Information);
            break;
        case TMsgDlgType::mtConfirmation:
            box.setIcon(QMessageBox::Question);
            break;
    }
    struct Btn {
        int flag;
        const char* builtIn;
        const char* key;
        QMessageBox::ButtonRole role;
        int result;
    };
    const Btn all[] = {
        {mbYes, "Oui", "rYes", QMessageBox::YesRole, mrYes},
        {mbNo, "Non", "rNo", QMessageBox::NoRole, mrNo},
        {mbOK, "OK", "rOK", QMessageBox::AcceptRole, mrOk},
        {mbCancel, "Annuler", "rCancel", QMessageBox::RejectRole, mrCancel},
        {mbAll, "Tous", "rAll", QMessageBox::YesRole, mrAll},
    };
    std::vector<std::pair<QAbstractButton*, int>> made;
    int escapeResult = mrCancel;
    for (const Btn& b : all) {
        if (!(buttons & b.flag)) continue;
        QString caption = TranslateText(QString::fromUtf8(b.builtIn), b.key);
        if (caption.isEmpty()) caption = QString::fromUtf8(b.builtIn);
        QPushButton* button = box.addButton(caption, b.role);
        made.emplace_back(button, b.result);
        escapeResult = b.result;
        if (b.flag == mbCancel) box.setEscapeButton(button);
    }
    if (made.empty())
        made.emplace_back(box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole), mrOk);
    if (!(buttons & mbCancel)) escapeResult = made.back().second;
    box.exec();
    for (const auto& [button, result] : made)
        if (box.clickedButton() == button) return result;
    return buttons & mbCancel ? mrCancel : escapeResult;
}

}  // namespace pv
