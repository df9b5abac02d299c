/*
 * Manages TBitmap32's pixel storage. ByteSize checks a requested size against the 1 GiB cap, and
 * Reserve grows the storage only when needed; SetSize, SetSizeUninitialized and Assign build on
 * both. Storage below 1 MiB comes from aligned_alloc, while larger storage is an anonymous mapping
 * rounded up to 2 MiB, and mapped_ tells Release which way to give it back.
 */
#include "imaging/Bitmap32.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace pv {

namespace {

// Buffers from this size on are mapped directly, aligned for huge pages.
constexpr std::size_t kMapThreshold = 1u << 20;
constexpr std::size_t kHugePage = 2u << 20;
// 1 GiB of pixels: 268 megapixels, above any photograph the program accepts.
constexpr std::size_t kMaxBytes = std::size_t{1} << 30;

// Example: RoundUp(1000, 64) = 1024; aligned_alloc needs a size that is a multiple of the
// alignment.
std::size_t RoundUp(std::size_t n, std::size_t to) { return (n + to - 1) / to * to; }

bool ByteSize(int width, int height, std::size_t& bytes) {
    if (width <= 0 || height <= 0) {
        bytes = 0;
        return true;
    }
    // Computed in 64 bits, so INT_MAX × INT_MAX cannot overflow; the cap allows 268,435,456
    // pixels.
    const auto pixels =
        static_cast<unsigned long long>(width) * static_cast<unsigned long long>(height);
    if (pixels > kMaxBytes / sizeof(TColor32)) return false;
    bytes = static_cast<std::size_t>(pixels) * sizeof(TColor32);
    return true;
}

}  // namespace

TBitmap32::TBitmap32(int width, int height) { SetSize(width, height); }

TBitmap32::TBitmap32(const TBitmap32& other) { Assign(other); }

// Swapping with a fresh, empty buffer leaves the source empty.
TBitmap32::TBitmap32(TBitmap32&& other) noexcept { Swap(other); }

TBitmap32& TBitmap32::operator=(const TBitmap32& other) {
    if (this != &other) Assign(other);
    return *this;
}

TBitmap32& TBitmap32::operator=(TBitmap32&& other) noexcept {
    if (this != &other) {
        // The old storage is released first, so the source ends empty instead of holding this
        // buffer's memory.
        Release();
        Swap(other);
    }
    return *this;
}

TBitmap32::~TBitmap32() { Release(); }

std::size_t TBitmap32::MaxBytes() noexcept { return kMaxBytes; }

void TBitmap32::Swap(TBitmap32& other) noexcept {
    std::swap(bits_, other.bits_);
    std::swap(width_, other.width_);
    std::swap(height_, other.height_);
    std::swap(capacity_, other.capacity_);
    std::swap(mapped_, other.mapped_);
    profile_.swap(other.profile_);
}

void TBitmap32::Release() noexcept {
    if (bits_) {
        if (mapped_)
            munmap(bits_, capacity_);
        else
            std::free(bits_);
    }
    bits_ = nullptr;
    capacity_ = 0;
    mapped_ = false;
    width_ = height_ = 0;
}

bool TBitmap32::Reserve(std::size_t bytes) noexcept {
    if (bytes <= capacity_) return true;
    // Growing never keeps the old pixels; the callers clear or overwrite them.
    Release();
    if (bytes >= kMapThreshold) {
        // Example: 8,000,000 bytes (2000 × 1000 pixels) map 8,388,608 bytes, four 2 MiB pages, and
        // all of that is recorded as capacity.
        const std::size_t size = RoundUp(bytes, kHugePage);
        void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) return false;
#ifdef MADV_HUGEPAGE
        madvise(p, size, MADV_HUGEPAGE);
#endif
        bits_ = static_cast<TColor32*>(p);
        capacity_ = size;
        mapped_ = true;
        return true;
    }
    void* p = std::aligned_alloc(64, RoundUp(bytes, 64));
    if (!p) return false;
    bits_ = static_cast<TColor32*>(p);
    capacity_ = RoundUp(bytes, 64);
    mapped_ = false;
    return true;
}

bool TBitmap32::SetSizeUninitialized(int width, int height) noexcept {
    std::size_t bytes = 0;
    // A failed Reserve has already released the storage; a size over the cap keeps the storage but
    // zeroes the size.
    if (!ByteSize(width, height, bytes) || !Reserve(bytes)) {
        width_ = height_ = 0;
        return false;
    }
    // A zero or negative side leaves the buffer empty but keeps its storage.
    if (bytes == 0) {
        width_ = height_ = 0;
        return true;
    }
    width_ = width;
    height_ = height;
    return true;
}

bool TBitmap32::SetSize(int width, int height) noexcept {
    if (!SetSizeUninitialized(width, height)) return false;
    if (!Empty()) std::memset(bits_, 0, ByteCount());
    return true;
}

void TBitmap32::Fill(TColor32 colour) noexcept { std::fill_n(bits_, PixelCount(), colour); }

bool TBitmap32::Assign(const TBitmap32& other) noexcept {
    if (this == &other) return true;
    if (!SetSizeUninitialized(other.width_, other.height_)) return false;
    if (!Empty()) std::memcpy(bits_, other.bits_, ByteCount());
    profile_ = other.profile_;
    return true;
}

TColor32 TBitmap32::PixelS(int x, int y) const noexcept {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return 0;
    return Pixel(x, y);
}

void TBitmap32::SetPixelS(int x, int y, TColor32 c) noexcept {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
    SetPixel(x, y, c);
}

bool TBitmap32::operator==(const TBitmap32& other) const noexcept {
    if (width_ != other.width_ || height_ != other.height_) return false;
    // Empty buffers skip memcmp, since their bits may be null.
    return Empty() || std::memcmp(bits_, other.bits_, ByteCount()) == 0;
}

}  // namespace pv
