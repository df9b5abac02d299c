// The layers of the source tree point one way. This test reads the #include
// lines of every source file and fails on an edge that points the wrong way:
//   - the core (everything linked into pvcore, and every project header it
//     reaches) includes no Qt header and nothing from the program's windows
//     (app/, workspace/, gui/, tools/, thumbs/, save/, print/, update/, scan/,
//     components/) or from the batch tool (batch/);
//   - imaging/ includes nothing from script/ or export/, and script/ nothing
//     from export/;
//   - base/ includes no other folder of the project;
//   - texts/ (the built-in user texts, outside the core) includes no Qt header
//     and nothing of the project but base/, and the core never includes it;
//   - the windows stand on floors: components/ (small widgets) includes only
//     the core; gui/ (the ground floor: paths, languages, message boxes,
//     window messages, tool modes) includes only components/ and the core;
//     the window rooms (tools/, thumbs/, print/, update/, save/, scan/) include
//     neither workspace/ nor app/; and only app/ includes workspace/, the
//     main window's folder;
//   - what the tests of the core share (testsupport/core/) includes no Qt
//     header and nothing from the windows, so that those tests stay GUI-free.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Relative path (with '/') -> file text.
using TSourceTree = std::map<std::string, std::string>;

struct TInclude {
    std::string target;  // as written between the quotes or brackets
    bool angled = false;
    int line = 0;
};

// The include of one line: blanks, '#', blanks, "include", blanks, then a
// name in quotes or angle brackets.
bool ParseInclude(std::string_view line, TInclude& include) {
    auto skipBlanks = [&] {
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
            line.remove_prefix(1);
    };
    skipBlanks();
    if (line.empty() || line.front() != '#') return false;
    line.remove_prefix(1);
    skipBlanks();
    if (line.substr(0, 7) != "include") return false;
    line.remove_prefix(7);
    skipBlanks();
    if (line.empty() || (line.front() != '<' && line.front() != '"')) return false;
    const char close = line.front() == '<' ? '>' : '"';
    include.angled = close == '>';
    line.remove_prefix(1);
    const auto end = line.find(close);
    if (end == std::string_view::npos || end == 0) return false;
    include.target = std::string(line.substr(0, end));
    return true;
}

std::vector<TInclude> IncludesOf(const std::string& text) {
    std::vector<TInclude> list;
    std::istringstream in(text);
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        TInclude include;
        include.line = number;
        if (ParseInclude(line, include)) list.push_back(include);
    }
    return list;
}

