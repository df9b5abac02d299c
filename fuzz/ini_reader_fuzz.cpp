// libFuzzer target for the settings and language file reader. Any bytes must
// read without touching memory they do not own; every key the reader lists is
// found again by name, and the text it writes reads back to the same text
// once written a second time.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "base/IniFile.h"

namespace {

// Section names as the written text shows them.
std::vector<std::string> SectionsOf(const std::string& text) {
    std::vector<std::string> names{""};
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string_view line(text.data() + start, end - start);
        if (line.size() >= 2 && line.front() == '[' && line.back() == ']')
            names.emplace_back(line.substr(1, line.size() - 2));
        start = end + 1;
    }
    return names;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    pv::TIniFile ini;
    ini.SetText(std::string_view(reinterpret_cast<const char*>(data), size));
    const std::string text = ini.Text();
    for (const auto& section : SectionsOf(text)) {
        if (section.empty()) continue;
        if (!ini.SectionExists(section)) std::abort();
        for (const auto& key : ini.Keys(section)) {
            if (!ini.ValueExists(section, key)) std::abort();
            (void)ini.ReadInteger(section, key, 0);
        }
    }
    pv::TIniFile again;
    again.SetText(text);
    pv::TIniFile third;
    third.SetText(again.Text());
    if (third.Text() != again.Text()) std::abort();
    return 0;
}
