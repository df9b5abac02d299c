// Messages between the program and photo-vantor-decoder, the separate
// process that runs the image library's loaders for every format but JPEG,
// and the readers of HEIF/HEIC, AVIF, JPEG XL and camera raw files.
//
// One request, one reply, over a SOCK_SEQPACKET socket pair (descriptor 3 in
// the decoder). Each request carries a fresh memfd (passed with the request
// as SCM_RIGHTS) and a sequence number that its reply echoes. A successful
// decode leaves in that buffer the palette, the transparency table and the
// pixel rows exactly as the library holds them (bottom-up, `Pitch` bytes
// apart), so the program rebuilds the same bitmap with one copy. The program
// seals the buffer when the reply arrives and trusts nothing in a reply:
// every size is checked against the request's limits and the sealed
// buffer's size before use; a reply out of sequence, of the wrong size or
// followed by anything retires that decoder process.
//
// After the pixels the buffer holds the picture's metadata blocks (EXIF,
// XMP, colour profile; see decoder/SourceMetadata.h), read in the decoding
// child after the picture was reported, so that a file whose metadata kills
// the reader still loads, without them.
//
// A request may also carry a metadata job instead of a path (Kind, see
// MetadataWire.h): its input lies in the buffer from offset 0, and the
// decoder's metadata child, confined as the others, answers it after the
// input (OutputOffset, on an 8-byte boundary) with at most kMaxJobOutput
// bytes. That child is long-lived: set up once, it answers one job after
// another until one kills it, runs out of time or answers badly; the next
// job then gets a new one (JobChild counts them).
//
// A request of kind kRawPreview carries a path as a decode does and asks for
// the camera raw file's embedded preview, at least PreviewSide pixels on its
// longer side where the file has one that large (decoder/PhotoSources.h):
// the reply is a decode's, without metadata, or NoPreview when the file has
// no preview that can stand for its picture (or is no camera raw file).
#pragma once

#include <cstdint>

namespace pv::decoder {

constexpr std::uint32_t kMagic = 0x50564431;  // "PVD1"
constexpr std::uint32_t kMaxPath = 4096;

// Format numbers of the pictures the decoder reads with libraries of their
// own, beside the image library's numbers (which stay below 100). Camera raw
// files keep the image library's number for them (34).
constexpr std::int32_t kFormatHeif = 100;
constexpr std::int32_t kFormatAvif = 101;
constexpr std::int32_t kFormatJpegXl = 102;
constexpr std::int32_t kFormatCameraRaw = 34;

// The decoder's one descriptor besides the standard three: the socket.
constexpr int kDecoderSocket = 3;

struct Request {
    std::uint32_t Magic = kMagic;
    std::uint32_t MaxSide = 0;
    std::uint64_t MaxPixels = 0;
    std::uint32_t CpuSeconds = 0;  // CPU time each child may take (0: 60 s)
    std::uint32_t PathLength = 0;  // the path's bytes follow the header
    std::uint64_t Sequence = 0;    // echoed by the reply
    // 0: decode the path; kRawPreview: its preview; else a metadata job
    // (wire::TJobKind).
    std::uint32_t Kind = 0;
    std::uint32_t PreviewSide = 0;  // kRawPreview: the longer side wanted; else 0
    std::uint64_t InputSize = 0;    // a job's input, at offset 0 of the buffer
};
// The preview's side took the place of padding: every other request reads
// as before.
static_assert(sizeof(Request) == 48);

// The request kind for a camera raw file's embedded preview, apart from the
// metadata jobs' numbers.
constexpr std::uint32_t kRawPreview = 0x100;

// The wall clock of one request in the decoder: its two children (the
// picture, then its metadata) share this one deadline, twice the CPU budget
// and a second, in milliseconds.
constexpr std::int64_t RequestMilliseconds(std::uint32_t cpuSeconds) {
    return (2 * std::int64_t{cpuSeconds > 0 ? cpuSeconds : 60} + 1) * 1000;
}
// How long the program waits for a reply: the request's deadline and a
// margin for starting the children and handing the reply back. The decoder
// always answers before it, so that a picture decoded in time is never lost.
constexpr std::int64_t ReplyWaitMilliseconds(std::uint32_t cpuSeconds) {
    return RequestMilliseconds(cpuSeconds) + 9000;
}

enum class Status : std::int32_t {
    Ok = 0,
    NotAnImage = 1,
    TooLarge = 2,
    CannotRead = 3,
    NoMemory = 4,
    BadRequest = 5,
    NoPreview = 6,  // kRawPreview: no usable preview; the file may still decode
};

enum class MetadataState : std::uint32_t {
    None = 0,  // the file has none, or it was not looked for
    Read = 1,  // the blocks below
    Lost = 2,  // the reader crashed or ran out of time: the picture has none
};

struct Reply {
    std::uint32_t Magic = kMagic;
    Status Code = Status::CannotRead;
    std::uint64_t Sequence = 0;  // the request's
    std::int32_t Format = -1;    // the library's format number, or kFormat... above
    std::int32_t Width = 0;
    std::int32_t Height = 0;
    std::int32_t BitsPerPixel = 0;  // 1, 4, 8, 16, 24 or 32
    std::uint32_t RedMask = 0;
    std::uint32_t GreenMask = 0;
    std::uint32_t BlueMask = 0;
    std::uint32_t PaletteCount = 0;       // RGBQUAD entries at offset 0 of the buffer
    std::uint32_t TransparencyCount = 0;  // bytes after the palette
    std::uint32_t Pad = 0;
    std::uint64_t Pitch = 0;        // bytes per row
    std::uint64_t PixelOffset = 0;  // where the rows start in the buffer
    char Reason[192] = {};          // NUL-terminated; set when Code is not Ok

