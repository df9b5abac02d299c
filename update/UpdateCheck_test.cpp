// The update check against a small HTTP server on the loopback address,
// started by the test in the same thread (the check's event loop serves it).
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <QCloseEvent>
#include <QFile>
#include <QHostAddress>
#include <QLabel>
#include <QMap>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>

#include "gui/MessageDlg.h"
#include "testsupport/QtTestApp.h"
#include "update/uUpdateForm.h"

namespace pv {
namespace {

struct TRoute {
    TRoute() = default;
    TRoute(int s, QByteArray b, QByteArray h = {}, qint64 a = -1, bool n = false)
        : status(s), body(std::move(b)), extraHeaders(std::move(h)), announced(a), never(n) {}
    int status = 200;
    QByteArray body;
    QByteArray extraHeaders;
    qint64 announced = -1;  // Content-Length sent; -1: the body's size
    bool never = false;     // never answer
    bool slow = false;      // send the body in small pieces
};

class TLocalServer : public QObject {
public:
    TLocalServer() {
        EXPECT_TRUE(server_.listen(QHostAddress::LocalHost, 0));
        connect(&server_, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* s = server_.nextPendingConnection()) {
                connect(s, &QTcpSocket::readyRead, this, [this, s] { Serve(s); });
            }
        });
    }
    QString Url(const QString& path) const {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(server_.serverPort()).arg(path);
    }
    QMap<QString, TRoute> routes;
    QStringList hits;

private:
    void Serve(QTcpSocket* s) {
        const QByteArray request = s->readAll();
        const QString path = QString::fromLatin1(request.split(' ').value(1));
        hits.append(path);
        const TRoute route = routes.value(path, TRoute{404, "missing"});
        if (route.never) return;
        const qint64 length = route.announced >= 0 ? route.announced : route.body.size();
        QByteArray head = "HTTP/1.1 " + QByteArray::number(route.status) + " X\r\n" +
                          "Content-Length: " + QByteArray::number(length) + "\r\n" +
                          route.extraHeaders + "Connection: close\r\n\r\n";
        s->write(head);
        if (route.slow) {
            s->write(route.body.left(16));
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
    EVP_PKEY* key = nullptr;
    TKeyPair() {
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
        EVP_PKEY_keygen_init(ctx);
        EVP_PKEY_keygen(ctx, &key);
        EVP_PKEY_CTX_free(ctx);
    }
    ~TKeyPair() { EVP_PKEY_free(key); }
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

QByteArray Page(const QString& version, const QString& download = QStringLiteral("/setup.bin"),
                const QString& redirection = {}) {
    QString page = QStringLiteral(
        "<HTML><HEAD>\r\n<META NAME=\"mxProduct\" CONTENT=\"Photo Vantor\">\r\n"
        "<META NAME=\"mxAuthor\" CONTENT=\"Vantor\">\r\n");
    if (!version.isEmpty())
        page += QStringLiteral("<META NAME=\"mxVersion\" CONTENT=\"%1\">\r\n").arg(version);
    page += QStringLiteral("<META NAME=\"mxDownload\" CONTENT=\"%1\">\r\n").arg(download);
    page +=
        QStringLiteral("<META NAME=\"mxClientSideName\" CONTENT=\"sub/pv-update-test.bin\">\r\n");
    if (!redirection.isEmpty())
        page += QStringLiteral("<META NAME=\"mxRedirection\" CONTENT=\"%1\">\r\n").arg(redirection);
    return (page + QStringLiteral("</HEAD></HTML>\r\n")).toUtf8();
}

class UpdateCheck : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        keyFile_ = dir_.filePath("key.pem");
        keys_.WritePublic(keyFile_);
        SetMessageDlgHook([this](const QString& text, TMsgDlgType type, int) {
            boxes_.append(text);
            types_.append(type);
            return answer_;
        });
        TForm_Update::SetStartHook(
            [this](const QString& path, const QString&) { started_.append(path); });
        payload_ = QByteArray(50000, 'p');
        server_.routes["/sig/setup.bin"] = TRoute{200, payload_};
        server_.routes["/sig/setup.bin.sig"] = TRoute{200, keys_.Sign(payload_)};
    }
    void TearDown() override {
        SetMessageDlgHook({});
        TForm_Update::SetStartHook({});
        if (!lastLocal_.isEmpty()) QFile::remove(lastLocal_);
    }
    TUpdateOutcome Run(bool silent, const QString& page = "/webupdate/Tavix.htm",
                       QWidget* parent = nullptr) {
        TForm_Update form(parent);
        form.CurrentVersion = "1.1.0.0";
        form.PublicKeyFile = keyFile_;
        form.InformationPage = pageUrl_.isEmpty() ? server_.Url(page) : pageUrl_;
        form.Limits.InactivityMs = 1500;
        form.Limits.PageTotalMs = 2000;
        form.Limits.DownloadTotalMs = 5000;
        if (cancelAfterMs_ >= 0)
            QTimer::singleShot(cancelAfterMs_, &form, [&form] { form.btn_ExitClick(); });
        const TUpdateOutcome outcome = form.CheckForUpdate(silent);
        lastLocal_ = form.LocalFile();
        webVersion_ = form.lbl_WebVersion->text();
        return outcome;
    }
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
    int answer_ = mrYes;
    int cancelAfterMs_ = -1;
    QString pageUrl_;  // the information page's address instead of the server's
};

TEST_F(UpdateCheck, NewerVersionAsksDownloadsVerifiesAndStarts) {
    server_.routes["/webupdate/Tavix.htm"] = TRoute{200, Page("1.10.0.0", "/sig/setup.bin")};
    EXPECT_EQ(Run(false), TUpdateOutcome::Started);
    ASSERT_EQ(boxes_.size(), 2);
    EXPECT_TRUE(boxes_[0].contains("1.1.0.0"));
    EXPECT_TRUE(boxes_[0].contains("1.10.0.0"));
    EXPECT_TRUE(BoxContains("téléchargée"));
    ASSERT_EQ(started_.size(), 1);
    // Only the last component of the local name, inside the temporary folder.
    EXPECT_TRUE(started_[0].endsWith("/pv-update-test.bin"));
    EXPECT_FALSE(started_[0].contains("/sub/"));
    QFile f(started_[0]);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), payload_);
}

