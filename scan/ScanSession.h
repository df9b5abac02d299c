// One scan on a thread of its own, and the window that shows it.
//
// TScanSession runs TSaneScanner::Acquire on its own thread, so every SANE
// call of the scan (open, options, start, read, cancel, close) is made
// there. The window's side talks to it only through queued calls: the
// options question is put to the GUI thread and answered back, pages, the
// progress and the end arrive as signals, and Cancel only asks the scanning
// thread to stop, which it does before its next read.
//
// TfrmScanProgress is the modal "Numérisation en cours…" window with the
// page's progress and "Annuler".
#pragma once

#include <QDialog>
#include <QImage>
#include <QList>
#include <QObject>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "scan/SaneScanner.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace pv {

class TScanSession : public QObject {
    Q_OBJECT
public:
    // Answers, on the GUI thread, whether to scan with these options (and
    // may change their values).
    using TChooseOptions = std::function<bool(QList<TSaneOption>& options)>;
    TScanSession(TSaneScanner& scanner, TChooseOptions chooseOptions, QObject* parent = nullptr);
    // Cancels a scan still running and waits for its thread.
    ~TScanSession() override;

    // Starts scanning from the scanner's selected device with its options.
    void Start();
    // Asks the scan to stop; pages already read still arrive. GUI thread.
    void Cancel();
    bool CancelRequested() const { return cancelled_; }
    // Waits for the scanning thread to end; Finished may still be queued.
    void Wait();
    // Started and not yet waited for.
    bool Running() const { return thread_.joinable(); }

signals:
    // The options were confirmed: pages are being read.
    void Reading();
    // How much of the current page has been read: 0 to 100, -1 unknown.
    void Progress(int percent);
    void Page(const QImage& page);
    // The last signal of the scan; result is a TScanResult.
    void Finished(int result);

private:
    bool AskOptions(QList<TSaneOption>& offer);  // scanning thread
    void AnswerOptions();                        // GUI thread

    TSaneScanner& scanner_;
    TChooseOptions chooseOptions_;
    std::thread thread_;
    std::atomic<bool> cancelled_{false};
    // The options question between the two threads.
    std::mutex mutex_;
    std::condition_variable answered_;
    bool asking_ = false;
    bool hasAnswer_ = false;
    bool answer_ = false;
    QList<TSaneOption> offer_;
};

class TfrmScanProgress : public QDialog {
    Q_OBJECT
public:
    explicit TfrmScanProgress(QWidget* parent = nullptr);

    // 0 to 100; -1 shows a busy bar.
    void SetProgress(int percent);

    QLabel* lblScanning = nullptr;
    QProgressBar* ProgressBar = nullptr;
    QPushButton* btnCancel = nullptr;

signals:
    // "Annuler" pressed, Escape, or the window closed: once.
    void CancelRequested();

public slots:
    void reject() override;

private:
    bool cancelling_ = false;
};

}  // namespace pv
