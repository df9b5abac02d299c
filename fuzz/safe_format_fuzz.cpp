// libFuzzer target for the expansion of message texts from language files.
// The first byte chooses the arguments, the rest is the format. Any format
// must expand without touching memory it does not own, to a bounded length,
// and to UTF-8 when the format and the arguments are UTF-8.
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "base/SafeFormat.h"
#include "script/uSerialize.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const unsigned choice = data[0];
    const std::string_view format(reinterpret_cast<const char*>(data + 1), size - 1);
    std::vector<pv::TFormatArg> args;
    const pv::TFormatArg pool[] = {
        std::int64_t{-9223372036854775807 - 1},
        std::int64_t{42},
        1e308,
        -0.5,
        std::string("\xC3\xA9t\xC3\xA9 ok"),
        std::string(70, 'w'),
        std::string(),
        std::numeric_limits<double>::infinity(),
    };
    for (unsigned bit = 0; bit < 8; ++bit)
        if (choice & (1u << bit)) args.push_back(pool[bit]);
    const std::string out = pv::SafeFormat(format, args);
    // Each specifier gives at most a padded number or text: a double's 309
    // digits with 64 decimals, or the longest argument, or 64 of padding.
    if (out.size() > (format.size() + 1) * 400) std::abort();
    if (pv::IsValidUtf8(format) && !pv::IsValidUtf8(out)) std::abort();
    return 0;
}
