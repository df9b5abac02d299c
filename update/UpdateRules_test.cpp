/*
 * Google Test checks of the update rules. A parameterised table covers version comparison, and
 * single tests cover META page parsing, local file names, the about page address, the configured
 * site, the release manifest's shape, release file extensions and settings file ownership. Most
 * tests build their input inline. The ownership test works on a file in a temporary folder: it
 * changes the file's mode and, when run as root, its owner.
 */
#include "update/UpdateRules.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QTemporaryDir>

namespace pv {
namespace {

// One row of the version table: the installed version, the version the web page offers, and
// whether the second counts as newer.
struct VersionCase {
    const char* current;
    const char* web;
    bool newer;
};

class VersionTable : public ::testing::TestWithParam<VersionCase> {};

TEST_P(VersionTable, ComparesPartByPartAsIntegers) {
    const VersionCase& c = GetParam();
    // The streamed pair names the failing row, since the test's name carries only the row's index.
    EXPECT_EQ(IsNewerVersion(QString::fromLatin1(c.current), QString::fromLatin1(c.web)), c.newer)
        << c.current << " vs " << c.web;
}

// Rows cover numeric rather than text order (1.10 against 1.9), parts missing from the web
// version, non-numeric parts read as 0, and a fifth web part that is never compared because
// current has four.
INSTANTIATE_TEST_SUITE_P(
    Versions, VersionTable,
    ::testing::Values(
        VersionCase{"1.1.0.0", "1.2.0.0", true}, VersionCase{"1.1.0.0", "1.1.0.0", false},
        VersionCase{"1.1.0.0", "1.10.0.0", true},  // 10 > 1, not text order
        VersionCase{"1.10.0.0", "1.9.0.0", false}, VersionCase{"2.0.0.0", "1.9.9.9", false},
        VersionCase{"1.1.0.0", "1.1.0.1", true},
        VersionCase{"1.1.0.0", "1.1", false},      // missing parts count as 0
        VersionCase{"1.1.0.0", "1.x.0.0", false},  // not a number: 0
        VersionCase{"1.0.0.0", "1.x.0.0", false}, VersionCase{"0.0.0.0", "abc", false},
        VersionCase{"1.1.0.0", "1.1.0.0.5", false}));  // past the last part

TEST(UpdatePage, ReadsTheMetaLines) {
    // The page mixes CRLF endings, CONTENT in three letter cases, and one line with a lower-case
    // "meta name"; that line must be ignored because the META NAME search is case-sensitive.
    const QString page = QStringLiteral(
        "<HTML><HEAD>\r\n"
        "<META NAME=\"mxProduct\" CONTENT=\"Photo Vantor\">\r\n"
        "<META NAME=\"mxAuthor\" content=\"Vantor\">\r\n"
        "<META NAME=\"mxVersion\" Content=\"2.1.0.0\">\r\n"
        "<META NAME=\"mxDownload\" CONTENT=\"http://127.0.0.1/setup.bin\">\r\n"
        "<META NAME=\"mxClientSideName\" CONTENT=\"dir/setup.bin\">\r\n"
        "<meta name=\"mxRedirection\" CONTENT=\"ignored, not capitals\">\r\n"
        "</HEAD></HTML>\r\n");
    const TUpdateInfo info = ReadUpdatePage(page);
    EXPECT_EQ(info.Product, "Photo Vantor");
    EXPECT_EQ(info.Author, "Vantor");
    EXPECT_EQ(info.Version, "2.1.0.0");
    EXPECT_EQ(info.Download, "http://127.0.0.1/setup.bin");
    EXPECT_EQ(info.ClientSideName, "dir/setup.bin");
    // Redirection stays empty because its line is in lower case, not because its value is refused.
    EXPECT_TRUE(info.Redirection.isEmpty());
}

TEST(UpdatePage, FieldsPast255CharactersAreEmpty) {
    QString tag;
    QString value;
    // 256 characters is one over the limit, so the value is emptied while the tag still reads.
    const QString longValue(256, QLatin1Char('a'));
    ASSERT_TRUE(ReadMetaLine(
        QStringLiteral("<META NAME=\"mxVersion\" CONTENT=\"") + longValue + QStringLiteral("\">"),
        &tag, &value));
    EXPECT_EQ(tag, "mxVersion");
    EXPECT_TRUE(value.isEmpty());
    // Exactly 255 characters fits.
    const QString fits(255, QLatin1Char('b'));
    ASSERT_TRUE(ReadMetaLine(
        QStringLiteral("<META NAME=\"mxVersion\" CONTENT=\"") + fits + QStringLiteral("\">"), &tag,
        &value));
    EXPECT_EQ(value, fits);
    // No closing quote at all.
    ASSERT_TRUE(ReadMetaLine(QStringLiteral("<META NAME=\"mxVersion"), &tag, &value));
    // With no closing quote the tag is empty, and with no CONTENT= the value is empty too, yet the
    // line still counts as a META line.
    EXPECT_TRUE(tag.isEmpty());
    EXPECT_TRUE(value.isEmpty());
    // Only a line without META NAME answers false.
    EXPECT_FALSE(ReadMetaLine(QStringLiteral("<title>x</title>"), &tag, &value));
}

// Tags the page does not carry leave their fields default-constructed.
TEST(UpdatePage, MissingVersionStaysEmpty) {
    const TUpdateInfo info =
        ReadUpdatePage(QStringLiteral("<META NAME=\"mxProduct\" CONTENT=\"Photo Vantor\">\n"));
    EXPECT_EQ(info.Product, "Photo Vantor");
    EXPECT_TRUE(info.Version.isEmpty());
}

TEST(UpdatePage, LocalFileKeepsOnlyTheLastComponent) {
    EXPECT_EQ(LocalFileName("a/b/setup.bin", "http://h/x.bin"), "setup.bin");
    // Backslashes separate folders too, so the climbing path keeps only evil.exe.
    EXPECT_EQ(LocalFileName("..\\..\\evil.exe", "http://h/x.bin"), "evil.exe");
    // The query is not part of the URL's path, so it does not reach the name.
    EXPECT_EQ(LocalFileName("", "http://h/dl/x.bin?v=2"), "x.bin");
    EXPECT_EQ(LocalFileName("   ", "http://h/dl/x.bin"), "x.bin");  // blank: the address's
    EXPECT_EQ(LocalFileName("\t", "http://h/dl/x.bin"), "x.bin");
    // A name that ends in ".." or in a slash gives an empty result; it does not fall back to the
    // address's name.
    EXPECT_EQ(LocalFileName("a/..", "http://h/x.bin"), "");
    EXPECT_EQ(LocalFileName("dir/", "http://h/x.bin"), "");
}

TEST(AboutPage, DependsOnTheLanguageFile) {
    EXPECT_EQ(AboutWebPage("https://site.example", "French.ini"),
              "https://site.example/Logiciels.php");
    // The trailing slash of this site is removed before the page is joined.
    EXPECT_EQ(AboutWebPage("https://site.example/", "English.ini"),
              "https://site.example/Software.php");
    EXPECT_EQ(AboutWebPage("https://site.example", ""), "https://site.example/Software.php");
}

TEST(MakerSite, OnlyAnHttpsAddressReplacesTheBuiltInOne) {
    // An empty setting shows the built-in address, which the later checks compare against.
    const QString builtIn = MakerSiteOrDefault("");
    EXPECT_TRUE(builtIn.startsWith("https://"));
    EXPECT_EQ(MakerSiteOrDefault("https://mirror.example"), "https://mirror.example");
    // Plain http is refused like any other scheme.
    EXPECT_EQ(MakerSiteOrDefault("http://mirror.example"), builtIn);
    EXPECT_EQ(MakerSiteOrDefault("ftp://mirror.example"), builtIn);
    EXPECT_EQ(MakerSiteOrDefault("not a url"), builtIn);
    EXPECT_EQ(MakerSiteOrDefault("https:"), builtIn);  // no host
    EXPECT_EQ(MakerSiteOrDefault("https:///Software.php"), builtIn);
}

// The manifest's shape; its signature is checked elsewhere.
TEST(ReleaseManifest, ReadsOnlyAWellFormedManifest) {
    // 64 'a' digits decode to 32 bytes of 0xaa; the signature is 64 arbitrary bytes, because only
    // its size is checked here.
    const QByteArray digest(64, 'a');
    const QByteArray signature = QByteArray(64, '\x07').toBase64();
    const QByteArray body =
        "product=Photo Vantor\nversion=1.2.0.0\nfile=pv.deb\nsha256=" + digest + "\n";
    TReleaseManifest m;
    ASSERT_TRUE(ReadReleaseManifest(body + "signature=" + signature + "\n", &m));
    EXPECT_EQ(m.Product, "Photo Vantor");
    EXPECT_EQ(m.Version, "1.2.0.0");
    EXPECT_EQ(m.File, "pv.deb");
    EXPECT_EQ(m.Sha256, QByteArray(32, '\xaa'));
    // Signed runs up to and including the line feed before the signature line.
    EXPECT_EQ(m.Signed, body);
    EXPECT_EQ(m.Signature, QByteArray(64, '\x07'));
    // Each bad text breaks one rule: "@@@@" fails Base64 decoding, the 63-byte signature has the
    // wrong size, "=x" has an empty key, and the upper-case digest fails the lower-case check.
    struct Case {
        const char* what;
        QByteArray text;
    } bad[] = {
        {"no signature", body},
        {"no line feed at the end", body + "signature=" + signature},
        {"a line after the signature", body + "signature=" + signature + "\nextra=1\n"},
        {"a key missing", "product=Photo Vantor\nversion=1.2.0.0\nsha256=" + digest +
                              "\nsignature=" + signature + "\n"},
        {"a key twice", body + "version=9.9.0.0\nsignature=" + signature + "\n"},
        {"an unknown key", body + "run=rm -rf\nsignature=" + signature + "\n"},
        {"a line without a key", body + "=x\nsignature=" + signature + "\n"},
        {"a short digest",
         "product=P\nversion=1\nfile=f.deb\nsha256=abc\nsignature=" + signature + "\n"},
        {"an upper-case digest", "product=P\nversion=1\nfile=f.deb\nsha256=" + QByteArray(64, 'A') +
                                     "\nsignature=" + signature + "\n"},
        {"a short signature", body + "signature=" + QByteArray(63, 'x').toBase64() + "\n"},
        {"a signature that is not Base64", body + "signature=@@@@\n"},
    };
    for (const Case& c : bad) {
        // Each bad text gets a fresh manifest, because a failed read may leave fields partly
        // filled.
        TReleaseManifest r;
        EXPECT_FALSE(ReadReleaseManifest(c.text, &r)) << c.what;
    }
}

TEST(ReleaseFile, OnlyPlainNamesWithAReleaseExtension) {
    // Cases include ".deb" only in the middle of a name, a name that is only an extension or is
    // hidden, both folder separators, a line feed, and upper-case input that is answered in lower
    // case.
    struct Case {
        const char* name;
        const char* extension;
    } cases[] = {
        {"photo-vantor_1.2.0.0_amd64.deb", ".deb"},
        {"Photo-Vantor.TAR.GZ", ".tar.gz"},
        {"pv.tar.xz", ".tar.xz"},
        {"pv.rpm", ".rpm"},
        {"pv.zip", ".zip"},
        {"setup.sh", ""},
        {"setup.deb.sh", ""},
        {"setup.desktop", ""},
        {".deb", ""},
        {".hidden.deb", ""},
        {"../setup.deb", ""},
        {"sub/setup.deb", ""},
        {"..\\setup.deb", ""},
        {"new\nline.deb", ""},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ReleaseFileExtension(QString::fromLatin1(c.name)),
                  QString::fromLatin1(c.extension))
            << c.name;
    // The downloaded name keeps only the checked extension.
    EXPECT_EQ(UpdateLocalName(".deb"), "photo-vantor-update.deb");
}

TEST(SettingsOwner, OnlyTheUsersOwnFileThatNoOneElseMayWrite) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("PhotoVantor.ini");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("[UPDATE]\n");
    f.close();
    // chmod and chown need the path in the local file-name encoding.
    const QByteArray name = QFile::encodeName(path);
    struct Case {
        const char* what;
        mode_t mode;
        bool others;  // owned by another user
        bool ok;
    } cases[] = {
        {"the user's, private", 0600, false, true},
        {"the user's, readable by all", 0644, false, true},
        {"writable by the group", 0664, false, false},
        {"writable by all", 0646, false, false},
        {"another user's", 0644, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The mode is set anew for each case, so one case's mode does not carry into the next.
        ASSERT_EQ(::chmod(name.constData(), c.mode), 0);
        // Giving the file to user 65534 works only with root rights; without them the case is
        // skipped rather than failed.
        if (c.others && ::chown(name.constData(), 65534, 65534) != 0) continue;  // not root
        QString why;
        EXPECT_EQ(OwnedByUserAlone(path, &why), c.ok);
        // why must be filled exactly when the answer is false.
        EXPECT_EQ(why.isEmpty(), c.ok);
        // Ownership is handed back so that later cases and the folder's removal see the user's own
        // file.
        if (c.others) ASSERT_EQ(::chown(name.constData(), ::geteuid(), ::getegid()), 0);
    }
    QString why;
    // A file that does not exist fails the check.
    EXPECT_FALSE(OwnedByUserAlone(dir.filePath("missing.ini"), &why));
}

}  // namespace
}  // namespace pv
