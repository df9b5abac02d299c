/*
 * Runs one update check as a modal sequence. CheckForUpdate reads the information page through
 * Fetch, which follows HTTP redirections itself, while page redirections are followed in
 * CheckForUpdate's own loop. FetchManifest then fetches the signed manifest and checks it with
 * VerifyEd25519; the user is asked; the download is hashed; and Keep writes it through
 * WriteNewFile into a fresh private folder. Each transfer runs in a nested event loop and shares
 * FHops and FDeadline with the whole check. FReply exposes the live reply so btn_ExitClick can
 * abort it and set Cancelled, and Fail turns any failure into Error.
 */
#include "update/uUpdateForm.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include <QApplication>
#include <QCryptographicHash>
#include <QDesktopServices>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <memory>

#include "gui/Language.h"
#include "gui/MessageDlg.h"
#include "gui/ProgramPaths.h"
#include "update/UpdateRules.h"

namespace pv {

namespace {

// A function-local static is built on first use, so it needs no particular static initialization
// order; an empty hook makes CheckForUpdate open the file with the desktop and exit instead.
TForm_Update::TStartHook& StartHook() {
    static TForm_Update::TStartHook hook;
    return hook;
}

// Changed only through AllowLoopbackHttpForTesting; while it is false, AllowedAddress accepts
// HTTPS alone.
bool gLoopbackHttp = false;

// Every address of a check is HTTPS (tests: or plain HTTP to 127.0.0.1).
bool AllowedAddress(const QUrl& url) {
    // A relative or host-less address fails here, so Fetch resolves each redirection target
    // against the current address before the next pass checks it.
    if (!url.isValid() || url.host().isEmpty()) return false;
    if (url.scheme() == QLatin1String("https")) return true;
    return gLoopbackHttp && url.scheme() == QLatin1String("http") &&
           url.host() == QLatin1String("127.0.0.1");
}

// Writes all of data to a new file (never through a link, never over a
// file there), flushed to disk; false with nothing left on failure.
bool WriteNewFile(const QString& path, const QByteArray& data) {
    // encodeName gives the path in the file system's byte encoding, which the POSIX calls below
    // need.
    const QByteArray name = QFile::encodeName(path);
    // O_EXCL makes the call fail if anything already has this name, O_NOFOLLOW refuses a final
    // symbolic link, and mode 0600 leaves the new file to its owner alone.
    const int fd =
        ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    qint64 done = 0;
    bool ok = true;
    // write may take only part of the buffer, so the loop resumes at done until every byte is out;
    // a call interrupted by a signal is retried, and a zero or negative result ends the loop as a
    // failure.
    while (ok && done < data.size()) {
        const ssize_t n =
            ::write(fd, data.constData() + done, static_cast<size_t>(data.size() - done));
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) done += n;
    }
    // fsync runs only when every byte was written; close runs in every case so the descriptor is
    // released, and its failure also counts.
    ok = ok && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    // On any failure the partial file is removed, so no truncated download is left under the name.
    if (!ok) ::unlink(name.constData());
    return ok;
}

// Adds one caption/value row to form and returns the value label so the caller can fill its text
// in later.
QLabel* AddRow(QFormLayout* form, QWidget* parent, const char* name, const QString& caption,
               const char* valueName) {
    auto* label = new QLabel(caption, parent);
    label->setObjectName(QString::fromLatin1(name));
    auto* value = new QLabel(parent);
    value->setObjectName(QString::fromLatin1(valueName));
    // The values come from the update page: text, never markup.
    value->setTextFormat(Qt::PlainText);
    form->addRow(label, value);
    return value;
}

}  // namespace

