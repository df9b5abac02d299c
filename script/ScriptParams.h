// The parameter objects that the tool windows fill and the script actions own,
// and the two message payloads of the align and script list windows.
//
// Plain data: every class derives from TParam only so that an action can own
// "one parameter object" and tell its kind from the object's class. Fields are
// in file-record order.
//
// Each of the seven action parameter classes reads and writes its record of a
// script file (see uSerialize.h for the field encoding). WriteToStream fails,
// leaving the reason in the writer, when a value does not fit its field;
// ReadFromStream fails, leaving the conversion error and offset in the reader,
// on a damaged or truncated record. A failed read leaves the object partly
// filled; callers discard it.
#pragma once

#include <cstdint>
#include <string>

#include "script/uSerialize.h"

namespace pv {

class TParam {
public:
    virtual ~TParam() = default;

protected:
    TParam() = default;
    TParam(const TParam&) = default;
    TParam& operator=(const TParam&) = default;
};

// Pixel colour 0xAARRGGBB, as in TBitmap32.
using TPixelColor = std::uint32_t;
// GUI colour value 0x00BBGGRR; with the top bit set the low byte names a
// system colour (see GuiColorToColor32).
using TGuiColor = std::uint32_t;

class TResizeParam : public TParam {
public:
    std::uint8_t SizeMode = 0;  // 0 pixels, 1 percentage
    double Width = 1024.0;      // target (or box) width in pixels
    double Height = 768.0;      // target (or box) height in pixels
    std::uint8_t Reserved = 0;  // always 0; kept in files
    bool KeepAspect = false;
    std::int32_t Percent = 0;

    bool WriteToStream(TByteWriter& s) const;
    bool ReadFromStream(TByteReader& s);
};

class TRotateParam : public TParam {
public:
    float Angle = 0.0f;                  // degrees, positive turns clockwise
    TGuiColor Background = 0xFF000000u;  // colour of the uncovered corners

    bool WriteToStream(TByteWriter& s) const;
    bool ReadFromStream(TByteReader& s);
};

class TCropParam : public TParam {
public:
    std::int32_t Left = 0;    // first column kept
    std::int32_t Right = 0;   // column after the last one kept
    std::int32_t Top = 0;     // first row kept
    std::int32_t Bottom = 0;  // row after the last one kept
    std::int32_t Width = 0;   // as typed in the crop tool; not used when running
    std::int32_t Height = 0;

    bool WriteToStream(TByteWriter& s) const;
    bool ReadFromStream(TByteReader& s);
};

class TMirorParam : public TParam {
public:
    std::uint8_t Flags = 0;  // bit 0 left-right, bit 1 top-bottom

    bool WriteToStream(TByteWriter& s) const;
    bool ReadFromStream(TByteReader& s);
};

class TBorderParam : public TParam {
public:
    bool Border = false;
    TPixelColor BorderColor = 0;
    std::int32_t BorderWidth = 0;
    bool Frame = false;
    bool Rounded = false;  // stored only; the frame is drawn the same
    TPixelColor FrameColor = 0;
    std::int32_t FrameWidth = 0;   // number of one-pixel lines
    std::int32_t FrameOffset = 0;  // outermost line's distance from the edge

    bool WriteToStream(TByteWriter& s) const;
    bool ReadFromStream(TByteReader& s);
};

class TColorParam : public TParam {
public:
    bool Gray = false;
    std::int32_t Sepia = 0;
    std::int32_t Contrast = 0;   // -255 .. 255
    std::int32_t Intensity = 0;  // -255 .. 255
    bool Negative = false;

    bool WriteToStream(TByteWriter& s) const;
    bool ReadFromStream(TByteReader& s);
};

class TTextParam : public TParam {
public:
    std::string Text;      // UTF-8; empty draws nothing
    std::string FontName;  // font face name
    TPixelColor Color = 0;
    std::int32_t Left = 0;
    std::int32_t Top = 0;
    std::int32_t Right = 0;
    std::int32_t Bottom = 0;

    bool WriteToStream(TByteWriter& s) const;
    bool ReadFromStream(TByteReader& s);
};

// Payload of the align window; never stored in a script.
class TAlignParam : public TParam {
public:
    // 0 left, 1 right, 2 top, 3 bottom, 4 stretch horizontally,
    // 5 stretch vertically, 6 centre horizontally, 7 centre vertically.
    std::uint8_t Alignment = 0;
};

}  // namespace pv
