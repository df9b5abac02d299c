// TForm_Update: one check for a newer version on the maker's site. The
// window is made for one check and seen only while a file is downloading.
//
// CheckForUpdate reads the information page (following HTTP and page
// redirections), compares its version with the program's, and fetches the
// release manifest beside the download (the download address plus
// ".manifest"): its Ed25519 signature must verify with the maker's public
// key, and it must name this product, the page's version, which must be newer
// than the program's (an older release is never offered again), and the
// download's file name, with an extension a release may have. Only then is
// the user asked. The file is downloaded into a folder of its own (mode
// 0700) under a fixed name, once its length and its SHA-256 match the
// response and the manifest; only then is the main window closed the
// ordinary way (the save question comes) and the file started with the
// desktop's default handler. Every address, redirections included, must be
// HTTPS; the whole check has one count of redirections and one deadline (the
// time the user takes to answer aside), every transfer an inactivity timeout
// and a size bound; the nested event loop keeps the window answering input,
// which makes "Annuler" work.
// GUI thread only.
#pragma once

#include <QDeadlineTimer>
#include <QDialog>
#include <QString>
#include <functional>

#include "update/UpdateRules.h"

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
    // The whole check: pages, manifest and download, the user's answer aside.
    int TotalMs = 11 * 60 * 1000;
    qint64 MaxPageBytes = 64 * 1024;
    qint64 MaxManifestBytes = 4096;
    qint64 MaxDownloadBytes = 512ll * 1024 * 1024;
    int MaxRedirections = 5;  // HTTP and page redirections of the whole check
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
    // The product a release must be for.
    QString ProductName = QString::fromLatin1(kUpdateProduct);
    TUpdateLimits Limits;
    bool Cancelled = false;

    // One complete check; returns when it is over. A silent check shows no
    // box for "no newer version" nor for errors.
    TUpdateOutcome CheckForUpdate(bool silent);
    // Where the last download was written, in its own folder; empty when
    // nothing was kept.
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
    // Tests only: plain HTTP is allowed to 127.0.0.1, where the tests' own
    // servers listen. The program never calls it: every address it fetches
    // is HTTPS.
    static void AllowLoopbackHttpForTesting(bool allow);

public slots:
    void btn_ExitClick();

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    // Unreachable: no answer came from the server at all (no connection,
    // name unknown, nothing within the time allowed).
    enum class TFetch { Ok, Failed, Unreachable, Cancelled };
    TFetch Fetch(QUrl url, qint64 maxBytes, bool exactLength, QByteArray* body, QUrl* finalUrl,
                 bool showProgress);
    // The manifest beside the download, verified; false when it is missing,
    // unsigned or names anything but this product's next release at this
    // address. Sets *fetched to how the fetch itself went.
    bool FetchManifest(const QUrl& downloadUrl, const QString& pageVersion,
                       TReleaseManifest* manifest, TFetch* fetched);
    // Writes the verified download into a new private folder; false, with
    // nothing left behind, when that fails.
    bool Keep(const QByteArray& data, const QString& extension);
    void Progress(qint64 received, qint64 total);
    TUpdateOutcome Fail(bool silent, bool unreachable = false);

    QString FLocalFile;
    QNetworkReply* FReply = nullptr;
    int FHops = 0;             // redirections so far in this check
    QDeadlineTimer FDeadline;  // the end of this check
};

// Verifies an Ed25519 detached signature (64 raw bytes) of data against a
// PEM public key file; false for any failure.
bool VerifyEd25519(const QByteArray& data, const QByteArray& signature, const QString& keyFile);

}  // namespace pv
