// What photographs' metadata adds to the batch, per 12-megapixel photo: the
// blocks read from the source's segments (EXIF of about 60 tags with a maker
// note, XMP, a 3 KB colour profile), then rewritten and put into the encoded
// file of about 5 MB; the same blocks read from a PNG file of about 20 MB as
// the decoder process reads them, and written into a PNG; and the quarter
// turn of a picture taken held upright.
//
// The EXIF and XMP blocks are read and built by the decoder's long-lived
// confined metadata child: BM_ReadMetadata and BM_WriteMetadata measure that
// whole path, round trips included; the *JobAlone variants run the child's
// code in this process, so that the difference is the cost of the way there
// and back, and BM_EmptyJobRoundTrip that way alone (a job with no blocks).
#include <benchmark/benchmark.h>

#include <exiv2/exiv2.hpp>

#include <cstdio>
#include <string>
#include <vector>

#include "PhotoLike.h"
#include "imaging/file/DecodeClient.h"
#include "imaging/file/ExifThumbnail.h"
#include "imaging/file/Metadata.h"
#include "imaging/file/decoder/MetadataJobs.h"
#include "imaging/file/decoder/SourceMetadata.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Segment(std::uint8_t marker, const std::string& header, const Bytes& body) {
    const std::size_t length = 2 + header.size() + body.size();
    Bytes s;
    s.reserve(2 + length);
    for (const std::uint8_t b : {std::uint8_t{0xFF}, marker, static_cast<std::uint8_t>(length >> 8),
                                 static_cast<std::uint8_t>(length)})
        s.push_back(b);
    for (const char c : header) s.push_back(static_cast<std::uint8_t>(c));
    s.insert(s.end(), body.begin(), body.end());
    return s;
}

// The segments of a phone's photo, from SOI to a first scan with no data.
Bytes PhoneHeader() {
    Exiv2::ExifData d;
    d["Exif.Image.Make"] = "Vantor Optics";
    d["Exif.Image.Model"] = "VX-12";
    d["Exif.Image.Orientation"] = static_cast<std::uint16_t>(6);
    d["Exif.Image.Software"] = "VX firmware 4.2";
    d["Exif.Photo.DateTimeOriginal"] = "2024:07:14 10:30:00";
    d["Exif.Photo.PixelXDimension"] = static_cast<std::uint32_t>(4000);
    d["Exif.Photo.PixelYDimension"] = static_cast<std::uint32_t>(3000);
    d["Exif.Photo.ExposureTime"] = "1/250";
    d["Exif.Photo.FNumber"] = "18/10";
    d["Exif.Photo.ISOSpeedRatings"] = static_cast<std::uint16_t>(100);
    d["Exif.Photo.FocalLength"] = "426/100";
    d["Exif.Photo.LensModel"] = "VX-12 back camera 4.26mm f/1.8";
    for (int i = 0; i < 48; ++i) {
        char key[32];
        std::snprintf(key, sizeof key, "Exif.Image.0x%04x", 0xC800 + i);
        d[key] = "tag " + std::to_string(i);
    }
    d["Exif.Photo.MakerNote"] = std::string(6000, 'm');
    d["Exif.GPSInfo.GPSLatitudeRef"] = "N";
    d["Exif.GPSInfo.GPSLatitude"] = "48/1 51/1 24/1";
    d["Exif.GPSInfo.GPSLongitudeRef"] = "E";
    d["Exif.GPSInfo.GPSLongitude"] = "2/1 21/1 3/1";
    Exiv2::Blob tiff;
    Exiv2::ExifParser::encode(tiff, Exiv2::littleEndian, d);

    const std::string xmp =
        "<?xpacket begin=\"\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>"
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
        "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
        "<rdf:Description rdf:about=\"\" xmlns:exif=\"http://ns.adobe.com/exif/1.0/\" "
        "xmlns:tiff=\"http://ns.adobe.com/tiff/1.0/\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" "
        "exif:GPSLatitude=\"48,51.4N\" tiff:Orientation=\"6\" xmp:CreatorTool=\"VX-12\" "
        "xmp:CreateDate=\"2024-07-14T10:30:00\"/></rdf:RDF></x:xmpmeta>" +
        std::string(2000, ' ') + "<?xpacket end=\"w\"?>";
    Bytes icc(3144, 0x11);
    icc[2] = 3144 >> 8;
    icc[3] = 3144 & 0xFF;
    std::string iccHeader("ICC_PROFILE\0\1\1", 14);

    Bytes header = {0xFF, 0xD8};
    for (const Bytes& s :
         {Segment(0xE1, std::string("Exif\0\0", 6), Bytes(tiff.begin(), tiff.end())),
          Segment(0xE1, std::string("http://ns.adobe.com/xap/1.0/\0", 29),
                  Bytes(xmp.begin(), xmp.end())),
          Segment(0xE2, iccHeader, icc)})
        header.insert(header.end(), s.begin(), s.end());
    const Bytes sos = {0xFF, 0xDA, 0x00, 0x02};
    header.insert(header.end(), sos.begin(), sos.end());
    return header;
}

