// TScriptCommands: the commands over the working set's scripts. Applying
// them (the save wizard over the strip's pictures, or over the current one),
// saving and loading script files with their dialogs and questions, the
// question about modified scripts, and what the script list window asks
// (moving, deleting and propagating an action), which it is kept in step
// with.
//
// The window it serves answers through TScriptHost; the script list window
// comes with the tool windows (SetToolWindows). GUI thread only.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <vector>

namespace pv {

class TFileDialog;
class TfrmSaveWizard;
class TfrmScriptTool;
class TImageScript;
class TToolWindows;
class TWindowMessage;
class TWorkingSet;

// What the script commands ask of the window showing the working set.
class TScriptHost {
public:
    virtual ~TScriptHost() = default;
    // The strip's pictures, in strip order.
    virtual QStringList StripFiles() const = 0;
    // The folder of the current picture, else of the first; empty without pictures.
    virtual QString PicturesFolder() const = 0;
    // A script file's set replaces the shown one: hide the tool windows and
    // empty the strip.
    virtual void EmptyStrip() = 0;
    // Shows the pictures of a script file's set, just read, in the strip. A
    // picture that cannot be read leaves the set and is named once. False
    // when another set replaced this one meanwhile.
    virtual bool ShowSetPictures() = 0;
    // A script file's set was read: nothing is current.
    virtual void ScriptsLoaded() = 0;
    // Shows what the script gives over its picture, making it current first.
    virtual void ShowScriptResult(TImageScript& script) = 0;
};

class TScriptCommands : public QObject {
    Q_OBJECT
public:
    // The file dialogs are made as children of the window, under the names
    // the language files know them by.
    TScriptCommands(TWorkingSet& set, TScriptHost& host, QWidget* window, TfrmSaveWizard& wizard);

    // The script list window is the tool windows' (null: none).
    void SetToolWindows(TToolWindows* tools) { tools_ = tools; }
    TfrmScriptTool* ScriptList() const;
    // Shows or hides the script list window.
    void ToggleScriptList();
    bool ScriptListShown() const;
    // The caption of the command that shows or hides it, for its state now.
    QString ScriptListCommandText() const;

    // "Appliquer le script": the save wizard over the strip's pictures, in
    // strip order; a message when there is none.
    void Apply();
    // The save wizard over this picture's script alone.
    void ApplyTo(const QString& path);
    // "Enregistrer le script": asks for a file and writes every script;
    // false when cancelled or not written (the reason was shown).
    bool Save();
    // "Charger un script": the modified-scripts question, then a file.
    void AskAndLoad();
    // Replaces the working set with the scripts of the file, saying what
    // went wrong; answers whether the whole file was read.
    bool Load(const QString& fileName);
    // Asks whether to save modified scripts first; false: the user cancelled.
    bool AskSaveModified();

    // The script list window follows the working set.
    void ActionRecorded(int index);
    void ToggleRefused(const void* action);
    void ClearScriptList();
    // The list window's requests; false when the message is none of them.
    bool HandleMessage(TWindowMessage& message);

signals:
    // Before the save wizard runs over the strip's scripts; the list owns nothing.
    void ApplyScriptRequested(const std::vector<TImageScript*>& scripts);

private:
    void MoveAction(const void* action, int step);
    void DeleteAction(const void* action);
    void Propagate(const void* action);

    TWorkingSet& set_;
    TScriptHost& host_;
    QWidget* window_;
    TfrmSaveWizard& wizard_;
    TToolWindows* tools_ = nullptr;
    TFileDialog* openDialog_;  // JvOpenDialog1
    TFileDialog* saveDialog_;  // JvSaveDialog2
};

}  // namespace pv
