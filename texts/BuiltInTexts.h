// The program's own French texts for the message keys that both front ends
// show (action texts of the script list and of `photo-vantor-batch --list`,
// batch report lines), used when no language file gives a key a value.
//
// One table for the window and the command-line tool, so that a script list
// and a batch listing never read differently. The texts are format strings
// for SafeFormat; a leading blank is part of the text (the colour parts are
// joined after "Couleur :"). Keys are looked up without regard to ASCII case,
// as the language files' keys are.
//
// Not part of the core, which holds no user text; no Qt. Thread-safe: the
// table is constant.
#pragma once

#include <span>
#include <string_view>

namespace pv {

struct TBuiltInText {
    const char* Key;
    const char* Text;  // UTF-8
};

// Every key with a built-in text, in a fixed order.
std::span<const TBuiltInText> BuiltInTexts() noexcept;
// The built-in text of a key; null when there is none.
const char* BuiltInText(std::string_view key) noexcept;

}  // namespace pv
