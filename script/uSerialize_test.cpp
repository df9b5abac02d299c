/*
 * Tests the fixed-width field codec: integers formatted and parsed at fixed widths, strings
 * padded, trimmed and refused when they would not read back, UTF-8 kept and Windows-1252 converted
 * on reading, and readers stopping at the first bad field. Table-driven cases trace each value
 * through FormatIntField and ParseIntField, or through a TByteWriter or TByteReader. They check
 * the results, the written bytes, the error text and the error's byte offset.
 */
#include "script/uSerialize.h"

#include <gtest/gtest.h>

namespace pv {
namespace {

struct IntCase {
    std::int64_t value;
    int width;
    const char* text;  // null: does not fit
};

TEST(FieldEncoding, IntegersArePaddedOrRefused) {
    const IntCase cases[] = {
        {5, 3, "005"},
        {-90, 3, "-90"},
        {-5, 3, "-05"},
        {1024, 10, "0000001024"},
        {-16777216, 10, "-016777216"},  // 0xFF000000 as a signed 32-bit number
        {0, 1, "0"},
        {999, 3, "999"},
        {-99, 3, "-99"},
        {1000, 3, nullptr},
        {-100, 3, nullptr},
        {-2147483648LL, 10, nullptr},  // ten digits after the sign
        {9999999999LL, 10, "9999999999"},
        {10, 1, nullptr},
        {-1, 1, nullptr},
    };
    // Every value that fits must round-trip through ParseIntField; every refused one must leave
    // the writer empty with the field name in its error.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.value) + " in " + std::to_string(c.width));
        const auto text = FormatIntField(c.value, c.width);
        if (c.text) {
            ASSERT_TRUE(text.has_value());
            EXPECT_EQ(*text, c.text);
            EXPECT_EQ(ParseIntField(*text), c.value);
        } else {
            EXPECT_FALSE(text.has_value());
            TByteWriter w;
            EXPECT_FALSE(WriteIntField(w, c.value, c.width, "Percent"));
            EXPECT_EQ(w.Size(), 0u);
            EXPECT_NE(w.Error().find("Percent"), std::string::npos);
        }
    }
}

TEST(FieldEncoding, ParsesOnlyWholeDecimalIntegers) {
    EXPECT_EQ(ParseIntField("007"), 7);
    EXPECT_EQ(ParseIntField("-05"), -5);
    EXPECT_EQ(ParseIntField("+12"), 12);
    EXPECT_EQ(ParseIntField("-9223372036854775808"), INT64_MIN);
    // Only digits after one optional sign are accepted; 9223372036854775808 is 2^63 with no minus
    // and is out of range.
    for (const char* bad : {"", "-", "+", " 12", "12 ", "1-2", "0x10", "--1", "abc",
                            "9223372036854775808", "99999999999999999999"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(ParseIntField(bad).has_value());
    }
}

TEST(FieldEncoding, StringsArePaddedAndTrimmed) {
    TByteWriter w;
    ASSERT_TRUE(WriteStrField(w, "TVX1.0", 10));
    EXPECT_EQ(w.Bytes(), "TVX1.0    ");
    // A refused write leaves the earlier bytes as they were.
    EXPECT_FALSE(WriteStrField(w, "abcdef", 5, "FontName"));
    EXPECT_EQ(w.Bytes(), "TVX1.0    ");
    EXPECT_NE(w.Error().find("FontName"), std::string::npos);

    EXPECT_EQ(DecodeStrField(std::string("ab\0cd  ", 7)), "ab");
    EXPECT_EQ(DecodeStrField("ab \t\r\n "), "ab");
    EXPECT_EQ(DecodeStrField("  ab"), "  ab");  // leading blanks stay
}

TEST(FieldEncoding, StringsThatWouldNotReadBackAreRefused) {
    for (std::string bad : {std::string("trailing "), std::string("nul\0x", 5),
                            std::string("line\n"), std::string("\xE9t\xE9")}) {
        TByteWriter w;
        EXPECT_FALSE(WriteStrField(w, bad, 50, "Text")) << bad;
        EXPECT_EQ(w.Size(), 0u);
    }
}

TEST(FieldEncoding, Utf8IsKeptAndWindows1252IsConverted) {
    TByteWriter w;
    // é takes two bytes in UTF-8, so été fills 5 of the 6 bytes and gets one blank.
    ASSERT_TRUE(WriteStrField(w, "été", 6));
    EXPECT_EQ(w.Bytes(), "\xC3\xA9t\xC3\xA9 ");
    TByteReader r(w.Bytes());
    std::string s;
    ASSERT_TRUE(ReadStrField(r, 6, s));
    EXPECT_EQ(s, "été");
    // Bytes from the Windows program: é, the euro sign and œ in Windows-1252.
    EXPECT_EQ(DecodeStrField("\xE9t\xE9 \x80\x9C"), "été €œ");
    EXPECT_TRUE(IsValidUtf8("\xF0\x9F\x98\x80"));
    EXPECT_FALSE(IsValidUtf8("\xC0\x80"));          // overlong
    EXPECT_FALSE(IsValidUtf8("\xED\xA0\x80"));      // surrogate
    EXPECT_FALSE(IsValidUtf8("\xF4\x90\x80\x80"));  // past U+10FFFF
    EXPECT_FALSE(IsValidUtf8("\xE2\x82"));          // cut short
}

TEST(FieldReader, ReadsFieldsInOrder) {
    // Widths 3, 1, 3 and 10 split the bytes as 007, 1, -90 and 0000000010, consuming all 17.
    TByteReader r("0071-900000000010");
    std::int64_t n = 0;
    bool b = false;
    std::int32_t i = 0;
    ASSERT_TRUE(ReadIntField(r, 3, n));
    EXPECT_EQ(n, 7);
    ASSERT_TRUE(ReadBoolField(r, 1, b));
    EXPECT_TRUE(b);
    ASSERT_TRUE(ReadInt32Field(r, 3, i));
    EXPECT_EQ(i, -90);
    ASSERT_TRUE(ReadBoolField(r, 10, b));
    EXPECT_FALSE(b);  // 10, not 1
    EXPECT_EQ(r.Remaining(), 0u);
}

struct BadReadCase {
    const char* name;
    std::string bytes;
    int skip;  // bytes read successfully before the bad field
    const char* message;
};

TEST(FieldReader, DamagedFieldsStopWithTheConversionError) {
    // Each case first reads a good 3-byte field, so the bad one starts at offset 3; "past the end"
    // has only two bytes left and quotes them.
    const BadReadCase cases[] = {
        {"letters", "001abc", 3, "'abc' n'est pas une valeur entière correcte"},
        {"blank", "001 12", 3, "' 12' n'est pas une valeur entière correcte"},
        {"past the end", "00112", 3, "'12' n'est pas une valeur entière correcte"},
        {"nothing left", "001", 3, "'' n'est pas une valeur entière correcte"},
        {"control byte shown escaped", std::string("001\x01\x32\x33", 6), 3,
         "'\\x0123' n'est pas une valeur entière correcte"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TByteReader r(c.bytes);
        std::int64_t n = 0;
        ASSERT_TRUE(ReadIntField(r, 3, n));
        EXPECT_FALSE(ReadIntField(r, 3, n));
        EXPECT_TRUE(r.Failed());
        EXPECT_EQ(r.Error(), c.message);
        EXPECT_EQ(r.ErrorOffset(), static_cast<std::size_t>(c.skip));
        // Once failed, nothing more is read.
        std::string s;
        EXPECT_FALSE(ReadStrField(r, 0, s));
    }
}

// A field that claims more bytes than the file holds is quoted in part: the
// message stays short however large the rest of the file.
TEST(FieldReader, TheErrorQuotesAShortExcerptOnly) {
    // Each read asks for a billion bytes more than remain, so Take fails and quotes the excerpt of
    // what is left.
    const std::string forty(40, 'x');
    struct Case {
        const char* name;
        std::string rest;
        std::string message;
    } cases[] = {
        {"short rest quoted whole", "abc", "'abc' n'est pas une valeur entière correcte"},
        {"forty bytes quoted whole", forty,
         "'" + forty + "' n'est pas une valeur entière correcte"},
        {"a megabyte cut to forty bytes", std::string(1 << 20, 'x'),
         "'" + forty + "\u2026' n'est pas une valeur entière correcte"},
        {"a character cut by the excerpt left out", std::string(39, 'a') + "\u00e9" + "tail",
         "'" + std::string(39, 'a') + "\u2026' n'est pas une valeur entière correcte"},
        {"Windows-1252 text cut", std::string(38, 'b') + "\xe9\xe9\xe9",
         "'" + std::string(38, 'b') + "\u00e9\u00e9\u2026' n'est pas une valeur entière correcte"},
    };
    // In the last case the bytes after the 38 'b' are not UTF-8, so the cut stays at 40 and two
    // converted characters are quoted. In the case before it, the character split at byte 40 is
    // dropped, leaving 39.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TByteReader r(c.rest);
        std::string s;
        EXPECT_FALSE(ReadStrField(r, c.rest.size() + 1000000000, s));
        EXPECT_EQ(r.Error(), c.message);
    }
}

TEST(FieldReader, Int32FieldsRefuseLargerValues) {
    // The first ten-byte field, 9999999999, is above the 32-bit maximum and fails with the
    // conversion message; 2147483647, the maximum itself, is accepted.
    TByteReader r("99999999992147483647");
    std::int32_t v = 0;
    EXPECT_FALSE(ReadInt32Field(r, 10, v));
    EXPECT_EQ(r.Error(), "'9999999999' n'est pas une valeur entière correcte");
    TByteReader ok("2147483647");
    ASSERT_TRUE(ReadInt32Field(ok, 10, v));
    EXPECT_EQ(v, 2147483647);
}

}  // namespace
}  // namespace pv