void BM_ReadMetadata(benchmark::State& state) {
    const Bytes header = PhoneHeader();
    for (auto _ : state) {
        pv::TImageMetadata m = pv::ReadJpegMetadata(header);
        benchmark::DoNotOptimize(m.Orientation);
    }
}
BENCHMARK(BM_ReadMetadata)->Unit(benchmark::kMicrosecond);

// The way to the metadata child and back: a job with nothing to read.
void BM_EmptyJobRoundTrip(benchmark::State& state) {
    std::vector<std::uint8_t> output;
    for (auto _ : state) {
        const pv::TStatus job =
            pv::decoder::RunConfinedMetadataJob(pv::wire::TJobKind::ReadJpeg, {}, output);
        if (!job.Ok()) {
            state.SkipWithError(job.Detail.c_str());
            break;
        }
        benchmark::DoNotOptimize(output.data());
    }
}
BENCHMARK(BM_EmptyJobRoundTrip)->Unit(benchmark::kMicrosecond);

// The same, the child's work done in this process.
void BM_ReadMetadataJobAlone(benchmark::State& state) {
    const Bytes header = PhoneHeader();
    pv::SetMetadataJobRunner(&pv::decoder::RunMetadataJobHere);
    for (auto _ : state) {
        pv::TImageMetadata m = pv::ReadJpegMetadata(header);
        benchmark::DoNotOptimize(m.Orientation);
    }
    pv::SetMetadataJobRunner(nullptr);
}
BENCHMARK(BM_ReadMetadataJobAlone)->Unit(benchmark::kMicrosecond);

// Rewriting the blocks and putting them into a copy of a 5 MB encoded file,
// as a JPEG save does.
void BM_WriteMetadata(benchmark::State& state) {
    pv::TImageMetadata m = pv::ReadJpegMetadata(PhoneHeader());
    m.Orientation = 1;
    const pv::TMetadataPolicy policy{true, state.range(0) != 0};
    Bytes encoded(5'000'000, 0x55);
    encoded[0] = 0xFF;
    encoded[1] = 0xD8;
    for (auto _ : state) {
        const Bytes segments = pv::ComposeJpegMetadata(m, policy, 3000, 4000, nullptr);
        Bytes file;
        file.reserve(encoded.size() + segments.size());
        file.assign(encoded.begin(), encoded.end());
        pv::InsertJpegSegments(file, segments);
        benchmark::DoNotOptimize(file.data());
    }
}
BENCHMARK(BM_WriteMetadata)->Arg(0)->Arg(1)->ArgName("stripGps")->Unit(benchmark::kMicrosecond);

