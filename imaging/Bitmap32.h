// TBitmap32: the pixel buffer every image operation works on.
//
// Pixels are 32-bit words 0xAARRGGBB (in memory: blue, green, red, alpha),
// rows top-down with no gap between rows. A buffer with a zero width or height
// is empty. A buffer given a new size starts with every pixel 0x00000000;
// copying copies the size and every pixel, alpha included.
//
// A buffer may carry the colour profile its pixels are in (the ICC bytes of
// the file they came from; none: sRGB). Copies, moves and Swap carry it with
// the pixels; a new size keeps it; the loaders set it. It only tells the
// windows how to show the pixels: no operation reads it.
//
// Storage is kept when a buffer shrinks or is resized within its capacity, so
// code that makes frames repeatedly (previews, batches) reuses memory instead
// of paying the kernel's first-touch cost again. Large buffers are mapped
// directly and ask for transparent huge pages.
//
// Not thread-safe; a buffer belongs to one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace pv {

using TColor32 = std::uint32_t;
// The ICC bytes of a colour profile, shared and never changed once made.
using TColourProfileBytes = std::shared_ptr<const std::vector<std::uint8_t>>;

class TBitmap32 {
public:
    TBitmap32() noexcept = default;
    TBitmap32(int width, int height);  // pixels 0; empty when the size cannot be had
    TBitmap32(const TBitmap32& other);
    TBitmap32(TBitmap32&& other) noexcept;
    TBitmap32& operator=(const TBitmap32& other);
    TBitmap32& operator=(TBitmap32&& other) noexcept;
    ~TBitmap32();

    int Width() const noexcept { return width_; }
    int Height() const noexcept { return height_; }
    bool Empty() const noexcept { return width_ <= 0 || height_ <= 0; }
    std::size_t PixelCount() const noexcept {
        return static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_);
    }
    std::size_t ByteCount() const noexcept { return PixelCount() * sizeof(TColor32); }

    // Bytes reserved; at least ByteCount().
    std::size_t Capacity() const noexcept { return capacity_; }

    TColor32* Bits() noexcept { return bits_; }
    const TColor32* Bits() const noexcept { return bits_; }
    TColor32* ScanLine(int y) noexcept { return bits_ + static_cast<std::size_t>(y) * width_; }
    const TColor32* ScanLine(int y) const noexcept {
        return bits_ + static_cast<std::size_t>(y) * width_;
    }

    // Unchecked access; the caller keeps x and y inside the buffer.
    TColor32 Pixel(int x, int y) const noexcept { return ScanLine(y)[x]; }
    void SetPixel(int x, int y, TColor32 c) noexcept { ScanLine(y)[x] = c; }
    // Checked access: 0 outside the buffer; writes outside are dropped.
    TColor32 PixelS(int x, int y) const noexcept;
    void SetPixelS(int x, int y, TColor32 c) noexcept;

    // New size, every pixel 0x00000000. Negative sizes count as 0. Answers
    // false, leaving an empty buffer, when the size would exceed MaxBytes() or
    // the memory cannot be had; it never throws.
    bool SetSize(int width, int height) noexcept;
    // Like SetSize, but the pixels are left unspecified: for callers that
    // overwrite every pixel anyway.
    bool SetSizeUninitialized(int width, int height) noexcept;
    // Size 0 x 0; keeps the storage for reuse.
    void Clear() noexcept { width_ = height_ = 0; }
    // Every pixel set to the colour.
    void Fill(TColor32 colour) noexcept;
    // Copy of the other's size and pixels (reusing this buffer's storage).
    // Answers false, leaving an empty buffer, when memory is short.
    bool Assign(const TBitmap32& other) noexcept;
    // Gives the storage back to the system.
    void Release() noexcept;
    void Swap(TBitmap32& other) noexcept;

    // The largest pixel buffer any operation will make (bytes).
    static std::size_t MaxBytes() noexcept;

    // The profile the pixels are in; null: sRGB (or not known).
    const TColourProfileBytes& ColourProfile() const noexcept { return profile_; }
    void SetColourProfile(TColourProfileBytes profile) noexcept { profile_ = std::move(profile); }

    // Same size and every pixel equal (the colour profile is not compared).
    bool operator==(const TBitmap32& other) const noexcept;

private:
    bool Reserve(std::size_t bytes) noexcept;

    TColor32* bits_ = nullptr;
    int width_ = 0;
    int height_ = 0;
    std::size_t capacity_ = 0;
    bool mapped_ = false;
    TColourProfileBytes profile_;
};

inline std::uint8_t AlphaOf(TColor32 c) noexcept { return static_cast<std::uint8_t>(c >> 24); }
inline std::uint8_t RedOf(TColor32 c) noexcept { return static_cast<std::uint8_t>(c >> 16); }
inline std::uint8_t GreenOf(TColor32 c) noexcept { return static_cast<std::uint8_t>(c >> 8); }
inline std::uint8_t BlueOf(TColor32 c) noexcept { return static_cast<std::uint8_t>(c); }
inline constexpr TColor32 Color32(unsigned r, unsigned g, unsigned b, unsigned a = 255) noexcept {
    return (a & 0xFFu) << 24 | (r & 0xFFu) << 16 | (g & 0xFFu) << 8 | (b & 0xFFu);
}

}  // namespace pv
