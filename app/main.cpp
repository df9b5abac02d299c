// Photo Vantor: start, event loop, end.
#include <QApplication>
#include <QMainWindow>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Photo Vantor"));
    QMainWindow window;
    window.setObjectName(QStringLiteral("frmOrlaV2"));
    window.setWindowTitle(QStringLiteral("Photo Vantor"));
    window.resize(1024, 768);
    window.show();
    return app.exec();
}
