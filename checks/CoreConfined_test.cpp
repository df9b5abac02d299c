// The program parses no EXIF or XMP block itself: the core links no exiv2,
// and no object of the core refers to any of exiv2's symbols. The decoder's
// metadata library, which does, shows that the check can tell.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The symbols an archive's objects use without defining, demangled.
std::vector<std::string> UndefinedSymbols(const std::string& archive) {
    std::vector<std::string> symbols;
    const std::string command = "nm -C --undefined-only '" + archive + "' 2>/dev/null";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe) return symbols;
    char line[4096];
    while (std::fgets(line, sizeof line, pipe.get())) symbols.emplace_back(line);
    return symbols;
}

bool NamesExiv2(const std::string& text) {
    std::string lower = text;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower.find("exiv2") != std::string::npos;
}

TEST(CoreConfined, NoObjectOfTheCoreUsesExiv2) {
    const auto core = UndefinedSymbols(PV_CORE_ARCHIVE);
    ASSERT_GT(core.size(), 100u) << "nm read nothing from " << PV_CORE_ARCHIVE;
    for (const std::string& symbol : core) EXPECT_FALSE(NamesExiv2(symbol)) << symbol;

    const auto jobs = UndefinedSymbols(PV_METADATA_JOBS_ARCHIVE);
    EXPECT_TRUE(std::any_of(jobs.begin(), jobs.end(), NamesExiv2))
        << "the decoder's metadata library should use exiv2";
}

TEST(CoreConfined, TheCoreLinksNoExiv2) {
    std::ifstream in(PV_CORE_LINKS_FILE);
    ASSERT_TRUE(in) << PV_CORE_LINKS_FILE;
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_FALSE(text.str().empty());
    EXPECT_FALSE(NamesExiv2(text.str())) << text.str();
}

}  // namespace