// Returns false before touching any key when the signature is not exactly 64 bytes, the size of a
// raw Ed25519 signature.
bool VerifyEd25519(const QByteArray& data, const QByteArray& signature, const QString& keyFile) {
    if (signature.size() != 64) return false;
    QFile file(keyFile);
    if (!file.open(QIODevice::ReadOnly)) return false;
    // Only the first 16 KiB of the key file are read.
    const QByteArray pem = file.read(16 * 1024);
    // Each OpenSSL object is held by a unique_ptr with its own free function, so every early
    // return releases what was made so far.
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.constData(), pem.size()),
                                                  &BIO_free);
    if (!bio) return false;
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr), &EVP_PKEY_free);
    // The key must be an Ed25519 key; a key of any other type is rejected even when it parses.
    if (!key || EVP_PKEY_id(key.get()) != EVP_PKEY_ED25519) return false;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // Ed25519 is verified in one shot: the digest argument stays null because the algorithm does
    // its own hashing, and EVP_DigestVerify takes the whole message at once.
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return false;
    // Only a return of 1 means a valid signature; 0 and negative error codes both give false.
    return EVP_DigestVerify(ctx.get(),
                            reinterpret_cast<const unsigned char*>(signature.constData()),
                            static_cast<size_t>(signature.size()),
                            reinterpret_cast<const unsigned char*>(data.constData()),
                            static_cast<size_t>(data.size())) == 1;
}

// Builds the fixed 352 by 225 dialog: a group holding four caption/value rows, a separator, the
// file label and the progress bar, with the Annuler button below it wired to btn_ExitClick.
TForm_Update::TForm_Update(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("Form_Update"));
    setWindowTitle(QStringLiteral("Mise à jour"));
    // CustomizeWindowHint with only WindowTitleHint asks for a title bar without the usual system
    // buttons, leaving Annuler as the way to stop a check.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setFixedSize(352, 225);

    auto* group = new QGroupBox(QStringLiteral("Mise à jour"), this);
    group->setObjectName(QStringLiteral("GroupBox1"));
    auto* rows = new QFormLayout;
    lbl_ProductName =
        AddRow(rows, group, "lblProduct", QStringLiteral("Produit :"), "lbl_ProductName");
    lbl_Author = AddRow(rows, group, "lblAuthor", QStringLiteral("Auteur :"), "lbl_Author");
    lbl_YourVersion =
        AddRow(rows, group, "lblYourVersion", QStringLiteral("Votre version :"), "lbl_YourVersion");
    lbl_WebVersion = AddRow(rows, group, "lblWebVersion", QStringLiteral("Version disponible :"),
                            "lbl_WebVersion");
    auto* line = new QFrame(group);
    line->setFrameShape(QFrame::HLine);
    lbl_File = new QLabel(group);
    lbl_File->setObjectName(QStringLiteral("lbl_File"));
    lbl_File->setTextFormat(Qt::PlainText);
    ProgressBar = new QProgressBar(group);
    ProgressBar->setObjectName(QStringLiteral("ProgressBar"));
    auto* inGroup = new QVBoxLayout(group);
    inGroup->addLayout(rows);
    inGroup->addWidget(line);
    inGroup->addWidget(lbl_File);
    inGroup->addWidget(ProgressBar);
    btn_Exit = new QPushButton(QStringLiteral("&Annuler"), this);
    btn_Exit->setObjectName(QStringLiteral("btn_Exit"));
    auto* main = new QVBoxLayout(this);
    main->addWidget(group);
    main->addWidget(btn_Exit, 0, Qt::AlignHCenter);
    connect(btn_Exit, &QPushButton::clicked, this, &TForm_Update::btn_ExitClick);

    // CheckForUpdate writes CurrentVersion into lbl_YourVersion again, so a version set after
    // construction is the one shown.
    lbl_YourVersion->setText(QStringLiteral("1.0"));
    CurrentVersion = QStringLiteral("1.0");
    PublicKeyFile = DefaultPublicKeyFile();
}

QString TForm_Update::DefaultPublicKeyFile() {
    return DataFilePath(QStringLiteral("PhotoVantorUpdate.pem"));
}

