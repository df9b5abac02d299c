// Running a script: each action kind applied through the image operations.
#include "imaging/ColourOps.h"
#include "imaging/Drawing.h"
#include "imaging/Geometry.h"
#include "script/ActionKinds.h"
#include "script/uScript.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace pv {
namespace {

// Conversions that saturate instead of overflowing; NaN gives 0.
int SaturateToInt(double v) {
    if (std::isnan(v)) return 0;
    // INT_MIN and INT_MAX are exact as doubles, so 3e9, for example, gives INT_MAX, and the cast
    // below only sees values in range.
    if (v <= static_cast<double>(INT_MIN)) return INT_MIN;
    if (v >= static_cast<double>(INT_MAX)) return INT_MAX;
    return static_cast<int>(v);
}
int TruncToInt(double v) { return SaturateToInt(std::trunc(v)); }
// Under the default rounding mode 2.5 gives 2 and 3.5 gives 4.
int RoundToInt(double v) { return SaturateToInt(std::nearbyint(v)); }  // halves to even
int NonNegative(int v) { return std::max(v, 0); }

// Copies the source into the target unless they are the same buffer.
void CopyInto(TBitmap32& target, const TBitmap32& source) {
    if (&target != &source) target.Assign(source);
}

}  // namespace

// KeepAspect takes precedence over SizeMode, which takes precedence over pixel sizes. With
// KeepAspect a landscape source fills the box width unless that makes it too tall, in which case
// it fills the height. Any other source fills the box height only, so a 1000x1000 source in a
// 600x800 box becomes 800x800. Example: 1200x1000 in a 1024x768 box first gives height
// trunc(1024*1000/1200) = 853, over 768, so the result is 768 high and trunc(768*1.2) = 921 wide.
void ResizeTargetSize(int w, int h, TResizeParam& p, int& newWidth, int& newHeight) noexcept {
    if (p.KeepAspect) {
        const double wd = w, hd = h;
        if (h < w) {
            newWidth = RoundToInt(p.Width);
            newHeight = TruncToInt(p.Width * (hd / wd));
            if (newHeight > RoundToInt(p.Height)) {
                newHeight = RoundToInt(p.Height);
                newWidth = TruncToInt(RoundToInt(p.Height) * (wd / hd));
            }
        } else {
            newHeight = RoundToInt(p.Height);
            // A 0x0 source gives 0/0, which is NaN, and SaturateToInt turns that into width 0.
            newWidth = TruncToInt(RoundToInt(p.Height) * (wd / hd));
        }
        newWidth = NonNegative(newWidth);
        newHeight = NonNegative(newHeight);
        // Writing the produced size back into p makes a second run on the same source give the
        // same size.
        p.Width = newWidth;
        p.Height = newHeight;
    } else if (p.SizeMode != 0) {
        // The products are taken in 64 bits so that a large percentage cannot wrap.
        newWidth =
            NonNegative(TruncToInt(static_cast<double>(std::int64_t{w} * p.Percent) / 100.0));
        newHeight =
            NonNegative(TruncToInt(static_cast<double>(std::int64_t{h} * p.Percent) / 100.0));
    } else {
        newWidth = NonNegative(TruncToInt(p.Width));
        newHeight = NonNegative(TruncToInt(p.Height));
    }
}

// The new pixels go into tmp and replace the target only at the end, so source and target may be
// one bitmap. A zero width or height leaves tmp empty and skips the resampler.
void RunResizeAction(TResizeParam& p, const TBitmap32& source, TBitmap32& target, TBitmap32& tmp) {
    int width = 0, height = 0;
    ResizeTargetSize(source.Width(), source.Height(), p, width, height);
    // The resampler fills every pixel, except from an empty source, where the
    // new frame must start transparent.
    if (source.Empty()) {
        tmp.SetSize(width, height);
    } else {
        tmp.SetSizeUninitialized(width, height);
    }
    if (!tmp.Empty()) Resample(tmp, source, TResampleKernel::Lanczos3);
    target.Swap(tmp);
}

