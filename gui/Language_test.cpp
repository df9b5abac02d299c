/*
 * Checks the language module against INI files written into a temporary folder that SetUp makes
 * the program directory, so LoadLanguageFile finds them by plain name. The tests cover built-in
 * fallbacks, Misc values and CRLF rebuilding, form translation by object name, the toolkit
 * translator, junk files, formats with wrong specifiers, and names that try to leave the folder.
 * TearDown clears the active file and the program directory because both are process-wide and
 * would otherwise carry into the next test.
 */
#include "gui/Language.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>

#include "gui/ProgramPaths.h"
#include "testsupport/QtTestApp.h"

namespace pv {
namespace {

class LanguageTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        // Data lookups go to this test's temporary folder.
        SetProgramDirectory(dir.path());
    }
    void TearDown() override {
        SetActiveLanguageFile(nullptr);
        SetProgramDirectory(QString());
    }
    void Write(const QString& name, const QByteArray& bytes) {
        QFile f(dir.filePath(name));
        // ASSERT in a void helper ends only this helper, not the calling test.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    QTemporaryDir dir;
};

TEST_F(LanguageTest, NoFileGivesBuiltInTexts) {
    // No English.ini was written, so the load fails and the built-in text comes back.
    EXPECT_EQ(LoadLanguageFile(QStringLiteral("English.ini")), nullptr);
    EXPECT_EQ(TranslateText(QStringLiteral("Sélection"), "rX"), QStringLiteral("Sélection"));
}

// The toolkit's own buttons and dialogs follow the program's language.
TEST_F(LanguageTest, ToolkitDialogsSpeakTheProgramsLanguage) {
    // Qt's own "Cancel" label, which reads "Annuler" only while the French qtbase translation is
    // installed.
    const auto cancel = [] { return QCoreApplication::translate("QPlatformTheme", "Cancel"); };
    struct Case {
        const char* what;
        const char* file;  // null: no language file
        QByteArray misc;
        bool french;
    } cases[] = {
        {"built-in French", nullptr, {}, true},
        {"a French file", "French.ini", "rToolkitLanguage=fr\n", true},
        {"an English file", "English.ini", "rToolkitLanguage=en\n", false},
        {"a file naming no language", "Other.ini", "rX=y\n", false},
        {"a code that is not one", "Odd.ini", "rToolkitLanguage=../../fr\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case writes its file under [Misc] and loads it, or clears the active file so the
        // built-in French applies.
        if (c.file) {
            Write(QString::fromLatin1(c.file), "[Misc]\n" + c.misc);
            ASSERT_NE(LoadLanguageFile(QString::fromLatin1(c.file)), nullptr);
        } else {
            SetActiveLanguageFile(nullptr);
        }
        // A code with slashes fails the pattern, and a file naming no language gives an empty
        // code; both answer false and stay English.
        EXPECT_EQ(ApplyToolkitLanguage(), c.french);
        EXPECT_EQ(cancel(), c.french ? QStringLiteral("Annuler") : QStringLiteral("Cancel"));
    }
    // The shipped files name their languages.
    for (const char* name : {"French.ini", "English.ini"}) {
        // The shipped files are copied from the source tree into the temporary folder so they load
        // by plain name.
        QFile shipped(QStringLiteral(PV_SOURCE_DIR "/app/") + QLatin1String(name));
        ASSERT_TRUE(shipped.open(QIODevice::ReadOnly)) << name;
        Write(QString::fromLatin1(name), shipped.readAll());
        ASSERT_NE(LoadLanguageFile(QString::fromLatin1(name)), nullptr);
        ApplyToolkitLanguage();
        EXPECT_EQ(cancel(), name[0] == 'F' ? QStringLiteral("Annuler") : QStringLiteral("Cancel"))
            << name;
    }
    // Removes the installed translator so later tests see the toolkit untranslated.
    SetToolkitLanguage(QStringLiteral("en"));
}

TEST_F(LanguageTest, MiscValuesAndLineBreaks) {
    // Section "misc" and key "TWO" differ in case from the lookups, so matching is expected to
    // ignore case.
    Write(QStringLiteral("English.ini"),
          "[misc]\nrSelectImage=Click an image\nTwo=first*|*second\nEmpty=\n");
    ASSERT_NE(LoadLanguageFile(QStringLiteral("English.ini")), nullptr);
    EXPECT_EQ(TranslateText(QStringLiteral("Cliquez"), "rSelectImage"),
              QStringLiteral("Click an image"));
    EXPECT_EQ(TranslateText(QStringLiteral("x"), "TWO"), QStringLiteral("first\r\nsecond"));
    // While a file is active, missing and empty keys both give an empty string, not the built-in
    // text.
    EXPECT_EQ(TranslateText(QStringLiteral("x"), "Missing"), QString());
    EXPECT_EQ(TranslateText(QStringLiteral("x"), "Empty"), QString());
}

TEST_F(LanguageTest, RebuildingLineBreaks) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"a*|*b", "a\r\nb"},          {"*|*b", "\r\nb"}, {"*|**|*b", "\r\nb"},
        {"a*|*b*|*c", "a\r\nb\r\nc"}, {"a*|*", "a\r\n"}, {"plain", "plain"},
        {"a*|**|*b", "a\r\n\r\nb"},
    };
    // Leading separators collapse into one break ("*|**|*b"), while each separator after text
    // gives its own ("a*|**|*b").
    for (const auto& c : cases)
        EXPECT_EQ(RebuildLineBreaks(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
}

TEST_F(LanguageTest, FormsByObjectName) {
    QWidget form;
    form.setObjectName(QStringLiteral("frmTest"));
    form.setWindowTitle(QStringLiteral("Titre"));
    auto* action = new QAction(QStringLiteral("Redimensionner"), &form);
    action->setObjectName(QStringLiteral("acResize"));
    auto* button = new QPushButton(QStringLiteral("Valider"), &form);
    button->setObjectName(QStringLiteral("OkBtn"));
    button->setToolTip(QStringLiteral("Valider"));
    auto* label = new QLabel(QStringLiteral("Largeur"), &form);
    label->setObjectName(QStringLiteral("lblWidth"));
    auto* memo = new QPlainTextEdit(&form);
    memo->setObjectName(QStringLiteral("mmInfo"));
    memo->setPlainText(QStringLiteral("un\ndeux\ntrois"));
    auto* combo = new QComboBox(&form);
    combo->setObjectName(QStringLiteral("cbKind"));
    combo->addItems({QStringLiteral("Pixels"), QStringLiteral("Pourcentage")});
    auto* menu = new QMenu(QStringLiteral("&Fichier"), &form);
    menu->setObjectName(QStringLiteral("Fichier1"));
    auto* dialog = new QObject(&form);
    dialog->setObjectName(QStringLiteral("JvOpenDialog1"));
    dialog->setProperty("Filter", QStringLiteral("Fichiers Scripts|*.tvxScript"));

    // The section is upper case and lblWidth's key lower case, yet both are expected to match.
    Write(QStringLiteral("English.ini"),
          "[FRMTEST]\n"
          "frmTest.Caption=Title\n"
          "frmTest.acResize.Caption=Resize\nfrmTest.acResize.Hint=Resize the image\n"
          "frmTest.OkBtn.Caption=\n"  // empty: unchanged
          "frmTest.OkBtn.Hint=Accept\n"
          "frmTest.lblWidth.caption=Width\n"
          "frmTest.mmInfo.lines[0]=one\nfrmTest.mmInfo.lines[1]=fsdef\nfrmTest.mmInfo.lines[2]=\n"
          "frmTest.mmInfo.lines[7]=beyond\n"
          "frmTest.cbKind.items[1]=Percentage\nfrmTest.cbKind.items[5]=beyond\n"
          "frmTest.Fichier1.Caption=&File\n"
          "frmTest.JvOpenDialog1.Filter=Script files|*.tvxScript\n");
    ASSERT_NE(LoadLanguageFile(QStringLiteral("English.ini")), nullptr);
    // The null entry in the list must be skipped.
    TranslateForms({&form, nullptr});
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Title"));
    EXPECT_EQ(action->text(), QStringLiteral("Resize"));
    EXPECT_EQ(action->toolTip(), QStringLiteral("Resize the image"));
    // The empty Caption leaves the button's text, while its Hint still replaces the tooltip.
    EXPECT_EQ(button->text(), QStringLiteral("Valider"));
    EXPECT_EQ(button->toolTip(), QStringLiteral("Accept"));
    EXPECT_EQ(label->text(), QStringLiteral("Width"));
    // lines[0] replaces, fsdef keeps "deux", the empty lines[2] blanks "trois", and lines[7] lies
    // past the end and is ignored.
    EXPECT_EQ(memo->toPlainText(), QStringLiteral("one\ndeux\n"));
    EXPECT_EQ(combo->itemText(0), QStringLiteral("Pixels"));
    EXPECT_EQ(combo->itemText(1), QStringLiteral("Percentage"));
    // items[5] lies beyond the two entries, so nothing is added.
    EXPECT_EQ(combo->count(), 2);
    EXPECT_EQ(menu->title(), QStringLiteral("&File"));
    // A plain QObject receives the filter as a property.
    EXPECT_EQ(dialog->property("Filter").toString(), QStringLiteral("Script files|*.tvxScript"));
}

TEST_F(LanguageTest, GarbageFileNeverCrashes) {
    QByteArray junk;
    // Bytes with no INI layout; the file is still expected to load but give no values.
    for (int i = 0; i < 4096; ++i) junk.append(static_cast<char>((i * 7919) & 0xFF));
    Write(QStringLiteral("Junk.ini"), junk);
    ASSERT_NE(LoadLanguageFile(QStringLiteral("Junk.ini")), nullptr);
    QWidget form;
    form.setObjectName(QStringLiteral("frmTest"));
    form.setWindowTitle(QStringLiteral("Titre"));
    TranslateForms({&form});
    // With no matching keys the window keeps its built-in title.
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Titre"));
    EXPECT_EQ(TranslateText(QStringLiteral("x"), "rResize"), QString());
}

TEST_F(LanguageTest, WrongSpecifiersInATranslationAreHarmless) {
    // The translation holds three %s and a %n for only two arguments.
    Write(QStringLiteral("English.ini"), "[Misc]\nrResize=Resize: %s x %s x %s %n\n");
    ASSERT_NE(LoadLanguageFile(QStringLiteral("English.ini")), nullptr);
    // The translation, not the built-in format, is used: the first two %s take the numbers and the
    // spare specifiers stay as text.
    EXPECT_EQ(TranslateFormat(QStringLiteral("Redimensionnement : %d x %d"), "rResize",
                              {std::int64_t{640}, std::int64_t{480}}),
              QStringLiteral("Resize: 640 x 480 x %s %n"));
}

TEST_F(LanguageTest, FileNameCannotLeaveTheFolder) {
    // Names with a slash and the empty name are refused before any lookup; "." and ".." are
    // expected to fail as well.
    EXPECT_EQ(LoadLanguageFile(QStringLiteral("../etc/passwd")), nullptr);
    EXPECT_EQ(LoadLanguageFile(QString()), nullptr);
    EXPECT_EQ(LoadLanguageFile(QStringLiteral("..")), nullptr);
    EXPECT_EQ(LoadLanguageFile(QStringLiteral(".")), nullptr);
}

}  // namespace
}  // namespace pv