void TForm_Update::SetStartHook(TStartHook hook) { StartHook() = std::move(hook); }

void TForm_Update::AllowLoopbackHttpForTesting(bool allow) { gLoopbackHttp = allow; }

// Paints a vertical gradient in two bands, from button face to light blue over the top quarter and
// back to face below, each band drawn as 32 stripes, then adds an antialiased rounded border.
void TForm_Update::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QColor face = palette().color(QPalette::Button);
    const QColor blue(166, 202, 240);
    const int quarter = height() / 4;
    const auto band = [&](int from, int to, const QColor& a, const QColor& b) {
        for (int i = 0; i < 32; ++i) {
            const auto step = [&](int x, int y) { return x + (y - x) * std::min(i, 31) / 31; };
            const QColor c(step(a.red(), b.red()), step(a.green(), b.green()),
                           step(a.blue(), b.blue()));
            // The integer bounds tile the band without gaps: for a height of 225 the top band
            // spans 0 to 56, so stripe 0 covers row 0 and stripe 1 covers rows 1 and 2. The colour
            // moves by i/31, so stripe 0 is exactly a and stripe 31 exactly b.
            const int top = from + (to - from) * i / 32;
            const int bottom = from + (to - from) * (i + 1) / 32;
            p.fillRect(0, top, width(), bottom - top, c);
        }
    };
    band(0, quarter, face, blue);
    band(quarter, height(), blue, face);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QColor(198, 206, 149));
    // The 0.5 offset centres the one-pixel pen on the edge pixels, so the border lies fully inside
    // the window.
    p.drawRoundedRect(QRectF(0.5, 0.5, width() - 1, height() - 1), 6, 6);
}

// Cancelled is set before the abort, so Fetch, woken by the abort's finished signal, reports
// Cancelled rather than a network error.
void TForm_Update::btn_ExitClick() {
    Cancelled = true;
    if (FReply) FReply->abort();
    close();
}

// The window appears on the first progress report. An unknown or zero total sets the maximum to 0,
// which turns the bar into a busy indicator, and both values are clamped to INT_MAX.
void TForm_Update::Progress(qint64 received, qint64 total) {
    if (!isVisible()) show();
    ProgressBar->setMaximum(total > 0 ? static_cast<int>(std::min<qint64>(total, INT_MAX)) : 0);
    ProgressBar->setValue(static_cast<int>(std::min<qint64>(received, INT_MAX)));
}

