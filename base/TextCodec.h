// Text bytes as the program meets them: UTF-8 in memory and in new files,
// Windows-1252 in files made by the Windows program, and ASCII case folding
// for names and keys (language-file keys, option values, file extensions),
// which must not depend on the locale.
//
// Pure functions: safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace pv {

// Strict UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF, no
// sequence cut short.
bool IsValidUtf8(std::string_view bytes) noexcept;
// Windows-1252 bytes to UTF-8. The five bytes the code page leaves undefined
// become the C1 controls of the same value, as Windows does.
std::string Cp1252ToUtf8(std::string_view bytes);
// The bytes themselves when they are valid UTF-8, else read as Windows-1252.
std::string Utf8OrCp1252(std::string_view bytes);

// 'A'..'Z' to 'a'..'z' (and back); every other byte unchanged, so UTF-8 stays
// valid.
char LowerAscii(char c) noexcept;
char UpperAscii(char c) noexcept;
std::string LowerAscii(std::string_view s);
std::string UpperAscii(std::string_view s);
// Equal when ASCII letter case is ignored.
bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) noexcept;

}  // namespace pv
