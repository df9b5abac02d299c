// The program's side of photo-vantor-decoder: a pool of decoder processes,
// started on first use, kept warm and reused, and replaced when one dies.
// Decode() may be called from several threads at once; each call borrows one
// process for its duration.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "imaging/DecodeProtocol.h"
#include "imaging/ImageLimits.h"

namespace pv::decoder {

// A checked reply: the header and the sealed memfd that holds the palette,
// transparency table and rows. Owns the descriptor.
class TDecodedImage {
public:
    TDecodedImage() = default;
    TDecodedImage(const TDecodedImage&) = delete;
    TDecodedImage& operator=(const TDecodedImage&) = delete;
    TDecodedImage(TDecodedImage&& other) noexcept;
    TDecodedImage& operator=(TDecodedImage&& other) noexcept;
    ~TDecodedImage();

    Reply Header;
    int Fd = -1;

    // Reads `size` bytes at `offset` of the memfd into `target`.
    bool Read(void* target, std::uint64_t size, std::uint64_t offset) const;
};

struct TDecodeOutcome {
    bool Ok = false;
    std::string Reason;  // "not an image", "decoder crashed (signal 11)", ...
    TDecodedImage Image;
};

// Decodes the file in a decoder process. Never throws for a bad file.
TDecodeOutcome Decode(const std::string& path, const TImageLimits& limits = ImageLimits());

// Where the decoder program is looked for: $PV_DECODER, else beside the
// running executable, else the installed binary folder.
std::string DecoderPath();

// Process ids of the idle decoder processes (for tests and diagnostics).
std::vector<pid_t> IdleWorkerPids();

// Seconds of CPU time one file may take (default 60), and of wall-clock time
// before the process is stopped (default 120).
void SetTimeouts(unsigned cpuSeconds, unsigned wallSeconds);

}  // namespace pv::decoder