// Fetches url into *body and follows 3xx redirections itself, so each hop is checked by
// AllowedAddress and counted in FHops. The result sorts failures: Unreachable when neither a
// status nor a byte came back, Failed for anything else that goes wrong.
TForm_Update::TFetch TForm_Update::Fetch(QUrl url, qint64 maxBytes, bool exactLength,
                                         QByteArray* body, QUrl* finalUrl, bool showProgress) {
    QNetworkAccessManager manager;
    for (;;) {
        // Checked on each pass, so a redirection to plain HTTP or to a host-less address ends the
        // fetch as Failed.
        if (!AllowedAddress(url)) return TFetch::Failed;
        // Zero left means the check's time is up; a negative value means the deadline is
        // unbounded, which the timer below turns into INT_MAX.
        const qint64 left = FDeadline.remainingTime();
        if (left == 0) return TFetch::Unreachable;
        QNetworkRequest request(url);
        // The manual policy stops Qt from following 3xx responses itself, so this loop sees and
        // checks each target.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                             QNetworkRequest::ManualRedirectPolicy);
        // setTransferTimeout aborts the reply after this long without data, which is the
        // inactivity bound.
        request.setTransferTimeout(Limits.InactivityMs);
        QNetworkReply* reply = manager.get(request);
        // Published so that btn_ExitClick, run from the nested loop, can abort this reply; it is
        // cleared right after the loop.
        FReply = reply;
        // Cleared on each hop so that a redirect's body is not prefixed to the next response.
        body->clear();
        bool tooBig = false;
        QEventLoop loop;
        QTimer total;
        total.setSingleShot(true);
        connect(&total, &QTimer::timeout, reply, &QNetworkReply::abort);
        connect(reply, &QNetworkReply::readyRead, &loop, [&] {
            // Reads at most one byte past maxBytes. For example, with maxBytes 4096 and 4000 bytes
            // held, up to 97 are read, so a response over the bound is detected without buffering
            // it all.
            body->append(reply->read(maxBytes + 1 - body->size()));
            if (body->size() > maxBytes) {
                tooBig = true;
                reply->abort();
            }
        });
        connect(reply, &QNetworkReply::downloadProgress, this, [&](qint64 got, qint64 all) {
            if (showProgress) Progress(got, all);
        });
        connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        // The total timer aborts the reply when the check's remaining time runs out; the abort
        // emits finished, which ends the loop.
        total.start(static_cast<int>(std::min<qint64>(left < 0 ? INT_MAX : left, INT_MAX)));
        // The loop is entered only while the reply is still running, and the nested loop keeps the
        // window processing input, Annuler included.
        if (!reply->isFinished()) loop.exec();
        FReply = nullptr;
        // deleteLater defers the deletion to the event loop, and the unique_ptr makes every return
        // below schedule it.
        std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> owner(
            reply, [](QNetworkReply* r) { r->deleteLater(); });
        // Bytes that arrived after the last readyRead are taken here, with the same
        // one-past-the-bound cap.
        if (!tooBig && reply->bytesAvailable() > 0)
            body->append(reply->read(maxBytes + 1 - body->size()));
        // Checked before the error tests, because a user's abort also shows up as a network error.
        if (Cancelled) return TFetch::Cancelled;
        // A status code or any byte of body proves the server answered, so only a failure with
        // neither counts as Unreachable, such as a refused connection or the total timer firing
        // before any reply.
        const bool answered =
            reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid() ||
            !body->isEmpty();
        if (!tooBig && !answered && reply->error() != QNetworkReply::NoError)
            return TFetch::Unreachable;
        if (tooBig || body->size() > maxBytes || reply->error() != QNetworkReply::NoError)
            return TFetch::Failed;
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // A 3xx target is resolved against the current address, so a relative target such as /new
        // works; each hop raises FHops, the count that page redirections share.
        if (status >= 300 && status < 400) {
            const QUrl target =
                reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
            if (target.isEmpty() || ++FHops > Limits.MaxRedirections) return TFetch::Failed;
            url = url.resolved(target);
            continue;
        }
        if (status != 200) return TFetch::Failed;
        // For the download only, the Content-Length header must be present and equal to the bytes
        // received, so a transfer cut short or a response without a length fails.
        if (exactLength) {
            const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
            if (!length.isValid() || length.toLongLong() != body->size()) return TFetch::Failed;
        }
        *finalUrl = url;
        return TFetch::Ok;
    }
}

bool TForm_Update::FetchManifest(const QUrl& downloadUrl, const QString& pageVersion,
                                 TReleaseManifest* manifest, TFetch* fetched) {
    QUrl url = downloadUrl;
    // The manifest lies at the download address with .manifest appended to the path while the
    // query stays as it is, so /pv/setup.exe?x=1 becomes /pv/setup.exe.manifest?x=1.
    url.setPath(downloadUrl.path() + QStringLiteral(".manifest"));
    QByteArray text;
    QUrl finalUrl;
    *fetched = Fetch(url, Limits.MaxManifestBytes, false, &text, &finalUrl, false);
    // A network failure is left in *fetched for the caller. A parse or check failure returns false
    // with *fetched still Ok, which the caller reports as a plain error.
    if (*fetched != TFetch::Ok) return false;
    if (!ReadReleaseManifest(text, manifest) ||
        !VerifyEd25519(manifest->Signed, manifest->Signature, PublicKeyFile))
        return false;
    // What the signature vouches for must be what is offered here: this
    // product, the version the page announced and that is newer than this
    // one, and the file at this address.
    return manifest->Product == ProductName && manifest->Version == pageVersion &&
           IsNewerVersion(CurrentVersion, manifest->Version) &&
           manifest->File == LocalFileName(QString(), downloadUrl.toString()) &&
           !ReleaseFileExtension(manifest->File).isEmpty();
}

