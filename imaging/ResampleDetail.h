// Internals of the resampler, open to its tests and benchmark: the weight
// lists exactly as the rules build them, and a way to run one chosen
// implementation of the passes.
//
// Not part of the library's interface; the program calls pv::Resample.
#pragma once

#include <vector>

#include "imaging/Geometry.h"

namespace pv::detail {

struct TWeightEntry {
    int index;   // source pixel, already clamped to 0 .. size - 1
    int weight;  // 8-bit fixed point: 256 is 1.0
};

// The weight list of every destination index for an axis of srcSize source
// pixels and dstSize destination pixels. Empty when srcSize or dstSize is 0.
std::vector<std::vector<TWeightEntry>> BuildWeightLists(int srcSize, int dstSize,
                                                        TResampleKernel kernel);

enum class TResamplePath {
    Generic,  // portable integer code
    Avx2,     // x86 with AVX2, chosen at run time when the processor has it
};

// Whether this build and this processor can run the path.
bool ResamplePathAvailable(TResamplePath path) noexcept;

// Resample with the given passes (the path must be available). Same pixels
// as Resample whatever the path.
void ResampleWith(TResamplePath path, TBitmap32& target, const TBitmap32& source,
                  TResampleKernel kernel);

}  // namespace pv::detail
