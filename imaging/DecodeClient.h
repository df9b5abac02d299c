// The program's side of photo-vantor-decoder: a pool of decoder processes,
// started on first use, kept warm and reused, and replaced when one dies.
// Decode() may be called from several threads at once; each call borrows one
// process for its duration.
//
// Each process shares one memory buffer with the program, created by the
// program and kept from file to file, so the pixels cross over without the
// cost of fresh pages every time.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "imaging/DecodeProtocol.h"
#include "imaging/ImageLimits.h"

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

struct TDecodeOutcome {
    bool Ok = false;
    std::string Reason;  // "not an image", "decoder crashed (signal 11)", ...
};

// Decodes the file in a decoder process and hands the image to `consume`
// before the process is given back. Never throws for a bad file.
TDecodeOutcome Decode(const std::string& path, const TImageLimits& limits,
                      const TConsumer& consume);

// Where the decoder program is looked for: $PV_DECODER, else beside the
// running executable, else the installed binary folder.
std::string DecoderPath();

// Starts one decoder process with socketEnd as its descriptor 3 and buffer
// as its descriptor 4, whatever numbers they have here (either may be 3 or 4
// itself). The caller keeps its own descriptors and closes them. Answers the
// process id, or -1 with the reason.
pid_t StartDecoderProcess(int socketEnd, int buffer, std::string& reason);

// Process ids of the idle decoder processes (for tests and diagnostics).
std::vector<pid_t> IdleWorkerPids();

// Seconds of CPU time one file may take (default 60); the wall-clock limit is
// twice that plus a margin.
void SetCpuSeconds(unsigned seconds);

}  // namespace pv::decoder
