// The program's side of photo-vantor-decoder: a pool of decoder processes,
// started on first use, kept warm and reused, and replaced when one dies.
// Decode() may be called from several threads at once; each call borrows one
// process for its duration.
//
// Each request hands the process a fresh memory buffer, sealed by the program
// once the reply arrived: no buffer is read that a decoder could still write.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "base/Status.h"
#include "imaging/Bitmap32.h"
#include "imaging/file/DecodeProtocol.h"
#include "imaging/file/ImageLimits.h"
#include "imaging/file/Metadata.h"
#include "imaging/file/MetadataWire.h"

namespace pv::decoder {

// Reads bytes of the shared buffer: palette at 0, then the transparency
// table, then the rows at Reply::PixelOffset.
class TBufferReader {
public:
    explicit TBufferReader(int fd) : fd_(fd) {}
    bool Read(void* target, std::uint64_t size, std::uint64_t offset) const;

private:
    int fd_;
};

// Called with a reply that was checked against the limits and the buffer's
// size; answers false (with a reason) when it cannot take the image.
using TConsumer =
    std::function<bool(const Reply& header, const TBufferReader& data, std::string& reason)>;

// Decodes the file in a decoder process and hands the image to `consume`
// before the process is given back. Never throws for a bad file. A failure
// is ImageTooLarge or OutOfMemory when the decoder said so, CannotRead
// otherwise; its detail says why: "not an image", "decoder crashed (signal
// 11)", ...
TStatus Decode(const std::string& path, const TImageLimits& limits, const TConsumer& consume);

// Asks a decoder process for the camera raw file's embedded preview, at
// least minSide pixels on its longer side where the file holds one that
// large (decoder/PhotoSources.h: DecodeCameraRawPreview), upright, without
// metadata. A failure otherwise, its detail saying why: the file has no
// usable preview ("no usable preview: ..."), is no camera raw file, cannot be
// read, or the decoder failed on it (the statuses of Decode); the full decode
// may still read the picture.
TStatus DecodeRawPreview(const std::string& path, std::uint32_t minSide, const TImageLimits& limits,
                         TBitmap32& picture);

// Which decoder process and which of its metadata children (numbered from 1
// in each decoder) answered a metadata job.
struct TJobServedBy {
    pid_t Decoder = -1;
    std::uint32_t Child = 0;
};

// Runs a metadata job (MetadataWire.h) in a decoder process's metadata child
// (one long-lived confined child per decoder process) and answers its
// output, which lay after the input in the sealed buffer within
// kMaxJobOutput bytes; CannotRead with the reason as its detail when the
// input is too large, the child failed or the reply does not describe the
// buffer. servedBy, when given, tells who answered (or failed to).
TStatus RunConfinedMetadataJob(wire::TJobKind kind, std::span<const std::uint8_t> input,
                               std::vector<std::uint8_t>& output, TJobServedBy* servedBy = nullptr);

// Where the decoder program is looked for: $PV_DECODER, else beside the
// running executable, else the installed helpers' folder (lib/.../photo-vantor).
std::string DecoderPath();

// Starts one decoder process with socketEnd as its descriptor 3, whatever
// number it has here (3 itself included), standard streams on /dev/null and
// only the locale and allocator settings of the environment. The caller keeps
// its descriptor and closes it. Answers the process id, or -1 with the reason.
pid_t StartDecoderProcess(int socketEnd, std::string& reason);

// Checks a successful reply against the limits and the buffer's size: the
// depth is one the program knows, the pitch fits the width, the rows start
// after the palette and transparency table, and the buffer holds them all;
// metadata blocks, when there are any, lie after the rows within their
// bounds and the buffer, with an orientation of 1..8.
bool Plausible(const Reply& r, int buffer, const TImageLimits& limits, std::string& reason);

// Takes the metadata blocks of a checked reply into m (EXIF, XMP, colour
// profile, orientation) with the decoder's notes as warnings; false when the
// buffer no longer holds them.
bool TakeMetadata(const Reply& h, const TBufferReader& data, TImageMetadata& m);

// The text with control characters (C0, DEL, C1) taken out, each run of them
// in the middle of the text becoming one space: what a library or a decoder
// says is data, never terminal or window control.
std::string PrintableText(std::string text);

// Process ids of the idle decoder processes (for tests and diagnostics).
std::vector<pid_t> IdleWorkerPids();

// Ends every idle decoder process; the next decode starts a new one (which
// looks for the decoder program afresh).
void StopIdleWorkers();

// Seconds of CPU time one file may take (default 60); the wall-clock limit of
// the whole request is twice that plus a second (RequestMilliseconds), and
// the program waits a margin longer (ReplyWaitMilliseconds).
void SetCpuSeconds(unsigned seconds);

}  // namespace pv::decoder
