// The update check against a small HTTP server on the loopback address,
// started by the test in the same thread (the check's event loop serves it).
// Plain HTTP is allowed there through the test-only switch; the program
// itself fetches HTTPS only. Downloads land under a temporary folder of the
// test's own (TMPDIR).
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCloseEvent>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QImage>
#include <QLabel>
#include <QMap>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <functional>

#include "gui/MessageDlg.h"
#include "testsupport/MainWindowFixture.h"
#include "testsupport/QtTestApp.h"
#include "update/uUpdateForm.h"

namespace pv {
namespace {

// One canned answer for one path of the loopback server. The constructor takes the fields in the
// order cases use most: status and body alone, or with extra header lines, a Content-Length that
// differs from the body, or no answer at all; slow can only be set on a built route, as the cancel
// and main-window tests do.
struct TRoute {
    TRoute() = default;
    TRoute(int s, QByteArray b, QByteArray h = {}, qint64 a = -1, bool n = false)
        : status(s), body(std::move(b)), extraHeaders(std::move(h)), announced(a), never(n) {}
    int status = 200;
    QByteArray body;
    QByteArray extraHeaders;
    // With a 50000-byte body and announced set to 50100, the head promises 100 bytes that never
    // come before the connection closes, so the client receives a short body.
    qint64 announced = -1;  // Content-Length sent; -1: the body's size
    bool never = false;     // never answer
    bool slow = false;      // send the body in small pieces
};

// Serves the routes table over plain HTTP on a loopback port the system picks. It lives in the
// test's own thread, so it answers only while the check under test runs an event loop.
class TLocalServer : public QObject {
public:
    TLocalServer() {
        EXPECT_TRUE(server_.listen(QHostAddress::LocalHost, 0));
        // One newConnection signal can stand for several waiting connections, so every pending
        // socket is taken in the loop.
        connect(&server_, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* s = server_.nextPendingConnection()) {
                // Serve runs on each readyRead and reads the request from that one read; the
                // sockets are children of the QTcpServer and are not deleted here.
                connect(s, &QTcpSocket::readyRead, this, [this, s] { Serve(s); });
            }
        });
    }
    QString Url(const QString& path, const char* host = "127.0.0.1") const {
        return QStringLiteral("http://%1:%2%3")
            .arg(QLatin1String(host))
            .arg(server_.serverPort())
            .arg(path);
    }
    quint16 Port() const { return server_.serverPort(); }
    // Keyed by the request path exactly as sent; a path not listed is answered 404 with the body
    // "missing".
    QMap<QString, TRoute> routes;
    // Each request's path in the order received, so a test can show that an address was never
    // fetched.
    QStringList hits;

private:
    void Serve(QTcpSocket* s) {
        const QByteArray request = s->readAll();
        // The path is the second space-separated word of the request line: "GET /setup.deb
        // HTTP/1.1" gives "/setup.deb". A query string would stay in the path and miss its route.
        const QString path = QString::fromLatin1(request.split(' ').value(1));
        hits.append(path);
        const TRoute route = routes.value(path, TRoute{404, "missing"});
        // The request is recorded but nothing is written, and the connection stays open, so only
        // the client's own time limits can end the wait.
        if (route.never) return;
        const qint64 length = route.announced >= 0 ? route.announced : route.body.size();
        // Connection: close, followed by disconnecting after the body, marks where the answer
        // ends; the reason phrase is a fixed X.
        QByteArray head = "HTTP/1.1 " + QByteArray::number(route.status) + " X\r\n" +
                          "Content-Length: " + QByteArray::number(length) + "\r\n" +
                          route.extraHeaders + "Connection: close\r\n\r\n";
        s->write(head);
        // The first 16 bytes go out at once and the rest 3000 ms later. That is after the 500 ms
        // cancel of the cancel test and within the 5000 ms inactivity limit of the main-window
        // test, giving the user time to act mid-download.
        if (route.slow) {
            s->write(route.body.left(16));
            // The socket is the timer's context object, so the delayed write is dropped if the
            // socket goes first; route is captured by value because Serve's local copy is gone
            // when the timer fires.
            QTimer::singleShot(3000, s, [s, route] {
                s->write(route.body.mid(16));
                s->disconnectFromHost();
            });
            return;
        }
        s->write(route.body);
        s->disconnectFromHost();
    }
    QTcpServer server_;
};

// A fresh Ed25519 key pair: the public key written as PEM, the private one kept.
struct TKeyPair {
    // Owned here and freed in the destructor; the struct is not meant to be copied, as a copy
    // would free the same key twice.
    EVP_PKEY* key = nullptr;
    // Every construction makes a new pair, so the fixture's keys and a case's otherKeys sign with
    // unrelated keys.
    TKeyPair() {
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
        EVP_PKEY_keygen_init(ctx);
        EVP_PKEY_keygen(ctx, &key);
        EVP_PKEY_CTX_free(ctx);
    }
    ~TKeyPair() { EVP_PKEY_free(key); }
    // Writes only the public half as PEM through a memory BIO. The pointer from BIO_get_mem_data
    // points into the BIO, so the file is written before BIO_free.
    void WritePublic(const QString& path) const {
        BIO* bio = BIO_new(BIO_s_mem());
        PEM_write_bio_PUBKEY(bio, key);
        char* data = nullptr;
        const long n = BIO_get_mem_data(bio, &data);
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(data, n);
        BIO_free(bio);
    }
    // Ed25519 signs in one shot with no separate digest (the null md argument), and its signature
    // is always 64 bytes, so the buffer is sized before the call.
    QByteArray Sign(const QByteArray& data) const {
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key);
        size_t len = 64;
        QByteArray sig(64, '\0');
        EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(sig.data()), &len,
                       reinterpret_cast<const unsigned char*>(data.constData()), data.size());
        EVP_MD_CTX_free(ctx);
        return sig;
    }
};

