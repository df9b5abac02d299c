// Operations that change an image's size or pixel positions: the resampler
// and its sizing rules, rotation onto a background, crop and mirrors.
//
// Every operation accepts empty buffers and 1-pixel sizes. Unless said
// otherwise, target and source must be different buffers.
#pragma once

#include <cstdint>

#include "imaging/Bitmap32.h"

namespace pv {

enum class TResampleKernel {
    Lanczos3,      // sinc(t) sinc(t/3), radius 3: resize action, crop preview
    CubicBSpline,  // radius 2: FitInto
};

// Kernel value at distance x (single precision) and the kernel's radius.
float KernelValue(TResampleKernel kernel, float x) noexcept;
int KernelRadius(TResampleKernel kernel) noexcept;

// Fills the whole target (already sized) with the whole source scaled to it,
// two passes with 8-bit fixed-point weights. Same size: plain copy. Empty
// source: the target keeps its pixels. Threads may resample at once (on
// different targets); each keeps its own working memory for its next call.
void Resample(TBitmap32& target, const TBitmap32& source, TResampleKernel kernel);

// target := source turned by angle degrees (clockwise for positive angles),
// uncovered pixels transparent (quarter turns exact). For other angles the
// outermost ring of the source gets alpha 0 in the source itself.
void RotateBitmap(TBitmap32& target, TBitmap32& source, TColor32 background, float angle);
// target := rotated blended over an opaque plane of the background colour.
// target and rotated may be the same buffer. Alpha 255 keeps the pixel, alpha
// 0 gives the background; otherwise each colour channel is
// (B (255 - A) + F A + 127) div 255, i.e. B + (F - B) A / 255 rounded to the
// nearest integer, and alpha is 255.
void ComposeOnBackground(TBitmap32& target, const TBitmap32& rotated, TColor32 background);

// target := the source pixels of [left, right) x [top, bottom); the part
// outside the source is 0x00000000. No width or height: empty target.
void CropBitmap(TBitmap32& target, const TBitmap32& source, int left, int top, int right,
                int bottom);

void FlipHorizontal(TBitmap32& buffer) noexcept;
void FlipVertical(TBitmap32& buffer) noexcept;
void Rotate90(const TBitmap32& source, TBitmap32& target);  // clockwise
void Rotate180(const TBitmap32& source, TBitmap32& target);
void Rotate270(const TBitmap32& source, TBitmap32& target);  // counter-clockwise

}  // namespace pv
