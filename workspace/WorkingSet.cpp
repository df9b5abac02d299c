/*
 * Keeps the set's scripts and reads and writes them as script files. ResolveScriptImage turns each
 * image path recorded in a file into a file that exists now. TWorkingSet keeps the scripts in a
 * vector that owns them, in the order they were added, plus a map from file name to script for
 * quick lookups; Add, Find and Clear keep the two in step. SetCurrent and the add and clear paths
 * emit their signals only when something really changed. Load hands the script file reader two
 * callbacks: the first empties the old set, the second turns each image name in the file into a
 * script, or records it as missing.
 */
#include "workspace/WorkingSet.h"

#include <QDir>
#include <QFileInfo>

namespace pv {

QString ResolveScriptImage(const QString& recorded, const QString& scriptFolder) {
    const auto isFile = [](const QString& p) { return !p.isEmpty() && QFileInfo(p).isFile(); };
    // A recorded path that exists as it stands wins, so files written on this system resolve at
    // once.
    if (isFile(recorded)) return QFileInfo(recorded).absoluteFilePath();
    // A file written on Windows names its images with backslashes and a drive.
    QString path = recorded;
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (path != recorded && isFile(path)) return QFileInfo(path).absoluteFilePath();
    // Drops a drive such as "C:" so that only the folders and the name are left. For example,
    // "C:\Photos\trip\a.jpg" becomes "/Photos/trip/a.jpg", which splits into Photos, trip and
    // a.jpg.
    if (path.size() >= 2 && path.at(1) == QLatin1Char(':')) path = path.mid(2);
    const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // Without a script folder there is nothing to search under, so only the two tries above count.
    if (scriptFolder.isEmpty()) return {};
    // The same place relative to the script file, the longest tail first, down
    // to the file name alone beside it.
    const QDir folder(scriptFolder);
    // With the folder "/data/set", the example tries "/data/set/Photos/trip/a.jpg", then
    // "/data/set/trip/a.jpg", then "/data/set/a.jpg", and returns the first that is a file.
    for (int first = 0; first < parts.size(); ++first) {
        // A tail that would start with "." or ".." is not tried.
        if (parts.at(first) == QLatin1String("..") || parts.at(first) == QLatin1String("."))
            continue;
        const QString candidate = folder.filePath(parts.mid(first).join(QLatin1Char('/')));
        if (isFile(candidate)) return QFileInfo(candidate).absoluteFilePath();
    }
    return {};
}

TImageScript* TWorkingSet::Add(const QString& path) {
    // A path already in the set returns its existing script, actions included, and emits no
    // signal.
    if (TImageScript* known = Find(path)) return known;
    scripts_.push_back(std::make_unique<TImageScript>(path.toStdString()));
    // The key is the script's FileName, while Find looks up the path as given, so the two match
    // only while FileName keeps that path unchanged.
    byName_.emplace(scripts_.back()->FileName, scripts_.back().get());
    emit ScriptsChanged();
    return scripts_.back().get();
}

TImageScript* TWorkingSet::Find(const QString& path) const {
    const auto found = byName_.find(path.toStdString());
    return found == byName_.end() ? nullptr : found->second;
}

void TWorkingSet::Clear() {
    // Current is reset before the scripts are freed, so no one is left holding a pointer to a
    // deleted script.
    SetCurrent(-1, nullptr);
    if (scripts_.empty()) return;
    scripts_.clear();
    byName_.clear();
    emit ScriptsChanged();
}

void TWorkingSet::SetCurrent(int index, TImageScript* script) {
    // Emits only when the index or the script differs from what is stored.
    if (index == currentIndex_ && script == currentScript_) return;
    currentIndex_ = index;
    currentScript_ = script;
    emit CurrentChanged();
}

TScriptWriteResult TWorkingSet::Save(const QString& fileName) {
    TScriptWriteResult result = WriteScriptFile(fileName.toStdString(), scripts_);
    // Not on disk: the mark stays, so that closing still asks.
    if (result.Ok) modified_ = false;
    return result;
}

TWorkingSetLoad TWorkingSet::Load(const QString& fileName, const TWorkingSetLoadHooks& hooks) {
    // Recorded images are looked for under the script file's own folder.
    const QString folder = QFileInfo(fileName).absolutePath();
    TWorkingSetLoad load;
    TScriptLoadHooks read;
    // NewGeneration comes first, so a set still being formed sees it was replaced. Emptied runs
    // before Clear, so the window still sees the old scripts while it drops them.
    read.BeginLoad = [this, &hooks] {
        NewGeneration();
        SetCurrent(-1, nullptr);
        if (hooks.Emptied) hooks.Emptied();
        Clear();
    };
    // Returns the script for each image the file names; null tells the reader the image is
    // missing.
    read.MakeCurrent = [this, &hooks, &folder, &load](const std::string& name) -> TImageScript* {
        const QString recorded = QString::fromStdString(name);
        const QString path = ResolveScriptImage(recorded, folder);
        if (!path.isEmpty()) {
            // The same image named twice in the file gets the same script back.
            if (TImageScript* known = Find(path)) return known;
            if (!hooks.AddPicture) return Add(path);
            hooks.AddPicture(path);
            // Find checks whether the window really added the picture; one it refused counts as
            // missing.
            if (TImageScript* script = Find(path)) return script;
        }
        // Missing keeps the name as the file records it, not the resolved path.
        load.Missing.append(recorded);
        return nullptr;
    };
    load.Read = ReadScriptFile(fileName.toStdString(), read);
    // For these two statuses the set, its current picture and its mark are left as they were.
    if (load.Read.Status == TScriptReadStatus::NotScript ||
        load.Read.Status == TScriptReadStatus::IoError)
        return load;
    // Adding pictures through the hooks may have made one current; after a load, none is.
    SetCurrent(-1, nullptr);
    modified_ = false;
    return load;
}

}  // namespace pv
