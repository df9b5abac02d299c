/*
 * Builds one constant row per action kind, each row a set of plain function pointers that turn a
 * TParam back into its concrete parameter class and call that class's own code to test its type,
 * create, copy, write and read its record, run, describe and judge no-op. TKindOps, DisplayOf,
 * NoOpOf and RunPlain are the adapters, and Row gathers them with a kind number and a name. The
 * lookups walk the seven rows in table order. ActionDisplayText checks that an action's object
 * belongs to its kind's row before any cast happens.
 */
#include "script/ActionKinds.h"

#include <array>
#include <cmath>

namespace pv {
namespace {

// Rounds with the current floating-point mode, which by default sends halves to the even
// neighbour: 1024.5 gives 1024 and 767.5 gives 768. NaN, infinity and any value of size 9e18 or
// more give 0, which keeps the cast to int64 in range.
std::int64_t RoundHalfEven(double v) {
    return std::isfinite(v) && std::fabs(v) < 9e18 ? static_cast<std::int64_t>(std::nearbyint(v))
                                                   : 0;
}

TMessagePart Part(const char* key, std::vector<TFormatArg> args = {}) {
    return {key, std::move(args)};
}

TFormatArg Int(std::int64_t v) { return TFormatArg{v}; }

// The sizes are doubles in the parameter but go into the message as whole numbers, rounded as
// above.
TMessageText ResizeText(const TResizeParam& p) {
    return {Part("rResize", {Int(RoundHalfEven(p.Width)), Int(RoundHalfEven(p.Height))})};
}

// The angle is not rounded: it goes in as a double argument, unlike the resize sizes.
TMessageText RotateText(const TRotateParam& p) {
    return {Part("rRotate", {TFormatArg{static_cast<double>(p.Angle)}})};
}

TMessageText CropText(const TCropParam& p) {
    return {Part("rCrop", {Int(p.Left), Int(p.Top), Int(p.Right), Int(p.Bottom)})};
}

// The heading, then each part that applies; every part begins with its own
// space.
TMessageText ColorText(const TColorParam& p) {
    // Parts follow a fixed order (gray, negative, sepia, intensity, contrast) whatever the order
    // they were set in. A colour with nothing set still yields the heading alone.
    TMessageText text = {Part("rColor")};
    if (p.Gray) text.push_back(Part("rGray"));
    if (p.Negative) text.push_back(Part("rNegative"));
    if (p.Sepia != 0) text.push_back(Part("rSepia", {Int(p.Sepia)}));
    if (p.Intensity != 0) text.push_back(Part("rIntensity", {Int(p.Intensity)}));
    if (p.Contrast != 0) text.push_back(Part("rContrast", {Int(p.Contrast)}));
    return text;
}

// The border part ends with its dash and the frame part follows directly.
TMessageText BorderText(const TBorderParam& p) {
    // Starts empty, so with neither border nor frame the whole text is empty. A border of width 0
    // still gets its part, because only the flag is tested here.
    TMessageText text;
    if (p.Border) text.push_back(Part("rBorder", {Int(p.BorderWidth)}));
    if (p.Frame) text.push_back(Part("rCadre", {Int(p.FrameWidth), Int(p.FrameOffset)}));
    return text;
}

TMessageText TextText(const TTextParam& p) { return {Part("rText", {TFormatArg{p.Text}})}; }

TMessageText MirorText(const TMirorParam& p) {
    // Both bits set gives the two-way key. Otherwise bit 0 decides, so 1, 5 or 7 give the
    // left-right key, and every other value, 0 and 2 included, gives the top-bottom key.
    if (p.Flags == 3) return {Part("rMirorHV")};
    if (p.Flags & 1) return {Part("rMirorH")};
    return {Part("rMirorV")};
}

// Exact comparison of the double sizes with the picture's: 40.0 by 30 on a 40 by 30 picture is a
// no-op, while 40.4 by 30 is not.
bool ResizeIsNoOp(const TResizeParam& p, int width, int height) {
    return p.Width == width && p.Height == height;
}

bool RotateIsNoOp(const TRotateParam& p, int, int) { return p.Angle == 0; }

// A no-op either when the rectangle is the whole picture or when it is empty or inverted. For
// example, Left 5 and Right 5 keep no column.
bool CropIsNoOp(const TCropParam& p, int width, int height) {
    const bool whole = p.Left == 0 && p.Top == 0 && p.Right == width && p.Bottom == height;
    return whole || p.Right <= p.Left || p.Bottom <= p.Top;
}

bool MirorIsNoOp(const TMirorParam& p, int, int) { return p.Flags == 0; }

// Border and frame each count only when the flag is set and the width is nonzero. A frame width of
// 3 with Frame off changes nothing.
bool BorderIsNoOp(const TBorderParam& p, int, int) {
    return !(p.Border && p.BorderWidth != 0) && !(p.Frame && p.FrameWidth != 0);
}

bool ColorIsNoOp(const TColorParam& p, int, int) {
    return !p.Gray && p.Sepia == 0 && !p.Negative && p.Contrast == 0 && p.Intensity == 0;
}

bool TextIsNoOp(const TTextParam& p, int, int) { return p.Text.empty(); }

// How one kind's class does each job. The functions take TParam so that one
// row type holds every kind; the table only calls them once IsParam holds.
template <class P>
struct TKindOps {
    // dynamic_cast also accepts classes derived from P; FindActionKindOf takes the first row that
    // accepts an object.
    static bool IsParam(const TParam& param) { return dynamic_cast<const P*>(&param) != nullptr; }
    static std::unique_ptr<TParam> NewParam() { return std::make_unique<P>(); }
    // These casts do no check of their own; they rely on IsParam having held for the object.
    static std::unique_ptr<TParam> CopyParam(const TParam& param) {
        return std::make_unique<P>(static_cast<const P&>(param));
    }
    static bool Write(const TParam& param, TByteWriter& s) {
        return static_cast<const P&>(param).WriteToStream(s);
    }
    static bool Read(TParam& param, TByteReader& s) {
        return static_cast<P&>(param).ReadFromStream(s);
    }
};

// Adapts a typed text function to the row's TParam signature. The function is a template argument,
// so each kind gets its own plain function to point at.
template <class P, TMessageText (*Text)(const P&)>
TMessageText DisplayOf(const TParam& param) {
    return Text(static_cast<const P&>(param));
}

template <class P, bool (*NoOp)(const P&, int, int)>
bool NoOpOf(const TParam& param, int width, int height) {
    return NoOp(static_cast<const P&>(param), width, height);
}

// Running, for the kinds whose operation needs no working buffer.
template <class P, void (*Op)(const P&, const TBitmap32&, TBitmap32&)>
void RunPlain(TParam& param, TBitmap32& source, TBitmap32& target, TBitmap32& /*scratch*/) {
    Op(static_cast<const P&>(param), source, target);
}

// The captureless lambdas passed as run convert to the row's Run pointer. They are used for the
// kinds whose run function takes the working buffer.
template <class P, class Op>
constexpr TActionKindInfo Row(TActionKind kind, const char* name, Op run,
                              TMessageText (*text)(const TParam&),
                              bool (*noOp)(const TParam&, int, int)) {
    return {kind,
            name,
            &TKindOps<P>::IsParam,
            &TKindOps<P>::NewParam,
            &TKindOps<P>::CopyParam,
            &TKindOps<P>::Write,
            &TKindOps<P>::Read,
            run,
            text,
            noOp};
}

// Row order is the order ActionKinds hands out and the order both lookups search.
const std::array<TActionKindInfo, 7> kKinds = {
    Row<TResizeParam>(
        akResize, "resize",
        [](TParam& p, TBitmap32& source, TBitmap32& target, TBitmap32& tmp) {
            RunResizeAction(static_cast<TResizeParam&>(p), source, target, tmp);
        },
        &DisplayOf<TResizeParam, ResizeText>, &NoOpOf<TResizeParam, ResizeIsNoOp>),
    Row<TRotateParam>(
        akRotate, "rotate",
        [](TParam& p, TBitmap32& source, TBitmap32& target, TBitmap32& tmp) {
            RunRotateAction(static_cast<const TRotateParam&>(p), source, target, tmp);
        },
        &DisplayOf<TRotateParam, RotateText>, &NoOpOf<TRotateParam, RotateIsNoOp>),
    Row<TCropParam>(
        akCrop, "crop",
        [](TParam& p, TBitmap32& source, TBitmap32& target, TBitmap32& tmp) {
            RunCropAction(static_cast<const TCropParam&>(p), source, target, tmp);
        },
        &DisplayOf<TCropParam, CropText>, &NoOpOf<TCropParam, CropIsNoOp>),
    Row<TMirorParam>(akMiror, "mirror", &RunPlain<TMirorParam, RunMirorAction>,
                     &DisplayOf<TMirorParam, MirorText>, &NoOpOf<TMirorParam, MirorIsNoOp>),
    Row<TBorderParam>(
        akBorder, "border",
        [](TParam& p, TBitmap32& source, TBitmap32& target, TBitmap32& tmp) {
            RunBorderAction(static_cast<const TBorderParam&>(p), source, target, tmp);
        },
        &DisplayOf<TBorderParam, BorderText>, &NoOpOf<TBorderParam, BorderIsNoOp>),
    Row<TColorParam>(akColor, "colour", &RunPlain<TColorParam, RunColorAction>,
                     &DisplayOf<TColorParam, ColorText>, &NoOpOf<TColorParam, ColorIsNoOp>),
    Row<TTextParam>(akText, "text", &RunPlain<TTextParam, RunTextAction>,
                    &DisplayOf<TTextParam, TextText>, &NoOpOf<TTextParam, TextIsNoOp>),
};

}  // namespace

std::span<const TActionKindInfo> ActionKinds() noexcept { return kKinds; }

// Linear search over the seven rows. A number that matches no row's kind, such as 9 or 256,
// returns null.
const TActionKindInfo* FindActionKind(int kind) noexcept {
    for (const TActionKindInfo& info : kKinds)
        if (info.Kind == kind) return &info;
    return nullptr;
}

// Returns the first row whose IsParam accepts the object, or null when none does.
const TActionKindInfo* FindActionKindOf(const TParam& param) noexcept {
    for (const TActionKindInfo& info : kKinds)
        if (info.IsParam(param)) return &info;
    return nullptr;
}

// The class check guards the static_cast inside DisplayText: a resize action holding a crop object
// gets an empty text instead of having that object read as a resize.
TMessageText ActionDisplayText(const TScriptAction& action) {
    const TActionKindInfo* kind = FindActionKind(action.Kind);
    if (!kind || !action.Param || !kind->IsParam(*action.Param)) return {};
    return kind->DisplayText(*action.Param);
}

}  // namespace pv
