// The script model and its execution.
//
// Every image of the working set has one TImageScript: its file's path and its
// TScript, the ordered list of actions recorded on it. An action owns its
// parameter object; a script owns its actions; an image script owns its
// script. Actions are held by pointer so that their identity survives moves
// within the list (the script list window refers to them).
//
// Running never fails and reports nothing: a disabled action, an index past
// the end, an unknown kind or a parameter object of the wrong class leave the
// target untouched. The only script state a run changes is a keep-aspect
// resize's Width and Height, which receive the size produced.
//
// Not thread-safe: a script and the buffers it runs over belong to one thread
// at a time. Different scripts may run on different threads at once.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "imaging/Bitmap32.h"
#include "script/ScriptParams.h"

namespace pv {

// One byte; values 1 and 2 are unused. A script file may bring any other
// value, which is kept, written back and skipped when running.
enum TActionKind : std::uint8_t {
    akResize = 0,
    akRotate = 3,
    akCrop = 4,
    akBorder = 5,
    akColor = 6,
    akMiror = 7,
    akText = 8,
};

// The kind that a parameter object's class stands for; -1 for any other class.
int KindOfParam(const TParam& param) noexcept;
// A new object of the same class with every field copied; null for any class
// that is not one of the seven action parameter classes.
std::unique_ptr<TParam> CopyParam(const TParam& param);

class TScriptAction {
public:
    TActionKind Kind = akResize;
    // The action's own settings; null only for an unknown kind read from a file.
    std::unique_ptr<TParam> Param;
    bool Enabled = true;
};

class TScript {
public:
    TScript() = default;
    TScript(const TScript&) = delete;
    TScript& operator=(const TScript&) = delete;
    TScript(TScript&&) noexcept = default;
    TScript& operator=(TScript&&) noexcept = default;
    ~TScript() = default;

    // Run first to last. Entries are never null.
    std::vector<std::unique_ptr<TScriptAction>> Actions;

    // Takes the object over as a new enabled action at the end, its kind from
    // the object's class; answers its index, or -1 (object dropped) when the
    // object is null or not an action parameter class.
    int Add(std::unique_ptr<TParam> param);
    // Appends an action as a script file describes it (any kind, parameter
    // object possibly null). Answers its index.
    int AddRead(TActionKind kind, bool enabled, std::unique_ptr<TParam> param);
    int Count() const noexcept { return static_cast<int>(Actions.size()); }
    // The action at index, or null past the ends.
    TScriptAction* Items(int index) const noexcept;
    // Position of the action in Actions, or -1.
    int IndexOf(const TScriptAction* action) const noexcept;

    // Applies the action at index, reading source and writing target (which may
    // be the same buffer, as every caller passes). `scratch`, when given, is the
    // temporary buffer the action works in; a caller running many scripts
    // passes the same one each time so its storage is reused.
    void RunAction(TBitmap32& source, TBitmap32& target, int index, TBitmap32* scratch = nullptr);
    // RunAction for every index from 0 to the count taken at the start, minus 1.
    void Run(TBitmap32& source, TBitmap32& target, TBitmap32* scratch = nullptr);

    // Action count and entries (see uScriptFile.h).
    bool WriteToStream(TByteWriter& s) const;
    // Reads an action count and that many entries, appending each complete one.
    bool ReadFromStream(TByteReader& s);
};

class TImageScript {
public:
    explicit TImageScript(std::string fileName) : FileName(std::move(fileName)) {}
    TImageScript(const TImageScript&) = delete;
    TImageScript& operator=(const TImageScript&) = delete;

    std::string FileName;  // full path of the image file (UTF-8)
    TScript Script;

    // Adds an independent copy of the object; answers its index, or -1 and
    // adds nothing when the object is not one of the seven parameter classes.
    // The kind argument is not used: the kind comes from the class.
    int AddAction(TActionKind kind, const TParam& param);
    int AddAction(TActionKind kind, const TParam* param);
    TScriptAction* GetAction(int index) const noexcept { return Script.Items(index); }

    void RunAction(TBitmap32& source, TBitmap32& target, int index, TBitmap32* scratch = nullptr) {
        Script.RunAction(source, target, index, scratch);
    }
    void Run(TBitmap32& source, TBitmap32& target, TBitmap32* scratch = nullptr) {
        Script.Run(source, target, scratch);
    }

    // The image entry: file name, then the script.
    bool WriteToStream(TByteWriter& s) const;
    bool ReadFromStream(TByteReader& s) { return Script.ReadFromStream(s); }
};

// Target size of a resize action from a w x h source. With KeepAspect the
// produced size is written back into p.Width and p.Height.
void ResizeTargetSize(int w, int h, TResizeParam& p, int& newWidth, int& newHeight) noexcept;

// An independent copy of every action, parameters included, in the same order.
TScript CopyScript(const TScript& script);

// Payload of the script list window's messages; owns nothing.
class TScriptParam : public TParam {
public:
    TScriptAction* Action = nullptr;
    std::string FileName;  // the image the action belongs to
};

}  // namespace pv
