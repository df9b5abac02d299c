// TWorkingSet: the pictures being retouched, as a model without widgets. It
// owns one image script per picture (in the order they were added), knows
// which one is current and at which strip index, whether the scripts changed
// since they were last read or written, and a generation that every new set
// bumps, so that a set still being added can tell it was replaced.
//
// It reads and writes script files without asking anything: the questions,
// the file dialogs and the messages belong to its callers, which get the
// outcome as data.
//
// GUI thread only.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "script/uScript.h"
#include "script/uScriptFile.h"

namespace pv {

// Where an image named in a script file is: the recorded path itself, the
// same with Windows separators turned, or the same tail of the path under the
// script file's folder (longest first, down to the file name beside it).
// Empty when there is no such file.
QString ResolveScriptImage(const QString& recorded, const QString& scriptFolder);

// What loading a script file asks of the window showing the set. Both may be
// empty.
struct TWorkingSetLoadHooks {
    // The old set is going: empty what shows it.
    std::function<void()> Emptied;
    // A picture the file names was found: show it and Add it to the set. When
    // the picture is not added (it cannot be read), it counts as missing.
    // Empty: the picture is added to the set directly.
    std::function<void(const QString& path)> AddPicture;
};

// How a load went: the file's status, and the images named in it that were
// not found or could not be added, as the file records them.
struct TWorkingSetLoad {
    TScriptReadResult Read;
    QStringList Missing;
};

class TWorkingSet : public QObject {
    Q_OBJECT
public:
    using TScripts = std::vector<std::unique_ptr<TImageScript>>;

    explicit TWorkingSet(QObject* parent = nullptr) : QObject(parent) {}

    const TScripts& Scripts() const { return scripts_; }
    int Count() const { return static_cast<int>(scripts_.size()); }
    // The script of the picture at this path, made empty when the set has
    // none yet.
    TImageScript* Add(const QString& path);
    // The script of the picture at this path; null when it is not in the set.
    TImageScript* Find(const QString& path) const;
    // Forgets every script; nothing is current afterwards.
    void Clear();

    // The current picture's index in the strip (-1: none) and its script
    // (null: none). The two are set together; the script may stay null
    // while an index is current, and be set while none is.
    int CurrentIndex() const { return currentIndex_; }
    TImageScript* CurrentScript() const { return currentScript_; }
    void SetCurrent(int index, TImageScript* script);
    bool HasCurrent() const { return currentIndex_ != -1; }

    // The scripts changed since they were last read or written.
    bool Modified() const { return modified_; }
    void SetModified(bool modified) { modified_ = modified; }

    // Bumped by every new set (NewGeneration, Load).
    int Generation() const { return generation_; }
    int NewGeneration() { return ++generation_; }

    // Writes every script to the file; the modified mark is cleared only when
    // the file was written.
    TScriptWriteResult Save(const QString& fileName);
    // Replaces the set with the scripts of the file; what a damaged file held
    // before the damage stays. Nothing is current afterwards and the mark is
    // cleared, unless the file could not be read or is no script file: then
    // nothing changed.
    TWorkingSetLoad Load(const QString& fileName, const TWorkingSetLoadHooks& hooks = {});

signals:
    // The current index or script changed.
    void CurrentChanged();
    // A script was added, or the set emptied.
    void ScriptsChanged();

private:
    friend class TfrmOrlaV2TestAccess;

    TScripts scripts_;
    // Each script by its file name: a set of thousands stays quick to look up.
    std::unordered_map<std::string, TImageScript*> byName_;
    int currentIndex_ = -1;
    TImageScript* currentScript_ = nullptr;
    bool modified_ = false;
    int generation_ = 0;
};

}  // namespace pv