bool TForm_Update::Keep(const QByteArray& data, const QString& extension) {
    // A folder no one else can enter (mkdtemp makes it 0700), so that no one
    // can plant a link or a file under the name written there.
    QByteArray folder = QFile::encodeName(
        QDir(QDir::tempPath()).filePath(QStringLiteral("photo-vantor-update-XXXXXX")));
    // mkdtemp replaces the trailing XXXXXX in folder's own buffer, so folder then holds the name
    // of the created directory.
    if (!::mkdtemp(folder.data())) return false;
    const QString dir = QFile::decodeName(folder);
    // The file name comes from UpdateLocalName rather than from the server; only the manifest's
    // extension is carried over.
    const QString path = QDir(dir).filePath(UpdateLocalName(extension));
    if (!WriteNewFile(path, data)) {
        ::rmdir(folder.constData());
        return false;
    }
    FLocalFile = path;
    return true;
}

// Always returns Error; unreachable only picks the message, and a silent check shows none.
TUpdateOutcome TForm_Update::Fail(bool silent, bool unreachable) {
    if (!silent)
        MessageDlg(
            unreachable
                ? TranslateText(QStringLiteral("Le site de mise à jour ne peut pas être "
                                               "joint.\r\nVérifiez la connexion à Internet, "
                                               "puis recommencez."),
                                "rUpdateUnreachable")
                : TranslateText(QStringLiteral("Une erreur est survenue lors de la mise à jour."),
                                "rUpdateError"),
            TMsgDlgType::mtError, mbOK, this);
    return TUpdateOutcome::Error;
}