void BM_WriteMetadataJobAlone(benchmark::State& state) {
    pv::TImageMetadata m = pv::ReadJpegMetadata(PhoneHeader());
    m.Orientation = 1;
    Bytes encoded(5'000'000, 0x55);
    encoded[0] = 0xFF;
    encoded[1] = 0xD8;
    pv::SetMetadataJobRunner(&pv::decoder::RunMetadataJobHere);
    for (auto _ : state) {
        const Bytes segments = pv::ComposeJpegMetadata(m, {}, 3000, 4000, nullptr);
        Bytes file;
        file.reserve(encoded.size() + segments.size());
        file.assign(encoded.begin(), encoded.end());
        pv::InsertJpegSegments(file, segments);
        benchmark::DoNotOptimize(file.data());
    }
    pv::SetMetadataJobRunner(nullptr);
}
BENCHMARK(BM_WriteMetadataJobAlone)->Unit(benchmark::kMicrosecond);

// The blocks alone, without the copy of the encoded file.
void BM_ComposeMetadata(benchmark::State& state) {
    pv::TImageMetadata m = pv::ReadJpegMetadata(PhoneHeader());
    m.Orientation = 1;
    for (auto _ : state) {
        const Bytes segments = pv::ComposeJpegMetadata(m, {}, 3000, 4000, nullptr);
        benchmark::DoNotOptimize(segments.data());
    }
}
BENCHMARK(BM_ComposeMetadata)->Unit(benchmark::kMicrosecond);

// A PNG of about 20 MB with the phone's blocks as chunks before the image data
// (which the reader walks past chunk by chunk).
Bytes PhonePng() {
    pv::TImageMetadata m = pv::ReadJpegMetadata(PhoneHeader());
    m.Orientation = 6;
    Bytes png = {0x89, 'P',  'N',  'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R', 0,
                 0,    0x0F, 0xA0, 0,   0,    0x0B, 0xB8, 8,    2, 0, 0, 0,  0,   0,   0,   0};
    const Bytes chunks = pv::ComposePngMetadata(m, {}, 4000, 3000, nullptr);
    png.insert(png.end(), chunks.begin(), chunks.end());
    for (int i = 0; i < 320; ++i) {  // IDAT chunks of 64 KB
        const Bytes idat = {0, 1, 0, 0, 'I', 'D', 'A', 'T'};
        png.insert(png.end(), idat.begin(), idat.end());
        png.resize(png.size() + 65536 + 4, 0x33);
    }
    const Bytes end = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
    png.insert(png.end(), end.begin(), end.end());
    return png;
}

void BM_ReadPngMetadataInDecoder(benchmark::State& state) {
    const Bytes png = PhonePng();
    for (auto _ : state) {
        const pv::decoder::TSourceMetadata m = pv::decoder::ReadSourceMetadata(png);
        benchmark::DoNotOptimize(m.Orientation);
    }
}
BENCHMARK(BM_ReadPngMetadataInDecoder)->Unit(benchmark::kMicrosecond);

void BM_ComposePngMetadata(benchmark::State& state) {
    pv::TImageMetadata m = pv::ReadJpegMetadata(PhoneHeader());
    m.Orientation = 1;
    for (auto _ : state) {
        const Bytes chunks = pv::ComposePngMetadata(m, {}, 3000, 4000, nullptr);
        benchmark::DoNotOptimize(chunks.data());
    }
}
BENCHMARK(BM_ComposePngMetadata)->Unit(benchmark::kMicrosecond);

// The EXIF thumbnail remade from a 12-megapixel picture, for a source that
// had one.
void BM_RemakeThumbnail12MP(benchmark::State& state) {
    const pv::TBitmap32 picture = pv::bench::PhotoLike(4000, 3000);
    for (auto _ : state) {
        const Bytes thumbnail = pv::MakeExifThumbnail(picture);
        benchmark::DoNotOptimize(thumbnail.data());
    }
}
BENCHMARK(BM_RemakeThumbnail12MP)->Unit(benchmark::kMicrosecond);

