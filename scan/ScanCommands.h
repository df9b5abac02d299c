// TScanCommands: scanning from the main window. "Source de capture" chooses
// the SANE device; "Acquisition" asks for the device's options, reads the
// pages on a thread of their own while a progress window shows, then offers
// each page read for saving (JPEG through the JPEG options window) and says
// every page written through PageSaved, so that the window adds it to the
// working set. Failures are said; a page that cannot be written is never
// dropped silently.
//
// The dialogs and messages are shown over the window given; the save dialog
// is made as its child under the name the language files know it by. GUI
// thread only.
#pragma once

#include <QObject>
#include <QString>
#include <memory>

class QImage;

namespace pv {

class TFileDialog;
class TfrmJPEGOption;
class TSaneScanner;
class TScanSession;

class TScanCommands : public QObject {
    Q_OBJECT
public:
    TScanCommands(QWidget* window, TfrmJPEGOption& jpeg);
    ~TScanCommands() override;

    // Chooses the device; the title is the command's caption.
    void SelectSource(const QString& title);
    // Scans from the chosen device, the first one found when none was chosen.
    void Scan(const QString& title);
    // Cancels a scan in progress and waits for its thread.
    void Stop();
    bool Running() const;

    // The scanner, made on first use; colour until the user chooses.
    TSaneScanner& Scanner();
    // Replaces the scanner (a stand-in, for tests).
    void SetScanner(std::unique_ptr<TSaneScanner> scanner);

signals:
    // A page was written to this file.
    void PageSaved(const QString& path);

private:
    void ScannedPage(const QImage& page);
    void ShowScanError();
    void ShowScanFailed();
    // The device described a page that cannot be read; the problem in English.
    void ShowScanRefused(const QString& problem);
    void ShowNoScanner();

    QWidget* window_;
    TfrmJPEGOption& jpeg_;
    TFileDialog* saveDialog_;  // JvSaveDialog1
    std::unique_ptr<TSaneScanner> scanner_;
    TScanSession* session_ = nullptr;  // the scan in progress, owned by Scan
};

}  // namespace pv
