#include "batch/BatchReport.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace pv {
namespace {

// Cancelled, and any value outside the enum, fall through to "cancelled".
const char* StatusWord(TBatchOutcome outcome) {
    switch (outcome) {
        case TBatchOutcome::Saved:
            return "saved";
        case TBatchOutcome::Left:
            return "left";
        case TBatchOutcome::Failed:
            return "failed";
        case TBatchOutcome::Cancelled:
            break;
    }
    return "cancelled";
}

// Length of the valid UTF-8 sequence at the start of `s`, 0 when none.
std::size_t Utf8Length(std::string_view s) {
    const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    // s must not be empty, because byte 0 is read unchecked; JsonString only calls this with at
    // least one byte left.
    const unsigned char c = b(0);
    std::size_t n = 0;
    std::uint32_t low = 0;
    if (c < 0x80) return 1;
    // The lead byte sets the length and the smallest code point that length may hold; C0, C1 and
    // F5..FF never start a sequence.
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
        low = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        low = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        low = 0x10000;
    } else {
        return 0;
    }
    if (s.size() < n) return 0;
    // The mask keeps the lead byte's payload bits: 5 for n = 2, 4 for 3, 3 for 4. For C3 A9: 0xC3
    // & 0x1F = 3, then 3 << 6 | 0x29 = 0xE9, which is at least 0x80, so 2 is returned.
    std::uint32_t cp = c & (0xFF >> (n + 1));
    for (std::size_t i = 1; i < n; ++i) {
        if ((b(i) & 0xC0) != 0x80) return 0;
        cp = cp << 6 | (b(i) & 0x3F);
    }
    // Overlong forms (E0 80 80 gives 0, below 0x800), values past 0x10FFFF and surrogates are
    // refused.
    if (cp < low || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return n;
}

// Encodes one code point in 1 to 4 bytes; its callers here pass no surrogate and at most 0x10FFFF,
// the largest value a surrogate pair decodes to.
void AppendUtf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | cp >> 6);
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | cp >> 12);
        out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | cp >> 18);
        out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// A reader of the flat objects ReportRecord writes.
class TJsonReader {
public:
    explicit TJsonReader(std::string_view s) : s_(s) {}

