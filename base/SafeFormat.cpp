/*
 * Fills a format text with typed arguments, one specifier at a time. SafeFormat scans for '%' and
 * reads an optional 'N:' index, '-', width and '.precision' into a Conversion; Render then turns
 * the chosen argument into text and Pad widens it. When an argument's type does not match the
 * letter, it is shown through Natural in its own form. Specifiers that are not understood, or
 * whose index is past the end, are copied unchanged. The next plain specifier takes the argument
 * after the last one used.
 */
#include "base/SafeFormat.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace pv {
namespace {

constexpr int kMaxWidth = 64;

struct Conversion {
    bool left = false;
    int width = -1;
    int precision = -1;
    char type = 0;
};

std::string Pad(std::string s, const Conversion& conv) {
    if (conv.width > 0 && static_cast<int>(s.size()) < conv.width) {
        const std::string fill(static_cast<std::size_t>(conv.width) - s.size(), ' ');
        s = conv.left ? s + fill : fill + s;
    }
    return s;
}

std::string FormatInteger(std::int64_t v, const Conversion& conv) {
    char buf[96];
    // 'x' prints the bits as unsigned upper-case hex, so -1 gives FFFFFFFFFFFFFFFF; 'd' and 'u'
    // share the signed form.
    if (conv.type == 'x')
        std::snprintf(buf, sizeof buf, "%llX", static_cast<unsigned long long>(v));
    else
        std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(v));
    std::string s = buf;
    // Delphi-style precision on integers: a minimum number of digits.
    if (conv.precision > 0) {
        // Example: -42 with precision 4 becomes -0042, with the sign kept in front of the added
        // zeros.
        const bool neg = !s.empty() && s[0] == '-';
        std::string digits = neg ? s.substr(1) : s;
        if (static_cast<int>(digits.size()) < conv.precision)
            digits.insert(0, static_cast<std::size_t>(conv.precision) - digits.size(), '0');
        s = neg ? '-' + digits : digits;
    }
    return s;
}

std::string FormatFloat(double v, const Conversion& conv) {
    if (!std::isfinite(v)) return std::isnan(v) ? "NAN" : (v > 0 ? "INF" : "-INF");
    char buf[400];
    // Without a precision, 'f' and 'e' show 2 decimals and 'g' shows 15 significant digits. So
    // 1e300 under a plain %f takes the exponent branch and gives 1.00e+300.
    const int prec = conv.precision >= 0 ? conv.precision : (conv.type == 'g' ? 15 : 2);
    const char fmt[] = {'%', '.', '*', conv.type == 'e' ? 'e' : conv.type == 'g' ? 'g' : 'f', 0};
    // Magnitudes that would need hundreds of digits fall back to exponent form.
    if (conv.type == 'f' && std::fabs(v) >= 1e100)
        std::snprintf(buf, sizeof buf, "%.*e", prec, v);
    else
        std::snprintf(buf, sizeof buf, fmt, prec, v);
    return buf;
}

std::string Natural(const TFormatArg& a) {
    if (const auto* i = std::get_if<std::int64_t>(&a)) return std::to_string(*i);
    if (const auto* d = std::get_if<double>(&a)) {
        Conversion g;
        g.type = 'g';
        return FormatFloat(*d, g);
    }
    return std::get<std::string>(a);
}

std::string Render(const TFormatArg& a, const Conversion& conv) {
    switch (conv.type) {
        case 'd':
        case 'u':
        case 'x':
            if (const auto* i = std::get_if<std::int64_t>(&a)) return FormatInteger(*i, conv);
            return Natural(a);
        case 'f':
        case 'e':
        case 'g':
        case 'n':
        case 'm': {
            Conversion s = conv;
            // 'n' and 'm' render as fixed-point.
            if (s.type == 'n' || s.type == 'm') s.type = 'f';
            if (const auto* d = std::get_if<double>(&a)) return FormatFloat(*d, s);
            if (const auto* i = std::get_if<std::int64_t>(&a))
                return FormatFloat(static_cast<double>(*i), s);
            return Natural(a);
        }
        default: {  // 's'
            std::string s = Natural(a);
            if (conv.precision >= 0 && static_cast<int>(s.size()) > conv.precision) {
                // Cut on a character boundary, never inside a UTF-8 sequence.
                std::size_t n = static_cast<std::size_t>(conv.precision);
                while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
                // Precision counts bytes. Precision 1 on a two-byte character backs up to 0 and
                // leaves an empty text.
                s.resize(n);
            }
            return s;
        }
    }
}

// Reads a run of digits at i, saturating at 100000 so a long run cannot overflow. It returns false
// and leaves i unchanged when no digit is there.
bool ReadNumber(std::string_view f, std::size_t& i, int& out) {
    if (i >= f.size() || f[i] < '0' || f[i] > '9') return false;
    long v = 0;
    while (i < f.size() && f[i] >= '0' && f[i] <= '9') {
        v = std::min<long>(v * 10 + (f[i] - '0'), 100000);
        ++i;
    }
    out = static_cast<int>(v);
    return true;
}

}  // namespace

std::string SafeFormat(std::string_view f, std::span<const TFormatArg> args) {
    std::string out;
    std::size_t next = 0;
    std::size_t i = 0;
    while (i < f.size()) {
        if (f[i] != '%') {
            out += f[i++];
            continue;
        }
        const std::size_t start = i++;
        if (i < f.size() && f[i] == '%') {
            out += '%';
            ++i;
            continue;
        }
        Conversion conv;
        std::size_t index = next;
        // "%1:s": an explicit argument index.
        {
            std::size_t j = i;
            int n;
            // Without the colon, j is dropped and the same digits are read again below as the
            // width.
            if (ReadNumber(f, j, n) && j < f.size() && f[j] == ':') {
                index = static_cast<std::size_t>(n);
                i = j + 1;
            }
        }
        if (i < f.size() && f[i] == '-') {
            conv.left = true;
            ++i;
        }
        int n;
        if (ReadNumber(f, i, n)) conv.width = std::min(n, kMaxWidth);
        if (i < f.size() && f[i] == '.') {
            ++i;
            // A '.' followed by no digits means precision 0.
            conv.precision = ReadNumber(f, i, n) ? std::min(n, kMaxWidth) : 0;
        }
        // OR-ing with 0x20 lower-cases the letter, so '%D' works as '%d'.
        const char t = i < f.size() ? static_cast<char>(f[i] | 0x20) : 0;
        const bool known = t == 'd' || t == 'u' || t == 'x' || t == 's' || t == 'f' || t == 'e' ||
                           t == 'g' || t == 'n' || t == 'm';
        if (!known || index >= args.size()) {
            // Not understood, or nothing left to show: the text stays as written.
            const std::size_t end = known ? i + 1 : i;
            out.append(f.substr(start, std::max(end, start + 1) - start));
            i = std::max(end, start + 1);
            continue;
        }
        conv.type = t;
        ++i;
        out += Pad(Render(args[index], conv), conv);
        // After '%1:s', the next plain specifier takes argument 2.
        next = index + 1;
    }
    return out;
}

}  // namespace pv