std::string FolderOf(const std::string& path) {
    const auto slash = path.find('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

bool IsTest(const std::string& path) {
    return path.find("_test.") != std::string::npos || FolderOf(path) == "fuzz" ||
           FolderOf(path) == "bench" || FolderOf(path) == "checks";
}

bool IsQtHeader(const TInclude& include) {
    if (!include.angled || include.target.empty()) return false;
    // <QWidget>, <QtCore/QString>: no other library the project uses names
    // its headers with a capital Q.
    return include.target[0] == 'Q';
}

const std::set<std::string> kGuiFolders = {"app",  "workspace", "gui",    "tools", "thumbs",
                                           "save", "print",     "update", "scan",  "components"};
const std::set<std::string> kCoreFolders = {"base", "imaging", "script", "export"};

// The rule an include from one GUI folder to another breaks, or an empty
// string when the edge is allowed.
std::string GuiRuleBroken(const std::string& from, const std::string& to) {
    if (!kGuiFolders.count(from)) return {};
    const std::string edge = from + " -> " + to + "/";
    if (from == "components" && kGuiFolders.count(to)) return edge;
    if (from == "gui" && !kCoreFolders.count(to) && to != "components") return edge;
    if ((to == "workspace" && from != "app") || to == "app") return edge;
    return {};
}

std::string Describe(const std::string& from, const TInclude& include, const std::string& rule) {
    return from + ":" + std::to_string(include.line) + " includes " +
           (include.angled ? "<" + include.target + ">" : "\"" + include.target + "\"") + " (" +
           rule + ")";
}

// The files of the core: the given sources, then every project file they
// include, transitively.
std::set<std::string> CoreClosure(const TSourceTree& tree, const std::vector<std::string>& core) {
    std::set<std::string> seen;
    std::vector<std::string> todo(core.begin(), core.end());
    while (!todo.empty()) {
        const std::string path = todo.back();
        todo.pop_back();
        const auto it = tree.find(path);
        if (it == tree.end() || !seen.insert(path).second) continue;
        for (const TInclude& include : IncludesOf(it->second))
            if (!include.angled && tree.count(include.target)) todo.push_back(include.target);
    }
    return seen;
}

// Every forbidden edge of the tree, one line each.
std::vector<std::string> ForbiddenEdges(const TSourceTree& tree,
                                        const std::vector<std::string>& coreSources) {
    std::vector<std::string> found;
    for (const std::string& path : CoreClosure(tree, coreSources)) {
        for (const TInclude& include : IncludesOf(tree.at(path))) {
            const std::string to = include.angled ? std::string() : FolderOf(include.target);
            if (IsQtHeader(include)) found.push_back(Describe(path, include, "core -> Qt"));
            if (kGuiFolders.count(to) || to == "batch" || to == "texts")
                found.push_back(Describe(path, include, "core -> " + to + "/"));
        }
    }
    for (const auto& [path, text] : tree) {
        if (IsTest(path)) continue;
        const std::string from = FolderOf(path);
        const bool coreTestSupport = path.rfind("testsupport/core/", 0) == 0;
        for (const TInclude& include : IncludesOf(text)) {
            if (from == "texts" && IsQtHeader(include))
                found.push_back(Describe(path, include, "texts -> Qt"));
            if (coreTestSupport && IsQtHeader(include))
                found.push_back(Describe(path, include, "core test support -> Qt"));
            if (include.angled) continue;
            const std::string to = FolderOf(include.target);
            if (coreTestSupport && (kGuiFolders.count(to) || to == "batch") &&
                tree.count(include.target))
                found.push_back(Describe(path, include, "core test support -> " + to + "/"));
            if (to.empty() || to == from || !tree.count(include.target)) continue;
            if (from == "imaging" && (to == "script" || to == "export"))
                found.push_back(Describe(path, include, "imaging -> " + to + "/"));
            if (from == "script" && to == "export")
                found.push_back(Describe(path, include, "script -> export/"));
            if (from == "base") found.push_back(Describe(path, include, "base -> " + to + "/"));
            if (from == "texts" && to != "base")
                found.push_back(Describe(path, include, "texts -> " + to + "/"));
            if (const std::string rule = GuiRuleBroken(from, to); !rule.empty())
                found.push_back(Describe(path, include, rule));
        }
    }
    std::sort(found.begin(), found.end());
    found.erase(std::unique(found.begin(), found.end()), found.end());
    return found;
}

TSourceTree ReadSourceTree(const fs::path& root) {
    TSourceTree tree;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file()) continue;
        const std::string ext = entry.path().extension().string();
        if (ext != ".cpp" && ext != ".h") continue;
        const std::string rel = fs::relative(entry.path(), root).generic_string();
        const std::string top = FolderOf(rel);
        if (top.empty() || top.rfind("build", 0) == 0 || top[0] == '.') continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        tree[rel] = text.str();
    }
    return tree;
}

// The sources linked into pvcore, relative to the source root, as the build
// wrote them.
std::vector<std::string> ReadCoreSources(const fs::path& listFile, const fs::path& root) {
    std::vector<std::string> list;
    std::ifstream in(listFile);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        fs::path p(line);
        if (p.is_absolute()) p = fs::relative(p, root);
        list.push_back(p.generic_string());
        // A header beside a source belongs to the same unit.
        fs::path header = p;
        header.replace_extension(".h");
        list.push_back(header.generic_string());
    }
    return list;
}