    // Accepts exactly one flat object that fills the whole line; an empty {} is refused. source,
    // output and status must hold strings; any other key may hold a string or a scalar, which is
    // skipped, while arrays and nested objects fail. A repeated key keeps its last value. Blank
    // skips no newline, so the line must come without its '\n'.
    bool Object(TReportFields& fields) {
        bool source = false, output = false, status = false;
        Blank();
        if (!Take('{')) return false;
        Blank();
        if (Take('}')) return false;
        for (;;) {
            std::string key, text;
            Blank();
            if (!String(key)) return false;
            Blank();
            if (!Take(':')) return false;
            Blank();
            if (Peek() == '"') {
                if (!String(text)) return false;
                if (key == "source") fields.Source = text, source = true;
                if (key == "output") fields.Output = text, output = true;
                if (key == "status") fields.Status = text, status = true;
            } else if (!Scalar()) {
                return false;
            }
            Blank();
            if (Take(',')) continue;
            if (!Take('}')) return false;
            break;
        }
        Blank();
        return pos_ == s_.size() && source && output && status;
    }

private:
    // '\0' stands for the end; Take also checks pos_, so Take('\0') never matches past the end.
    char Peek() const { return pos_ < s_.size() ? s_[pos_] : '\0'; }
    bool Take(char c) {
        if (Peek() != c || pos_ >= s_.size()) return false;
        ++pos_;
        return true;
    }
    void Blank() {
        while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\r'))
            ++pos_;
    }
    // A number, true, false or null.
    bool Scalar() {
        const std::size_t start = pos_;
        // The '\0' test is needed because strchr also matches the terminator of its set.
        while (pos_ < s_.size() && s_[pos_] != '\0' &&
               std::strchr("+-.0123456789eEtrufalsn", s_[pos_]))
            ++pos_;
        const std::string_view word = s_.substr(start, pos_ - start);
        if (word == "true" || word == "false" || word == "null") return true;
        // Numbers are checked only loosely: any run from the set that starts with a digit or '-'
        // passes.
        return !word.empty() &&
               (std::isdigit(static_cast<unsigned char>(word[0])) || word[0] == '-');
    }
    // Reads exactly four hex digits and moves pos_ past them; fails when fewer than four bytes
    // remain or one of them is not hex.
    bool Hex4(std::uint32_t& v) {
        if (pos_ + 4 > s_.size()) return false;
        v = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = s_[pos_++];
            const int d = c >= '0' && c <= '9'   ? c - '0'
                          : c >= 'a' && c <= 'f' ? c - 'a' + 10
                          : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                 : -1;
            if (d < 0) return false;
            v = v << 4 | static_cast<std::uint32_t>(d);
        }
        return true;
    }
    // Raw control characters fail; other raw bytes, including ones that are not UTF-8, are copied
    // as they are.
    bool String(std::string& out) {
        if (!Take('"')) return false;
        for (;;) {
            if (pos_ >= s_.size()) return false;
            const char c = s_[pos_++];
            if (c == '"') return true;
            if (static_cast<unsigned char>(c) < 0x20) return false;
            if (c != '\\') {
                out += c;
                continue;
            }
            if (pos_ >= s_.size()) return false;
            const char e = s_[pos_++];
            switch (e) {
                case '"':
                case '\\':
                case '/':
                    out += e;
                    break;
                case 'b':
                    out += '\b';
                    break;
                case 'f':
                    out += '\f';
                    break;
                case 'n':
                    out += '\n';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case 't':
                    out += '\t';
                    break;
                case 'u': {
                    std::uint32_t cp = 0;
                    if (!Hex4(cp)) return false;
                    if (cp >= 0xDC80 && cp <= 0xDCFF) {
                        out += static_cast<char>(cp & 0xFF);  // a byte that was not UTF-8
                    } else if (cp >= 0xD800 && cp <= 0xDBFF) {
                        std::uint32_t low = 0;
                        if (!Take('\\') || !Take('u') || !Hex4(low) || low < 0xDC00 || low > 0xDFFF)
                            return false;
                        AppendUtf8(out, 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00));
                    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
                        return false;
                    } else {
                        AppendUtf8(out, cp);
                    }
                    break;
                }
                default:
                    return false;
            }
        }
    }

    std::string_view s_;
    std::size_t pos_ = 0;
};

}  // namespace

// Short reason codes for the report; Ok gives an empty string, and each script-file code, like any
// value outside the enum, gives "script".
const char* ReasonCode(TStatusCode code) {
    switch (code) {
        case TStatusCode::Ok:
            return "";
        case TStatusCode::CannotRead:
            return "cannot-read";
        case TStatusCode::NothingLeft:
            return "nothing-left";
        case TStatusCode::OutOfMemory:
            return "out-of-memory";
        case TStatusCode::CannotWrite:
            return "cannot-write";
        case TStatusCode::WeightUnreachable:
            return "weight-unreachable";
        case TStatusCode::FormatNotSupported:
            return "format-not-supported";
        case TStatusCode::SameOutput:
            return "same-output";
        case TStatusCode::OutputExists:
            return "output-exists";
        case TStatusCode::Cancelled:
            return "cancelled";
        case TStatusCode::ScriptFileWrite:
        case TStatusCode::ScriptNumberTooWide:
        case TStatusCode::ScriptTextTooLong:
        case TStatusCode::ScriptTextChanges:
        case TStatusCode::ScriptNotANumber:
        case TStatusCode::ScriptUnknownParams:
        case TStatusCode::ScriptNoParams:
            break;
    }
    return "script";
}