// An XMP packet of about `bytes` bytes made of top-level properties of about
// `each` bytes in a namespace of the maker's own (as an editing program's
// history or a drone's flight log fills it).
std::string LargeXmp(std::size_t bytes, std::size_t each) {
    std::string xmp =
        "<?xpacket begin=\"\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>"
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
        "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
        "<rdf:Description rdf:about=\"\" xmlns:vlog=\"http://ns.vantor.example/log/1.0/\">";
    for (std::size_t i = 0; xmp.size() < bytes; ++i) {
        const std::string name = "vlog:Entry" + std::to_string(i);
        xmp += "<" + name + ">" + std::string(each / 2 + (i * 7919) % each, 'a' + i % 26) + "</" +
               name + ">";
    }
    return xmp + "</rdf:Description></rdf:RDF></x:xmpmeta><?xpacket end=\"w\"?>";
}

// A JPEG save of a source whose XMP packet is too large for one segment: the
// packet is rewritten and split into a main packet and extended XMP chunks.
// Arguments: the packet's size in KiB, the size of each property in bytes.
void BM_SplitLargeXmp(benchmark::State& state) {
    pv::TImageMetadata m;
    const std::string xmp = LargeXmp(static_cast<std::size_t>(state.range(0)) << 10,
                                     static_cast<std::size_t>(state.range(1)));
    m.Xmp.assign(xmp.begin(), xmp.end());
    std::size_t written = 0;
    for (auto _ : state) {
        std::vector<std::string> warnings;
        const Bytes segments = pv::ComposeJpegMetadata(m, {}, 3000, 4000, &warnings);
        if (!warnings.empty()) state.SkipWithError(warnings.front().c_str());
        written = segments.size();
        benchmark::DoNotOptimize(segments.data());
    }
    state.counters["segmentBytes"] = static_cast<double>(written);
}
BENCHMARK(BM_SplitLargeXmp)
    ->Args({128, 1024})
    ->Args({256, 1024})
    ->Args({4096, 1024})
    ->ArgNames({"KiB", "each"})
    ->Unit(benchmark::kMillisecond);

// An editing history of about 4 MiB: some 5,000 events of five fields each,
// one top-level property that moves to the extended packet whole.
void BM_SplitLargeHistory(benchmark::State& state) {
    std::string xmp =
        "<?xpacket begin=\"\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>"
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
        "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
        "<rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" "
        "xmlns:xmpMM=\"http://ns.adobe.com/xap/1.0/mm/\" "
        "xmlns:stEvt=\"http://ns.adobe.com/xap/1.0/sType/ResourceEvent#\" xmp:Rating=\"4\">"
        "<xmpMM:History><rdf:Seq>";
    for (int i = 0; xmp.size() < (4u << 20) - 1000; ++i)
        xmp +=
            "<rdf:li rdf:parseType=\"Resource\"><stEvt:action>saved</stEvt:action>"
            "<stEvt:instanceID>xmp.iid:" +
            std::to_string(i) +
            "</stEvt:instanceID><stEvt:when>2024-07-14T10:30:00</stEvt:when>"
            "<stEvt:softwareAgent>Vantor Desk 2</stEvt:softwareAgent><stEvt:changed>/" +
            std::string(600, 'c') + "</stEvt:changed></rdf:li>";
    xmp +=
        "</rdf:Seq></xmpMM:History></rdf:Description></rdf:RDF></x:xmpmeta>"
        "<?xpacket end=\"w\"?>";
    pv::TImageMetadata m;
    m.Xmp.assign(xmp.begin(), xmp.end());
    for (auto _ : state) {
        std::vector<std::string> warnings;
        const Bytes segments = pv::ComposeJpegMetadata(m, {}, 3000, 4000, &warnings);
        if (!warnings.empty()) state.SkipWithError(warnings.front().c_str());
        benchmark::DoNotOptimize(segments.data());
    }
}
BENCHMARK(BM_SplitLargeHistory)->Unit(benchmark::kMillisecond);

void BM_TurnUpright12MP(benchmark::State& state) {
    pv::TBitmap32 picture = pv::bench::PhotoLike(4000, 3000);
    for (auto _ : state) {
        pv::ApplyOrientation(picture, 6);
        benchmark::DoNotOptimize(picture.Bits());
    }
}
BENCHMARK(BM_TurnUpright12MP)->Unit(benchmark::kMillisecond);

}  // namespace
