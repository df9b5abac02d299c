#include "scan/ScanCommands.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QInputDialog>
#include <QStandardPaths>

#include "components/FileDialog.h"
#include "export/SaveOutput.h"
#include "gui/Language.h"
#include "gui/MessageDlg.h"
#include "imaging/Bitmap32.h"
#include "imaging/file/FI_Image.h"
#include "save/uJPGSavepreview.h"
#include "scan/SaneScanner.h"
#include "scan/ScanOptionsDialog.h"
#include "scan/ScanSession.h"

namespace pv {

namespace {

QString WithSuffix(const QString& path, const char* suffix) {
    const QFileInfo info(path);
    QString base = info.completeBaseName();
    if (base.isEmpty()) base = info.fileName();
    return info.dir().filePath(base + QLatin1String(suffix));
}

// The extension a page is written with, by the save dialog's filter.
const char* SuffixOfFilter(int filter) {
    switch (filter) {
        case 1:
            return ".jpg";
        case 2:
            return ".png";
        default:
            return ".bmp";
    }
}

}  // namespace

TScanCommands::TScanCommands(QWidget* window, TfrmJPEGOption& jpeg)
    : QObject(window), window_(window), jpeg_(jpeg) {
    saveDialog_ = new TFileDialog(TFileDialog::dkSave, window);
    saveDialog_->setObjectName(QStringLiteral("JvSaveDialog1"));
    saveDialog_->SetFilter(QStringLiteral("Images JPEG|*.jpg|Images PNG|*.png|Images BMP|*.bmp"));
    saveDialog_->SetOverwritePrompt(true);
}

TScanCommands::~TScanCommands() = default;

void TScanCommands::SetScanner(std::unique_ptr<TSaneScanner> scanner) {
    scanner_ = std::move(scanner);
}

bool TScanCommands::Running() const { return session_ && session_->Running(); }

void TScanCommands::ShowScanError() {
    MessageDlg(
        TranslateText(
            QStringLiteral("\r\nUn problème est survenu pendant l'initialisation du périphérique."),
            "ScanError"),
        TMsgDlgType::mtError, mbOK, window_);
}

void TScanCommands::ShowScanFailed() {
    MessageDlg(TranslateText(QStringLiteral("La numérisation a échoué : le périphérique ne répond "
                                            "plus ou a signalé une erreur.\r\nLes pages déjà "
                                            "enregistrées sont conservées."),
                             "ScanFailed"),
               TMsgDlgType::mtError, mbOK, window_);
}

void TScanCommands::ShowScanRefused(const QString& problem) {
    QString text = TranslateText(QStringLiteral("Le scanner a décrit une page qui ne peut pas être "
                                                "lue ; elle a été refusée.\r\nLes pages déjà "
                                                "enregistrées sont conservées."),
                                 "ScanRefused");
    if (!problem.isEmpty()) text += QStringLiteral(" (") + problem + QLatin1Char(')');
    MessageDlg(text, TMsgDlgType::mtError, mbOK, window_);
}

void TScanCommands::ShowNoScanner() {
    MessageDlg(TranslateText(QStringLiteral("Aucun scanner n'a été trouvé.\r\nVérifiez qu'il est "
                                            "branché et allumé, et que son pilote SANE est "
                                            "installé."),
                             "rNoScanner"),
               TMsgDlgType::mtInformation, mbOK, window_);
}

TSaneScanner& TScanCommands::Scanner() {
    if (!scanner_) {
        scanner_ = std::make_unique<TSaneScanner>();
        scanner_->Options.Mode = QStringLiteral("Color");
    }
    return *scanner_;
}

void TScanCommands::SelectSource(const QString& title) {
    // SANE is not called from two threads at once: not while a scan runs.
    if (session_) return;
    TSaneScanner& scanner = Scanner();
    QList<TSaneDevice> devices;
    if (!scanner.ListDevices(&devices)) {
        ShowScanError();
        return;
    }
    if (devices.isEmpty()) {
        ShowNoScanner();
        return;
    }
    QStringList items;
    int current = 0;
    for (const TSaneDevice& d : devices) {
        if (d.Name == scanner.SelectedDevice) current = static_cast<int>(items.size());
        items.append(d.Name + QStringLiteral(" — ") + d.Description);
    }
    QInputDialog dialog(window_);
    dialog.setObjectName(QStringLiteral("frmScanSource"));
    dialog.setWindowTitle(QString(title).remove(QLatin1Char('&')));
    dialog.setLabelText(TranslateText(QStringLiteral("Scanner :"), "rScanDevice"));
    dialog.setComboBoxItems(items);
    dialog.setComboBoxEditable(false);
    dialog.setTextValue(items.value(current));
    dialog.setOkButtonText(TranslateText(QStringLiteral("OK"), "rOK"));
    dialog.setCancelButtonText(TranslateText(QStringLiteral("Annuler"), "rCancel"));
    const bool ok = dialog.exec() == QDialog::Accepted;
    const QString chosen = dialog.textValue();
    if (!ok) return;
    const QString name = devices.value(static_cast<int>(items.indexOf(chosen))).Name;
    if (name == scanner.SelectedDevice) return;
    // Another device: the choices made for the last one do not carry over.
    scanner.SelectedDevice = name;
    scanner.Options = {};
    scanner.Options.Mode = QStringLiteral("Color");
}

void TScanCommands::Scan(const QString& title) {
    if (session_) return;  // one scan at a time
    TSaneScanner& scanner = Scanner();
    if (scanner.SelectedDevice.isEmpty()) {
        QList<TSaneDevice> devices;
        if (!scanner.ListDevices(&devices)) {
            ShowScanError();
            return;
        }
        if (devices.isEmpty()) {
            ShowNoScanner();
            return;
        }
        scanner.SelectedDevice = devices.first().Name;
    }
    // The pages are read on the session's thread while the window answers;
    // "Annuler" of the progress window only asks that thread to stop.
    TScanSession session(scanner, [this, &scanner](QList<TSaneOption>& offer) {
        if (!TfrmScanOptions::Choose(offer, window_)) return false;
        scanner.Remember(offer);
        return true;
    });
    TfrmScanProgress progress(window_);
    progress.setWindowTitle(QString(title).remove(QLatin1Char('&')));
    QList<QImage> pages;
    int result = static_cast<int>(TScanResult::Failed);
    QEventLoop loop;
    connect(&session, &TScanSession::Reading, &progress, [&progress] { progress.show(); });
    connect(&session, &TScanSession::Progress, &progress, &TfrmScanProgress::SetProgress);
    connect(&progress, &TfrmScanProgress::CancelRequested, &session, &TScanSession::Cancel);
    connect(&session, &TScanSession::Page, &session,
            [&pages](const QImage& page) { pages.append(page); });
    connect(&session, &TScanSession::Finished, &loop, [&result, &loop](int r) {
        result = r;
        loop.quit();
    });
    session_ = &session;
    session.Start();
    loop.exec();
    session_ = nullptr;
    session.Wait();
    progress.hide();
    // The main window was closed during the scan: nothing more is asked.
    if (!window_->isVisible()) return;
    // Every page read is offered for saving, also after a stop or a failure.
    for (const QImage& page : pages) ScannedPage(page);
    switch (static_cast<TScanResult>(result)) {
        case TScanResult::InitFailed:
            ShowScanError();
            break;
        case TScanResult::OpenFailed:
        case TScanResult::Failed:
            // The device vanished, refused to open or failed mid-scan: said,
            // so that an empty result is never taken for a finished scan.
            ShowScanFailed();
            break;
        case TScanResult::Refused:
            ShowScanRefused(scanner.Problem());
            break;
        default:
            // Done, cancelled, or the options dialog closed.
            break;
    }
}

void TScanCommands::Stop() {
    if (!session_) return;
    session_->Cancel();
    session_->Wait();
}

void TScanCommands::ScannedPage(const QImage& page) {
    if (saveDialog_->InitialDir().isEmpty())
        saveDialog_->SetInitialDir(
            QStandardPaths::writableLocation(QStandardPaths::PicturesLocation));
    QString chosen;
    int filter = 0;
    for (;;) {
        if (!saveDialog_->Execute(window_)) return;  // the page is dropped
        chosen = saveDialog_->FileName();
        filter = saveDialog_->ChosenFilter();
        // The file written takes the filter's extension: "page" typed with the
        // JPEG filter writes page.jpg, a name the dialog did not check. An
        // existing file of that name is replaced only when the user says so;
        // "Non" goes back to the dialog.
        const QString target = WithSuffix(chosen, SuffixOfFilter(filter));
        if (target == chosen || !QFileInfo::exists(target)) break;
        const int answer = MessageDlg(
            TranslateFormat(
                QStringLiteral("Le fichier %s existe déjà.\r\nVoulez-vous le remplacer ?"),
                "rReplaceFile", {target.toStdString()}),
            TMsgDlgType::mtConfirmation, mbYes | mbNo, window_);
        if (answer == mrYes) break;
    }
    // A page that cannot be written is said, never silently dropped: the
    // paper may already be out of the scanner.
    const auto notSaved = [this](const QString& path, const std::string& detail) {
        QString text = TranslateFormat(QStringLiteral("Problème lors de l'enregistrement de %s"),
                                       "SaveKo", {path.toStdString()});
        if (!detail.empty()) text += QStringLiteral(" (") + QString::fromStdString(detail) + ')';
        MessageDlg(text, TMsgDlgType::mtError, mbOK, window_);
    };
    const QImage rgb = page.convertToFormat(QImage::Format_RGB32);
    TBitmap32 bitmap;
    if (rgb.isNull() || !bitmap.SetSize(rgb.width(), rgb.height())) {
        notSaved(chosen, "out of memory");
        return;
    }
    for (int y = 0; y < rgb.height(); ++y) {
        const auto* src = reinterpret_cast<const TColor32*>(rgb.constScanLine(y));
        TColor32* dst = bitmap.ScanLine(y);
        for (int x = 0; x < rgb.width(); ++x) dst[x] = src[x] | 0xFF000000u;
    }
    TFI_Image image;
    if (!image.AssignBitmap32(&bitmap)) {
        notSaved(chosen, "out of memory");
        return;
    }

    const QString path = WithSuffix(chosen, SuffixOfFilter(filter));
    TStatus status;
    switch (filter) {
        case 1: {
            // Only the quality is taken from the JPEG options window (after a
            // weight search, the quality it settled on); Cancel writes nothing.
            jpeg_.PrepareImage(bitmap);
            if (jpeg_.exec() != QDialog::Accepted) return;
            TJpegOption option;
            option.Quality = jpeg_.Quality();
            status = SaveOutput(image, path.toStdString(), TOutputFormat::Jpeg, option);
            break;
        }
        case 2:
            status = SaveOutput(image, path.toStdString(), TOutputFormat::Png, {});
            break;
        default:
            status = SaveOutput(image, path.toStdString(), TOutputFormat::Bmp, {});
            break;
    }
    if (!status.Ok()) {  // not written: not added
        notSaved(path, status.Detail);
        return;
    }

    emit PageSaved(path);
}

}  // namespace pv
