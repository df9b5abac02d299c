// The actions of `photo-vantor-batch --do`: a short text that makes a script
// without drawing it in the program.
//
//   ACTIONS = ACTION { "," ACTION }
//   ACTION  = NAME [ "=" VALUE { ":" VALUE } ]
//
// A value may be quoted with '...' or "..." to hold commas, colons or spaces;
// inside, the quote doubled stands for itself. ActionGrammarHelp() lists every
// action with its values and ranges; each makes one action of the script, in
// the order written, exactly as the tool windows would record it.
//
// Pure functions; nothing is read or written.
#pragma once

#include <string>
#include <string_view>

#include "script/uScript.h"

namespace pv {

struct TActionsParse {
    bool Ok = false;
    // What is wrong, naming the word at fault: "unknown action 'resise'",
    // "resize: '-5x10' is not ...". Empty when Ok.
    std::string Error;
};

// Appends the actions of `text` to `script`; on failure the script is left as
// it was.
TActionsParse ParseActions(std::string_view text, TScript& script);

// The grammar for --help, one action a line.
std::string ActionGrammarHelp();

}  // namespace pv
