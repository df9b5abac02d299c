/*
 * Runs one scan through TSaneScanner::Acquire on a worker thread started by Start, while the
 * session object stays on the GUI thread. The worker asks for options through AskOptions, which
 * queues AnswerOptions onto the GUI thread and blocks on answered_ until an answer or a cancel
 * arrives; mutex_ guards the question's fields shared by both threads. Cancel can come at any time
 * and wakes that wait, and the destructor cancels and then joins.
 */
#include "scan/ScanSession.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "gui/Language.h"

namespace pv {

TScanSession::TScanSession(TSaneScanner& scanner, TChooseOptions chooseOptions, QObject* parent)
    : QObject(parent), scanner_(scanner), chooseOptions_(std::move(chooseOptions)) {}

TScanSession::~TScanSession() {
    Cancel();
    Wait();
}

void TScanSession::Start() {
    // A second Start does nothing while the thread has not been joined.
    if (thread_.joinable()) return;
    // Taken now, on the GUI thread: the window may change the scanner's
    // choices while the scan runs.
    const QString device = scanner_.SelectedDevice;
    const TScanOptions options = scanner_.Options;
    scanner_.ClearCancel();
    // A Cancel made before Start still counts: the clear just above is followed by a new request.
    if (cancelled_) scanner_.RequestCancel();
    scanner_.OnProgress = [this](int percent) { emit Progress(percent); };
    thread_ = std::thread([this, device, options] {
        const TScanResult result = scanner_.Acquire(
            device, options,
            [this](const QImage& page) {
                emit Page(page);
                // Once Cancel has been called this returns false.
                return !cancelled_;
            },
            [this](QList<TSaneOption>& offer) {
                if (!AskOptions(offer)) return false;
                emit Reading();
                return true;
            });
        emit Finished(static_cast<int>(result));
    });
}

void TScanSession::Cancel() {
    {
        // Set under the mutex so AskOptions either sees it before waiting or is already waiting
        // when notify_all comes.
        const std::lock_guard lock(mutex_);
        cancelled_ = true;
    }
    scanner_.RequestCancel();
    answered_.notify_all();
}

void TScanSession::Wait() {
    if (thread_.joinable()) thread_.join();
    // Cleared after the join, so the scanner no longer calls into this session.
    scanner_.OnProgress = {};
}

bool TScanSession::AskOptions(QList<TSaneOption>& offer) {
    std::unique_lock lock(mutex_);
    if (cancelled_) return false;
    offer_ = offer;
    asking_ = true;
    hasAnswer_ = false;
    // Queued to this object, which lives on the GUI thread, so the dialog runs there while the
    // scanning thread waits.
    QMetaObject::invokeMethod(
        this, [this] { AnswerOptions(); }, Qt::QueuedConnection);
    answered_.wait(lock, [this] { return hasAnswer_ || cancelled_; });
    asking_ = false;
    if (cancelled_ || !hasAnswer_ || !answer_) return false;
    offer = offer_;
    return true;
}

void TScanSession::AnswerOptions() {
    QList<TSaneOption> offer;
    {
        const std::lock_guard lock(mutex_);
        if (!asking_ || cancelled_) return;
        offer = offer_;
    }
    // Called without the lock: the dialog may stay open a long time, and Cancel must still be able
    // to take the mutex meanwhile.
    const bool ok = chooseOptions_ && chooseOptions_(offer);
    {
        const std::lock_guard lock(mutex_);
        if (!asking_) return;  // cancelled while the question was open
        offer_ = offer;
        answer_ = ok;
        hasAnswer_ = true;
    }
    answered_.notify_all();
}

TfrmScanProgress::TfrmScanProgress(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("frmScanProgress"));
    setWindowModality(Qt::ApplicationModal);
    auto* layout = new QVBoxLayout(this);
    lblScanning =
        new QLabel(TranslateText(QStringLiteral("Numérisation en cours…"), "rScanning"), this);
    lblScanning->setObjectName(QStringLiteral("lblScanning"));
    layout->addWidget(lblScanning);
    ProgressBar = new QProgressBar(this);
    ProgressBar->setObjectName(QStringLiteral("ProgressBar"));
    ProgressBar->setRange(0, 100);
    ProgressBar->setValue(0);
    ProgressBar->setMinimumWidth(280);
    layout->addWidget(ProgressBar);
    auto* buttons = new QDialogButtonBox(this);
    btnCancel = buttons->addButton(TranslateText(QStringLiteral("Annuler"), "rCancel"),
                                   QDialogButtonBox::RejectRole);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    connect(buttons, &QDialogButtonBox::rejected, this, &TfrmScanProgress::reject);
    layout->addWidget(buttons);
}

void TfrmScanProgress::SetProgress(int percent) {
    if (percent < 0) {
        ProgressBar->setRange(0, 0);  // a busy bar
        return;
    }
    ProgressBar->setRange(0, 100);
    // Values above 100 show a full bar.
    ProgressBar->setValue(std::min(percent, 100));
}

void TfrmScanProgress::reject() {
    // The window stays until the scan has really stopped; the owner closes it.
    if (cancelling_) return;
    cancelling_ = true;
    btnCancel->setEnabled(false);
    lblScanning->setText(
        TranslateText(QStringLiteral("Arrêt de la numérisation…"), "rScanStopping"));
    emit CancelRequested();
}

}  // namespace pv