    // Metadata blocks, one after the other from MetadataOffset (at or after
    // the end of the rows): EXIF (TIFF structure), XMP packet, colour profile.
    std::uint64_t MetadataOffset = 0;
    std::uint32_t ExifSize = 0;
    std::uint32_t XmpSize = 0;
    std::uint32_t IccSize = 0;
    std::int32_t Orientation = 1;  // 1..8
    MetadataState Metadata = MetadataState::None;
    std::uint32_t Pad2 = 0;
    char Notes[256] = {};  // NUL-terminated lines: blocks dropped, and why

    // A metadata job's answer in the buffer, and which of this decoder's
    // metadata children gave it (1 for the first one started, and so on).
    std::uint64_t OutputOffset = 0;
    std::uint64_t OutputSize = 0;
    std::uint32_t JobChild = 0;
    std::uint32_t Pad3 = 0;
};

// The second report a decoding child sends, after the picture's: where it
// put the metadata blocks. Never sent to the program, which gets them in the
// reply.
constexpr std::uint32_t kMetadataMagic = 0x50564D31;  // "PVM1"
struct MetadataReport {
    std::uint32_t Magic = kMetadataMagic;
    std::uint32_t Pad = 0;
    std::uint64_t Sequence = 0;
    std::uint64_t MetadataOffset = 0;
    std::uint32_t ExifSize = 0;
    std::uint32_t XmpSize = 0;
    std::uint32_t IccSize = 0;
    std::int32_t Orientation = 1;
    char Notes[256] = {};
};

// A metadata job as the decoder hands it to its metadata child, over a
// stream socket of their own: this header, then InputSize bytes of input.
// Never sent to the program.
constexpr std::uint32_t kJobMagic = 0x50564A31;  // "PVJ1"
struct JobHeader {
    std::uint32_t Magic = kJobMagic;
    std::uint32_t Kind = 0;  // wire::TJobKind
    std::uint64_t Sequence = 0;
    std::uint64_t InputSize = 0;
};

// The metadata child's answer to one job: this report, then OutputSize bytes
// of output; Done 1 when the job was well-formed, else 0 with no output.
// Never sent to the program.
struct JobReport {
    std::uint32_t Magic = kJobMagic;
    std::uint32_t Done = 0;
    std::uint64_t Sequence = 0;
    std::uint64_t OutputSize = 0;
};

// Where a job's answer starts: after its input, on an 8-byte boundary.
constexpr std::uint64_t JobOutputOffset(std::uint64_t inputSize) {
    return (inputSize + 7) & ~std::uint64_t{7};
}

}  // namespace pv::decoder
