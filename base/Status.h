// The one way the core reports failure: a code that the front ends turn into
// a text of the user's language (through the language files' keys, see
// StatusMessageKey), plus a detail in English for logs and reports, such as
// the system's reason ("No space left on device") or the image library's.
//
// The core holds no user text: a window or the batch tool builds the sentence
// from the code, the detail and the names it knows.
#pragma once

#include <string>
#include <utility>

namespace pv {

enum class TStatusCode {
    Ok,
    CannotRead,          // a source file cannot be read or decoded
    ImageTooLarge,       // a source picture is over the size limits (told as CannotRead)
    NothingLeft,         // the script leaves no image (cropped to nothing)
    OutOfMemory,         // no room for a frame
    CannotWrite,         // an output file cannot be written (folder, disk, rights)
    WeightUnreachable,   // no JPEG quality reaches the asked weight
    FormatNotSupported,  // the output format cannot hold this image
    SameOutput,          // an earlier image of the same pass writes to the same file
    OutputExists,        // the output exists and may not be replaced
    Cancelled,           // the pass was stopped before this image started
    // Writing a script file: a value the file's fixed-width fields cannot
    // hold, so that nothing is written rather than a file that reads back as
    // something else.
    ScriptFileWrite,      // the script file cannot be written (folder, disk, rights)
    ScriptNumberTooWide,  // a number does not fit its field's characters
    ScriptTextTooLong,    // a text is longer than its field's bytes
    ScriptTextChanges,    // a text would not read back as it is
    ScriptNotANumber,     // a number is not finite, or beyond any field
    ScriptUnknownParams,  // an action's parameters are of no known kind
    ScriptNoParams,       // an action of a kind with parameters has none
};

struct TStatus {
    TStatusCode Code = TStatusCode::Ok;
    std::string Detail;  // English; may be empty

    bool Ok() const { return Code == TStatusCode::Ok; }
    static TStatus Success() { return {}; }
    static TStatus Failure(TStatusCode code, std::string detail = {}) {
        return {code, std::move(detail)};
    }
};

// The language files' [Misc] key of the text that describes a failure; the
// text takes the detail (or a name) as its argument where it has one. Null
// for Ok.
const char* StatusMessageKey(TStatusCode code);

}  // namespace pv