// The window the check was started from, standing in for the main window:
// its close either goes through or is refused, as the save question allows.
class TClosingWindow : public QWidget {
public:
    explicit TClosingWindow(bool accept) : accept_(accept) {}
    int asked = 0;

protected:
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
    server_.routes["/webupdate/Tavix.htm"] = TRoute{200, Page("1.10.0.0", "/sig/setup.bin")};
    TClosingWindow main(c.closes);
    main.show();
    EXPECT_EQ(Run(false, "/webupdate/Tavix.htm", &main), c.outcome);
    EXPECT_EQ(main.asked, 1);
    EXPECT_EQ(main.isVisible(), !c.closes);
    EXPECT_EQ(started_.size(), c.closes ? 1 : 0);
    QFile kept(lastLocal_);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), payload_);
}

INSTANTIATE_TEST_SUITE_P(Answers, UpdateEnds,
                         ::testing::Values(TEndOfProgram{"Closes", true, TUpdateOutcome::Started},
                                           TEndOfProgram{"KeptOpen", false, TUpdateOutcome::Kept}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(UpdateCheck, SilentCheckStillAsksAboutANewerVersion) {
    server_.routes["/webupdate/Tavix.htm"] = TRoute{200, Page("1.2.0.0", "/sig/setup.bin")};
    answer_ = mrNo;
    EXPECT_EQ(Run(true), TUpdateOutcome::Declined);
    EXPECT_EQ(boxes_.size(), 1);
    EXPECT_TRUE(started_.isEmpty());
}

TEST_F(UpdateCheck, SameVersionSaysSoOnDemandAndNothingAtStart) {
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
    EXPECT_EQ(types_[0], TMsgDlgType::mtError);
    EXPECT_TRUE(BoxContains("Une erreur est survenue"));
    boxes_.clear();
    EXPECT_EQ(Run(true), TUpdateOutcome::Error);
    EXPECT_TRUE(boxes_.isEmpty());
}

TEST_F(UpdateCheck, RedirectionsAreFollowedAndLoopsEndWithTheError) {
    server_.routes["/webupdate/Tavix.htm"] = TRoute{302, "", "Location: /moved.htm\r\n"};
    server_.routes["/moved.htm"] = TRoute{200, Page("", "", "/final.htm")};
    server_.routes["/final.htm"] = TRoute{200, Page("1.1.0.0")};
    EXPECT_EQ(Run(false), TUpdateOutcome::NoUpdate);
    EXPECT_EQ(webVersion_, "1.1.0.0");

    server_.routes["/a.htm"] = TRoute{200, Page("", "", "/b.htm")};
    server_.routes["/b.htm"] = TRoute{200, Page("", "", "/a.htm")};
    boxes_.clear();
    EXPECT_EQ(Run(false, "/a.htm"), TUpdateOutcome::Error);
    EXPECT_TRUE(BoxContains("Une erreur est survenue"));

    server_.routes["/c.htm"] = TRoute{302, "", "Location: /c.htm\r\n"};
    boxes_.clear();
    server_.hits.clear();
    EXPECT_EQ(Run(false, "/c.htm"), TUpdateOutcome::Error);
    EXPECT_LE(server_.hits.size(), 6);
}

TEST_F(UpdateCheck, ShortOrLongDownloadFailsAndStartsNothing) {
    server_.routes["/webupdate/Tavix.htm"] = TRoute{200, Page("2.0.0.0", "/short.bin")};
    server_.routes["/short.bin"] = TRoute{200, payload_, "", payload_.size() + 100};
    server_.routes["/short.bin.sig"] = TRoute{200, keys_.Sign(payload_)};
    EXPECT_EQ(Run(false), TUpdateOutcome::Error);
    EXPECT_FALSE(BoxContains("téléchargée"));
    EXPECT_TRUE(started_.isEmpty());
    EXPECT_FALSE(QFile::exists(lastLocal_));
}

TEST_F(UpdateCheck, BadOrMissingSignatureFailsAndKeepsNoFile) {
    server_.routes["/webupdate/Tavix.htm"] = TRoute{200, Page("2.0.0.0", "/bad.bin")};
    server_.routes["/bad.bin"] = TRoute{200, payload_};
    QByteArray forged = keys_.Sign(payload_);
    forged[3] = static_cast<char>(forged[3] ^ 1);
    server_.routes["/bad.bin.sig"] = TRoute{200, forged};
    EXPECT_EQ(Run(false), TUpdateOutcome::Error);
    EXPECT_TRUE(started_.isEmpty());
    EXPECT_FALSE(QFile::exists(lastLocal_));

    server_.routes.remove("/bad.bin.sig");
    boxes_.clear();
    EXPECT_EQ(Run(false), TUpdateOutcome::Error);
    EXPECT_TRUE(BoxContains("Une erreur est survenue"));
    EXPECT_TRUE(started_.isEmpty());
}

// A site that gives no answer at all is said to be out of reach, not to have
// failed the update; one that answers with an error is the usual error.
TEST_F(UpdateCheck, ASiteThatCannotBeReachedIsSaidSo) {
    QTcpServer closed;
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
    server_.routes["/webupdate/Tavix.htm"] = TRoute{200, "", "", -1, true};
    EXPECT_EQ(Run(true), TUpdateOutcome::Error);
    EXPECT_TRUE(boxes_.isEmpty());
}

TEST_F(UpdateCheck, CancelDuringTheDownloadStartsNothingAndSaysNothing) {
    server_.routes["/webupdate/Tavix.htm"] = TRoute{200, Page("2.0.0.0", "/slow.bin")};
    TRoute slow{200, payload_};
    slow.slow = true;
    server_.routes["/slow.bin"] = slow;
    server_.routes["/slow.bin.sig"] = TRoute{200, keys_.Sign(payload_)};
    cancelAfterMs_ = 500;
    EXPECT_EQ(Run(false), TUpdateOutcome::Cancelled);
    EXPECT_EQ(boxes_.size(), 1);  // the question only
    EXPECT_TRUE(started_.isEmpty());
}

}  // namespace
}  // namespace pv