TEST(IncludeLayers, EachRuleCatchesItsEdge) {
    struct Case {
        const char* what;
        const char* file;
        const char* text;
        const char* rule;  // null: allowed
    } cases[] = {
        {"core source using Qt", "imaging/A.cpp", "#include <QImage>\n", "core -> Qt"},
        {"core source using a Qt module path", "script/S.cpp", "#include <QtCore/QString>\n",
         "core -> Qt"},
        {"core header reaching a window", "imaging/A.h", "#include \"workspace/W.h\"\n",
         "core -> workspace/"},
        {"core reaching the batch tool", "script/S.cpp", "  #  include \"batch/B.h\"\n",
         "core -> batch/"},
        {"imaging using the script engine", "imaging/A.h", "#include \"script/S.h\"\n",
         "imaging -> script/"},
        {"imaging using export", "imaging/A.cpp", "#include \"export/E.h\"\n",
         "imaging -> export/"},
        {"script using export", "script/S.cpp", "#include \"export/E.h\"\n", "script -> export/"},
        {"base using imaging", "base/B.h", "#include \"imaging/A.h\"\n", "base -> imaging/"},
        {"core reaching the built-in texts", "script/S.cpp", "#include \"texts/T.h\"\n",
         "core -> texts/"},
        {"built-in texts using the core", "texts/T.cpp", "#include \"script/S.h\"\n",
         "texts -> script/"},
        {"built-in texts using Qt", "texts/T.cpp", "#include <QString>\n", "texts -> Qt"},
        {"built-in texts using base", "texts/T.cpp", "#include \"base/B.h\"\n", nullptr},
        {"window using the built-in texts", "tools/W.cpp", "#include \"texts/T.h\"\n", nullptr},
        {"component using a window", "components/C.h", "#include \"workspace/W.h\"\n",
         "components -> workspace/"},
        {"component using a tool", "components/C.cpp", "#include \"tools/T.h\"\n",
         "components -> tools/"},
        {"component using the ground floor", "components/C.cpp", "#include \"gui/G.h\"\n",
         "components -> gui/"},
        {"ground floor using a tool", "gui/G.h", "#include \"tools/T.h\"\n", "gui -> tools/"},
        {"ground floor using the main window", "gui/G.cpp", "#include \"workspace/W.h\"\n",
         "gui -> workspace/"},
        {"ground floor using the built-in texts", "gui/G.cpp", "#include \"texts/T.h\"\n",
         "gui -> texts/"},
        {"ground floor using a component", "gui/G.cpp", "#include \"components/C.h\"\n", nullptr},
        {"ground floor using the core", "gui/G.cpp", "#include \"script/S.h\"\n", nullptr},
        {"tool window using the main window", "tools/T.h", "#include \"workspace/W.h\"\n",
         "tools -> workspace/"},
        {"thumbnail strip using the main window", "thumbs/S.cpp", "#include \"workspace/W.h\"\n",
         "thumbs -> workspace/"},
        {"save window using the main window", "save/V.cpp", "#include \"workspace/W.h\"\n",
         "save -> workspace/"},
        {"print window using the main window", "print/P.cpp", "#include \"workspace/W.h\"\n",
         "print -> workspace/"},
        {"update window using the main window", "update/U.cpp", "#include \"workspace/W.h\"\n",
         "update -> workspace/"},
        {"scanning using the main window", "scan/N.cpp", "#include \"workspace/W.h\"\n",
         "scan -> workspace/"},
        {"scanning using a save window", "scan/N.cpp", "#include \"save/V.h\"\n", nullptr},
        {"main window using the program start", "workspace/W.cpp", "#include \"app/M.h\"\n",
         "workspace -> app/"},
        {"tool window using the ground floor", "tools/T.h", "#include \"gui/G.h\"\n", nullptr},
        {"save window using a tool", "save/V.cpp", "#include \"tools/T.h\"\n", nullptr},
        {"program start using the main window", "app/M.cpp", "#include \"workspace/W.h\"\n",
         nullptr},
        {"tool test using the main window", "tools/T_test.cpp", "#include \"workspace/W.h\"\n",
         nullptr},
        {"window using the core", "workspace/W.cpp", "#include \"script/S.h\"\n", nullptr},
        {"window using Qt", "workspace/W.cpp", "#include <QWidget>\n", nullptr},
        {"core using the standard library", "imaging/A.cpp", "#include <queue>\n", nullptr},
        {"script using imaging", "script/S.cpp", "#include \"imaging/A.h\"\n", nullptr},
        {"test beside the core using Qt", "imaging/A_test.cpp", "#include <QImage>\n", nullptr},
        {"commented-out include", "imaging/A.cpp", "// #include \"script/S.h\"\n", nullptr},
        {"core test support using Qt", "testsupport/core/F.cpp", "#include <QImage>\n",
         "core test support -> Qt"},
        {"core test support using a window", "testsupport/core/F.h", "#include \"workspace/W.h\"\n",
         "core test support -> workspace/"},
        {"core test support using the core", "testsupport/core/F.cpp", "#include \"imaging/A.h\"\n",
         nullptr},
        {"widget test support using Qt", "testsupport/Q.cpp", "#include <QWidget>\n", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TSourceTree tree = {{"imaging/A.h", ""},    {"imaging/A.cpp", "#include \"imaging/A.h\"\n"},
                            {"script/S.h", ""},     {"script/S.cpp", ""},
                            {"export/E.h", ""},     {"base/B.h", ""},
                            {"workspace/W.h", ""},  {"workspace/W.cpp", ""},
                            {"components/C.h", ""}, {"components/C.cpp", ""},
                            {"tools/T.h", ""},      {"batch/B.h", ""},
                            {"texts/T.h", ""},      {"texts/T.cpp", ""},
                            {"gui/G.h", ""},        {"gui/G.cpp", ""},
                            {"thumbs/S.cpp", ""},   {"save/V.cpp", ""},
                            {"print/P.cpp", ""},    {"update/U.cpp", ""},
                            {"scan/N.cpp", ""},     {"save/V.h", ""},
                            {"app/M.h", ""},        {"app/M.cpp", ""}};
        tree[c.file] += c.text;
        const std::vector<std::string> core = {"imaging/A.cpp", "script/S.cpp", "base/B.h"};
        const auto edges = ForbiddenEdges(tree, core);
        if (!c.rule) {
            EXPECT_TRUE(edges.empty()) << ::testing::PrintToString(edges);
            continue;
        }
        ASSERT_EQ(edges.size(), 1u) << ::testing::PrintToString(edges);
        EXPECT_NE(edges[0].find(std::string("(") + c.rule + ")"), std::string::npos) << edges[0];
        EXPECT_EQ(edges[0].rfind(c.file, 0), 0u) << edges[0];
    }
}

TEST(IncludeLayers, HeadersReachedFromTheCoreAreCheckedToo) {
    // A folder holding core files and window files side by side: a core file
    // that includes a window's header there brings Qt into the core through it.
    const TSourceTree tree = {
        {"export/Core.cpp", "#include \"export/Wizard.h\"\n"},
        {"export/Wizard.h", "#include <QWizard>\n"},
        {"export/Wizard.cpp", "#include \"export/Wizard.h\"\n"},
    };
    const auto edges = ForbiddenEdges(tree, {"export/Core.cpp"});
    ASSERT_EQ(edges.size(), 1u) << ::testing::PrintToString(edges);
    EXPECT_EQ(edges[0], "export/Wizard.h:1 includes <QWizard> (core -> Qt)");
}

TEST(IncludeLayers, TheSourceTreeHasNoForbiddenEdge) {
    const fs::path root = PV_SOURCE_DIR;
    const TSourceTree tree = ReadSourceTree(root);
    ASSERT_GT(tree.size(), 50u);
    const auto core = ReadCoreSources(PV_CORE_SOURCES_FILE, root);
    ASSERT_GT(core.size(), 20u);
    for (const char* known : {"imaging/Bitmap32.cpp", "script/uScript.cpp"})
        ASSERT_NE(std::find(core.begin(), core.end(), known), core.end()) << known;
    const auto edges = ForbiddenEdges(tree, core);
    EXPECT_TRUE(edges.empty()) << "forbidden includes:\n  " << [&] {
        std::string all;
        for (const auto& e : edges) all += e + "\n  ";
        return all;
    }();
}

}  // namespace
