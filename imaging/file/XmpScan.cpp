/*
 * Measures, in one forward pass, the named nodes and sibling comparisons an XMP packet would cost.
 * The loop jumps from each '<' to the next. It skips comments, CDATA, processing instructions and
 * declarations, and pops a level at each end tag. For a start tag it reads the name and each
 * attribute name. A named element counts toward its parent's counter, and a named attribute toward
 * its own element's. A counter resets whenever a new element opens at its depth. Children of an
 * rdf:Description directly under rdf:RDF share the single counter top.
 */
#include "imaging/file/XmpScan.h"

namespace pv {
namespace {

// Levels at or beyond this have no counter of their own, so their children fall into top. This
// overcounts but never undercounts.
constexpr int kMaxDepth = 64;

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool StartsWith(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}

// Whether a name is a node of its own: not the RDF structure (rdf:li, Bag,
// Seq, Alt, Description, parseType...), a namespace declaration, xml:lang or
// the packet's wrapper (x:xmpmeta).
bool Named(std::string_view name) {
    return !name.empty() && !StartsWith(name, "rdf:") && !StartsWith(name, "xmlns") &&
           !StartsWith(name, "xml:") && !StartsWith(name, "x:");
}

}  // namespace

TXmpScan ScanXmp(std::string_view text) noexcept {
    TXmpScan scan;
    // Named children counted for each open element; the top-level
    // properties (children of an rdf:Description right under rdf:RDF)
    // count in one shared counter.
    std::uint64_t children[kMaxDepth] = {};
    bool topLevel[kMaxDepth] = {};
    std::uint64_t top = 0;
    int depth = 0;  // open elements
    int rdfDepth = -1;
    // Comparisons grow by the count before it is raised, so n siblings cost 0+1+…+(n−1) =
    // n(n−1)/2. For example, 4 siblings give 0+1+2+3 = 6. A parent of −1 (top level) or one past
    // kMaxDepth uses top.
    const auto add = [&](int parent) {
        std::uint64_t& count = parent >= 0 && parent < kMaxDepth && topLevel[parent] ? top
                               : parent >= 0 && parent < kMaxDepth ? children[parent]
                                                                   : top;
        scan.Comparisons += count;
        ++count;
        ++scan.Nodes;
    };
    std::size_t at = 0;
    while ((at = text.find('<', at)) != std::string_view::npos) {
        const std::string_view rest = text.substr(at);
        // The search starts at the '<' itself. An unterminated comment or tag moves at to the end
        // of text, which ends the scan.
        const auto skipTo = [&](std::string_view end) {
            const std::size_t found = text.find(end, at);
            at = found == std::string_view::npos ? text.size() : found + end.size();
        };
        if (StartsWith(rest, "<!--")) {
            skipTo("-->");
            continue;
        }
        if (StartsWith(rest, "<![CDATA[")) {
            skipTo("]]>");
            continue;
        }
        if (StartsWith(rest, "<?")) {
            skipTo("?>");
            continue;
        }
        // This test must come after the "<!--" and "<![CDATA[" tests. Otherwise a comment would be
        // skipped only to its first '>' and the markup inside it would be counted.
        if (StartsWith(rest, "<!")) {
            skipTo(">");
            continue;
        }
        if (StartsWith(rest, "</")) {
            if (depth > 0) --depth;
            // Closing rdf:RDF's level clears rdfDepth, so a later rdf:Description is no longer
            // treated as top-level.
            if (depth <= rdfDepth) rdfDepth = -1;
            skipTo(">");
            continue;
        }
        // A start tag: its name, its attributes, and whether it closes itself.
        std::size_t p = at + 1;
        const std::size_t nameStart = p;
        while (p < text.size() && !IsSpace(text[p]) && text[p] != '>' && text[p] != '/') ++p;
        const std::string_view name = text.substr(nameStart, p - nameStart);
        // Its parent is at self − 1, which is −1 for a root element.
        const int self = depth;  // this element's level
        if (Named(name)) add(self - 1);
        if (self < kMaxDepth) {
            // A fresh element at this depth starts its children's count from zero. For example,
            // each rdf:li in a Seq compares its fields only with each other.
            children[self] = 0;
            topLevel[self] = name == "rdf:Description" && rdfDepth >= 0 && self == rdfDepth + 1;
        }
        // This is set after topLevel so that rdf:RDF itself is never marked as a top-level
        // description.
        if (name == "rdf:RDF") rdfDepth = self;
        bool closes = false;
        while (p < text.size() && text[p] != '>') {
            // A '/' anywhere among the attributes marks the tag as self-closing, as in <xmp:B/>.
            if (text[p] == '/') {
                closes = true;
                ++p;
                continue;
            }
            if (IsSpace(text[p])) {
                ++p;
                continue;
            }
            const std::size_t attributeStart = p;
            while (p < text.size() && !IsSpace(text[p]) && text[p] != '=' && text[p] != '>' &&
                   text[p] != '/')
                ++p;
            const std::string_view attribute = text.substr(attributeStart, p - attributeStart);
            while (p < text.size() && IsSpace(text[p])) ++p;
            if (p < text.size() && text[p] == '=') {
                ++p;
                while (p < text.size() && IsSpace(text[p])) ++p;
                // Only a quoted value is skipped, to its matching quote. An unquoted value is read
                // as further attribute names.
                if (p < text.size() && (text[p] == '"' || text[p] == '\'')) {
                    const std::size_t end = text.find(text[p], p + 1);
                    p = end == std::string_view::npos ? text.size() : end + 1;
                }
            }
            // Attributes are children of this element (self), whereas the element itself counted
            // under self − 1.
            if (Named(attribute)) add(self);
            // When no name could be read at a character other than '>' or '/', stepping over it
            // keeps the loop moving forward.
            if (attribute.empty() && p < text.size() && text[p] != '>' && text[p] != '/') ++p;
        }
        // Scanning resumes after the '>'. A tag cut short ends the scan at the end of text.
        at = p < text.size() ? p + 1 : text.size();
        // A self-closing element opens no level, so its next sibling stays at the same depth.
        if (!closes) ++depth;
    }
    return scan;
}

}  // namespace pv