TUpdateOutcome TForm_Update::CheckForUpdate(bool silent) {
    // Resets the per-check state, so the hop count and the deadline cover this call's pages,
    // manifest and download together.
    Cancelled = false;
    FLocalFile.clear();
    FHops = 0;
    FDeadline.setRemainingTime(Limits.TotalMs);
    lbl_YourVersion->setText(CurrentVersion);

    // The information page, and the pages it redirects to.
    QUrl pageUrl(InformationPage);
    TUpdateInfo info;
    // Addresses already read; a page redirecting back to one of them ends the check instead of
    // looping.
    QStringList seen;
    for (;;) {
        QByteArray page;
        QUrl finalUrl;
        const TFetch f = Fetch(pageUrl, Limits.MaxPageBytes, false, &page, &finalUrl, false);
        if (f == TFetch::Cancelled) return TUpdateOutcome::Cancelled;
        if (f != TFetch::Ok) return Fail(silent, f == TFetch::Unreachable);
        seen.append(finalUrl.toString());
        info = ReadUpdatePage(QString::fromUtf8(page));
        if (info.Redirection.isEmpty()) break;
        // A page redirection is resolved against the address the page was finally read from, after
        // any HTTP redirections.
        pageUrl = finalUrl.resolved(QUrl(info.Redirection));
        if (++FHops > Limits.MaxRedirections || seen.contains(pageUrl.toString()))
            return Fail(silent);
    }
    lbl_ProductName->setText(info.Product);
    lbl_Author->setText(info.Author);
    lbl_WebVersion->setText(info.Version);
    // The labels are filled before this test, so a page lacking a product or a version still shows
    // what it held.
    if (info.Product.isEmpty() || info.Version.isEmpty()) return Fail(silent);

    // An equal or older version on the page ends the check here as NoUpdate, with a box unless the
    // check is silent.
    if (!IsNewerVersion(CurrentVersion, info.Version)) {
        if (!silent)
            MessageDlg(TranslateText(QStringLiteral("Aucune mise à jour disponible"), "rNoUpdate"),
                       TMsgDlgType::mtInformation, mbOK, this);
        return TUpdateOutcome::NoUpdate;
    }
    // Nothing is offered that the maker has not signed for this product and
    // this newer version: an old release shown under a new number is not.
    if (info.Download.isEmpty()) return Fail(silent);
    // The download link is resolved against pageUrl, the last page address requested.
    const QUrl downloadUrl = pageUrl.resolved(QUrl(info.Download));
    TReleaseManifest manifest;
    TFetch f = TFetch::Failed;
    if (!FetchManifest(downloadUrl, info.Version, &manifest, &f)) {
        // Cancelled is tested as well, because failures after a successful fetch leave f as Ok.
        if (f == TFetch::Cancelled || Cancelled) return TUpdateOutcome::Cancelled;
        return Fail(silent, f == TFetch::Unreachable);
    }

    const QString question = TranslateFormat(
        QStringLiteral("Vous utilisez la version %s, mais la version %s est disponible "
                       "\r\nen téléchargement.\r\nVoulez-vous faire la mise à jour maintenant ?"),
        "rNewUpdate", {CurrentVersion.toStdString(), manifest.Version.toStdString()});
    // The time the user takes to answer does not count against the check.
    const qint64 left = FDeadline.remainingTime();
    const int answer = MessageDlg(question, TMsgDlgType::mtWarning, mbYes | mbNo, this);
    FDeadline.setRemainingTime(left);
    if (answer != mrYes) return TUpdateOutcome::Declined;

    lbl_File->setText(TranslateFormat(QStringLiteral("Téléchargement du fichier %s"), "rDownload",
                                      {manifest.File.toStdString()}));
    QByteArray data;
    QUrl finalUrl;
    // exactLength and showProgress are both true here: the download must match its Content-Length
    // and it drives the progress bar, which shows the window.
    f = Fetch(downloadUrl, Limits.MaxDownloadBytes, true, &data, &finalUrl, true);
    if (f == TFetch::Cancelled || Cancelled) return TUpdateOutcome::Cancelled;
    if (f != TFetch::Ok) return Fail(silent, f == TFetch::Unreachable);
    // The data is written to disk only when its SHA-256 equals the one in the verified manifest.
    if (QCryptographicHash::hash(data, QCryptographicHash::Sha256) != manifest.Sha256 ||
        !Keep(data, ReleaseFileExtension(manifest.File)))
        return Fail(silent);
    hide();
    MessageDlg(TranslateText(QStringLiteral("La mise à jour a été téléchargée.\r\n"), "rUpdateOk"),
               TMsgDlgType::mtInformation, mbOK, this);
    // The program ends the ordinary way, through its main window's close, so
    // that unsaved scripts are asked about and the settings are written. A
    // user who keeps the program open keeps the downloaded file too; nothing
    // is started behind the window.
    if (QWidget* main = parentWidget() ? parentWidget()->window() : nullptr) {
        // A main window that refuses to close, for instance when the user cancels the save
        // question, keeps the file in FLocalFile and returns Kept without starting it.
        if (!main->close()) return TUpdateOutcome::Kept;
    }
    // With a hook installed, the hook gets the file and the page's run parameters and nothing
    // exits; otherwise the file is opened with the desktop handler and the application's event
    // loop is told to end.
    if (StartHook()) {
        StartHook()(FLocalFile, info.RunParameters);
    } else {
        QDesktopServices::openUrl(QUrl::fromLocalFile(FLocalFile));
        QCoreApplication::exit(0);
    }
    return TUpdateOutcome::Started;
}

}  // namespace pv
