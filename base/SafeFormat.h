// Filling message texts that come from language files: "%d", "%s", "%f" and
// their width, precision and index forms ("%3.0f", "%-5d", "%1:s"), "%%".
//
// A language file is text from anyone, so a specifier never reads past the
// arguments or reinterprets one: each argument carries its own type, a
// specifier whose type does not match shows the argument as it is (a number
// for "%s", a text for "%d"), a specifier with no argument left and one that
// is not understood are copied as they stand. Widths and precisions above 64
// are cut to 64. UTF-8 in, UTF-8 out.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace pv {

using TFormatArg = std::variant<std::int64_t, double, std::string>;

std::string SafeFormat(std::string_view format, std::span<const TFormatArg> args);
inline std::string SafeFormat(std::string_view format, std::initializer_list<TFormatArg> args) {
    return SafeFormat(format, std::span<const TFormatArg>(args.begin(), args.size()));
}

}  // namespace pv
