// TfrmSplash: the about box. It shows the product picture and the program's
// version, opens the product's web page when the picture or the window's
// free area is clicked, and closes with "Fermer". A new instance is made for
// each showing. GUI thread only.
#pragma once

#include <QDialog>
#include <QString>
#include <functional>

class QLabel;
class QPushButton;

namespace pv {

class TfrmSplash : public QDialog {
    Q_OBJECT
public:
    explicit TfrmSplash(QWidget* parent = nullptr);

    // The address opened by a click.
    QString WebPage;

    // Lays the window out as the about box: fixed dialog with a title bar,
    // its height the close button's bottom edge plus 8 pixels.
    void PrepareAsAboutBox();

    QLabel* Image1 = nullptr;
    QLabel* lblVersion = nullptr;
    QPushButton* btnClose = nullptr;

    // The version text shown: the product version of the build.
    static QString ProductVersion();

    // Opens an address with the desktop's default handler; tests replace it.
    using TOpenUrlHook = std::function<void(const QString&)>;
    static void SetOpenUrlHook(TOpenUrlHook hook);

protected:
    void mouseReleaseEvent(QMouseEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void OpenWebPage();
};

}  // namespace pv