// Builds the information page the check reads, as META tags on CRLF lines. Page("", "", "/b.htm")
// yields a page that holds only a redirection; download and clientName are written even when
// empty.
QByteArray Page(const QString& version, const QString& download = QStringLiteral("/setup.deb"),
                const QString& redirection = {},
                const QString& clientName = QStringLiteral("sub/pv-update-test.bin")) {
    QString page = QStringLiteral(
        "<HTML><HEAD>\r\n<META NAME=\"mxProduct\" CONTENT=\"Photo Vantor\">\r\n"
        "<META NAME=\"mxAuthor\" CONTENT=\"Vantor\">\r\n");
    // An empty version leaves the mxVersion tag out entirely, which the tests expect to end in an
    // error.
    if (!version.isEmpty())
        page += QStringLiteral("<META NAME=\"mxVersion\" CONTENT=\"%1\">\r\n").arg(version);
    page += QStringLiteral("<META NAME=\"mxDownload\" CONTENT=\"%1\">\r\n").arg(download);
    page += QStringLiteral("<META NAME=\"mxClientSideName\" CONTENT=\"%1\">\r\n").arg(clientName);
    if (!redirection.isEmpty())
        page += QStringLiteral("<META NAME=\"mxRedirection\" CONTENT=\"%1\">\r\n").arg(redirection);
    return (page + QStringLiteral("</HEAD></HTML>\r\n")).toUtf8();
}

// A release manifest as scripts/sign-release.sh writes it, signed by keys.
QByteArray Manifest(const TKeyPair& keys, const QString& version, const QString& file,
                    const QByteArray& payload, const QString& product = "Photo Vantor") {
    const QByteArray body =
        "product=" + product.toUtf8() + "\nversion=" + version.toUtf8() +
        "\nfile=" + file.toUtf8() +
        "\nsha256=" + QCryptographicHash::hash(payload, QCryptographicHash::Sha256).toHex() + "\n";
    return body + "signature=" + keys.Sign(body).toBase64() + "\n";
}

// The file mode bits and owner of a path, not following a link.
struct TStat {
    bool exists = false;
    bool link = false;
    bool regular = false;
    unsigned mode = 0;
    uid_t owner = 0;
};
// lstat reports a planted link as a link rather than as its target. When the path is missing,
// every field keeps its default and exists stays false.
TStat StatOf(const QString& path) {
    struct stat st {};
    TStat r;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return r;
    r.exists = true;
    r.link = S_ISLNK(st.st_mode);
    r.regular = S_ISREG(st.st_mode);
    // The mask drops the file-type bits and keeps permissions with setuid, setgid and sticky, so a
    // private folder compares equal to 0700u.
    r.mode = st.st_mode & 07777;
    r.owner = st.st_uid;
    return r;
}

