/*
 * Turns image scripts into fixed-width script file bytes and reads them back. Saving runs
 * BuildScriptFile, which builds the whole file in a TByteWriter and stops at the first field that
 * does not fit, naming the image and the action; WriteFileAtomically then writes it. Loading runs
 * ReadScriptFile, then ReadScriptBytes: it checks the magic, calls BeginLoad, and for each image
 * entry asks MakeCurrent for a target before ReadActions appends that image's entries. An action
 * entry is its kind and flag, followed by a record only for kinds that FindActionKind knows.
 */
#include "script/uScriptFile.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string_view>
#include <unordered_map>

#include "base/AtomicFile.h"
#include "imaging/file/InputFile.h"
#include "script/ActionKinds.h"

namespace pv {
namespace {

// Widths in bytes of the image and action count fields, and of an action's kind field.
constexpr int kCountWidth = 10;
constexpr int kKindWidth = 3;
// Script files hold a few kilobytes per image; anything this large is not one.
constexpr std::size_t kMaxScriptFileBytes = std::size_t{1} << 30;

// Bytes 0 to 0x20, meaning the space and every control character; these are skipped before the
// magic.
bool IsBlankOrControl(char c) noexcept { return static_cast<unsigned char>(c) <= 0x20; }

// Gives the empty parameter object for a kind read from a file. It is null when the kind is
// outside 0..255 or has no entry, and that null is what tells reader and writer that no record
// follows.
std::unique_ptr<TParam> NewParamOfKind(std::int64_t kind) {
    const TActionKindInfo* info =
        kind >= 0 && kind <= 255 ? FindActionKind(static_cast<int>(kind)) : nullptr;
    return info ? info->NewParam() : nullptr;
}

// An object of any other class fails the writer, so the save stops instead of leaving the entry
// without its record.
bool WriteRecord(TByteWriter& s, const TParam& param) {
    if (const TActionKindInfo* kind = FindActionKindOf(param)) return kind->Write(param, s);
    s.Fail(TStatusCode::ScriptUnknownParams, "parameters of an unknown kind");
    return false;
}

bool ReadRecord(TByteReader& s, TParam& param) {
    const TActionKindInfo* kind = FindActionKindOf(param);
    // False both for a damaged field and for an object whose class has no kind entry.
    return kind && kind->Read(param, s);
}

// Reads the action entries of one image into the script, counting them.
bool ReadActions(TByteReader& s, TScript& script, int& actionsRead) {
    std::int64_t count = 0;
    // A count that is not an integer fails the reader; a zero or negative count reads no entries,
    // so an image whose count is -5 gets none.
    if (!ReadIntField(s, kCountWidth, count)) return false;
    // Every entry takes at least four bytes, so a count no file could hold
    // ends at the first field that runs past the end, without allocating.
    for (std::int64_t i = 0; i < count; ++i) {
        auto action = ReadActionEntry(s);
        if (!action) return false;
        // An action is appended only once its entry is complete, so a damaged entry leaves the
        // script holding just the actions before it.
        script.Actions.push_back(std::move(action));
        // ReadScriptBytes passes the same counter for every image, so it totals every complete
        // action of the load.
        ++actionsRead;
    }
    return true;
}

// A failed save: what could not be saved (the first pieces of the user's
// sentence, `where` in English for the detail), then the writer's reason.
TScriptWriteResult Failure(TMessageText text, const std::string& where,
                           const TWriteFailure& failure) {
    TScriptWriteResult result;
    result.Ok = false;
    result.Code = failure.Status.Code;
    // Pairs the English location with the writer's detail, such as "script header: " followed by
    // the reason; Text keeps the caller's parts and appends the status key with the writer's
    // arguments.
    result.Message = where + ": " + failure.Status.Detail;
    result.Text = std::move(text);
    result.Text.push_back({StatusMessageKey(failure.Status.Code), failure.Args});
    return result;
}

}  // namespace

TMessagePart ActionKindName(int kind) {
    switch (kind) {
        case akResize:
            return {"rScriptKindResize", {}};
        case akRotate:
            return {"rScriptKindRotate", {}};
        case akCrop:
            return {"rScriptKindCrop", {}};
        case akBorder:
            return {"rScriptKindBorder", {}};
        case akColor:
            return {"rScriptKindColor", {}};
        case akMiror:
            return {"rScriptKindMiror", {}};
        case akText:
            return {"rScriptKindText", {}};
        default:
            // Every other kind, unknown ones included, shares one key that carries the number as
            // its argument.
            return {"rScriptKindOther", {std::int64_t{kind}}};
    }
}

bool WriteActionEntry(TByteWriter& s, const TScriptAction& action) {
    // The answer comes from s.Failed() at the end, so a failure in either field or in the record
    // makes it false.
    WriteIntField(s, action.Kind, kKindWidth, "Kind");
    WriteBoolField(s, action.Enabled, 1, "Enabled");
    // A null Param on a kind without a record writes only the kind and the flag, which matches
    // ReadActionEntry reading no record for such a kind.
    if (action.Param) {
        WriteRecord(s, *action.Param);
    } else if (NewParamOfKind(action.Kind)) {
        // A reader would expect a record here; writing none would shift every
        // later field.
        s.Fail(TStatusCode::ScriptNoParams, "action without parameters");
    }
    return !s.Failed();
}

std::unique_ptr<TScriptAction> ReadActionEntry(TByteReader& s) {
    std::int64_t kind = 0;
    bool enabled = false;
    // If either field fails, the reader is left failed and nothing is allocated.
    if (!ReadIntField(s, kKindWidth, kind) || !ReadBoolField(s, 1, enabled)) return nullptr;
    auto action = std::make_unique<TScriptAction>();
    // Kinds without a record are kept as they are; those a byte cannot hold
    // become 255, another kind without a record.
    action->Kind = static_cast<TActionKind>(kind >= 0 && kind <= 255 ? kind : 255);
    action->Enabled = enabled;
    // Uses the kind as read, not the clamped one: -5 and 300 get no record, and neither does 255.
    action->Param = NewParamOfKind(kind);
    // A damaged record drops the whole action.
    if (action->Param && !ReadRecord(s, *action->Param)) return nullptr;
    return action;
}

bool TScript::WriteToStream(TByteWriter& s) const {
    // The count is written before the entries, so every entry must be written for the file to stay
    // aligned, and the first failing entry ends the write.
    WriteIntField(s, Count(), kCountWidth, "M");
    for (const auto& action : Actions) {
        if (!WriteActionEntry(s, *action)) return false;
    }
    return !s.Failed();
}

bool TScript::ReadFromStream(TByteReader& s) {
    int ignored = 0;
    // The number of actions read is not passed on by this call.
    return ReadActions(s, *this, ignored);
}

bool TImageScript::WriteToStream(TByteWriter& s) const {
    WriteStrField(s, FileName, kFileNameWidth, "FileName");
    return Script.WriteToStream(s);
}

TScriptWriteResult BuildScriptFile(std::span<const TImageScript* const> images,
                                   std::string& bytes) {
    TByteWriter s;
    WriteStrField(s, kScriptMagic, 10);
    WriteIntField(s, static_cast<std::int64_t>(images.size()), kCountWidth, "N");
    // Only the header fields are checked here; the image loop reports its own failures with the
    // image named.
    if (s.Failed()) return Failure({{"rScriptSaveError", {}}}, "script header", s.Failure());
    // Entry by entry, so that a value that does not fit is reported with the
    // image and the action it belongs to.
    for (const TImageScript* image : images) {
        WriteStrField(s, image->FileName, kFileNameWidth, "FileName");
        WriteIntField(s, image->Script.Count(), kCountWidth, "M");
        if (s.Failed()) {
            return Failure({{"rScriptSaveImageError", {image->FileName}}},
                           "image " + image->FileName, s.Failure());
        }
        for (int i = 0; i < image->Script.Count(); ++i) {
            // Never null, since i stays below the count.
            const TScriptAction& action = *image->Script.Items(i);
            if (!WriteActionEntry(s, action)) {
                // The English detail names the kind by its registered name, or by number when the
                // kind has no entry: the second action of kind 9 gives "action 2 (kind 9)".
                const TActionKindInfo* kind = FindActionKind(action.Kind);
                return Failure(
                    {{"rScriptSaveActionError", {image->FileName, std::int64_t{i + 1}}},
                     ActionKindName(action.Kind)},
                    "image " + image->FileName + ", action " + std::to_string(i + 1) + " (" +
                        (kind ? kind->Name : "kind " + std::to_string(action.Kind)) + ")",
                    s.Failure());
            }
        }
    }
    // bytes is assigned only on success, so a failed build leaves the caller's string as it was.
    bytes = s.TakeBytes();
    return {};
}

TScriptWriteResult WriteScriptFile(const std::string& fileName,
                                   std::span<const TImageScript* const> images) {
    std::string bytes;
    TScriptWriteResult built = BuildScriptFile(images, bytes);
    if (!built.Ok) return built;
    // The file is touched only once the bytes are complete, so a build failure leaves the old file
    // in place.
    return WriteFileAtomically(fileName, bytes);
}

TScriptWriteResult WriteScriptFile(const std::string& fileName,
                                   const std::vector<std::unique_ptr<TImageScript>>& images) {
    // Borrowed pointers for the span overload; the vector keeps ownership of the image scripts.
    std::vector<const TImageScript*> list;
    list.reserve(images.size());
    for (const auto& image : images) list.push_back(image.get());
    return WriteScriptFile(fileName, std::span<const TImageScript* const>(list));
}

TScriptWriteResult WriteFileAtomically(const std::string& fileName, std::string_view bytes) {
    std::string why;
    const std::span<const std::uint8_t> data(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                             bytes.size());
    // On failure, the reason written into why becomes both the English detail and an argument of
    // the user's text.
    if (ReplaceFileAtomically(fileName, data, &why)) return {};
    TScriptWriteResult result;
    result.Ok = false;
    result.Code = TStatusCode::ScriptFileWrite;
    result.Message = "cannot write " + fileName + ": " + why;
    result.Text = {{StatusMessageKey(result.Code), {fileName, why}}};
    return result;
}

TScriptReadResult ReadScriptBytes(std::string_view bytes, const TScriptLoadHooks& hooks) {
    TScriptReadResult result;
    // substr clamps, so a file shorter than 10 bytes is compared as it is, and an empty file
    // reports NotScript.
    std::string_view magic = bytes.substr(0, 10);
    std::string header = DecodeStrField(magic);
    std::size_t start = 0;
    while (start < header.size() && IsBlankOrControl(header[start])) ++start;
    if (header.substr(start) != kScriptMagic) {
        result.Status = TScriptReadStatus::NotScript;
        result.Message = "not a script file";
        result.Text = {{"rInvalidScript", {}}};
        return result;
    }
    // The caller's working set is emptied only after the magic matched; NotScript leaves it
    // untouched.
    if (hooks.BeginLoad) hooks.BeginLoad();

    TByteReader s(bytes);
    // Skips the magic field. min keeps a file holding "TVX1.0" alone from skipping past its end,
    // so the count read fails at offset 6.
    s.Take(std::min<std::size_t>(10, bytes.size()));
    std::int64_t count = 0;
    if (ReadIntField(s, kCountWidth, count)) {
        // Each entry takes at least 1034 bytes; see ReadActions.
        for (std::int64_t i = 0; i < count; ++i) {
            std::string fileName;
            // A path that runs past the end ends the load; the images read before it stay.
            if (!ReadStrField(s, kFileNameWidth, fileName)) break;
            // Counted as soon as the path is read, even if its actions fail afterwards.
            ++result.ImagesRead;
            TImageScript* image = hooks.MakeCurrent ? hooks.MakeCurrent(fileName) : nullptr;
            TScript discarded;
            // With no image script to fill, the actions go into a throwaway script so that the
            // next entry starts at the right byte.
            if (!ReadActions(s, image ? image->Script : discarded, result.ActionsRead)) break;
        }
    }
    // Only a reader failure changes the status. Stopping at the count leaves any later bytes
    // unread and the load Ok.
    if (s.Failed()) {
        result.Status = TScriptReadStatus::BadField;
        result.Message = s.Error();
        result.Offset = s.ErrorOffset();
    }
    return result;
}

TScriptReadResult ReadScriptFile(const std::string& fileName, const TScriptLoadHooks& hooks) {
    TScriptReadResult result;
    // Fills the IoError fields and returns a copy of result.
    auto ioError = [&](const std::string& why) {
        result.Status = TScriptReadStatus::IoError;
        result.Message = "cannot read " + fileName + ": " + why;
        result.Detail = why;
        result.Text = {{"rScriptReadError", {fileName, why}}};
        return result;
    };
    // Opened without waiting and checked: a FIFO, a device or a folder named
    // as a script file fails at once instead of holding the program.
    std::string bytes, why;
    // The size limit goes to ReadInputFile, and any failure it reports becomes IoError with its
    // reason.
    if (!ReadInputFile(fileName, kMaxScriptFileBytes, bytes, why)) return ioError(why);
    return ReadScriptBytes(bytes, hooks);
}

namespace {

TScriptLoadHooks ListHooks(std::vector<std::unique_ptr<TImageScript>>& images,
                           std::unordered_map<std::string, TImageScript*>& byPath) {
    // Both lambdas capture images and byPath by reference, so the hooks can only be used while
    // both exist; that holds for the single read each loader makes.
    TScriptLoadHooks hooks;
    hooks.BeginLoad = [&] {
        images.clear();
        byPath.clear();
    };
    hooks.MakeCurrent = [&](const std::string& fileName) {
        // A path seen before answers its existing image script, so a repeated entry's actions
        // append to the first one's script. A new path appends one image script, which keeps them
        // in order of first appearance.
        auto [it, added] = byPath.try_emplace(fileName, nullptr);
        if (added) {
            images.push_back(std::make_unique<TImageScript>(fileName));
            it->second = images.back().get();
        }
        return it->second;
    };
    return hooks;
}

}  // namespace

TScriptReadResult LoadScriptFile(const std::string& fileName,
                                 std::vector<std::unique_ptr<TImageScript>>& images) {
    // byPath starts empty and lives only for this load, so paths are matched only within the one
    // file.
    std::unordered_map<std::string, TImageScript*> byPath;
    return ReadScriptFile(fileName, ListHooks(images, byPath));
}

TScriptReadResult LoadScriptBytes(std::string_view bytes,
                                  std::vector<std::unique_ptr<TImageScript>>& images) {
    std::unordered_map<std::string, TImageScript*> byPath;
    return ReadScriptBytes(bytes, ListHooks(images, byPath));
}

}  // namespace pv