// The GUI colour is converted once and used both for the rotation and to compose tmp onto, in
// place.
void RunRotateAction(const TRotateParam& p, TBitmap32& source, TBitmap32& target, TBitmap32& tmp) {
    const TColor32 background = GuiColorToColor32(p.Background);
    RotateBitmap(tmp, source, background, p.Angle);
    ComposeOnBackground(tmp, tmp, background);
    target.Swap(tmp);
}

void RunCropAction(const TCropParam& p, const TBitmap32& source, TBitmap32& target,
                   TBitmap32& tmp) {
    CropBitmap(tmp, source, p.Left, p.Top, p.Right, p.Bottom);
    target.Swap(tmp);
}

// Bit 1 flips horizontally and bit 2 vertically, so 3 does both; all other bits are ignored.
void RunMirorAction(const TMirorParam& p, const TBitmap32& source, TBitmap32& target) {
    CopyInto(target, source);
    if (p.Flags & 1) FlipHorizontal(target);
    if (p.Flags & 2) FlipVertical(target);
}

// The steps run in a fixed order: gray, negative, sepia, then intensity and contrast together.
// Settings at zero or false leave the copy unchanged.
void RunColorAction(const TColorParam& p, const TBitmap32& source, TBitmap32& target) {
    CopyInto(target, source);
    if (p.Gray) GrayscaleBitmap(target);
    if (p.Negative) NegativeBitmap(target);
    if (p.Sepia != 0) SepiaBitmap(target, p.Sepia);
    if (p.Intensity != 0 || p.Contrast != 0) AdjustBitmap(target, p.Intensity, p.Contrast);
}

void RunBorderAction(const TBorderParam& p, const TBitmap32& source, TBitmap32& target,
                     TBitmap32& tmp) {
    // A border changes the size, so it is built in tmp; without a border the frame goes on a plain
    // copy, drawn in place on target.
    if (p.Border && p.BorderWidth != 0) {
        AddBorder(source, tmp, p.BorderWidth, p.BorderColor);
        target.Swap(tmp);
    } else {
        CopyInto(target, source);
    }
    if (p.Frame && p.FrameWidth != 0) {
        DrawFrame(target, target, p.Rounded, p.FrameColor, p.FrameWidth, p.FrameOffset);
    }
}

void RunTextAction(const TTextParam& p, const TBitmap32& source, TBitmap32& target) {
    CopyInto(target, source);
    if (!p.Text.empty()) {
        DrawFittedText(target, p.Text, p.FontName, p.Color, p.Left, p.Top, p.Right, p.Bottom);
    }
}

// A missing index, a disabled action or an action without parameters returns before target or
// scratch is touched. tmp is cleared before and after each run, so a reused scratch never carries
// pixels from one call into the next.
void TScript::RunAction(TBitmap32& source, TBitmap32& target, int index, TBitmap32* scratch) {
    TScriptAction* action = Items(index);
    if (!action || !action->Enabled || !action->Param) return;
    TBitmap32 local;
    TBitmap32& tmp = scratch ? *scratch : local;
    tmp.Clear();
    // The result is in the source's colours, whichever buffer it was made in.
    TColourProfileBytes profile = source.ColourProfile();
    // The kind says what to do; the class check keeps a mismatched pair inert.
    const TActionKindInfo* kind = FindActionKind(action->Kind);
    if (kind && kind->IsParam(*action->Param)) kind->Run(*action->Param, source, target, tmp);
    // The profile was copied before the run because, when source and target are one bitmap, the
    // swap replaces that bitmap's contents with tmp's.
    target.SetColourProfile(std::move(profile));
    tmp.Clear();
}

// Actions run in order; with one bitmap as both source and target, each action starts from the
// previous one's result.
void TScript::Run(TBitmap32& source, TBitmap32& target, TBitmap32* scratch) {
    const int count = Count();
    for (int i = 0; i < count; ++i) RunAction(source, target, i, scratch);
}

}  // namespace pv
