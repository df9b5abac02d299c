// The release signing script and the key that ships beside the program: a
// file signed by the script verifies the way the update check verifies it,
// with a key pair made here (never the maker's private key).
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "update/uUpdateForm.h"

namespace pv {
namespace {

const QString kScript = QStringLiteral(PV_SOURCE_DIR "/scripts/sign-release.sh");

// Runs a program; answers its exit code (-1 when it could not run).
int RunProgram(const QString& program, const QStringList& args, QByteArray* err = nullptr) {
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit) return -1;
    if (err) *err = p.readAllStandardError();
    return p.exitCode();
}

void Write(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

QByteArray Read(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

class SignRelease : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        key = dir.filePath("private.pem");
        pub = dir.filePath("public.pem");
        ASSERT_EQ(RunProgram("openssl", {"genpkey", "-algorithm", "ed25519", "-out", key}), 0);
        ASSERT_EQ(RunProgram("openssl", {"pkey", "-in", key, "-pubout", "-out", pub}), 0);
        file = dir.filePath("setup.bin");
        payload = QByteArray(70000, 'x') + QByteArray("\0end", 4);
        Write(file, payload);
    }
    QTemporaryDir dir;
    QString key, pub, file;
    QByteArray payload;
};

TEST_F(SignRelease, SignatureVerifiesAndOnlyForTheSameBytes) {
    ASSERT_EQ(RunProgram(kScript, {file, key}), 0);
    const QByteArray sig = Read(file + ".sig");
    ASSERT_EQ(sig.size(), 64);
    EXPECT_TRUE(VerifyEd25519(payload, sig, pub));
    QByteArray changed = payload;
    changed[10] = 'y';
    EXPECT_FALSE(VerifyEd25519(changed, sig, pub));
    EXPECT_FALSE(VerifyEd25519(payload.left(payload.size() - 1), sig, pub));
    // Another key pair does not accept it.
    const QString otherKey = dir.filePath("other.pem");
    const QString otherPub = dir.filePath("other-public.pem");
    ASSERT_EQ(RunProgram("openssl", {"genpkey", "-algorithm", "ed25519", "-out", otherKey}), 0);
    ASSERT_EQ(RunProgram("openssl", {"pkey", "-in", otherKey, "-pubout", "-out", otherPub}), 0);
    EXPECT_FALSE(VerifyEd25519(payload, sig, otherPub));
    // Nothing but the signature is left beside the file.
    EXPECT_EQ(QDir(dir.path()).entryList({"setup.bin*"}, QDir::Files),
              QStringList({"setup.bin", "setup.bin.sig"}));
}

struct TBadCall {
    const char* name;
    bool fileExists;
    const char* keyKind;  // "none", "public", "rsa"
};

class SignReleaseRefuses : public SignRelease, public ::testing::WithParamInterface<TBadCall> {};

TEST_P(SignReleaseRefuses, WritesNoSignature) {
    const TBadCall c = GetParam();
    const QString target = c.fileExists ? file : dir.filePath("missing.bin");
    QString keyArg = dir.filePath("missing.pem");
    if (qstrcmp(c.keyKind, "public") == 0) keyArg = pub;
    if (qstrcmp(c.keyKind, "rsa") == 0) {
        keyArg = dir.filePath("rsa.pem");
        ASSERT_EQ(RunProgram("openssl", {"genpkey", "-algorithm", "rsa", "-pkeyopt",
                                         "rsa_keygen_bits:1024", "-out", keyArg}),
                  0);
    }
    if (qstrcmp(c.keyKind, "ed25519") == 0) keyArg = key;
    // An old signature stays as it was.
    Write(target + ".sig", "old");
    QByteArray err;
    EXPECT_NE(RunProgram(kScript, {target, keyArg}, &err), 0);
    EXPECT_FALSE(err.isEmpty());
    EXPECT_EQ(Read(target + ".sig"), QByteArray("old"));
}

INSTANTIATE_TEST_SUITE_P(Calls, SignReleaseRefuses,
                         ::testing::Values(TBadCall{"MissingFile", false, "ed25519"},
                                           TBadCall{"MissingKey", true, "none"},
                                           TBadCall{"PublicKey", true, "public"},
                                           TBadCall{"RsaKey", true, "rsa"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ShippedKey, IsAnEd25519PublicKeyBesideTheProgram) {
    const QString path = QStringLiteral(PV_BINARY_DIR "/PhotoVantorUpdate.pem");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
    const QByteArray pem = f.readAll();
    EXPECT_FALSE(pem.contains("PRIVATE"));
    BIO* bio = BIO_new_mem_buf(pem.constData(), static_cast<int>(pem.size()));
    EVP_PKEY* k = PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(EVP_PKEY_id(k), EVP_PKEY_ED25519);
    EVP_PKEY_free(k);
}

}  // namespace
}  // namespace pv
