// The release signing script and the key that ships beside the program: a
// manifest written by the script is read and verified the way the update
// check reads and verifies it, with a key pair made here (never the maker's
// private key).
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/stat.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "update/UpdateRules.h"
#include "update/uUpdateForm.h"

namespace pv {
namespace {

// The script is started directly from the source tree, so it has to be executable there.
const QString kScript = QStringLiteral(PV_SOURCE_DIR "/scripts/sign-release.sh");

// Runs a program; answers its exit code (-1 when it could not run).
int RunProgram(const QString& program, const QStringList& args, QByteArray* err = nullptr) {
    QProcess p;
    p.start(program, args);
    // Waits at most 60 seconds. A timeout or a crash answers -1, which, like any failing exit
    // code, differs from 0. Standard error is read only after a normal exit.
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit) return -1;
    if (err) *err = p.readAllStandardError();
    return p.exitCode();
}

void Write(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    // A failed open marks the test failed but returns only from this helper; the caller goes on.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

QByteArray Read(const QString& path) {
    QFile f(path);
    // An unreadable file reads as an empty array, so the comparisons that use it fail rather than
    // stop the run.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

class SignRelease : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        key = dir.filePath("private.pem");
        pub = dir.filePath("public.pem");
        // Each test gets a new key pair inside its own temporary directory, which is removed with
        // the fixture.
        ASSERT_EQ(RunProgram(kScript, {"--new-key", key, pub}), 0);
        file = dir.filePath("photo-vantor_1.2.0.0_amd64.deb");
        // The payload is 70,004 bytes with a NUL byte inside, so the digest must cover the whole
        // binary file, not just text up to a zero.
        payload = QByteArray(70000, 'x') + QByteArray("\0end", 4);
        Write(file, payload);
    }
    QTemporaryDir dir;
    QString key, pub, file;
    QByteArray payload;
};

TEST_F(SignRelease, ManifestVerifiesAndNamesWhatWasSigned) {
    ASSERT_EQ(RunProgram(kScript, {file, "1.2.0.0", key}), 0);
    const QByteArray text = Read(file + ".manifest");
    TReleaseManifest m;
    ASSERT_TRUE(ReadReleaseManifest(text, &m)) << text.toStdString();
    EXPECT_TRUE(VerifyEd25519(m.Signed, m.Signature, pub));
    EXPECT_EQ(m.Product, QString::fromLatin1(kUpdateProduct));
    EXPECT_EQ(m.Version, "1.2.0.0");
    EXPECT_EQ(m.File, "photo-vantor_1.2.0.0_amd64.deb");
    // QCryptographicHash::hash answers raw digest bytes, so Sha256 is compared as bytes, not as
    // hex text.
    EXPECT_EQ(m.Sha256, QCryptographicHash::hash(payload, QCryptographicHash::Sha256));
    // A manifest changed in any signed part no longer verifies: another
    // version, another file name.
    for (const auto& [from, to] :
         {std::pair<QByteArray, QByteArray>{"1.2.0.0\n", "9.9.0.0\n"}, {".deb\n", ".zip\n"}}) {
        TReleaseManifest changed;
        ASSERT_TRUE(ReadReleaseManifest(QByteArray(text).replace(from, to), &changed));
        EXPECT_FALSE(VerifyEd25519(changed.Signed, changed.Signature, pub)) << from.toStdString();
    }
    // Another key pair does not accept it.
    const QString otherKey = dir.filePath("other.pem");
    const QString otherPub = dir.filePath("other-public.pem");
    ASSERT_EQ(RunProgram(kScript, {"--new-key", otherKey, otherPub}), 0);
    EXPECT_FALSE(VerifyEd25519(m.Signed, m.Signature, otherPub));
    // Nothing but the manifest is left beside the file.
    EXPECT_EQ(
        QDir(dir.path()).entryList({"photo-vantor_*"}, QDir::Files),
        QStringList({"photo-vantor_1.2.0.0_amd64.deb", "photo-vantor_1.2.0.0_amd64.deb.manifest"}));
}

TEST_F(SignRelease, NewKeyPairKeepsThePrivateHalfToItsOwner) {
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(key).constData(), &st), 0);
    // Mode bits 0600: read and write for the owner, nothing for group or others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_TRUE(Read(pub).contains("BEGIN PUBLIC KEY"));
    EXPECT_FALSE(Read(pub).contains("PRIVATE"));
    QByteArray err;
    // Never over an existing key, never inside the repository.
    EXPECT_NE(RunProgram(kScript, {"--new-key", key, dir.filePath("p2.pem")}, &err), 0);
    EXPECT_FALSE(QFile::exists(dir.filePath("p2.pem")));
    const QString inRepo = QStringLiteral(PV_SOURCE_DIR "/pv-sign-test-private.pem");
    EXPECT_NE(RunProgram(kScript, {"--new-key", inRepo, dir.filePath("p3.pem")}, &err), 0);
    EXPECT_FALSE(err.isEmpty());
    EXPECT_FALSE(QFile::exists(inRepo));
    // Removed in any case, so that a run in which the script wrote the key leaves nothing in the
    // source tree.
    QFile::remove(inRepo);
}

