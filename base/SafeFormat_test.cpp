/*
 * Checks SafeFormat against a table of format, arguments and expected text, then checks the caps
 * on huge widths and precisions.
 */
#include "base/SafeFormat.h"

#include <gtest/gtest.h>

namespace pv {
namespace {

// The rows cover matched types, mismatched types shown as they are, specifiers kept as written,
// and the index, width and precision forms.
TEST(SafeFormat, Table) {
    using A = TFormatArg;
    struct Case {
        const char* what;
        const char* format;
        std::vector<A> args;
        const char* expected;
    } cases[] = {
        {"two integers",
         "Redimensionnement : %d x %d",
         {A{std::int64_t{640}}, A{std::int64_t{480}}},
         "Redimensionnement : 640 x 480"},
        {"width and no decimals", "Rotation : %3.0f\xC2\xB0", {A{12.6}}, "Rotation :  13\xC2\xB0"},
        {"text", "Texte : %s", {A{std::string("abc")}}, "Texte : abc"},
        {"percent sign", "100%% %d", {A{std::int64_t{5}}}, "100% 5"},
        {"text where a number goes", "%d ko", {A{std::string("abc")}}, "abc ko"},
        {"number where a text goes", "%s px", {A{std::int64_t{42}}}, "42 px"},
        {"extra specifier kept as written", "%s et %s", {A{std::string("a")}}, "a et %s"},
        {"no argument at all", "%d%s%f", {}, "%d%s%f"},
        {"unknown conversion kept", "%q %d", {A{std::int64_t{1}}}, "%q 1"},
        {"lone percent at the end", "50%", {}, "50%"},
        {"huge width is capped",
         "%999999999d|",
         {A{std::int64_t{1}}},
         "                                                               1|"},
        {"index form", "%1:s %0:s", {A{std::string("a")}, A{std::string("b")}}, "b a"},
        {"index past the end", "%7:s", {A{std::string("a")}}, "%7:s"},
        {"left aligned", "[%-4d]", {A{std::int64_t{7}}}, "[7   ]"},
        {"integer as float", "%.1f", {A{std::int64_t{3}}}, "3.0"},
        {"precision cuts text on a character",
         "%.2s",
         {A{std::string("\xC3\xA9t\xC3\xA9")}},
         "\xC3\xA9"},
        {"star is not read", "%*d", {A{std::int64_t{3}}}, "%*d"},
    };
    // Each row goes through the span overload, and c.what names the failing row.
    for (const auto& c : cases)
        EXPECT_EQ(SafeFormat(c.format, std::span<const A>(c.args)), c.expected) << c.what;
}

TEST(SafeFormat, HugeWidthAndPrecisionAreCapped) {
    // Width is capped at 64, so one digit gets 63 spaces of padding.
    EXPECT_EQ(SafeFormat("%999999999d|", {std::int64_t{1}}), std::string(63, ' ') + "1|");
    // Precision is capped at 64 as well: 1.0 gives '1.' and 64 zeros, 66 characters.
    EXPECT_EQ(SafeFormat("%.999999f", {1.0}).size(), 2u + 64u);
    // With no precision, %f shows 2 decimals, and a magnitude of 1e100 or more switches to
    // exponent form.
    EXPECT_EQ(SafeFormat("%f", {1e300}), "1.00e+300");
}

}  // namespace
}  // namespace pv
