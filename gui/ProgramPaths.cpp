/*
 * Tells the program where to read its data files and keep its settings. Every path is derived from
 * one program directory, which tests can replace through a process-wide override. When that
 * override is set, DataFilePath and SettingsFilePath stay inside it and never fall back to the
 * installed data or the user's configuration folder.
 */
#include "gui/ProgramPaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QStandardPaths>

namespace pv {
namespace {

// A function-local static, so the override exists before any caller reads it; an empty string
// means there is no override.
QString& OverrideDir() {
    static QString dir;
    return dir;
}

}  // namespace

QString ProgramDirectory() {
    if (!OverrideDir().isEmpty()) return OverrideDir();
    return QCoreApplication::applicationDirPath();
}

void SetProgramDirectory(const QString& dir) { OverrideDir() = dir; }

void NameTheProgram() {
    QCoreApplication::setApplicationName(QStringLiteral("Photo Vantor"));
    QGuiApplication::setDesktopFileName(QStringLiteral("photo-vantor"));
}

QString DataFilePath(const QString& fileName) {
    const QString local = QDir(ProgramDirectory()).filePath(fileName);
    // With an override, the local path is answered even when the file is missing, so tests never
    // pick up installed files.
    if (QFileInfo::exists(local) || !OverrideDir().isEmpty()) return local;
    // Example: with the program in /usr/bin and the file x, this gives
    // /usr/bin/../share/photo-vantor/x, which is cleaned to /usr/share/photo-vantor/x.
    const QString installed =
        QDir(ProgramDirectory()).filePath(QStringLiteral("../share/photo-vantor/") + fileName);
    return QFileInfo::exists(installed) ? QDir::cleanPath(installed) : local;
}

QString SettingsFilePathIn(const QString& programDir, const QString& configDir) {
    const QString name = QStringLiteral("PhotoVantor.ini");
    const QDir dir(programDir);
    const QFileInfo file(dir.filePath(name));
    // A file that already exists must itself be writable; otherwise its directory must be
    // writable, so that the file can be created.
    const bool writable =
        file.exists() ? file.isWritable() : QFileInfo(dir.absolutePath()).isWritable();
    if (writable) return file.absoluteFilePath();
    // An installed program cannot write beside itself; the settings then live
    // with the user's other configuration instead of being lost.
    QDir(configDir).mkpath(QStringLiteral("photo-vantor"));
    return QDir(configDir).filePath(QStringLiteral("photo-vantor/") + name);
}

QString SettingsFilePath() {
    if (!OverrideDir().isEmpty())
        return QDir(OverrideDir()).filePath(QStringLiteral("PhotoVantor.ini"));
    QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    if (config.isEmpty()) config = QDir::homePath() + QStringLiteral("/.config");
    return SettingsFilePathIn(ProgramDirectory(), config);
}

}  // namespace pv
