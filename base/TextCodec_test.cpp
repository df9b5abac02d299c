/*
 * Tests strict UTF-8 checking, the Windows-1252 conversion with its undefined bytes, and case
 * folding limited to ASCII.
 */
#include "base/TextCodec.h"

#include <gtest/gtest.h>

#include <string>

namespace pv {
namespace {

TEST(TextCodec, Utf8IsCheckedStrictly) {
    struct Case {
        const char* name;
        std::string bytes;
        bool valid;
    };
    // Each invalid row hits one rejection: a refused lead byte, an overlong form, a surrogate, a
    // code point past U+10FFFF, a short sequence, a stray continuation byte, or Windows-1252 text
    // that is not UTF-8.
    const Case cases[] = {
        {"empty", "", true},
        {"ASCII", "abc 123", true},
        {"two bytes", "\xC3\xA9t\xC3\xA9", true},
        {"three bytes", "\xE2\x82\xAC", true},
        {"four bytes", "\xF0\x9F\x98\x80", true},
        {"last code point", "\xF4\x8F\xBF\xBF", true},
        {"overlong two", "\xC0\x80", false},
        {"overlong three", "\xE0\x80\xAF", false},
        {"overlong four", "\xF0\x80\x80\xAF", false},
        {"surrogate", "\xED\xA0\x80", false},
        {"past U+10FFFF", "\xF4\x90\x80\x80", false},
        {"cut short", "\xE2\x82", false},
        {"lone continuation", "a\x80", false},
        {"Windows-1252 e acute", "\xE9t\xE9", false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsValidUtf8(c.bytes), c.valid) << c.name;
}

TEST(TextCodec, Windows1252BecomesUtf8) {
    EXPECT_EQ(Cp1252ToUtf8("abc"), "abc");
    EXPECT_EQ(Cp1252ToUtf8("\xE9t\xE9"), "été");
    EXPECT_EQ(Cp1252ToUtf8("\x80\x9C\x8C\x9F"), "€œŒŸ");
    // Bytes the code page leaves undefined become C1 controls.
    EXPECT_EQ(Cp1252ToUtf8("\x81\x8D\x8F\x90\x9D"), "\xC2\x81\xC2\x8D\xC2\x8F\xC2\x90\xC2\x9D");
    // 0xA0 and 0xFF map to the code points of the same value.
    EXPECT_EQ(Cp1252ToUtf8("\xA0\xFF"), "\xC2\xA0\xC3\xBF");
    // The length-4 constructor keeps the NUL byte, so the check also covers a NUL among converted
    // high bytes.
    EXPECT_TRUE(IsValidUtf8(Cp1252ToUtf8(std::string("\x80\x81\xFF\x00", 4))));

    // Valid UTF-8 passes through unchanged, while the same word in Windows-1252 bytes is
    // converted.
    EXPECT_EQ(Utf8OrCp1252("été"), "été");
    EXPECT_EQ(Utf8OrCp1252("\xE9t\xE9"), "été");
}

TEST(TextCodec, CaseFoldingTouchesOnlyAsciiLetters) {
    EXPECT_EQ(LowerAscii("MiSc rGRAY-09_@[`{"), "misc rgray-09_@[`{");
    EXPECT_EQ(UpperAscii("jpeg .Png z"), "JPEG .PNG Z");
    // UTF-8 bytes and the letters of other scripts stay as they are, whatever
    // the locale says.
    EXPECT_EQ(LowerAscii("ÉTÉ"), "ÉtÉ");
    EXPECT_EQ(UpperAscii("été"), "éTé");
    EXPECT_TRUE(EqualsIgnoringAsciiCase("frmOrlaV2", "FRMORLAV2"));
    EXPECT_FALSE(EqualsIgnoringAsciiCase("misc", "misc "));
    EXPECT_FALSE(EqualsIgnoringAsciiCase("é", "É"));
    EXPECT_FALSE(EqualsIgnoringAsciiCase("[", "{"));  // 0x5B and 0x7B differ by 0x20 too
}

}  // namespace
}  // namespace pv
