/*
 * Maps each status code to the [Misc] key of its user text in the language files.
 */
#include "base/Status.h"

namespace pv {

const char* StatusMessageKey(TStatusCode code) {
    switch (code) {
        case TStatusCode::Ok:
            // Ok has no failure text.
            return nullptr;
        case TStatusCode::CannotRead:
        // A picture over the limits shares the read-failure key; only the core tells the two
        // apart.
        case TStatusCode::ImageTooLarge:
            return "rReadError";
        case TStatusCode::NothingLeft:
            return "rNothingLeft";
        case TStatusCode::OutOfMemory:
            return "rOutOfMemory";
        case TStatusCode::CannotWrite:
            return "rWriteError";
        case TStatusCode::WeightUnreachable:
            return "rWeightUnreachable";
        case TStatusCode::FormatNotSupported:
            return "rFormatNotSupported";
        case TStatusCode::SameOutput:
            return "rSameOutput";
        case TStatusCode::OutputExists:
            return "rOutputExists";
        case TStatusCode::Cancelled:
            return "rszCancel";
        case TStatusCode::ScriptFileWrite:
            return "rScriptWriteError";
        case TStatusCode::ScriptNumberTooWide:
            return "rScriptNumberTooWide";
        case TStatusCode::ScriptTextTooLong:
            return "rScriptTextTooLong";
        case TStatusCode::ScriptTextChanges:
            return "rScriptTextChanges";
        case TStatusCode::ScriptNotANumber:
            return "rScriptNotANumber";
        case TStatusCode::ScriptUnknownParams:
            return "rScriptUnknownParams";
        case TStatusCode::ScriptNoParams:
            return "rScriptNoParams";
    }
    // Reached only for a value outside the enumerators, such as one cast from an int. Like Ok, it
    // gets no key.
    return nullptr;
}

}  // namespace pv