class UpdateCheck : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        // TMPDIR points into dir_, so downloads and planted links stay inside the test's folder.
        // The tests that expect tmp to be empty after a failure depend on nothing else writing
        // there.
        ASSERT_TRUE(QDir(dir_.path()).mkpath("tmp"));
        oldTmp_ = qgetenv("TMPDIR");
        qputenv("TMPDIR", QFile::encodeName(dir_.filePath("tmp")));
        // Lets the check fetch plain HTTP from loopback for each test; TearDown turns it off, and
        // the plain-HTTP test turns it off itself.
        TForm_Update::AllowLoopbackHttpForTesting(true);
        keyFile_ = dir_.filePath("key.pem");
        keys_.WritePublic(keyFile_);
        // Records the text and type of every box and answers answer_, so questions are accepted
        // unless a test sets another answer.
        SetMessageDlgHook([this](const QString& text, TMsgDlgType type, int) {
            boxes_.append(text);
            types_.append(type);
            return answer_;
        });
        // Records the path the check would start instead of launching anything.
        TForm_Update::SetStartHook(
            [this](const QString& path, const QString&) { started_.append(path); });
        payload_ = QByteArray(50000, 'p');
        Offer("/sig/setup.deb", "1.10.0.0");
    }
    void TearDown() override {
        SetMessageDlgHook({});
        TForm_Update::SetStartHook({});
        TForm_Update::AllowLoopbackHttpForTesting(false);
        // A null value means TMPDIR was unset before the test, so it is unset again rather than
        // set to empty.
        if (oldTmp_.isNull())
            qunsetenv("TMPDIR");
        else
            qputenv("TMPDIR", oldTmp_);
    }
    // The release at path: the file and its manifest, signed for version.
    void Offer(const QString& path, const QString& version) {
        // The manifest's file= is the last path part: "/sig/setup.deb" gives "setup.deb". Calling
        // again for the same path replaces both routes.
        server_.routes[path] = TRoute{200, payload_};
        server_.routes[path + ".manifest"] =
            TRoute{200, Manifest(keys_, version, path.section('/', -1), payload_)};
    }
    // Runs one check in a new form against installed version 1.1.0.0. The limits of 1.5 s without
    // data and 5 s in all make silent servers fail quickly; pageUrl_, when set, replaces the page
    // path.
    TUpdateOutcome Run(bool silent, const QString& page = "/webupdate/Tavix.htm",
                       QWidget* parent = nullptr) {
        TForm_Update form(parent);
        form.CurrentVersion = "1.1.0.0";
        form.PublicKeyFile = keyFile_;
        form.InformationPage = pageUrl_.isEmpty() ? server_.Url(page) : pageUrl_;
        form.Limits.InactivityMs = 1500;
        form.Limits.TotalMs = 5000;
        // The form is the timer's context, so a cancel that is still pending when Run returns
        // never fires on a destroyed form.
        if (cancelAfterMs_ >= 0)
            QTimer::singleShot(cancelAfterMs_, &form, [&form] { form.btn_ExitClick(); });
        const TUpdateOutcome outcome = form.CheckForUpdate(silent);
        // Read after the check ends; it is empty when no downloaded file was kept.
        lastLocal_ = form.LocalFile();
        webVersion_ = form.lbl_WebVersion->text();
        // Text and text format are recorded for each label while the form still exists, for the
        // plain-text test.
        for (QLabel* l :
             {form.lbl_ProductName, form.lbl_Author, form.lbl_WebVersion, form.lbl_File})
            labels_[l->objectName()] = {l->text(), l->textFormat()};
        return outcome;
    }
    // Matches a substring across every box since the last clear, so the order of the boxes does
    // not matter.
    bool BoxContains(const char* text) const {
        for (const QString& b : boxes_)
            if (b.contains(QString::fromUtf8(text))) return true;
        return false;
    }

    QTemporaryDir dir_;
    QString keyFile_;
    TKeyPair keys_;
    TLocalServer server_;
    QByteArray payload_;
    QStringList boxes_;
    QList<TMsgDlgType> types_;
    QStringList started_;
    QString lastLocal_;
    QString webVersion_;
    QByteArray oldTmp_;
    int answer_ = mrYes;
    // A negative value means no cancel is scheduled.
    int cancelAfterMs_ = -1;
    QString pageUrl_;  // the information page's address instead of the server's
    QMap<QString, std::pair<QString, Qt::TextFormat>> labels_;  // the window's, by name
};

TEST_F(UpdateCheck, NewerVersionAsksDownloadsVerifiesAndStarts) {
    server_.routes["/webupdate/Tavix.htm"] = TRoute{200, Page("1.10.0.0", "/sig/setup.deb")};
    EXPECT_EQ(Run(false), TUpdateOutcome::Started);
    // Two boxes: first the question naming both versions, then the notice that the file was
    // downloaded.
    ASSERT_EQ(boxes_.size(), 2);
    EXPECT_TRUE(boxes_[0].contains("1.1.0.0"));
    EXPECT_TRUE(boxes_[0].contains("1.10.0.0"));
    EXPECT_TRUE(BoxContains("téléchargée"));
    ASSERT_EQ(started_.size(), 1);
    // A fixed name with the signed file's extension, in a folder of its own
    // inside the temporary folder that no one else may enter; the page's
    // local name counts for nothing.
    EXPECT_EQ(QFileInfo(started_[0]).fileName(), "photo-vantor-update.deb");
    // The file's folder must sit directly in TMPDIR, carry the fixed prefix, have mode 0700, and
    // belong to the effective user; the file must have no group or other bits.
    const QString folder = QFileInfo(started_[0]).path();
    EXPECT_EQ(QFileInfo(folder).path(), dir_.filePath("tmp"));
    EXPECT_TRUE(QFileInfo(folder).fileName().startsWith("photo-vantor-update-"));
    const TStat f = StatOf(folder);
    EXPECT_EQ(f.mode, 0700u);
    EXPECT_EQ(f.owner, ::geteuid());
    EXPECT_TRUE(StatOf(started_[0]).regular);
    EXPECT_EQ(StatOf(started_[0]).mode & 077, 0u);
    QFile file(started_[0]);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), payload_);
}

// The window the check was started from, standing in for the main window:
// its close either goes through or is refused, as the save question allows.
class TClosingWindow : public QWidget {
public:
    explicit TClosingWindow(bool accept) : accept_(accept) {}
    int asked = 0;

protected:
    // Counts each close request and accepts or refuses it as set, standing in for the save
    // question.
    void closeEvent(QCloseEvent* e) override {
        ++asked;
        e->setAccepted(accept_);
    }

private:
    bool accept_;
};

struct TEndOfProgram {
    const char* name;
    bool closes;  // the main window's close goes through
    TUpdateOutcome outcome;
};

