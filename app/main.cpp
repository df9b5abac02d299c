// Photo Vantor: start, event loop, end.
//
// The main window is created first (it makes the comment, JPEG options and
// save wizard windows it hands to each other), then the tool windows and the
// script list window in their order, then the print window; all stay hidden
// until used. Its first showing runs the silent update check. Files named on
// the command line form the first working set, its first picture shown, or
// a script file named there is loaded, so that a file manager's "Open with"
// and a double click on a script file work.
#include <QApplication>
#include <QFileInfo>
#include <QTimer>

#include "gui/ProgramPaths.h"
#include "print/uPrintForm.h"
#include "tools/ToolWindows.h"
#include "workspace/uMainForm.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    pv::NameTheProgram();

    pv::TfrmOrlaV2 frmOrlaV2;
    // The tool windows, hidden until used; they go before the main window.
    pv::TToolWindows tools;
    frmOrlaV2.SetToolWindows(&tools);
    pv::TfrmPrint frmPrint;
    frmOrlaV2.show();

    QStringList files;
    for (const QString& arg : QApplication::arguments().mid(1))
        if (!arg.startsWith(QLatin1Char('-'))) files.append(QFileInfo(arg).absoluteFilePath());
    if (!files.isEmpty())
        QTimer::singleShot(0, &frmOrlaV2, [&frmOrlaV2, files] { frmOrlaV2.OpenFiles(files); });
    const int result = app.exec();
    // The tool windows go first; the main window must not reach them after.
    frmOrlaV2.SetToolWindows(nullptr);
    return result;
}
