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
    NothingLeft,         // the script leaves no image (cropped to nothing)
    OutOfMemory,         // no room for a frame
    CannotWrite,         // an output file cannot be written (folder, disk, rights)
    WeightUnreachable,   // no JPEG quality reaches the asked weight
    FormatNotSupported,  // the output format cannot hold this image
    SameOutput,          // an earlier image of the same pass writes to the same file
    OutputExists,        // the output exists and may not be replaced
    Cancelled,           // the pass was stopped before this image started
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
