/*
 * Checks ScanXmp against hand-counted totals for typical packet shapes and for broken input. It
 * also checks XmpWithinBounds at sibling counts on either side of the comparison limit. Packet
 * wraps descriptions in the xpacket instructions, x:xmpmeta and rdf:RDF, none of which count as
 * named nodes. Repeat concatenates count generated pieces.
 */
#include "imaging/file/XmpScan.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace pv {
namespace {

std::string Packet(const std::string& descriptions) {
    return "<?xpacket begin=\"\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>"
           "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
           "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">" +
           descriptions + "</rdf:RDF></x:xmpmeta><?xpacket end=\"w\"?>";
}

std::string Repeat(int count, const std::function<std::string(int)>& one) {
    std::string s;
    for (int i = 0; i < count; ++i) s += one(i);
    return s;
}

// Named nodes and the comparisons the toolkit makes among siblings, counted
// by hand for each shape a packet takes.
TEST(XmpScan, CountsNamedNodesAndSiblingComparisons) {
    // The tag is left open, so each case either adds attributes or closes it; rdf:about and the
    // xmlns declaration are not named.
    const std::string d =
        "<rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" ";
    struct Case {
        const char* name;
        std::string text;
        std::uint64_t nodes, comparisons;
    };
    // Traces: Rating, Label, A, B and C share top, so 0+1+2+3+4 = 10. Two descriptions pool A–F
    // into top: 6 nodes, 15 comparisons. S and T cost 1, while F1–F3 under S cost 0+1+2 = 3. A cut
    // tag still counts the attributes it read: A and B give 1.
    const Case cases[] = {
        {"attributes and elements side by side",
         Packet(d + "xmp:Rating=\"4\" xmp:Label='x'><xmp:A>1</xmp:A><xmp:B/><xmp:C>3</xmp:C>"
                    "</rdf:Description>"),
         5, 10},
        {"a bag of a thousand items is one node",
         Packet(d + "><dc:subject><rdf:Bag>" +
                Repeat(1000, [](int i) { return "<rdf:li>k" + std::to_string(i) + "</rdf:li>"; }) +
                "</rdf:Bag></dc:subject></rdf:Description>"),
         1, 0},
        {"the top level of every description is one",
         Packet(d + "xmp:A=\"1\" xmp:B=\"2\" xmp:C=\"3\"/>" + d +
                "xmp:D=\"4\"><xmp:E>5</xmp:E><xmp:F>6</xmp:F></rdf:Description>"),
         6, 15},
        {"a structure's fields are siblings among themselves",
         Packet(d + "><xmp:S rdf:parseType=\"Resource\"><xmp:F1>1</xmp:F1><xmp:F2>2</xmp:F2>"
                    "<xmp:F3>3</xmp:F3></xmp:S><xmp:T>4</xmp:T></rdf:Description>"),
         5, 1 + 3},
        {"a history: fields of one event apart from the next's",
         Packet(d + "><xmpMM:History><rdf:Seq>" +
                Repeat(100,
                       [](int) {
                           // Each rdf:li is a fresh parent, so action and when cost 1 per event:
                           // 100 events give 100 comparisons and 1 + 200 = 201 nodes.
                           return std::string(
                               "<rdf:li rdf:parseType=\"Resource\"><stEvt:action>a"
                               "</stEvt:action><stEvt:when>w</stEvt:when></rdf:li>");
                       }) +
                "</rdf:Seq></xmpMM:History></rdf:Description>"),
         201, 100},
        {"markup inside comments, instructions and CDATA",
         Packet(d + "><!-- <xmp:No>1</xmp:No> --><?pi <xmp:No/> ?><xmp:Yes><![CDATA[<xmp:No/>]]>"
                    "</xmp:Yes></rdf:Description>"),
         1, 0},
        {"no markup at all", "just some words", 0, 0},
        {"a tag cut short", "<rdf:RDF><rdf:Description xmp:A=\"1\" xmp:B=\"unfinished", 2, 1},
        {"an attribute without its value", "<rdf:RDF><rdf:Description xmp:A xmp:B= >", 2, 1},
        {"nested fifty deep", Repeat(50, [](int) { return std::string("<a:b>"); }) + "<a:c/><a:d/>",
         52, 1},
    };
    // The case name is streamed so that a failure tells which shape miscounted.
    for (const Case& c : cases) {
        const TXmpScan scan = ScanXmp(c.text);
        EXPECT_EQ(scan.Nodes, c.nodes) << c.name;
        EXPECT_EQ(scan.Comparisons, c.comparisons) << c.name;
    }
}

TEST(XmpScan, BoundsTellWhatTheToolkitIsGiven) {
    // All n elements are top-level siblings, costing n(n−1)/2 comparisons. For 5000 that is
    // 12,497,500, within 1<<24 = 16,777,216. For 6000 it is 17,997,000, beyond the limit, while
    // the node counts stay far under 65,536.
    const auto siblings = [](int n) {
        return Packet("<rdf:Description rdf:about=\"\" xmlns:v=\"http://v/\">" +
                      Repeat(n, [](int i) { return "<v:E" + std::to_string(i) + "/>"; }) +
                      "</rdf:Description>");
    };
    EXPECT_TRUE(XmpWithinBounds(ScanXmp(siblings(5000))));
    EXPECT_FALSE(XmpWithinBounds(ScanXmp(siblings(6000))));
    // Deeper than the scan follows, the rest counts as siblings of one
    // another: more than the toolkit would make, never less.
    const TXmpScan deep =
        ScanXmp(Repeat(200, [](int) { return std::string("<a:b>"); }) + "<a:c/><a:d/>");
    EXPECT_EQ(deep.Nodes, 202u);
    // Only the lower bound is asserted: the scan may overcount deep nesting.
    EXPECT_GE(deep.Comparisons, 1u);
}

}  // namespace
}  // namespace pv
