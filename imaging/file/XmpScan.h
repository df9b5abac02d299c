// A look at an XMP packet's text before the XMP toolkit parses it. The
// toolkit finds a property among its siblings by comparing it with each of
// them in turn, when it reads a packet and again when it writes one: a packet
// of a few megabytes made of tens of thousands of sibling properties costs it
// minutes. This scan measures that cost in one pass over the text, so that
// such a packet can be left out before the toolkit ever sees it.
#pragma once

#include <cstdint>
#include <string_view>

namespace pv {

struct TXmpScan {
    // Named nodes: property and field elements and attributes (array items,
    // the RDF structure and namespace declarations are not named nodes).
    std::uint64_t Nodes = 0;
    // The comparisons the toolkit makes to place them: for each parent, the
    // square of its named children's count, halved. The top-level properties
    // of every rdf:Description share one parent, as they do in the toolkit.
    std::uint64_t Comparisons = 0;
};

// Scans the packet's markup (tags, attributes; comments, processing
// instructions and CDATA skipped). Text that is not well-formed XML is
// scanned as far as it goes; the toolkit refuses it later. Linear in the
// packet's size, allocation-free, for any bytes.
TXmpScan ScanXmp(std::string_view packet) noexcept;

// The most comparisons and named nodes a packet written by the program may
// need: some 5,800 siblings under one parent, or 65,536 nodes in all.
inline constexpr std::uint64_t kMaxXmpComparisons = std::uint64_t{1} << 24;
inline constexpr std::uint64_t kMaxXmpNodes = std::uint64_t{1} << 16;

// Whether the toolkit may be given the packet: within both bounds.
inline bool XmpWithinBounds(const TXmpScan& scan) noexcept {
    return scan.Nodes <= kMaxXmpNodes && scan.Comparisons <= kMaxXmpComparisons;
}

}  // namespace pv