std::string JsonString(std::string_view bytes) {
    std::string out = "\"";
    for (std::size_t i = 0; i < bytes.size();) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        const std::size_t n = Utf8Length(bytes.substr(i));
        char escape[8];
        if (n == 0) {
            std::snprintf(escape, sizeof escape, "\\udc%02x", c);
            out += escape;
            ++i;
            continue;
        }
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7F) {
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
        } else {
            out.append(bytes.substr(i, n));
        }
        i += n;
    }
    return out + "\"";
}

// Fields depend on the outcome. A saved image gets reason null, an empty detail, its byte count
// and its quality (null unless above 0); any other outcome gets its reason code and detail, 0
// bytes and quality null. Time keeps one decimal, e.g. 12.34 gives "12.3", and a non-finite time
// is written as 0.0. Each record ends in a newline, one per line.
std::string ReportRecord(const TBatchResult& r) {
    const bool saved = r.Outcome == TBatchOutcome::Saved;
    std::string line = "{\"source\":" + JsonString(r.Source) +
                       ",\"output\":" + JsonString(r.Output) + ",\"status\":\"" +
                       StatusWord(r.Outcome) + "\",\"reason\":";
    line += saved ? std::string("null") : "\"" + std::string(ReasonCode(r.Status.Code)) + "\"";
    line += ",\"detail\":" + JsonString(saved ? std::string() : r.Status.Detail);
    line += ",\"bytes\":" + std::to_string(saved ? r.Bytes : 0);
    line += ",\"quality\":" + (saved && r.Quality > 0 ? std::to_string(r.Quality) : "null");
    char ms[32];
    std::snprintf(ms, sizeof ms, "%.1f", std::isfinite(r.Milliseconds) ? r.Milliseconds : 0.0);
    line += std::string(",\"ms\":") + ms + "}\n";
    return line;
}

// The record for a file that is not an image: status skipped, reason not-an-image, empty output.
// It has the three string fields ParseReportRecord requires, so it reads back too.
std::string ProblemRecord(const std::string& source, const std::string& problem) {
    return "{\"source\":" + JsonString(source) +
           ",\"output\":\"\",\"status\":\"skipped\",\"reason\":\"not-an-image\",\"detail\":" +
           JsonString(problem) + ",\"bytes\":0,\"quality\":null,\"ms\":0.0}\n";
}

// fields changes only when the whole line parses; on failure the caller's values stay as they
// were.
bool ParseReportRecord(std::string_view line, TReportFields& fields) {
    TReportFields read;
    if (!TJsonReader(line).Object(read)) return false;
    fields = std::move(read);
    return true;
}

// Closes the descriptor only when one is held (fd_ not negative).
TReportFile::~TReportFile() {
    if (fd_ >= 0) ::close(fd_);
}

// Appends to an existing report rather than replacing it; a new one is created with mode 0644.
// Regular files, pipes and character devices are kept; any other kind, such as a block device, is
// closed and refused with "not a file". If fstat itself fails, the descriptor is kept.
bool TReportFile::Open(const std::string& path, std::string& error) {
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd_ < 0) {
        error = std::strerror(errno);
        return false;
    }
    struct stat st {};
    if (::fstat(fd_, &st) == 0 && !S_ISREG(st.st_mode) && !S_ISFIFO(st.st_mode) &&
        !S_ISCHR(st.st_mode)) {
        error = "not a file";
        ::close(fd_);
        fd_ = -1;
        return false;
    }
    return true;
}

// Loops until the whole line is out: a short write continues from where it stopped, and EINTR
// retries. st is read before writing, so st_size is the length before this line. Pipes and devices
// cannot be cut back and may keep a partial line. A write returning 0 is reported as "nothing
// could be written".
bool TReportFile::Append(std::string_view line, std::string& error) {
    struct stat st {};
    const bool regular = ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode);
    std::size_t written = 0;
    while (written < line.size()) {
        const ssize_t n = ::write(fd_, line.data() + written, line.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error = n < 0 ? std::strerror(errno) : "nothing could be written";
            // No partial line stays behind for a later --skip-done to trip on.
            if (written > 0 && regular) (void)!::ftruncate(fd_, st.st_size);
            return false;
        }
        written += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace pv
