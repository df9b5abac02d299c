#include "script/ScriptParams.h"

#include <algorithm>
#include <cmath>

namespace pv {
namespace {

// Records store sizes and angles as whole numbers, halves going to the even
// neighbour (the default floating-point rounding mode).
bool WriteRoundedField(TByteWriter& s, double value, int width, std::string_view field) {
    if (s.Failed()) return false;
    if (!std::isfinite(value) || std::fabs(value) > 1e15) {
        s.Fail(TStatusCode::ScriptNotANumber,
               "field " + std::string(field) + " is not a number a script file can hold",
               {std::string(field)});
        return false;
    }
    return WriteIntField(s, static_cast<std::int64_t>(std::nearbyint(value)), width, field);
}

bool ReadByteField(TByteReader& s, int width, std::uint8_t& value) {
    std::int32_t n = 0;
    if (!ReadInt32Field(s, width, n)) return false;
    value = static_cast<std::uint8_t>(n);
    return true;
}

bool ReadColorField(TByteReader& s, std::uint32_t& value) {
    std::int32_t n = 0;
    if (!ReadInt32Field(s, 10, n)) return false;
    value = static_cast<std::uint32_t>(n);
    return true;
}

bool WriteColorField(TByteWriter& s, std::uint32_t value, std::string_view field) {
    return WriteIntField(s, static_cast<std::int32_t>(value), 10, field);
}

}  // namespace

bool TResizeParam::WriteToStream(TByteWriter& s) const {
    WriteIntField(s, SizeMode, 1, "SizeMode");
    WriteRoundedField(s, Width, 10, "Width");
    WriteRoundedField(s, Height, 10, "Height");
    WriteIntField(s, Reserved, 1, "Reserved");
    WriteBoolField(s, KeepAspect, 1, "KeepAspect");
    WriteIntField(s, Percent, 3, "Percent");
    return !s.Failed();
}

bool TResizeParam::ReadFromStream(TByteReader& s) {
    std::int64_t w = 0, h = 0;
    ReadByteField(s, 1, SizeMode) && ReadIntField(s, 10, w) && ReadIntField(s, 10, h) &&
        ReadByteField(s, 1, Reserved) && ReadBoolField(s, 1, KeepAspect) &&
        ReadInt32Field(s, 3, Percent);
    Width = static_cast<double>(w);
    Height = static_cast<double>(h);
    return !s.Failed();
}

bool TRotateParam::WriteToStream(TByteWriter& s) const {
    double angle = std::nearbyint(static_cast<double>(Angle));
    // The field holds -99 to 999: a steeper turn to the left is stored as the
    // same turn to the right.
    if (angle < -99) angle += 360;
    WriteRoundedField(s, angle, 3, "Angle");
    WriteColorField(s, Background, "Background");
    return !s.Failed();
}

bool TRotateParam::ReadFromStream(TByteReader& s) {
    std::int32_t angle = 0;
    if (ReadInt32Field(s, 3, angle)) Angle = static_cast<float>(angle);
    ReadColorField(s, Background);
    return !s.Failed();
}

bool TCropParam::WriteToStream(TByteWriter& s) const {
    WriteIntField(s, Left, 10, "Left");
    WriteIntField(s, Right, 10, "Right");
    WriteIntField(s, Top, 10, "Top");
    WriteIntField(s, Bottom, 10, "Bottom");
    WriteIntField(s, Width, 10, "Width");
    WriteIntField(s, Height, 10, "Height");
    return !s.Failed();
}

bool TCropParam::ReadFromStream(TByteReader& s) {
    return ReadInt32Field(s, 10, Left) && ReadInt32Field(s, 10, Right) &&
           ReadInt32Field(s, 10, Top) && ReadInt32Field(s, 10, Bottom) &&
           ReadInt32Field(s, 10, Width) && ReadInt32Field(s, 10, Height);
}

bool TMirorParam::WriteToStream(TByteWriter& s) const {
    // Only the two low bits mean anything; keeping them (rather than writing 0
    // for any other value) keeps the mirror the action actually performs.
    return WriteIntField(s, Flags & 3, 10, "Flags");
}

bool TMirorParam::ReadFromStream(TByteReader& s) {
    std::int64_t n = 0;
    if (!ReadIntField(s, 10, n)) return false;
    Flags = (n >= 1 && n <= 3) ? static_cast<std::uint8_t>(n) : 0;
    return true;
}

bool TBorderParam::WriteToStream(TByteWriter& s) const {
    WriteBoolField(s, Border, 1, "Border");
    WriteColorField(s, BorderColor, "BorderColor");
    WriteIntField(s, BorderWidth, 5, "BorderWidth");
    WriteBoolField(s, Frame, 1, "Frame");
    WriteBoolField(s, Rounded, 1, "Rounded");
    WriteColorField(s, FrameColor, "FrameColor");
    WriteIntField(s, FrameWidth, 5, "FrameWidth");
    WriteIntField(s, FrameOffset, 10, "FrameOffset");
    return !s.Failed();
}

bool TBorderParam::ReadFromStream(TByteReader& s) {
    return ReadBoolField(s, 1, Border) && ReadColorField(s, BorderColor) &&
           ReadInt32Field(s, 5, BorderWidth) && ReadBoolField(s, 1, Frame) &&
           ReadBoolField(s, 1, Rounded) && ReadColorField(s, FrameColor) &&
           ReadInt32Field(s, 5, FrameWidth) && ReadInt32Field(s, 10, FrameOffset);
}

bool TColorParam::WriteToStream(TByteWriter& s) const {
    WriteBoolField(s, Gray, 1, "Gray");
    WriteIntField(s, Sepia, 5, "Sepia");
    WriteIntField(s, Contrast, 5, "Contrast");
    WriteIntField(s, Intensity, 5, "Intensity");
    WriteBoolField(s, Negative, 1, "Negative");
    return !s.Failed();
}

bool TColorParam::ReadFromStream(TByteReader& s) {
    return ReadBoolField(s, 1, Gray) && ReadInt32Field(s, 5, Sepia) &&
           ReadInt32Field(s, 5, Contrast) && ReadInt32Field(s, 5, Intensity) &&
           ReadBoolField(s, 1, Negative);
}

bool TTextParam::WriteToStream(TByteWriter& s) const {
    // Trailing blanks draw nothing and a string field cannot keep them: the
    // text and font name are written as they will read back, so that one
    // typed "Votre texte " never makes the whole script file unsavable.
    const std::string_view text = TrimFieldEnd(Text);
    const std::string_view fontName = TrimFieldEnd(FontName);
    // The length counts bytes of UTF-8, so the text field is exactly as wide.
    WriteIntField(s, static_cast<std::int64_t>(text.size()), 10, "L");
    WriteStrField(s, text, static_cast<int>(std::min<std::size_t>(text.size(), 1u << 30)), "Text");
    WriteStrField(s, fontName, 50, "FontName");
    WriteColorField(s, Color, "Color");
    WriteIntField(s, Left, 10, "Left");
    WriteIntField(s, Top, 10, "Top");
    WriteIntField(s, Right, 10, "Right");
    WriteIntField(s, Bottom, 10, "Bottom");
    return !s.Failed();
}

bool TTextParam::ReadFromStream(TByteReader& s) {
    std::int64_t length = 0;
    if (!ReadIntField(s, 10, length)) return false;
    // A negative length reads no text. A length beyond the file's end fails in
    // ReadStrField before anything of that size is made.
    const std::size_t n = length > 0 ? static_cast<std::size_t>(length) : 0;
    return ReadStrField(s, n, Text) && ReadStrField(s, 50, FontName) && ReadColorField(s, Color) &&
           ReadInt32Field(s, 10, Left) && ReadInt32Field(s, 10, Top) &&
           ReadInt32Field(s, 10, Right) && ReadInt32Field(s, 10, Bottom);
}

}  // namespace pv