// One refused call. keyKind selects the key argument: a path that is never created, the public
// half, a fresh RSA key, or the fixture's valid Ed25519 key.
struct TBadCall {
    const char* name;
    bool fileExists;
    const char* keyKind;  // "none", "public", "rsa", "ed25519"
    const char* version;
    const char* fileName;
};

class SignReleaseRefuses : public SignRelease, public ::testing::WithParamInterface<TBadCall> {};

TEST_P(SignReleaseRefuses, WritesNoManifest) {
    const TBadCall c = GetParam();
    const QString target = dir.filePath(QString::fromLatin1(c.fileName));
    if (c.fileExists) Write(target, payload);
    QString keyArg = dir.filePath("missing.pem");
    if (qstrcmp(c.keyKind, "public") == 0) keyArg = pub;
    if (qstrcmp(c.keyKind, "rsa") == 0) {
        keyArg = dir.filePath("rsa.pem");
        // The RSA key is a real private key, so the refusal tests its algorithm, not its format.
        ASSERT_EQ(RunProgram("openssl", {"genpkey", "-algorithm", "rsa", "-pkeyopt",
                                         "rsa_keygen_bits:1024", "-out", keyArg}),
                  0);
    }
    if (qstrcmp(c.keyKind, "ed25519") == 0) keyArg = key;
    // An old manifest stays as it was.
    Write(target + ".manifest", "old");
    QByteArray err;
    EXPECT_NE(RunProgram(kScript, {target, QString::fromLatin1(c.version), keyArg}, &err), 0);
    EXPECT_FALSE(err.isEmpty());
    EXPECT_EQ(Read(target + ".manifest"), QByteArray("old"));
}

// The name lambda labels each case by TBadCall::name, for example
// Calls/SignReleaseRefuses.WritesNoManifest/RsaKey.
INSTANTIATE_TEST_SUITE_P(
    Calls, SignReleaseRefuses,
    ::testing::Values(TBadCall{"MissingFile", false, "ed25519", "1.2.0.0", "missing.deb"},
                      TBadCall{"MissingKey", true, "none", "1.2.0.0", "setup.deb"},
                      TBadCall{"PublicKey", true, "public", "1.2.0.0", "setup.deb"},
                      TBadCall{"RsaKey", true, "rsa", "1.2.0.0", "setup.deb"},
                      TBadCall{"ShortVersion", true, "ed25519", "1.2", "setup.deb"},
                      TBadCall{"WordVersion", true, "ed25519", "1.2.0.beta", "setup.deb"},
                      TBadCall{"NoReleaseExtension", true, "ed25519", "1.2.0.0", "setup.sh"},
                      TBadCall{"HiddenName", true, "ed25519", "1.2.0.0", ".setup.deb"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ShippedKey, IsAnEd25519PublicKeyBesideTheProgram) {
    const QString path = QStringLiteral(PV_BINARY_DIR "/PhotoVantorUpdate.pem");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
    const QByteArray pem = f.readAll();
    EXPECT_FALSE(pem.contains("PRIVATE"));
    BIO* bio = BIO_new_mem_buf(pem.constData(), static_cast<int>(pem.size()));
    EVP_PKEY* k = PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr);
    // The BIO is freed before the ASSERT, so an early return leaks only when the key parsed, and
    // then no ASSERT follows.
    BIO_free(bio);
    ASSERT_NE(k, nullptr);
    // EXPECT_EQ does not return on failure, so the key is always freed.
    EXPECT_EQ(EVP_PKEY_id(k), EVP_PKEY_ED25519);
    EVP_PKEY_free(k);
}

}  // namespace
}  // namespace pv
