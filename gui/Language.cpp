/*
 * Keeps one program-wide language file and applies its texts to Qt windows, messages and the
 * toolkit's own dialogs. LoadLanguageFile and SetActiveLanguageFile replace the file held by
 * Active(). TranslateForms walks each named window's named children, and TranslateObject looks up
 * their Caption, Hint, Filter, lines[i] and items[i] keys, passing values to setters that try a
 * declared Qt property first and then the widget kind. TranslateText reads the Misc section and
 * turns "*|*" into CRLF, and TranslateFormat fills arguments into that result. SetToolkitLanguage
 * swaps the single installed Qt translator, using a code that ApplyToolkitLanguage reads from the
 * active file.
 */
#include "gui/Language.h"

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLibraryInfo>
#include <QListWidget>
#include <QMenu>
#include <QMetaProperty>
#include <QPlainTextEdit>
#include <QPointer>
#include <QRegularExpression>
#include <QTextEdit>
#include <QTranslator>
#include <QWidget>

#include "gui/ProgramPaths.h"

namespace pv {
namespace {

// A function-local static: each Load or Set destroys the previous file, so pointers handed out
// earlier no longer hold.
std::unique_ptr<TLanguageFile>& Active() {
    static std::unique_ptr<TLanguageFile> file;
    return file;
}

// Components of ours expose their texts as Qt properties with these names.
bool SetOwnProperty(QObject* o, const char* name, const QVariant& value) {
    // Returns false both when no such property is declared and when the write is refused, so
    // callers fall back to the widget's own setter.
    const int i = o->metaObject()->indexOfProperty(name);
    if (i < 0) return false;
    return o->metaObject()->property(i).write(o, value);
}

void SetCaption(QObject* o, const QString& v) {
    // A declared Caption property wins. QMenu, buttons, labels and group boxes are all QWidgets,
    // so they are tested before the last branch, which would otherwise set their window title
    // instead.
    if (SetOwnProperty(o, "Caption", v)) return;
    if (auto* a = qobject_cast<QAction*>(o)) {
        a->setText(v);
    } else if (auto* m = qobject_cast<QMenu*>(o)) {
        m->setTitle(v);
    } else if (auto* b = qobject_cast<QAbstractButton*>(o)) {
        b->setText(v);
    } else if (auto* l = qobject_cast<QLabel*>(o)) {
        l->setText(v);
    } else if (auto* g = qobject_cast<QGroupBox*>(o)) {
        g->setTitle(v);
    } else if (auto* w = qobject_cast<QWidget*>(o)) {
        w->setWindowTitle(v);
    }
}

void SetHint(QObject* o, const QString& v) {
    if (SetOwnProperty(o, "Hint", v)) return;
    if (auto* a = qobject_cast<QAction*>(o)) {
        // An action shows its hint both as a tooltip and in the status bar.
        a->setToolTip(v);
        a->setStatusTip(v);
    } else if (auto* w = qobject_cast<QWidget*>(o)) {
        w->setToolTip(v);
    }
}

QStringList Lines(QObject* o) {
    if (auto* p = qobject_cast<QPlainTextEdit*>(o))
        return p->toPlainText().split(QLatin1Char('\n'));
    if (auto* t = qobject_cast<QTextEdit*>(o)) return t->toPlainText().split(QLatin1Char('\n'));
    // An object without a Lines property yields an empty list.
    return o->property("Lines").toStringList();
}

void SetLines(QObject* o, const QStringList& lines) {
    // Joined with '\n', matching the split in Lines, so line indexes keep their meaning.
    const QString text = lines.join(QLatin1Char('\n'));
    if (auto* p = qobject_cast<QPlainTextEdit*>(o))
        p->setPlainText(text);
    else if (auto* t = qobject_cast<QTextEdit*>(o))
        t->setPlainText(text);
    else
        SetOwnProperty(o, "Lines", lines);
}

bool HasLines(QObject* o) {
    return qobject_cast<QPlainTextEdit*>(o) || qobject_cast<QTextEdit*>(o) ||
           o->metaObject()->indexOfProperty("Lines") >= 0;
}

void TranslateItems(QObject* o, const TLanguageFile& f, const QString& section,
                    const QString& prefix) {
    // Key example: "frmTest.cbKind.items[1]". Only indexes the control already has are read, so
    // keys past its count are ignored and no item is added.
    const auto item = [&](int i) {
        return f.Value(section, prefix + QStringLiteral("items[%1]").arg(i));
    };
    if (auto* c = qobject_cast<QComboBox*>(o)) {
        for (int i = 0; i < c->count(); ++i)
            if (const QString v = item(i); !v.isEmpty()) c->setItemText(i, v);
    } else if (auto* l = qobject_cast<QListWidget*>(o)) {
        for (int i = 0; i < l->count(); ++i)
            if (const QString v = item(i); !v.isEmpty()) l->item(i)->setText(v);
    } else if (o->metaObject()->indexOfProperty("Items") >= 0) {
        QStringList items = o->property("Items").toStringList();
        bool changed = false;
        for (int i = 0; i < items.size(); ++i)
            if (const QString v = item(i); !v.isEmpty()) {
                items[i] = v;
                changed = true;
            }
        // The edited copy is written back only when some entry had a non-empty value.
        if (changed) SetOwnProperty(o, "Items", items);
    }
}

void TranslateObject(QObject* o, const TLanguageFile& f, const QString& section) {
    // The section is the form's name and the prefix repeats it, e.g. "frmTest.acResize." for
    // object acResize in form frmTest.
    const QString prefix = section + QLatin1Char('.') + o->objectName() + QLatin1Char('.');
    if (const QString v = f.Value(section, prefix + QStringLiteral("Caption")); !v.isEmpty())
        SetCaption(o, v);
    if (const QString v = f.Value(section, prefix + QStringLiteral("Hint")); !v.isEmpty())
        SetHint(o, v);
    if (const QString v = f.Value(section, prefix + QStringLiteral("Filter")); !v.isEmpty())
        o->setProperty("Filter", v);
    if (HasLines(o)) {
        QStringList lines = Lines(o);
        bool changed = false;
        for (int i = 0; i < lines.size(); ++i) {
            const QString key = prefix + QStringLiteral("lines[%1]").arg(i);
            // Exists, not an empty Value, decides: a present empty key blanks the line and "fsdef"
            // keeps it, so un/deux/trois with keys one, fsdef and empty becomes "one\ndeux\n".
            if (!f.Exists(section, key)) continue;
            const QString v = f.Value(section, key);
            if (v == QLatin1String("fsdef")) continue;
            lines[i] = v;
            changed = true;
        }
        if (changed) SetLines(o, lines);
    }
    TranslateItems(o, f, section, prefix);
}

}  // namespace

bool TLanguageFile::Exists(const QString& section, const QString& key) const {
    // Section and key reach the INI reader as UTF-8 std::strings.
    return ini_.ValueExists(section.toStdString(), key.toStdString());
}

QString TLanguageFile::Value(const QString& section, const QString& key) const {
    const std::string s = section.toStdString();
    const std::string k = key.toStdString();
    // An absent key and an empty value both come back empty; only Exists tells them apart.
    return QString::fromStdString(ini_.ReadString(s, k, {}));
}

TLanguageFile* LoadLanguageFile(const QString& fileName) {
    // The old file is dropped before any check, so a refused or unloadable name leaves no file
    // active.
    Active().reset();
    // Only a plain file name: a settings value must not reach outside the folder.
    if (fileName.isEmpty() || fileName.contains(QLatin1Char('/'))) return nullptr;
    TIniFile ini(DataFilePath(fileName).toStdString());
    // What the name resolves to is left to DataFilePath; a file that does not load gives nullptr.
    if (!ini.Loaded()) return nullptr;
    Active() = std::make_unique<TLanguageFile>(std::move(ini));
    // The returned pointer stays owned by Active().
    return Active().get();
}

TLanguageFile* ActiveLanguageFile() { return Active().get(); }

void SetActiveLanguageFile(std::unique_ptr<TLanguageFile> file) { Active() = std::move(file); }

void TranslateForms(const QList<QWidget*>& windows) {
    if (const TLanguageFile* f = ActiveLanguageFile()) TranslateForms(windows, *f);
}

void TranslateForms(const QList<QWidget*>& windows, const TLanguageFile& f) {
    for (QWidget* w : windows) {
        // Null entries and unnamed windows are skipped; a window's name is its section.
        if (!w || w->objectName().isEmpty()) continue;
        const QString section = w->objectName();
        if (const QString v = f.Value(section, section + QStringLiteral(".Caption")); !v.isEmpty())
            w->setWindowTitle(v);
        // Setting a text may replace a widget's inner objects: hold guarded pointers.
        QList<QPointer<QObject>> children;
        // findChildren searches recursively, so objects nested inside other children are reached
        // too.
        for (QObject* child : w->findChildren<QObject*>())
            if (!child->objectName().isEmpty()) children.append(child);
        for (QObject* child : children) {
            // A guarded pointer reads null once an earlier translation has destroyed its object.
            if (!child) continue;
            const QString name = child->objectName();
            if (name.isEmpty() || name.startsWith(QLatin1String("qt_"))) continue;
            TranslateObject(child, f, section);
        }
    }
}

QString RebuildLineBreaks(const QString& value) {
    static const QString sep = QStringLiteral("*|*");
    static const QString crlf = QStringLiteral("\r\n");
    if (!value.contains(sep)) return value;
    QString result;
    QString rest = value;
    for (qsizetype at = rest.indexOf(sep); at >= 0; at = rest.indexOf(sep)) {
        const QString part = rest.left(at);
        // While result is still empty no break is added, so leading empty parts collapse:
        // "*|**|*b" gives "\r\nb", whereas "a*|**|*b" gives "a\r\n\r\nb".
        if (result.isEmpty())
            result = part;
        else
            result += crlf + part;
        rest = rest.mid(at + sep.size());
    }
    // One more CRLF always precedes the remainder, so "a*|*" gives "a\r\n".
    return result + crlf + rest;
}

QString TranslateText(const QString& builtIn, const char* key) {
    const TLanguageFile* f = ActiveLanguageFile();
    // Only a missing file falls back to builtIn; with a file active, a missing key yields an empty
    // string.
    if (!f) return builtIn;
    return RebuildLineBreaks(f->Value(QStringLiteral("Misc"), QString::fromUtf8(key)));
}

QString FormatText(const QString& format, std::initializer_list<TFormatArg> args) {
    return QString::fromStdString(SafeFormat(format.toStdString(), args));
}

QString TranslateFormat(const QString& builtIn, const char* key,
                        std::initializer_list<TFormatArg> args) {
    // With a file active, the arguments fill the translated text, not builtIn.
    return FormatText(TranslateText(builtIn, key), args);
}

bool SetToolkitLanguage(const QString& code) {
    // The translator installed by the last successful call; it is removed and deleted first, so a
    // refused code leaves the toolkit untranslated.
    static QTranslator* installed = nullptr;
    if (installed) {
        QCoreApplication::removeTranslator(installed);
        delete installed;
        installed = nullptr;
    }
    // Only a plain language code names a translation file.
    static const QRegularExpression plain(QStringLiteral("^[a-z]{2,3}(_[A-Z]{2})?$"));
    // The pattern accepts codes such as "fr" or "pt_BR" and rejects paths such as "../../fr"; "en"
    // is refused outright.
    if (code.isEmpty() || code == QLatin1String("en") || !plain.match(code).hasMatch())
        return false;
    // Held by unique_ptr so a failed load deletes it; ownership passes to the static only on
    // success.
    auto translator = std::make_unique<QTranslator>();
    if (!translator->load(QStringLiteral("qtbase_") + code,
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        return false;
    installed = translator.release();
    QCoreApplication::installTranslator(installed);
    return true;
}

bool ApplyToolkitLanguage() {
    // With no file the code is builtIn "fr"; a file without rToolkitLanguage gives an empty code,
    // which is refused.
    return SetToolkitLanguage(TranslateText(QStringLiteral("fr"), "rToolkitLanguage").trimmed());
}

}  // namespace pv
