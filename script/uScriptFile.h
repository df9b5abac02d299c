// Script files (extension "tvxScript"): the scripts of a whole working set.
//
// Layout, every field fixed-width (uSerialize.h): the magic "TVX1.0" (string,
// 10), the image count (integer, 10), then per image its path (string, 1024),
// its action count (integer, 10) and per action its kind (integer, 3), its
// enabled flag (boolean, 1) and the record of its parameter class.
//
// Writing builds the whole file in memory first; a value that does not fit its
// field fails the save with a status naming the image and the action, and the
// previous file is left as it was. The new file replaces the old one
// atomically (temporary file in the same folder, flushed, then renamed).
//
// Reading trusts nothing: counts are never used to reserve memory, every field
// is checked against the bytes that remain, and a damaged field stops the load
// with the conversion error and the field's byte offset while everything read
// before it stays with the caller. Errors are returned, never shown or thrown.
//
// Reentrant; the hooks run on the calling thread.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/Status.h"
#include "script/ActionKinds.h"
#include "script/uScript.h"

namespace pv {

inline constexpr const char* kScriptMagic = "TVX1.0";
inline constexpr int kFileNameWidth = 1024;

// What a save answers. On failure, Code says why and Message gives the
// English detail for logs (the image, the action and the field concerned, or
// the system's reason); Text is the sentence for the user as message keys of
// the language files' "Misc" section with their arguments: what could not be
// saved (the script file, or the image and its action), then the reason
// (StatusMessageKey(Code), a text joined to the one before it).
struct TScriptWriteResult {
    bool Ok = true;
    TStatusCode Code = TStatusCode::Ok;
    std::string Message;
    TMessageText Text;
};

enum class TScriptReadStatus {
    Ok,
    NotScript,  // wrong magic; the hooks were not called, nothing changed
    BadField,   // a damaged or truncated field; what came before it was read
    IoError,    // the file could not be read; nothing changed
};

struct TScriptReadResult {
    TScriptReadStatus Status = TScriptReadStatus::Ok;
    // BadField: the field's conversion error, as the program shows it. Others:
    // an English detail for logs ("not a script file", "cannot read F: why").
    std::string Message;
    std::string Detail;      // IoError: the system's reason alone
    TMessageText Text;       // NotScript, IoError: the text for the user, as keys
    std::size_t Offset = 0;  // byte offset of the damaged field (BadField)
    int ImagesRead = 0;      // image entries whose path was read
    int ActionsRead = 0;     // complete actions appended, over all images
    bool Ok() const noexcept { return Status == TScriptReadStatus::Ok; }
};

// What a load asks of its caller.
struct TScriptLoadHooks {
    // Called once, after the magic was found and before the first entry: the
    // caller empties its working set. May be empty.
    std::function<void()> BeginLoad;
    // Makes the image current and answers its image script (a new one, or the
    // existing one for a path seen before). Null: the image cannot be used; its
    // actions are read past so that the next entries stay aligned.
    std::function<TImageScript*(const std::string& fileName)> MakeCurrent;
};

// The action entry (kind, enabled flag, record).
bool WriteActionEntry(TByteWriter& s, const TScriptAction& action);
// Reads one action entry; null (and the reader failed) when damaged.
std::unique_ptr<TScriptAction> ReadActionEntry(TByteReader& s);
// How the save error names an action kind: a message key whose text follows
// the action's number (" (redimensionnement)"), with the kind as argument for
// a kind without parameters.
TMessagePart ActionKindName(int kind);

// The whole file's bytes, or the reason it cannot be made.
TScriptWriteResult BuildScriptFile(std::span<const TImageScript* const> images, std::string& bytes);
TScriptWriteResult WriteScriptFile(const std::string& fileName,
                                   std::span<const TImageScript* const> images);
TScriptWriteResult WriteScriptFile(const std::string& fileName,
                                   const std::vector<std::unique_ptr<TImageScript>>& images);

TScriptReadResult ReadScriptBytes(std::string_view bytes, const TScriptLoadHooks& hooks);
TScriptReadResult ReadScriptFile(const std::string& fileName, const TScriptLoadHooks& hooks);

// Loads a script file into a list of image scripts the way the working set
// does: one per distinct path, in order of first appearance. `images` is
// emptied first when the magic is right.
TScriptReadResult LoadScriptFile(const std::string& fileName,
                                 std::vector<std::unique_ptr<TImageScript>>& images);
TScriptReadResult LoadScriptBytes(std::string_view bytes,
                                  std::vector<std::unique_ptr<TImageScript>>& images);

// Replaces the file with the bytes: temporary file in the same folder, written
// and flushed to disk, then renamed over it. On failure the old file is intact
// and the message says why.
TScriptWriteResult WriteFileAtomically(const std::string& fileName, std::string_view bytes);

}  // namespace pv