class UpdateEnds : public UpdateCheck, public ::testing::WithParamInterface<TEndOfProgram> {};

// An accepted update ends the program through its main window's close, so
// that unsaved scripts are asked about; a refused close keeps the program
// and the downloaded file, and starts nothing.
TEST_P(UpdateEnds, ThroughTheMainWindowsClose) {
    const TEndOfProgram c = GetParam();
    server_.routes["/webupdate/Tavix.htm"] = TRoute{200, Page("1.10.0.0", "/sig/setup.deb")};
    // Given as the form's parent; the test expects exactly one close request on it, whether the
    // close goes through or not.
    TClosingWindow main(c.closes);
    main.show();
    EXPECT_EQ(Run(false, "/webupdate/Tavix.htm", &main), c.outcome);
    EXPECT_EQ(main.asked, 1);
    EXPECT_EQ(main.isVisible(), !c.closes);
    EXPECT_EQ(started_.size(), c.closes ? 1 : 0);
    // The downloaded file is expected to remain in both cases: after a refused close and once it
    // has been started.
    QFile kept(lastLocal_);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), payload_);
}

INSTANTIATE_TEST_SUITE_P(Answers, UpdateEnds,
                         ::testing::Values(TEndOfProgram{"Closes", true, TUpdateOutcome::Started},
                                           TEndOfProgram{"KeptOpen", false, TUpdateOutcome::Kept}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(UpdateCheck, SilentCheckStillAsksAboutANewerVersion) {
    Offer("/sig/setup.deb", "1.2.0.0");
    server_.routes["/webupdate/Tavix.htm"] = TRoute{200, Page("1.2.0.0", "/sig/setup.deb")};
    answer_ = mrNo;
    EXPECT_EQ(Run(true), TUpdateOutcome::Declined);
    EXPECT_EQ(boxes_.size(), 1);
    EXPECT_TRUE(started_.isEmpty());
}

TEST_F(UpdateCheck, SameVersionSaysSoOnDemandAndNothingAtStart) {
    // The page's version equals CurrentVersion, so there is no update: a box on demand, silence
    // when the check is silent.
    server_.routes["/webupdate/Tavix.htm"] = TRoute{200, Page("1.1.0.0")};
    EXPECT_EQ(Run(false), TUpdateOutcome::NoUpdate);
    ASSERT_EQ(boxes_.size(), 1);
    EXPECT_TRUE(BoxContains("Aucune mise à jour disponible"));
    boxes_.clear();
    EXPECT_EQ(Run(true), TUpdateOutcome::NoUpdate);
    EXPECT_TRUE(boxes_.isEmpty());
}

TEST_F(UpdateCheck, MissingVersionIsAnErrorOnDemandAndSilentAtStart) {
    server_.routes["/webupdate/Tavix.htm"] = TRoute{200, Page(QString())};
    EXPECT_EQ(Run(false), TUpdateOutcome::Error);
    ASSERT_EQ(boxes_.size(), 1);
    // On demand the failure is an mtError box; silent, there is none.
    EXPECT_EQ(types_[0], TMsgDlgType::mtError);
    EXPECT_TRUE(BoxContains("Une erreur est survenue"));
    boxes_.clear();
    EXPECT_EQ(Run(true), TUpdateOutcome::Error);
    EXPECT_TRUE(boxes_.isEmpty());
}

TEST_F(UpdateCheck, RedirectionsAreFollowedAndLoopsEndWithTheError) {
    // An HTTP 302 to /moved.htm, whose page redirects to /final.htm: two steps in all, and both
    // are followed.
    server_.routes["/webupdate/Tavix.htm"] = TRoute{302, "", "Location: /moved.htm\r\n"};
    server_.routes["/moved.htm"] = TRoute{200, Page("", "", "/final.htm")};
    server_.routes["/final.htm"] = TRoute{200, Page("1.1.0.0")};
    EXPECT_EQ(Run(false), TUpdateOutcome::NoUpdate);
    EXPECT_EQ(webVersion_, "1.1.0.0");

    // Two pages that redirect to each other end in an error instead of looping forever.
    server_.routes["/a.htm"] = TRoute{200, Page("", "", "/b.htm")};
    server_.routes["/b.htm"] = TRoute{200, Page("", "", "/a.htm")};
    boxes_.clear();
    EXPECT_EQ(Run(false, "/a.htm"), TUpdateOutcome::Error);
    EXPECT_TRUE(BoxContains("Une erreur est survenue"));

    server_.routes["/c.htm"] = TRoute{302, "", "Location: /c.htm\r\n"};
    boxes_.clear();
    server_.hits.clear();
    EXPECT_EQ(Run(false, "/c.htm"), TUpdateOutcome::Error);
    // A 302 to itself must stop within six requests, showing that the count of steps is bounded.
    EXPECT_LE(server_.hits.size(), 6);
}

TEST_F(UpdateCheck, ShortOrLongDownloadFailsAndStartsNothing) {
    server_.routes["/webupdate/Tavix.htm"] = TRoute{200, Page("2.0.0.0", "/short.deb")};
    Offer("/short.deb", "2.0.0.0");
    // Content-Length promises 100 more bytes than are sent, then the server closes; the partial
    // file and its folder must not be left in tmp.
    server_.routes["/short.deb"] = TRoute{200, payload_, "", payload_.size() + 100};
    EXPECT_EQ(Run(false), TUpdateOutcome::Error);
    EXPECT_FALSE(BoxContains("téléchargée"));
    EXPECT_TRUE(started_.isEmpty());
    EXPECT_TRUE(lastLocal_.isEmpty());
    EXPECT_TRUE(QDir(dir_.filePath("tmp")).isEmpty());
}

// A site that gives no answer at all is said to be out of reach, not to have
// failed the update; one that answers with an error is the usual error.
TEST_F(UpdateCheck, ASiteThatCannotBeReachedIsSaidSo) {
    QTcpServer closed;
    // Listens on a port the system picks, then closes it, so the port is expected to have no
    // listener when the check connects.
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const quint16 port = closed.serverPort();
    closed.close();
    server_.routes["/mute.htm"] = TRoute{200, "", "", -1, true};
    server_.routes["/missing.htm"] = TRoute{404, "no such page"};
    struct Case {
        const char* what;
        QString page;
        bool unreachable;
    } cases[] = {
        {"nothing listens there",
         QStringLiteral("http://127.0.0.1:%1/webupdate/Tavix.htm").arg(port), true},
        {"a server that never answers", server_.Url("/mute.htm"), true},
        {"a server that answers with an error", server_.Url("/missing.htm"), false},
    };
    // Each case runs twice: on demand one mtError box, unreachable or generic; silent, no box.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        boxes_.clear();
        types_.clear();
        pageUrl_ = c.page;
        EXPECT_EQ(Run(false), TUpdateOutcome::Error);
        ASSERT_EQ(boxes_.size(), 1);
        EXPECT_EQ(types_[0], TMsgDlgType::mtError);
        EXPECT_EQ(BoxContains("ne peut pas être joint"), c.unreachable);
        EXPECT_EQ(BoxContains("Une erreur est survenue"), !c.unreachable);
        // Silent at start, as every failure is.
        boxes_.clear();
        EXPECT_EQ(Run(true), TUpdateOutcome::Error);
        EXPECT_TRUE(boxes_.isEmpty());
    }
}

TEST_F(UpdateCheck, ServerThatNeverAnswersEndsWithinTheTimeout) {
    // With the 1500 ms inactivity limit, a silent check against a server that never answers ends
    // in Error well before the wait in WaitForCheck-style callers would.
    server_.routes["/webupdate/Tavix.htm"] = TRoute{200, "", "", -1, true};
    EXPECT_EQ(Run(true), TUpdateOutcome::Error);
    EXPECT_TRUE(boxes_.isEmpty());
}

TEST_F(UpdateCheck, CancelDuringTheDownloadStartsNothingAndSaysNothing) {
    server_.routes["/webupdate/Tavix.htm"] = TRoute{200, Page("2.0.0.0", "/slow.deb")};
    Offer("/slow.deb", "2.0.0.0");
    TRoute slow{200, payload_};
    slow.slow = true;
    server_.routes["/slow.deb"] = slow;
    // The cancel at 500 ms falls between the first 16 bytes and the rest at 3000 ms, so it lands
    // mid-download.
    cancelAfterMs_ = 500;
    EXPECT_EQ(Run(false), TUpdateOutcome::Cancelled);
    EXPECT_EQ(boxes_.size(), 1);  // the question only
    EXPECT_TRUE(started_.isEmpty());
}

// A hostile or broken server: nothing it offers is asked about, downloaded,
// kept or started unless the maker signed it for this product, as this
// newer version, under this file name, with an extension a release may have,
// and every address on the way is HTTPS. The page's own local name counts
// for nothing.
TEST_F(UpdateCheck, OnlyWhatTheMakerSignedForThisReleaseIsOffered) {
    // An unrelated pair, for the case whose manifest must fail against keys_.
    TKeyPair otherKeys;
    const QString port = QString::number(server_.Port());
    struct Case {
        const char* what;
        std::function<void()> serve;
        TUpdateOutcome outcome;
        bool asked;          // the question came
        // Null where the address must be fetched to find the fault in it; otherwise the check must
        // refuse before requesting it.
        const char* notHit;  // an address the check must not fetch
    } cases[] = {
        {"an older signed release offered as a newer version",
         [&] {
             server_.routes["/webupdate/Tavix.htm"] = TRoute{200, Page("9.9.0.0", "/old.deb")};
             Offer("/old.deb", "1.0.0.0");
         },
         TUpdateOutcome::Error, false, "/old.deb"},
        {"a release signed for another version than the page's",
         [&] {
             server_.routes["/webupdate/Tavix.htm"] = TRoute{200, Page("9.9.0.0", "/r.deb")};
             Offer("/r.deb", "2.0.0.0");
         },
         TUpdateOutcome::Error, false, "/r.deb"},
        {"a release of another product",
         [&] {
             server_.routes["/webupdate/Tavix.htm"] = TRoute{200, Page("2.0.0.0", "/p.deb")};
             Offer("/p.deb", "2.0.0.0");
             server_.routes["/p.deb.manifest"] =
                 TRoute{200, Manifest(keys_, "2.0.0.0", "p.deb", payload_, "Other Tool")};
         },
         TUpdateOutcome::Error, false, "/p.deb"},
        {"a manifest signed with another key",
         [&] {
             server_.routes["/webupdate/Tavix.htm"] = TRoute{200, Page("2.0.0.0", "/k.deb")};
             Offer("/k.deb", "2.0.0.0");
             server_.routes["/k.deb.manifest"] =
                 TRoute{200, Manifest(otherKeys, "2.0.0.0", "k.deb", payload_)};
         },
         TUpdateOutcome::Error, false, "/k.deb"},
        {"a manifest with a forged signature",
         [&] {
             server_.routes["/webupdate/Tavix.htm"] = TRoute{200, Page("2.0.0.0", "/f.deb")};
             QByteArray m = Manifest(keys_, "2.0.0.0", "f.deb", payload_);
             // The version in the signed body is changed after signing, so the signature no longer
             // matches its bytes.
             m.replace("2.0.0.0", "2.0.0.1");
             server_.routes["/f.deb"] = TRoute{200, payload_};
             server_.routes["/f.deb.manifest"] = TRoute{200, m};
         },
         TUpdateOutcome::Error, false, "/f.deb"},
        {"no manifest",
         [&] {
             server_.routes["/webupdate/Tavix.htm"] = TRoute{200, Page("2.0.0.0", "/n.deb")};
             // No manifest route, so /n.deb.manifest gets the 404 fallback.
             server_.routes["/n.deb"] = TRoute{200, payload_};
         },
         TUpdateOutcome::Error, false, "/n.deb"},
        {"a manifest naming another file",
         [&] {
             server_.routes["/webupdate/Tavix.htm"] = TRoute{200, Page("2.0.0.0", "/a.deb")};
             Offer("/a.deb", "2.0.0.0");
             server_.routes["/a.deb.manifest"] =
                 TRoute{200, Manifest(keys_, "2.0.0.0", "b.deb", payload_)};
         },
         TUpdateOutcome::Error, false, "/a.deb"},
        {"a signed file whose extension a release never has",
         [&] {
             server_.routes["/webupdate/Tavix.htm"] = TRoute{200, Page("2.0.0.0", "/setup.sh")};
             Offer("/setup.sh", "2.0.0.0");
         },
         TUpdateOutcome::Error, false, "/setup.sh"},
        {"bytes other than the signed ones",
         [&] {
             server_.routes["/webupdate/Tavix.htm"] = TRoute{200, Page("2.0.0.0", "/x.deb")};
             Offer("/x.deb", "2.0.0.0");
             // The manifest holds the hash of 50000 'p' bytes but 'q' bytes are served. The
             // manifest passes, so the question comes and the file is fetched before the mismatch
             // is found.
             server_.routes["/x.deb"] = TRoute{200, QByteArray(50000, 'q')};
         },
         TUpdateOutcome::Error, true, nullptr},
        {"an HTTP redirection to plain http",
         [&] {
             server_.routes["/webupdate/Tavix.htm"] = TRoute{
                 302, "", "Location: http://localhost:" + port.toLatin1() + "/final.htm\r\n"};
             server_.routes["/final.htm"] = TRoute{200, Page("1.1.0.0")};
         },
         TUpdateOutcome::Error, false, "/final.htm"},
        {"a page redirection to plain http",
         [&] {
             server_.routes["/webupdate/Tavix.htm"] =
                 TRoute{200, Page("", "", "http://localhost:" + port + "/final.htm")};
             server_.routes["/final.htm"] = TRoute{200, Page("1.1.0.0")};
         },
         TUpdateOutcome::Error, false, "/final.htm"},
        {"a download over plain http",
         [&] {
             server_.routes["/webupdate/Tavix.htm"] =
                 TRoute{200, Page("2.0.0.0", "http://localhost:" + port + "/h.deb")};
             // Only the manifest is named as not fetched: the plain-http download address is to be
             // refused before anything under it is requested.
             Offer("/h.deb", "2.0.0.0");
         },
         TUpdateOutcome::Error, false, "/h.deb.manifest"},
        {"HTTP and page redirections beyond the one count between them",
         [&] {
             // Three HTTP redirections then three page redirections, six steps before /final.htm.
             // One limit is shared by both kinds; the earlier test with two steps succeeds.
             server_.routes["/webupdate/Tavix.htm"] = TRoute{302, "", "Location: /h2\r\n"};
             server_.routes["/h2"] = TRoute{302, "", "Location: /h3\r\n"};
             server_.routes["/h3"] = TRoute{302, "", "Location: /p1\r\n"};
             server_.routes["/p1"] = TRoute{200, Page("", "", "/p2")};
             server_.routes["/p2"] = TRoute{200, Page("", "", "/p3")};
             server_.routes["/p3"] = TRoute{200, Page("", "", "/final.htm")};
             server_.routes["/final.htm"] = TRoute{200, Page("1.1.0.0")};
         },
         TUpdateOutcome::Error, false, "/final.htm"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from an empty routes table, so no route from the fixture or a previous
        // case answers.
        server_.routes.clear();
        server_.hits.clear();
        boxes_.clear();
        started_.clear();
        c.serve();
        EXPECT_EQ(Run(false), c.outcome);
        EXPECT_EQ(BoxContains("Voulez-vous faire la mise à jour"), c.asked);
        // Every case, whether asked or not, must end with the generic error box.
        EXPECT_TRUE(BoxContains("Une erreur est survenue"));
        if (c.notHit) {
            EXPECT_FALSE(server_.hits.contains(QString::fromLatin1(c.notHit)))
                << server_.hits.join(" ").toStdString();
        }
        EXPECT_TRUE(started_.isEmpty());
        EXPECT_TRUE(lastLocal_.isEmpty());
        EXPECT_TRUE(QDir(dir_.filePath("tmp")).isEmpty());
    }
}

// The program itself never fetches plain http, not even from this machine.
TEST_F(UpdateCheck, PlainHttpIsNeverFetchedByTheProgram) {
    // With the switch off, even the loopback server must receive no request at all.
    TForm_Update::AllowLoopbackHttpForTesting(false);
    server_.routes["/webupdate/Tavix.htm"] = TRoute{200, Page("2.0.0.0", "/sig/setup.deb")};
    EXPECT_EQ(Run(false), TUpdateOutcome::Error);
    EXPECT_TRUE(server_.hits.isEmpty()) << server_.hits.join(" ").toStdString();
    EXPECT_TRUE(started_.isEmpty());
}

// Another user of the machine plants links in the shared temporary folder,
// under every name the download could take, pointing at the victim's files;
// and the page names its local file with folders and another extension.
// The download goes to a folder of its own under a fixed name; no planted
// link is followed.
TEST_F(UpdateCheck, LinksPlantedInTheTemporaryFolderAreNeverFollowed) {
    // The victims sit outside tmp; the links in tmp carry every name the download could take,
    // including the fixed one and the page's names.
    ASSERT_TRUE(QDir(dir_.path()).mkpath("victim"));
    const QString tmp = dir_.filePath("tmp");
    QStringList victims;
    for (const char* name :
         {"pv-update-test.bin", "evil.sh", "photo-vantor-update.deb", "setup.deb"}) {
        const QString victim = dir_.filePath(QStringLiteral("victim/") + name);
        QFile f(victim);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("the victim's own file");
        f.close();
        ASSERT_TRUE(QFile::link(victim, QDir(tmp).filePath(QString::fromLatin1(name))));
        victims.append(victim);
    }
    // A name with a folder, and one that climbs out of tmp; neither may change where or under
    // which name the file is written.
    for (const char* clientName : {"sub/pv-update-test.bin", "../../evil.sh"}) {
        SCOPED_TRACE(clientName);
        started_.clear();
        server_.routes["/webupdate/Tavix.htm"] =
            TRoute{200, Page("1.10.0.0", "/sig/setup.deb", {}, QString::fromLatin1(clientName))};
        EXPECT_EQ(Run(false), TUpdateOutcome::Started);
        ASSERT_EQ(started_.size(), 1);
        EXPECT_EQ(QFileInfo(started_[0]).fileName(), "photo-vantor-update.deb");
        // The file must sit in a folder of its own, not directly in the shared tmp where the links
        // are.
        EXPECT_NE(QFileInfo(started_[0]).path(), tmp);
        EXPECT_TRUE(StatOf(started_[0]).regular);
        EXPECT_EQ(StatOf(QFileInfo(started_[0]).path()).mode, 0700u);
        for (const QString& victim : victims) {
            QFile f(victim);
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            EXPECT_EQ(f.readAll(), "the victim's own file") << victim.toStdString();
        }
        EXPECT_FALSE(QFile::exists(dir_.filePath("evil.sh")));
    }
}

// What the update page says is shown as text, never read as markup.
TEST_F(UpdateCheck, ThePagesWordsAreShownAsPlainText) {
    const char* const markups[] = {"<b>9.9</b>", "<a href=\"https://example.com/\">9.9</a>",
                                   "<img src=\"/etc/passwd\">9.9"};
    for (const char* markup : markups) {
        SCOPED_TRACE(markup);
        labels_.clear();
        // The page's values end at a double quote: the markup's own
        // attributes take single ones.
        QByteArray single(markup);
        // META CONTENT values end at a double quote, so the markup's attributes switch to single
        // quotes: "<a href=\"…\">" becomes "<a href='…'>".
        single.replace('"', '\'');
        QByteArray page = Page(QString::fromLatin1(single));
        // Product and author are replaced by the same markup, so all three page values are tested;
        // replace returns the array itself, so the calls chain.
        page.replace("CONTENT=\"Photo Vantor\"", "CONTENT=\"" + single + "\"")
            .replace("CONTENT=\"Vantor\"", "CONTENT=\"" + single + "\"");
        server_.routes["/webupdate/Tavix.htm"] = TRoute{200, page};
        // The outcome is ignored: only the labels the form filled in matter here.
        Run(true);
        for (const char* name : {"lbl_ProductName", "lbl_Author", "lbl_WebVersion"}) {
            SCOPED_TRACE(name);
            ASSERT_TRUE(labels_.contains(name));
            EXPECT_EQ(labels_[name].first, QString::fromLatin1(single));
            EXPECT_EQ(labels_[name].second, Qt::PlainText);
        }
        // lbl_File is checked for its format only, since its text does not come from the markup.
        EXPECT_EQ(labels_["lbl_File"].second, Qt::PlainText);
    }
}

// An accepted update ends the program through the real main window's close:
// a script changed while the file was downloading brings the save question;
// "Annuler" keeps the program open and the file downloaded, "Non" lets the
// window close, its settings written, before the file is started.
struct TMainWindowAnswer {
    const char* name;
    int saveAnswer;
    TUpdateOutcome outcome;
    bool staysOpen;
};

// Uses the real main window, so the save question and the writing of settings on close are
// exercised.
class UpdateFromTheMainWindow : public test::TMainWindowFixture,
                                public ::testing::WithParamInterface<TMainWindowAnswer> {
protected:
    void SetUp() override {
        test::TMainWindowFixture::SetUp();
        // Turns the check at start off, so only this test's check talks to the server.
        qputenv("PV_NO_UPDATE_CHECK", "1");
        ASSERT_TRUE(QDir(dir.path()).mkpath("tmp"));
        oldTmp_ = qgetenv("TMPDIR");
        qputenv("TMPDIR", QFile::encodeName(Path("tmp")));
        TForm_Update::AllowLoopbackHttpForTesting(true);
        TForm_Update::SetStartHook(
            [this](const QString& path, const QString&) { started.append(path); });
        keys.WritePublic(Path("key.pem"));
        payload = QByteArray(50000, 'p');
        server.routes["/webupdate/Tavix.htm"] = TRoute{200, Page("1.10.0.0", "/setup.deb")};
        TRoute slow{200, payload};
        slow.slow = true;  // the user has time to act during the download
        server.routes["/setup.deb"] = slow;
        server.routes["/setup.deb.manifest"] =
            TRoute{200, Manifest(keys, "1.10.0.0", "setup.deb", payload)};
        // Two small pictures to select, so the window has a script whose modified flag can be set.
        for (const char* name : {"a.png", "b.png"}) {
            QImage picture(8, 6, QImage::Format_RGB32);
            picture.fill(Qt::darkGreen);
            ASSERT_TRUE(picture.save(Path(name)));
        }
    }
    void TearDown() override {
        SetMessageDlgHook({});
        TForm_Update::SetStartHook({});
        TForm_Update::AllowLoopbackHttpForTesting(false);
        if (oldTmp_.isNull())
            qunsetenv("TMPDIR");
        else
            qputenv("TMPDIR", oldTmp_);
        test::TMainWindowFixture::TearDown();
    }

    TKeyPair keys;
    TLocalServer server;
    QByteArray payload;
    QStringList started;
    QByteArray oldTmp_;
};

TEST_P(UpdateFromTheMainWindow, AsksAboutChangedScriptsBeforeEnding) {
    const TMainWindowAnswer c = GetParam();
    OpenWindow();
    window->SelectImages({Path("a.png"), Path("b.png")});
    Pump();
    ASSERT_FALSE(access->ScriptModified());
    // Removed after the window opens, so its existence afterwards shows whether settings were
    // written at close.
    QFile::remove(Path("PhotoVantor.ini"));
    int saveQuestions = 0;
    SetMessageDlgHook([&](const QString& text, TMsgDlgType, int) {
        if (text.contains(QStringLiteral("Voulez-vous faire la mise à jour"))) {
            // The user goes on working while the file downloads.
            QTimer::singleShot(0, window.get(), [this] { access->ScriptModified() = true; });
            return int(mrYes);
        }
        if (text.contains(QStringLiteral("Le script actuel a été modifié"))) {
            ++saveQuestions;
            return c.saveAnswer;
        }
        // Any other box, such as the download notice, is acknowledged with OK.
        return int(mrOk);
    });
    TForm_Update form(window.get());
    form.CurrentVersion = "1.1.0.0";
    form.PublicKeyFile = Path("key.pem");
    form.InformationPage = server.Url("/webupdate/Tavix.htm");
    form.Limits.InactivityMs = 5000;
    // Both limits exceed the 3000 ms the slow body takes, so the download finishes.
    form.Limits.TotalMs = 20000;
    EXPECT_EQ(form.CheckForUpdate(false), c.outcome);
    EXPECT_EQ(saveQuestions, 1);
    EXPECT_EQ(window->isVisible(), c.staysOpen);
    EXPECT_EQ(started.size(), c.staysOpen ? 0 : 1);
    // The settings are written when the window closes, and only then.
    EXPECT_EQ(QFile::exists(Path("PhotoVantor.ini")), !c.staysOpen);
    // The downloaded file is expected to remain whether the window stayed open or closed.
    QFile kept(form.LocalFile());
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), payload);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, UpdateFromTheMainWindow,
    ::testing::Values(TMainWindowAnswer{"Annuler", mrCancel, TUpdateOutcome::Kept, true},
                      TMainWindowAnswer{"Non", mrNo, TUpdateOutcome::Started, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pv
