// "Remove the location": a photo whose place is written in every block a
// camera, a drone or an editing program leaves (EXIF, XMP of three
// namespaces, the IPTC record of the image resource block) loses it in every
// one of them, keeps the rest, and never carries the source's own thumbnail
// or its copy of the EXIF block into the written file.
#include <gtest/gtest.h>

#include <exiv2/exiv2.hpp>

#include <algorithm>
#include <functional>
#include <string>

#include "imaging/file/FI_Image.h"
#include "imaging/file/Metadata.h"
#include "testsupport/core/ImageFixtures.h"
#include "testsupport/core/MetadataFixtures.h"
#include "testsupport/core/StatusAssert.h"

namespace pv {
namespace {

using test::Bytes;

// The XMP a drone and a photo desk leave: the place in the EXIF namespace,
// in the drone maker's own, in the IPTC extension (a structure, at depth) and
// in the address fields; a rating and a creator that must stay.
std::string PlacedXmp() {
    return "<?xpacket begin=\"\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>"
           "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
           "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
           "<rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" "
           "xmlns:exif=\"http://ns.adobe.com/exif/1.0/\" "
           "xmlns:drone-vx=\"http://www.vantor.example/drone/1.0/\" "
           "xmlns:photoshop=\"http://ns.adobe.com/photoshop/1.0/\" "
           "xmlns:Iptc4xmpExt=\"http://iptc.org/std/Iptc4xmpExt/2008-02-29/\" "
           "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
           "xmp:Rating=\"4\" exif:GPSLatitude=\"48,51.4001N\" "
           "drone-vx:GpsLatitude=\"+31.230417\" drone-vx:AbsoluteAltitude=\"+402.71\" "
           "drone-vx:FlightYawDegree=\"+12.50\" photoshop:City=\"Lutetia\">"
           "<dc:creator><rdf:Seq><rdf:li>Ann Vantor</rdf:li></rdf:Seq></dc:creator>"
           "<Iptc4xmpExt:LocationCreated><rdf:Bag><rdf:li rdf:parseType=\"Resource\">"
           "<Iptc4xmpExt:City>Lugdunum</Iptc4xmpExt:City>"
           "<Iptc4xmpExt:Sublocation>Fourviere</Iptc4xmpExt:Sublocation>"
           "</rdf:li></rdf:Bag></Iptc4xmpExt:LocationCreated>"
           "<xmp:Thumbnails><rdf:Alt><rdf:li rdf:parseType=\"Resource\">"
           "<xmpGImg:image xmlns:xmpGImg=\"http://ns.adobe.com/xap/1.0/g/img/\">"
           "T1JJR0lOQUwtVEhVTUJOQUlM</xmpGImg:image>"
           "</rdf:li></rdf:Alt></xmp:Thumbnails>"
           "</rdf:Description></rdf:RDF></x:xmpmeta><?xpacket end=\"w\"?>";
}

Bytes Big16(unsigned v) {
    return {static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
}

// One image resource: "8BIM", its number, an empty name, its size, its data
// padded to an even size.
Bytes Resource(unsigned id, const Bytes& data) {
    Bytes r = {'8', 'B', 'I', 'M'};
    const Bytes number = Big16(id);
    r.insert(r.end(), number.begin(), number.end());
    r.insert(r.end(), {0, 0});
    for (int shift = 24; shift >= 0; shift -= 8)
        r.push_back(static_cast<std::uint8_t>(data.size() >> shift));
    r.insert(r.end(), data.begin(), data.end());
    if (data.size() & 1) r.push_back(0);
    return r;
}

// One IPTC dataset of record 2.
Bytes Dataset(std::uint8_t number, const std::string& text) {
    Bytes d = {0x1C, 2, number};
    const Bytes length = Big16(static_cast<unsigned>(text.size()));
    d.insert(d.end(), length.begin(), length.end());
    d.insert(d.end(), text.begin(), text.end());
    return d;
}

// The image resource block a photo desk writes: the IPTC record (by-line,
// city, sub-location, country), the source's own thumbnail, and a copy of its
// EXIF block with the location; cut over two APP13 segments as large blocks
// are, the cut falling inside the thumbnail.
std::vector<Bytes> PhotoDeskApp13(const Bytes& thumbnail) {
    Bytes iptc;
    for (const Bytes& d : {Dataset(80, "Ann Vantor"), Dataset(90, "Massalia"),
                           Dataset(92, "Vieux-Port"), Dataset(101, "Gallia")})
        iptc.insert(iptc.end(), d.begin(), d.end());
    Bytes thumb = {0, 0, 0, 1};  // the format, then the JPEG after a header
    thumb.resize(28, 0);
    thumb.insert(thumb.end(), thumbnail.begin(), thumbnail.end());
    Bytes resources;
    for (const Bytes& r :
         {Resource(0x0404, iptc), Resource(0x040C, thumb), Resource(0x0422, test::CameraExif(1))})
        resources.insert(resources.end(), r.begin(), r.end());
    const std::string header("Photoshop 3.0\0", 14);
    const std::size_t cut = iptc.size() + 40;
    return {test::Segment(0xED, header, Bytes(resources.begin(), resources.begin() + cut)),
            test::Segment(0xED, header, Bytes(resources.begin() + cut, resources.end()))};
}

bool Holds(const Bytes& file, const Bytes& what) {
    return std::search(file.begin(), file.end(), what.begin(), what.end()) != file.end();
}
bool Holds(const Bytes& file, const std::string& what) {
    return Holds(file, Bytes(what.begin(), what.end()));
}

bool HasGpsGroup(const Bytes& file) {
    const Exiv2::ExifData exif = test::DecodeExif(ReadJpegMetadata(file).Exif);
    return std::any_of(exif.begin(), exif.end(),
                       [](const auto& datum) { return datum.groupName() == "GPSInfo"; });
}

class MetadataLocationTest : public ::testing::Test {
protected:
    test::TTempDir dir_;
};

TEST_F(MetadataLocationTest, RemovingTheLocationLeavesNoneInAnyBlock) {
    const Bytes thumbnail = test::ReadBytes(test::WriteJpeg(dir_, "thumb.jpg", 16, 12));
    const std::string xmp = PlacedXmp();
    std::vector<Bytes> segments = {
        test::ExifSegment(test::CameraExif(1)),
        test::Segment(0xE1, std::string("http://ns.adobe.com/xap/1.0/\0", 29),
                      Bytes(xmp.begin(), xmp.end()))};
    for (const Bytes& s : PhotoDeskApp13(thumbnail)) segments.push_back(s);
    const std::string source = dir_.Path("placed.jpg");
    test::WriteBytes(source, test::JpegWith(test::StoredFor(1), segments, dir_));
    {
        // The fixture holds what the rows look for.
        const Bytes raw = test::ReadBytes(source);
        ASSERT_TRUE(Holds(raw, std::string("Massalia")) && Holds(raw, thumbnail) &&
                    Holds(raw, std::string("Lugdunum")) && HasGpsGroup(raw));
    }

    struct Probe {
        const char* what;
        std::function<bool(const Bytes&)> present;
        bool isPlace;  // goes with the location; otherwise stays (or goes) either way
        bool kept;     // when it is not a place: whether it stays in the written file
    };
    const auto text = [](const char* s) {
        return [s = std::string(s)](const Bytes& f) { return Holds(f, s); };
    };
    const Probe probes[] = {
        {"EXIF GPS directory", HasGpsGroup, true, false},
        {"XMP exif:GPSLatitude", text("48,51.4001N"), true, false},
        {"XMP drone GpsLatitude", text("31.230417"), true, false},
        {"XMP drone AbsoluteAltitude", text("402.71"), true, false},
        {"XMP photoshop:City", text("Lutetia"), true, false},
        {"XMP Iptc4xmpExt:LocationCreated City", text("Lugdunum"), true, false},
        {"XMP Iptc4xmpExt:LocationCreated Sublocation", text("Fourviere"), true, false},
        {"IPTC city", text("Massalia"), true, false},
        {"IPTC sub-location", text("Vieux-Port"), true, false},
        {"IPTC country", text("Gallia"), true, false},
        {"APP13 copy of the EXIF block",
         [](const Bytes& f) {
             return Holds(f, Bytes{'8', 'B', 'I', 'M', 0x04, 0x22});
         },
         false, false},
        {"APP13 thumbnail of the source",
         [&](const Bytes& f) {
             return Holds(f, Bytes{'8', 'B', 'I', 'M', 0x04, 0x0C});
         },
         false, false},
        {"the source's thumbnail bytes anywhere",
         [&](const Bytes& f) { return Holds(f, thumbnail); }, false, false},
        {"XMP thumbnail of the source", text("T1JJR0lOQUwtVEhVTUJOQUlM"), false, false},
        {"XMP rating", text("xmp:Rating=\"4\""), false, true},
        {"XMP drone yaw", text("12.50"), false, true},
        {"XMP creator", text("Ann Vantor</rdf:li>"), false, true},
        {"IPTC by-line", [](const Bytes& f) { return Holds(f, Dataset(80, "Ann Vantor")); }, false,
         true},
        {"EXIF camera", text("Vantor Optics"), false, true},
    };
    for (const bool stripGps : {false, true}) {
        TFI_Image image;
        ASSERT_TRUE(test::Succeeded(image.LoadFromFile(source)));
        image.FitInto(24, 24);  // the written picture is not the source's
        ASSERT_TRUE(image.AssignBitmap32(image.Bitmap()));
        image.SetMetadataPolicy({true, stripGps});
        const std::string out = dir_.Path(stripGps ? "placeless.jpg" : "placed-out.jpg");
        ASSERT_TRUE(test::Succeeded(image.SaveToFile(out, FormatJPEG, 90)));
        const Bytes written = test::ReadBytes(out);
        for (const Probe& p : probes) {
            const bool want = p.isPlace ? !stripGps : p.kept;
            EXPECT_EQ(p.present(written), want)
                << p.what << (stripGps ? ", location removed" : ", everything kept");
        }
    }
}

// The IPTC record of a block the program cannot read to its end is kept as
// far as it was read when nothing is removed; with the location to remove, a
// damaged record goes whole rather than let a place through.
TEST_F(MetadataLocationTest, DamagedImageResourcesNeverLetThePlaceThrough) {
    Bytes iptc = Dataset(80, "Ann Vantor");
    const Bytes city = Dataset(90, "Massalia");
    iptc.insert(iptc.end(), city.begin(), city.end());
    iptc.insert(iptc.end(), {0x1C, 2, 90, 0x7F, 0xFF, 'X'});  // longer than the record
    const std::string header("Photoshop 3.0\0", 14);
    TImageMetadata m;
    const Bytes block = test::Segment(0xED, header, Resource(0x0404, iptc));
    m.Iptc.emplace_back(block.begin() + 4, block.end());
    for (const bool stripGps : {false, true}) {
        std::vector<std::string> warnings;
        const Bytes out = ComposeJpegMetadata(m, {true, stripGps}, 8, 8, &warnings);
        EXPECT_EQ(Holds(out, std::string("Massalia")), !stripGps) << stripGps;
        EXPECT_EQ(Holds(out, std::string("Ann Vantor")), !stripGps) << stripGps;
        EXPECT_EQ(warnings.size(), stripGps ? 1u : 0u) << stripGps;
    }
}

}  // namespace
}  // namespace pv
