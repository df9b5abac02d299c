// The core holds no French user text: it reports failure with a status code
// and an English detail, and the windows and the batch tool turn codes into
// the texts of the user's language. This test reads the string literals of the
// core folders' sources (comments and tests left out) and fails on one that
// holds a letter or sign found only in French text (accented letters, the
// ligatures, the guillemets).
//
// A few texts are the program's own and stay in the core on purpose; they are
// listed below with the reason.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct TLiteral {
    std::string text;  // between the quotes, escapes as written
    int line = 0;
};

// The string literals of a C++ source, outside comments. Character literals
// and raw strings are read past correctly.
std::vector<TLiteral> StringLiterals(std::string_view src) {
    std::vector<TLiteral> found;
    int line = 1;
    std::size_t i = 0;
    const auto at = [&](std::size_t k) { return k < src.size() ? src[k] : '\0'; };
    while (i < src.size()) {
        const char c = src[i];
        if (c == '\n') {
            ++line;
            ++i;
        } else if (c == '/' && at(i + 1) == '/') {
            while (i < src.size() && src[i] != '\n') ++i;
        } else if (c == '/' && at(i + 1) == '*') {
            i += 2;
            while (i < src.size() && !(src[i] == '*' && at(i + 1) == '/')) {
                if (src[i] == '\n') ++line;
                ++i;
            }
            i += 2;
        } else if (c == 'R' && at(i + 1) == '"') {
            const std::size_t open = src.find('(', i + 2);
            if (open == std::string_view::npos) break;
            const std::string close = ")" + std::string(src.substr(i + 2, open - i - 2)) + "\"";
            const std::size_t end = src.find(close, open + 1);
            const std::size_t stop = end == std::string_view::npos ? src.size() : end;
            TLiteral literal{std::string(src.substr(open + 1, stop - open - 1)), line};
            for (std::size_t k = i; k < stop; ++k)
                if (src[k] == '\n') ++line;
            found.push_back(std::move(literal));
            i = stop + close.size();
        } else if (c == '"' || c == '\'') {
            TLiteral literal{{}, line};
            ++i;
            while (i < src.size() && src[i] != c && src[i] != '\n') {
                if (src[i] == '\\' && i + 1 < src.size()) literal.text += src[i++];
                literal.text += src[i++];
            }
            ++i;
            if (c == '"') found.push_back(std::move(literal));
        } else {
            ++i;
        }
    }
    return found;
}

// Letters and signs of French text that English text and program names do
// not use.
bool LooksFrench(std::string_view text) {
    static const char* const kMarks[] = {"à", "â", "ç", "é", "è", "ê", "ë", "î", "ï", "ô", "ù",
                                         "û", "ü", "ÿ", "œ", "æ", "À", "Â", "Ç", "É", "È", "Ê",
                                         "Ë", "Î", "Ï", "Ô", "Ù", "Û", "Ü", "Œ", "Æ", "«", "»"};
    for (const char* mark : kMarks)
        if (text.find(mark) != std::string_view::npos) return true;
    return false;
}

// Texts that stay where they are, by file.
const std::set<std::pair<std::string, std::string>>& Kept() {
    static const std::set<std::pair<std::string, std::string>> kept = {
        // The script file reader's conversion error: the program's own message,
        // shown as it stands.
        {"script/uSerialize.h", "'%s' n'est pas une valeur entière correcte"},
        // The last entry of the open dialog's filter: the program's own label,
        // which the language files do not translate.
        {"imaging/file/Extension.cpp", "|Tous les formats supportés|"},
    };
    return kept;
}

bool IsTestSource(const std::string& path) {
    return path.find("_test.") != std::string::npos ||
           path.find("Fixtures.") != std::string::npos ||
           path.find("TestFilesystem.") != std::string::npos;
}

std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(CoreTexts, LiteralsAreFoundOutsideComments) {
    struct Case {
        const char* name;
        const char* source;
        std::vector<std::string> literals;
    } cases[] = {
        {"plain", "f(\"a\", \"b\");", {"a", "b"}},
        {"line comment", "// \"no\"\nf(\"yes\");", {"yes"}},
        {"block comment", "/* \"no\"\n \"no\" */ f(\"yes\");", {"yes"}},
        {"escaped quote", "f(\"say \\\"hi\\\"\");", {"say \\\"hi\\\""}},
        {"character literals", "c = '\"'; d = '\\''; f(\"x\");", {"x"}},
        {"comment marks inside a string",
         "f(\"http://a /* b\"); g(\"c\");",
         {"http://a /* b", "c"}},
        {"raw string", "f(R\"x(a \"quoted\" )text)x\"); g(\"b\");", {"a \"quoted\" )text", "b"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> texts;
        for (const auto& literal : StringLiterals(c.source)) texts.push_back(literal.text);
        EXPECT_EQ(texts, c.literals);
    }
    EXPECT_EQ(StringLiterals("a\n/* b\n c */\nf(\"x\");")[0].line, 4);
}

TEST(CoreTexts, FrenchTextIsRecognised) {
    for (const char* french : {"Impossible d'écrire", "« nom »", "Opération annulée", "cœur"})
        EXPECT_TRUE(LooksFrench(french)) << french;
    for (const char* other : {"cannot write", "image too large (10 × 20)", "Rotation : %3.0f°",
                              "Impossible d'enregistrer le script"})
        EXPECT_FALSE(LooksFrench(other)) << other;
}

TEST(CoreTexts, TheCoreHoldsNoFrenchUserText) {
    const fs::path root = PV_SOURCE_DIR;
    std::vector<std::string> found;
    for (const char* folder : {"base", "imaging", "script"}) {
        for (const auto& entry : fs::recursive_directory_iterator(root / folder)) {
            const std::string ext = entry.path().extension().string();
            if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".h")) continue;
            const std::string path = fs::relative(entry.path(), root).generic_string();
            if (IsTestSource(path)) continue;
            for (const auto& literal : StringLiterals(ReadText(entry.path()))) {
                if (LooksFrench(literal.text) && !Kept().count({path, literal.text}))
                    found.push_back(path + ":" + std::to_string(literal.line) + ": \"" +
                                    literal.text + "\"");
            }
        }
    }
    std::string report;
    for (const auto& f : found) report += f + "\n";
    EXPECT_TRUE(found.empty()) << "French user texts in the core; report a status code and "
                                  "let the window or the batch tool show the text of its key:\n"
                               << report;
}

}  // namespace
