// TForm_Update: one check for a newer version on the maker's site. The
// window is made for one check and seen only while a file is downloading.
//
// CheckForUpdate reads the information page (following at most a few HTTP
// redirections and page redirections), compares its version with the
// program's, asks the user, downloads the file into the temporary folder,
// checks its length and its detached Ed25519 signature (the download address
// plus ".sig") against the maker's public key, and only then starts it with
// the desktop's default handler and ends the program. Every request has an
// inactivity and a total timeout and a size bound; the nested event loop
// keeps the window answering input, which makes "Annuler" work.
// GUI thread only.
#pragma once

#include <QDialog>
#include <QString>
#include <functional>

class QLabel;
class QNetworkReply;
class QProgressBar;
class QPushButton;
class QUrl;

namespace pv {

enum class TUpdateOutcome {
    None,       // not run yet
    NoUpdate,   // the page's version is not newer
    Error,      // the page or the download failed, or the file did not verify
    Declined,   // the user answered Non
    Cancelled,  // the user pressed Annuler during a transfer
    Started,    // the verified file was handed to the desktop
    Kept,       // the file verified, but the user kept the program open
};

struct TUpdateLimits {
    int InactivityMs = 5000;  // no byte for this long ends a transfer
    int PageTotalMs = 8000;   // the information page and the signature
    int DownloadTotalMs = 10 * 60 * 1000;
    qint64 MaxPageBytes = 64 * 1024;
    qint64 MaxDownloadBytes = 512ll * 1024 * 1024;
    int MaxRedirections = 5;  // HTTP and page redirections together
};

class TForm_Update : public QDialog {
    Q_OBJECT
public:
    explicit TForm_Update(QWidget* parent = nullptr);

    // Address of the information page.
    QString InformationPage;
    // The maker's Ed25519 public key (PEM).
    QString PublicKeyFile;
    // The program's version, four parts ("1.1.0.0").
    QString CurrentVersion;
    TUpdateLimits Limits;
    bool Cancelled = false;

    // One complete check; returns when it is over. A silent check shows no
    // box for "no newer version" nor for errors.
    TUpdateOutcome CheckForUpdate(bool silent);
    // Where the last download was written (tests).
    QString LocalFile() const { return FLocalFile; }

    QLabel* lbl_ProductName = nullptr;
    QLabel* lbl_Author = nullptr;
    QLabel* lbl_YourVersion = nullptr;
    QLabel* lbl_WebVersion = nullptr;
    QLabel* lbl_File = nullptr;
    QProgressBar* ProgressBar = nullptr;
    QPushButton* btn_Exit = nullptr;

    // Starting the downloaded file and ending the program; tests replace them.
    using TStartHook = std::function<void(const QString& path, const QString& parameters)>;
    static void SetStartHook(TStartHook hook);
    // The built-in key file beside the program.
    static QString DefaultPublicKeyFile();

public slots:
    void btn_ExitClick();

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    // Unreachable: no answer came from the server at all (no connection,
    // name unknown, nothing within the time allowed).
    enum class TFetch { Ok, Failed, Unreachable, Cancelled };
    TFetch Fetch(QUrl url, qint64 maxBytes, int totalMs, bool exactLength, QByteArray* body,
                 QUrl* finalUrl, bool showProgress);
    void Progress(qint64 received, qint64 total);
    TUpdateOutcome Fail(bool silent, bool unreachable = false);

    QString FLocalFile;
    QNetworkReply* FReply = nullptr;
};

// Verifies an Ed25519 detached signature (64 raw bytes) of data against a
// PEM public key file; false for any failure.
bool VerifyEd25519(const QByteArray& data, const QByteArray& signature, const QString& keyFile);

}  // namespace pv
