// The fixed-width field encoding of script files.
//
// A script file is one run of fixed-width text fields with no separators:
//   integer  decimal digits left-padded with '0' to the width; a negative value
//            is '-' then its absolute value padded to width - 1;
//   boolean  an integer field holding 1 (true) or 0 (false);
//   string   the bytes right-padded with blanks to the width; on reading, cut
//            at the first zero byte and stripped of trailing blanks and control
//            characters.
// Strings are written as UTF-8. On reading, a field that is not valid UTF-8 is
// taken as Windows-1252 (files made by the Windows program) and converted.
//
// Writers never emit a field that would read back as something else: a value
// that does not fit its width makes the write fail, appends nothing and leaves
// the reason in the writer (a status code and its message arguments). Readers never read outside
// the buffer: a field that is not a valid integer, or that runs past the end, makes the read fail
// with the conversion error text and the field's byte offset. After the first failure every later
// read or write on the same object fails too.
//
// Plain values, no globals: safe to use from any thread, one object per thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <vector>

#include "base/SafeFormat.h"
#include "base/Status.h"
#include "base/TextCodec.h"

namespace pv {

// Text of a field that is not a valid integer; %s is the field's text.
inline constexpr const char* kIntConversionError = "'%s' n'est pas une valeur entière correcte";

// Why a write failed: the status (a code and an English detail for logs) and
// the arguments of the code's message text (StatusMessageKey): the field's
// name, then its value or size and its width where the text has them.
struct TWriteFailure {
    TStatus Status;
    std::vector<TFormatArg> Args;
};

// Appends fields to an in-memory file image.
class TByteWriter {
public:
    const std::string& Bytes() const noexcept { return bytes_; }
    std::string TakeBytes() noexcept { return std::move(bytes_); }
    std::size_t Size() const noexcept { return bytes_.size(); }

    bool Failed() const noexcept { return !failure_.Status.Ok(); }
    // Says which field could not be written and why (English, for logs).
    const std::string& Error() const noexcept { return failure_.Status.Detail; }
    const TWriteFailure& Failure() const noexcept { return failure_; }
    // Records the first failure only.
    void Fail(TStatusCode code, std::string detail, std::vector<TFormatArg> args = {});

    void Append(std::string_view bytes) { bytes_.append(bytes); }

private:
    std::string bytes_;
    TWriteFailure failure_;
};

// Reads fields from a byte range it does not own; the range must outlive it.
class TByteReader {
public:
    TByteReader(const void* data, std::size_t size) noexcept
        : data_(static_cast<const unsigned char*>(data)), size_(size) {}
    explicit TByteReader(std::string_view bytes) noexcept
        : TByteReader(bytes.data(), bytes.size()) {}

    std::size_t Offset() const noexcept { return pos_; }
    std::size_t Size() const noexcept { return size_; }
    std::size_t Remaining() const noexcept { return size_ - pos_; }

    bool Failed() const noexcept { return failed_; }
    // The conversion error text, and the byte offset of the field it is about.
    const std::string& Error() const noexcept { return error_; }
    std::size_t ErrorOffset() const noexcept { return errorOffset_; }
    // Records the first failure only.
    void Fail(std::string message, std::size_t offset);

    // The next n bytes, consumed. When fewer remain, fails with the
    // conversion error over what is left and consumes nothing.
    std::optional<std::string_view> Take(std::size_t n);

private:
    const unsigned char* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
    bool failed_ = false;
    std::string error_;
    std::size_t errorOffset_ = 0;
};

// Field text for `value` in `width` characters, or nothing when it does not fit.
std::optional<std::string> FormatIntField(std::int64_t value, int width);
// Signed decimal integer of a field's whole text (leading zeros, one leading
// '-' or '+'); nothing for anything else, including values beyond 64 bits.
std::optional<std::int64_t> ParseIntField(std::string_view text);
// A string field's bytes as the reader hands them out: cut at the first zero
// byte, trailing blanks and control characters removed, then UTF-8 (or
// Windows-1252 converted to UTF-8).
std::string DecodeStrField(std::string_view raw);
// The text without its trailing blanks and control characters: what a string
// field holding it reads back as, when nothing else stands in the way.
std::string_view TrimFieldEnd(std::string_view text) noexcept;

// `field` names the field in the writer's message.
bool WriteIntField(TByteWriter& s, std::int64_t value, int width, std::string_view field = {});
bool WriteBoolField(TByteWriter& s, bool value, int width, std::string_view field = {});
// Fails when the UTF-8 text is longer than the width or would read back
// differently (a zero byte, trailing blanks or control characters, invalid
// UTF-8).
bool WriteStrField(TByteWriter& s, std::string_view value, int width, std::string_view field = {});

// Any integer the width can hold.
bool ReadIntField(TByteReader& s, int width, std::int64_t& value);
// An integer that must fit 32 bits signed; a larger one is a conversion error.
bool ReadInt32Field(TByteReader& s, int width, std::int32_t& value);
// 1 is true, any other integer false.
bool ReadBoolField(TByteReader& s, int width, bool& value);
bool ReadStrField(TByteReader& s, std::size_t width, std::string& value);

}  // namespace pv
