/*
 * Converts pixels tagged with an embedded ICC profile into sRGB, and builds profile bytes from
 * nclx code points. Make checks the header, parses the profile with lcms2 and builds a
 * TColourTransform. It prefers a matrix-and-curves form when the profile is a matrix-shaper, and
 * uses lcms2's own transform otherwise. It returns no transform for unusable profiles (with a
 * warning) or for ones that match sRGB. TTransformCache keeps the latest eight results, failures
 * included, keyed by exact bytes. ApplyTransform splits large buffers over threads that share one
 * const transform. Each runs Run, which picks AVX-512, AVX2 or portable code that yield identical
 * bytes.
 */
#include "imaging/ColourProfile.h"

#include <lcms2.h>

#if defined(__x86_64__)
// GCC 12 warns about the AVX-512 intrinsics' own undefined pass-through
// operands (fixed in GCC 13); the warnings point into the header.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#endif

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <list>
#include <mutex>
#include <thread>

namespace pv {

namespace {

// ICC stores numbers big-endian; this reads four bytes as one value regardless of the host's byte
// order.
std::uint32_t Big32(const std::uint8_t* p) noexcept {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// Packs four characters in the same order Big32 reads them, so Big32 of a signature field compares
// directly with Tag('a', 'c', 's', 'p').
constexpr std::uint32_t Tag(char a, char b, char c, char d) noexcept {
    return std::uint32_t(std::uint8_t(a)) << 24 | std::uint32_t(std::uint8_t(b)) << 16 |
           std::uint32_t(std::uint8_t(c)) << 8 | std::uint8_t(d);
}

// sRGB's curve, both ways, on values 0..1.
double SrgbEncode(double linear) noexcept {
    if (linear <= 0.0) return 0.0;
    if (linear >= 1.0) return 1.0;
    // Used only to test whether a profile's curve matches sRGB's within half a level; the pixel
    // paths use EncodeLevel instead.
    return linear <= 0.0031308 ? 12.92 * linear : 1.055 * std::pow(linear, 1 / 2.4) - 0.055;
}

// cmsHPROFILE is a void pointer, so ProfilePtr wraps void and closes the profile on every return
// path.
struct TProfileCloser {
    void operator()(void* p) const noexcept { cmsCloseProfile(p); }
};
using ProfilePtr = std::unique_ptr<void, TProfileCloser>;

struct TCurveFreer {
    void operator()(cmsToneCurve* c) const noexcept { cmsFreeToneCurve(c); }
};
using CurvePtr = std::unique_ptr<cmsToneCurve, TCurveFreer>;

// Below this many pixels a conversion stays on the calling thread.
constexpr std::size_t kParallelPixels = std::size_t{1} << 18;

// Linear values are held as 16-bit fractions of 1 (a step is a fortieth of
// the darkest non-black level's light), so that the lookups fit in registers.
constexpr float kLinearOne = 65535.0f;

// sRGB's curve from linear light y (0..1) to a level 0..255, computed rather
// than looked up: below the toe 12.92 y; above it 1.055 y^(1/2.4) - 0.055,
// with y = m 2^e (m in [1, 2)) taken as m^(1/2.4), a polynomial in m - 1.5
// (within 1/250 of a level), times 2^(e/2.4) from a table of the exponents.
// Every path does the same single roundings in the same order, so that they
// all give the same bytes: each writes its fused multiply-adds out, and no
// other product feeds a sum that a compiler could fuse.
constexpr float kToe = 0.0031308f;
// The 255 is folded into the slope, and EncodeLevel adds 0.5 before truncating, which rounds to
// the nearest level. For example y = 0.001 gives 3.29 + 0.5, so level 3.
constexpr float kToeSlope = 12.92f * 255.0f;
// -0.055 * 255 from the curve formula plus the same 0.5 for rounding by truncation.
constexpr float kCurveOffset = 0.5f - 0.055f * 255.0f;
constexpr float kPowerOfMantissa[5] = {1.1840535873752085f, 0.3288050756622277f,
                                       -0.06390290632406422f, 0.02405428581373261f,
                                       -0.010483209995056078f};
// 1.055 × 255 × 2^(e/2.4) for e = -15..0, at e + 15.
const std::array<float, 16>& PowerOfExponent() {
    // Built once, on first use; function-local static initialisation is thread-safe. Exponents
    // down to -15 are stored although values above the toe need only -9. The vector paths compute
    // the curve for every lane before choosing the toe, and y = 0 clamps to -15.
    static const std::array<float, 16> table = [] {
        std::array<float, 16> t{};
        for (int e = -15; e <= 0; ++e)
            t[static_cast<std::size_t>(e + 15)] =
                static_cast<float>(1.055 * 255.0 * std::exp2(e / 2.4));
        return t;
    }();
    return table;
}

// Worked example: y = 0.5 has e = -1 and mantissa 1.0, so t = -0.5 and the polynomial gives about
// 1.0. The table gives 1.055 * 255 * 2^(-1/2.4), about 201.55. Then v is about 201.55 - 14.03 +
// 0.5 = 188.03, which truncates to level 188.
int EncodeLevel(float y) noexcept {
    y = std::min(std::max(y, 0.0f), 1.0f);
    float v;
    if (y <= kToe) {
        v = std::fma(y, kToeSlope, 0.5f);
    } else {
        // Above the toe y is a positive normal float, so its bits split directly into exponent and
        // mantissa.
        const auto bits = std::bit_cast<std::uint32_t>(y);
        const int e = static_cast<int>(bits >> 23) - 127;  // -9..0 above the toe
        // Or-ing in the exponent bits of 1.0 gives m in [1, 2); subtracting 1.5 centres the
        // polynomial's argument on [-0.5, 0.5).
        const float t = std::bit_cast<float>((bits & 0x7FFFFFu) | 0x3F800000u) - 1.5f;
        float p = std::fma(kPowerOfMantissa[4], t, kPowerOfMantissa[3]);
        p = std::fma(p, t, kPowerOfMantissa[2]);
        p = std::fma(p, t, kPowerOfMantissa[1]);
        p = std::fma(p, t, kPowerOfMantissa[0]);
        // y = 1.0 has e = 0 and uses the last entry; the max keeps any smaller exponent inside the
        // table.
        v = std::fma(p, PowerOfExponent()[static_cast<std::size_t>(std::max(e, -15) + 15)],
                     kCurveOffset);
    }
    // Truncation toward zero with the added 0.5 rounds. The cap holds y = 1 at 255 should the
    // polynomial land a little high.
    return std::min(static_cast<int>(v), 255);
}

}  // namespace

// Filled once by BuildFast or Make and afterwards only read. Run is const, so the threads of
// ApplyTransform share one instance. Copying is deleted because the destructor deletes lcms_, and
// a copy would delete it twice.
class TColourTransform {
public:
    TColourTransform() = default;
    ~TColourTransform() {
        if (lcms_) cmsDeleteTransform(lcms_);
    }
    TColourTransform(const TColourTransform&) = delete;
    TColourTransform& operator=(const TColourTransform&) = delete;

    // Matrix and curves (both profiles matrix-shapers): the profile's curve
    // per channel, its colourants into sRGB's, sRGB's curve. Otherwise lcms2's
    // own transform, made without its one-pixel cache so threads may share it.
    bool fast_ = false;
    // Red, green, blue: linear light × kLinearOne per level; entries past 255
    // only pad a four-byte read at the last one.
    std::array<std::array<std::uint16_t, 264>, 3> linear_{};
    // Rows: sRGB red, green, blue, from the table's units.
    std::array<float, 9> matrix_{};
    // Null in the matrix-and-curves form; set only when Make falls back to lcms2.
    cmsHTRANSFORM lcms_ = nullptr;

    // On the fast form, Best becomes the widest path the processor supports. AVX-512 takes whole
    // groups of 32, AVX2 whole groups of 8 from what is left, and the portable loop the rest. For
    // example, 75 pixels on AVX-512 split as 64, 8 and 3.
    void Run(TColor32* pixels, std::size_t count, TColourPath path) const noexcept {
        if (!fast_) {
            // In place, the fourth byte of each pixel is never written.
            cmsDoTransform(lcms_, pixels, pixels, static_cast<cmsUInt32Number>(count));
            return;
        }
#if defined(__x86_64__)
        if (path == TColourPath::Best && HasAvx512()) path = TColourPath::Avx512;
        if (path == TColourPath::Best && HasAvx2()) path = TColourPath::Avx2;
        std::size_t done = 0;
        if (path == TColourPath::Avx512) done = RunAvx512(pixels, count);
        if (path == TColourPath::Avx512 || path == TColourPath::Avx2)
            done += RunAvx2(pixels + done, count - done);
        pixels += done;
        count -= done;
#else
        (void)path;
#endif
        RunPortable(pixels, count);
    }

#if defined(__x86_64__)
    // Cached after the first call. FMA is required as well, because Encode8 and RunAvx2 use fused
    // multiply-adds.
    static bool HasAvx2() noexcept {
        static const bool has = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
        return has;
    }
    static bool HasAvx512() noexcept {
        // Also requires AVX2, because Run hands whatever RunAvx512 leaves to RunAvx2.
        static const bool has =
            __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") && HasAvx2();
        return has;
    }
#endif

private:
#if defined(__x86_64__)
    // EncodeLevel on eight values at once.
    __attribute__((target("avx2,fma"))) static __m256i Encode8(__m256 y) noexcept {
        // Follows EncodeLevel step by step, with the same fused multiply-adds in the same order,
        // so every lane gives the byte the portable code gives. Both the curve and the toe are
        // computed for all lanes and blended.
        y = _mm256_min_ps(_mm256_max_ps(y, _mm256_setzero_ps()), _mm256_set1_ps(1.0f));
        const __m256i bits = _mm256_castps_si256(y);
        // Clamping at -15 keeps y = 0, whose exponent field gives -127, inside the 16-entry table.
        const __m256i e =
            _mm256_max_epi32(_mm256_sub_epi32(_mm256_srli_epi32(bits, 23), _mm256_set1_epi32(127)),
                             _mm256_set1_epi32(-15));
        const __m256 t = _mm256_sub_ps(
            _mm256_castsi256_ps(_mm256_or_si256(_mm256_and_si256(bits, _mm256_set1_epi32(0x7FFFFF)),
                                                _mm256_set1_epi32(0x3F800000))),
            _mm256_set1_ps(1.5f));
        __m256 p = _mm256_fmadd_ps(_mm256_set1_ps(kPowerOfMantissa[4]), t,
                                   _mm256_set1_ps(kPowerOfMantissa[3]));
        p = _mm256_fmadd_ps(p, t, _mm256_set1_ps(kPowerOfMantissa[2]));
        p = _mm256_fmadd_ps(p, t, _mm256_set1_ps(kPowerOfMantissa[1]));
        p = _mm256_fmadd_ps(p, t, _mm256_set1_ps(kPowerOfMantissa[0]));
        // The exponent's factor: entries 0..7 and 8..15 by its low three bits.
        const __m256i at = _mm256_add_epi32(e, _mm256_set1_epi32(15));
        const float* powers = PowerOfExponent().data();
        const __m256 low = _mm256_permutevar8x32_ps(_mm256_loadu_ps(powers), at);
        const __m256 high = _mm256_permutevar8x32_ps(_mm256_loadu_ps(powers + 8), at);
        // For example at = 13: low holds entry 5, high holds entry 13, and shifting 13 left by 28
        // sets the sign bit, so blendv takes high.
        const __m256 factor = _mm256_blendv_ps(
            low, high, _mm256_castsi256_ps(_mm256_slli_epi32(at, 28)));  // bit 3 to the sign
        const __m256 curve = _mm256_fmadd_ps(p, factor, _mm256_set1_ps(kCurveOffset));
        const __m256 toe = _mm256_fmadd_ps(y, _mm256_set1_ps(kToeSlope), _mm256_set1_ps(0.5f));
        const __m256 v =
            _mm256_blendv_ps(curve, toe, _mm256_cmp_ps(y, _mm256_set1_ps(kToe), _CMP_LE_OQ));
        return _mm256_min_epi32(_mm256_cvttps_epi32(v), _mm256_set1_epi32(255));
    }

    // Eight pixels at a time. Answers how many it did (a multiple of 8).
    __attribute__((target("avx2,fma"))) std::size_t RunAvx2(TColor32* pixels,
                                                            std::size_t count) const noexcept {
        const __m256i byte = _mm256_set1_epi32(0xFF), word = _mm256_set1_epi32(0xFFFF);
        const __m256i alpha = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
        __m256 m[9];
        for (int k = 0; k < 9; ++k) m[k] = _mm256_set1_ps(matrix_[static_cast<std::size_t>(k)]);
        // The three tables are read as one flat array. A gather scale of 2 makes each index count
        // 16-bit entries, so channel k's entries start at k * 264 (kTable). Each gather reads 32
        // bits; the mask keeps the low entry, and the padding covers the extra half read at level
        // 255.
        const auto* tables = reinterpret_cast<const int*>(linear_.data());
        constexpr int kTable = static_cast<int>(sizeof(linear_[0]) / 2);  // in entries
        std::size_t i = 0;
        for (; i + 8 <= count; i += 8) {
            auto* at = reinterpret_cast<__m256i*>(pixels + i);
            const __m256i p = _mm256_loadu_si256(at);
            __m256 c[3];
            for (int k = 0; k < 3; ++k) {
                // Shift 16 selects red, 8 green and 0 blue, matching the row order of matrix_.
                const __m256i index =
                    _mm256_add_epi32(_mm256_and_si256(_mm256_srli_epi32(p, 16 - 8 * k), byte),
                                     _mm256_set1_epi32(k * kTable));
                c[k] = _mm256_cvtepi32_ps(
                    _mm256_and_si256(_mm256_i32gather_epi32(tables, index, 2), word));
            }
            // Keeps the input's alpha byte; the three colour bytes are or-ed in below.
            __m256i result = _mm256_and_si256(p, alpha);
            for (int k = 0; k < 3; ++k) {
                // A multiply, then two fused adds, in the order RunPortable's nested fma uses, so
                // the sums round identically.
                const __m256 v = _mm256_fmadd_ps(
                    m[3 * k + 2], c[2],
                    _mm256_fmadd_ps(m[3 * k + 1], c[1], _mm256_mul_ps(m[3 * k], c[0])));
                result = _mm256_or_si256(result, _mm256_slli_epi32(Encode8(v), 16 - 8 * k));
            }
            _mm256_storeu_si256(at, result);
        }
        // A multiple of 8; Run passes the leftover pixels to the next path.
        return i;
    }

    // EncodeLevel on sixteen values at once.
    __attribute__((target("avx512f,avx512bw,avx2,fma"))) static __m512i Encode16(
        __m512 y) noexcept {
        y = _mm512_min_ps(_mm512_max_ps(y, _mm512_setzero_ps()), _mm512_set1_ps(1.0f));
        const __m512i bits = _mm512_castps_si512(y);
        const __m512i e =
            _mm512_max_epi32(_mm512_sub_epi32(_mm512_srli_epi32(bits, 23), _mm512_set1_epi32(127)),
                             _mm512_set1_epi32(-15));
        const __m512 t = _mm512_sub_ps(
            _mm512_castsi512_ps(_mm512_or_si512(_mm512_and_si512(bits, _mm512_set1_epi32(0x7FFFFF)),
                                                _mm512_set1_epi32(0x3F800000))),
            _mm512_set1_ps(1.5f));
        __m512 p = _mm512_fmadd_ps(_mm512_set1_ps(kPowerOfMantissa[4]), t,
                                   _mm512_set1_ps(kPowerOfMantissa[3]));
        p = _mm512_fmadd_ps(p, t, _mm512_set1_ps(kPowerOfMantissa[2]));
        p = _mm512_fmadd_ps(p, t, _mm512_set1_ps(kPowerOfMantissa[1]));
        p = _mm512_fmadd_ps(p, t, _mm512_set1_ps(kPowerOfMantissa[0]));
        // One permute over all 16 table entries, indexed by e + 15 in 0..15, replaces Encode8's
        // two permutes and blend.
        const __m512 factor = _mm512_permutexvar_ps(_mm512_add_epi32(e, _mm512_set1_epi32(15)),
                                                    _mm512_loadu_ps(PowerOfExponent().data()));
        const __m512 curve = _mm512_fmadd_ps(p, factor, _mm512_set1_ps(kCurveOffset));
        const __m512 toe = _mm512_fmadd_ps(y, _mm512_set1_ps(kToeSlope), _mm512_set1_ps(0.5f));
        const __m512 v = _mm512_mask_blend_ps(
            _mm512_cmp_ps_mask(y, _mm512_set1_ps(kToe), _CMP_LE_OQ), curve, toe);
        return _mm512_min_epi32(_mm512_cvttps_epi32(v), _mm512_set1_epi32(255));
    }

    // A 256-entry table of 16-bit values looked up for 32 indices at once
    // (each in a 16-bit lane), from registers rather than memory: four
    // two-register permutes of 64 entries, chosen by the index's top two bits.
    __attribute__((target("avx512f,avx512bw"))) static __m512i Lookup32(const std::uint16_t* table,
                                                                        __m512i index) noexcept {
        // Each two-register permute uses only the index's low six bits, giving the lookup as if
        // the top bits were k. Bits 6 and 7 then select the right part. For example index 200 has
        // both bits set, so it takes part[3], entry 200 - 192 = 8.
        __m512i part[4];
        for (int k = 0; k < 4; ++k)
            part[k] = _mm512_permutex2var_epi16(_mm512_loadu_si512(table + 64 * k), index,
                                                _mm512_loadu_si512(table + 64 * k + 32));
        const __mmask32 bit6 = _mm512_test_epi16_mask(index, _mm512_set1_epi16(64));
        const __mmask32 bit7 = _mm512_test_epi16_mask(index, _mm512_set1_epi16(128));
        return _mm512_mask_blend_epi16(bit7, _mm512_mask_blend_epi16(bit6, part[0], part[1]),
                                       _mm512_mask_blend_epi16(bit6, part[2], part[3]));
    }

    // Thirty-two pixels at a time. Answers how many it did (a multiple of 32).
    __attribute__((target("avx512f,avx512bw,avx2,fma"))) std::size_t RunAvx512(
        TColor32* pixels, std::size_t count) const noexcept {
        const __m512i byte = _mm512_set1_epi32(0xFF), zero = _mm512_setzero_si512();
        const __m512i alpha = _mm512_set1_epi32(static_cast<int>(0xFF000000u));
        __m512 m[9];
        for (int k = 0; k < 9; ++k) m[k] = _mm512_set1_ps(matrix_[static_cast<std::size_t>(k)]);
        std::size_t i = 0;
        for (; i + 32 <= count; i += 32) {
            const __m512i p[2] = {_mm512_loadu_si512(pixels + i),
                                  _mm512_loadu_si512(pixels + i + 16)};
            __m512 c[2][3];
            for (int k = 0; k < 3; ++k) {
                const int shift = 16 - 8 * k;
                // Packed to 16-bit lanes and back: the unpacks undo the
                // pack's interleaving of the two halves.
                const __m512i levels =
                    _mm512_packus_epi32(_mm512_and_si512(_mm512_srli_epi32(p[0], shift), byte),
                                        _mm512_and_si512(_mm512_srli_epi32(p[1], shift), byte));
                const __m512i light = Lookup32(linear_[static_cast<std::size_t>(k)].data(), levels);
                c[0][k] = _mm512_cvtepi32_ps(_mm512_unpacklo_epi16(light, zero));
                c[1][k] = _mm512_cvtepi32_ps(_mm512_unpackhi_epi16(light, zero));
            }
            for (int h = 0; h < 2; ++h) {
                __m512i result = _mm512_and_si512(p[h], alpha);
                for (int k = 0; k < 3; ++k) {
                    const __m512 v = _mm512_fmadd_ps(
                        m[3 * k + 2], c[h][2],
                        _mm512_fmadd_ps(m[3 * k + 1], c[h][1], _mm512_mul_ps(m[3 * k], c[h][0])));
                    // Same multiply-add order as RunAvx2 and RunPortable, so all three paths give
                    // the same bytes.
                    result = _mm512_or_si512(result, _mm512_slli_epi32(Encode16(v), 16 - 8 * k));
                }
                _mm512_storeu_si512(pixels + i + 16 * h, result);
            }
        }
        // A multiple of 32; RunAvx2 and then the portable loop finish the rest.
        return i;
    }
#endif

    // The path every processor can run, and the one the vector paths must match. Table values up
    // to 65535 are exact in float. matrix_ is already divided by kLinearOne, so each row's sum is
    // linear light in 0..1.
    void RunPortable(TColor32* pixels, std::size_t count) const noexcept {
        const std::uint16_t* lr = linear_[0].data();
        const std::uint16_t* lg = linear_[1].data();
        const std::uint16_t* lb = linear_[2].data();
        const std::array<float, 9> m = matrix_;
        for (std::size_t i = 0; i < count; ++i) {
            const TColor32 p = pixels[i];
            const float r = lr[(p >> 16) & 0xFF], g = lg[(p >> 8) & 0xFF], b = lb[p & 0xFF];
            const auto level = [&](int k) {
                return static_cast<TColor32>(EncodeLevel(
                    std::fma(m[3 * k + 2], b, std::fma(m[3 * k + 1], g, m[3 * k] * r))));
            };
            // Alpha is carried over; red, green and blue are replaced by the encoded levels.
            pixels[i] = (p & 0xFF000000u) | level(0) << 16 | level(1) << 8 | level(2);
        }
    }
};

namespace {

// lcms2's built-in sRGB profile, closed automatically when the pointer goes away; null if lcms2
// cannot make it.
ProfilePtr OpenSrgb() { return ProfilePtr(cmsCreate_sRGBProfile()); }

// The 3 x 3 matrix whose columns are the profile's red, green and blue
// colourants (XYZ, relative to the connection space's white).
bool Colourants(cmsHPROFILE profile, double m[9]) {
    const cmsTagSignature tags[3] = {cmsSigRedColorantTag, cmsSigGreenColorantTag,
                                     cmsSigBlueColorantTag};
    for (int c = 0; c < 3; ++c) {
        const auto* xyz = static_cast<const cmsCIEXYZ*>(cmsReadTag(profile, tags[c]));
        if (!xyz) return false;
        m[0 + c] = xyz->X;
        m[3 + c] = xyz->Y;
        m[6 + c] = xyz->Z;
    }
    return true;
}

// The adjugate divided by the determinant. A non-finite or nearly zero determinant returns false,
// so BuildFast falls back to lcms2 rather than dividing by it.
bool Invert(const double a[9], double inv[9]) {
    const double det = a[0] * (a[4] * a[8] - a[5] * a[7]) - a[1] * (a[3] * a[8] - a[5] * a[6]) +
                       a[2] * (a[3] * a[7] - a[4] * a[6]);
    if (!std::isfinite(det) || std::fabs(det) < 1e-9) return false;
    inv[0] = (a[4] * a[8] - a[5] * a[7]) / det;
    inv[1] = (a[2] * a[7] - a[1] * a[8]) / det;
    inv[2] = (a[1] * a[5] - a[2] * a[4]) / det;
    inv[3] = (a[5] * a[6] - a[3] * a[8]) / det;
    inv[4] = (a[0] * a[8] - a[2] * a[6]) / det;
    inv[5] = (a[2] * a[3] - a[0] * a[5]) / det;
    inv[6] = (a[3] * a[7] - a[4] * a[6]) / det;
    inv[7] = (a[1] * a[6] - a[0] * a[7]) / det;
    inv[8] = (a[0] * a[4] - a[1] * a[3]) / det;
    return true;
}

// Fills the matrix-and-curves form from a matrix-shaper profile. False when
// a tag is missing or the numbers make no sense (lcms2's transform is then used).
bool BuildFast(cmsHPROFILE source, TColourTransform& t, bool& identity) {
    if (!cmsIsMatrixShaper(source)) return false;
    const ProfilePtr srgb = OpenSrgb();
    double src[9], dst[9], dstInv[9];
    if (!srgb || !Colourants(source, src) || !Colourants(srgb.get(), dst) || !Invert(dst, dstInv))
        return false;
    double worst = 0;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            double v = 0;
            for (int k = 0; k < 3; ++k) v += dstInv[r * 3 + k] * src[k * 3 + c];
            if (!std::isfinite(v) || std::fabs(v) > 64) return false;
            t.matrix_[static_cast<std::size_t>(r * 3 + c)] = static_cast<float>(v / kLinearOne);
            worst = std::max(worst, std::fabs(v - (r == c ? 1.0 : 0.0)));
        }
    }
    const cmsTagSignature curves[3] = {cmsSigRedTRCTag, cmsSigGreenTRCTag, cmsSigBlueTRCTag};
    bool sameCurves = true;
    for (std::size_t c = 0; c < 3; ++c) {
        const auto* curve = static_cast<const cmsToneCurve*>(cmsReadTag(source, curves[c]));
        if (!curve) return false;
        for (int v = 0; v < 256; ++v) {
            float y = cmsEvalToneCurveFloat(curve, static_cast<cmsFloat32Number>(v / 255.0));
            if (!std::isfinite(y)) return false;
            y = std::clamp(y, 0.0f, 1.0f);
            // Each level's linear light as a 16-bit fraction: a curve value of 1.0 is stored as
            // 65535.
            t.linear_[c][static_cast<std::size_t>(v)] =
                static_cast<std::uint16_t>(std::lround(y * kLinearOne));
            // sameCurves stays true only if re-encoding every sampled value with sRGB's curve
            // lands within half a level of where it started, on all three channels.
            if (std::fabs(SrgbEncode(y) * 255.0 - v) >= 0.5) sameCurves = false;
        }
    }
    // sRGB's colours under another name: nothing to convert.
    identity = sameCurves && worst < 0.002;
    // Set only after every table is filled. After an earlier false return fast_ stays false, Make
    // fills lcms_ instead, and the partly written tables are never read.
    t.fast_ = true;
    return true;
}

// A null transform means nothing to run: either warning says why, or the profile matched sRGB and
// warning is empty.
struct TMade {
    std::shared_ptr<const TColourTransform> transform;
    std::string warning;
};

// Checks run from cheap to costly: the header, then RGB space, then the lcms2 parse, where device
// links, abstract and named-colour profiles are refused. Only then does it build either form.
// Every refusal sets a warning and leaves the transform null.
TMade Make(std::span<const std::uint8_t> icc) {
    TMade made;
    const TProfileSpace space = ProfileSpace(icc);
    if (space == TProfileSpace::Damaged) {
        made.warning = "colour profile damaged (" + std::to_string(icc.size()) +
                       " bytes): colours left unconverted";
        return made;
    }
    if (space != TProfileSpace::Rgb) {
        made.warning = std::string("colour profile for ") + ProfileSpaceName(space) +
                       " pictures on RGB pixels: colours left unconverted";
        return made;
    }
    const ProfilePtr source(
        cmsOpenProfileFromMem(icc.data(), static_cast<cmsUInt32Number>(icc.size())));
    const cmsProfileClassSignature cls =
        source ? cmsGetDeviceClass(source.get()) : cmsProfileClassSignature(0);
    if (!source || cls == cmsSigLinkClass || cls == cmsSigAbstractClass ||
        cls == cmsSigNamedColorClass) {
        made.warning = "colour profile unreadable: colours left unconverted";
        return made;
    }
    auto t = std::make_shared<TColourTransform>();
    bool identity = false;
    if (!BuildFast(source.get(), *t, identity)) {
        const ProfilePtr srgb = OpenSrgb();
        t->lcms_ = srgb ? cmsCreateTransform(source.get(), TYPE_BGRA_8, srgb.get(), TYPE_BGRA_8,
                                             INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOCACHE)
                        : nullptr;
        if (!t->lcms_) {
            made.warning = "colour profile unusable: colours left unconverted";
            return made;
        }
    }
    // A profile found equal to sRGB yields neither transform nor warning, so ConvertToSrgb leaves
    // the pixels as they are.
    if (!identity) made.transform = std::move(t);
    return made;
}

// The cache of transforms by profile bytes.
class TTransformCache {
public:
    // A hit is spliced to the front without copying, so the list runs from most to least recently
    // used. A miss stores its result, failures too, so a bad profile is not parsed again. Two
    // threads missing on the same bytes both make it and both store it; later lookups find the
    // front one.
    TMade Find(std::span<const std::uint8_t> icc) {
        {
            const std::lock_guard lock(mutex_);
            for (auto it = entries_.begin(); it != entries_.end(); ++it) {
                if (it->bytes.size() == icc.size() &&
                    std::memcmp(it->bytes.data(), icc.data(), icc.size()) == 0) {
                    entries_.splice(entries_.begin(), entries_, it);
                    return entries_.front().made;
                }
            }
        }
        // Made outside the lock: a profile may take lcms2 a while.
        TMade made = Make(icc);
        const std::lock_guard lock(mutex_);
        entries_.push_front({std::vector<std::uint8_t>(icc.begin(), icc.end()), made});
        while (entries_.size() > kEntries) entries_.pop_back();
        return made;
    }
    std::size_t Size() {
        const std::lock_guard lock(mutex_);
        return entries_.size();
    }

private:
    static constexpr std::size_t kEntries = 8;
    struct TEntry {
        std::vector<std::uint8_t> bytes;
        TMade made;
    };
    std::mutex mutex_;
    std::list<TEntry> entries_;
};

TTransformCache& Cache() {
    static TTransformCache cache;
    return cache;
}

// The first call only asks for the size; the second writes. Fewer than 132 bytes, or a second size
// that differs, gives an empty vector.
std::vector<std::uint8_t> Save(cmsHPROFILE profile) {
    cmsUInt32Number size = 0;
    if (!profile || !cmsSaveProfileToMem(profile, nullptr, &size) || size < 132) return {};
    std::vector<std::uint8_t> bytes(size);
    if (!cmsSaveProfileToMem(profile, bytes.data(), &size) || size != bytes.size()) return {};
    // The header's creation date would be the clock's: the same colours
    // make the same bytes, so that files written from them do not differ
    // and the transforms' cache knows them again.
    static const std::uint8_t kDate[12] = {0x07, 0xE8, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0};
    std::memcpy(bytes.data() + 24, kDate, sizeof kDate);
    return bytes;
}

// Builds a one-entry text block and writes it as the profile description. If allocation fails, the
// profile simply has no description.
void Describe(cmsHPROFILE profile, const char* text) {
    cmsMLU* mlu = cmsMLUalloc(nullptr, 1);
    if (!mlu) return;
    cmsMLUsetASCII(mlu, "en", "US", text);
    cmsWriteTag(profile, cmsSigProfileDescriptionTag, mlu);
    cmsMLUfree(mlu);
}

// code is the nclx primaries code point matched by ProfileFromNclx; the doubles are chromaticity
// x, y of red, green, blue and white.
struct TPrimaries {
    int code;
    const char* name;
    double rx, ry, gx, gy, bx, by, wx, wy;
};
constexpr double kD65x = 0.3127, kD65y = 0.3290;
constexpr TPrimaries kPrimaries[] = {
    {1, "BT.709", 0.640, 0.330, 0.300, 0.600, 0.150, 0.060, kD65x, kD65y},
    {4, "BT.470 M", 0.67, 0.33, 0.21, 0.71, 0.14, 0.08, 0.310, 0.316},
    {5, "BT.470 BG", 0.64, 0.33, 0.29, 0.60, 0.15, 0.06, kD65x, kD65y},
    {6, "SMPTE 170M", 0.630, 0.340, 0.310, 0.595, 0.155, 0.070, kD65x, kD65y},
    {7, "SMPTE 240M", 0.630, 0.340, 0.310, 0.595, 0.155, 0.070, kD65x, kD65y},
    {9, "BT.2020", 0.708, 0.292, 0.170, 0.797, 0.131, 0.046, kD65x, kD65y},
    {11, "DCI-P3", 0.680, 0.320, 0.265, 0.690, 0.150, 0.060, 0.314, 0.351},
    {12, "Display P3", 0.680, 0.320, 0.265, 0.690, 0.150, 0.060, kD65x, kD65y},
};

}  // namespace

// Checks that the size lies in [132, kMaxProfileBytes] and equals the size declared in the first
// four bytes, and that 'acsp' sits at offset 36. Only then is the colour space at offset 16 read.
// Any space not named below counts as Other.
TProfileSpace ProfileSpace(std::span<const std::uint8_t> icc) noexcept {
    if (icc.size() < 132 || icc.size() > kMaxProfileBytes || Big32(icc.data()) != icc.size() ||
        Big32(icc.data() + 36) != Tag('a', 'c', 's', 'p'))
        return TProfileSpace::Damaged;
    switch (Big32(icc.data() + 16)) {
        case Tag('R', 'G', 'B', ' '):
            return TProfileSpace::Rgb;
        case Tag('G', 'R', 'A', 'Y'):
            return TProfileSpace::Grey;
        case Tag('C', 'M', 'Y', 'K'):
            return TProfileSpace::Cmyk;
        default:
            return TProfileSpace::Other;
    }
}

// Damaged, and any value outside the enumeration, fall out of the switch to "damaged".
const char* ProfileSpaceName(TProfileSpace space) noexcept {
    switch (space) {
        case TProfileSpace::Rgb:
            return "RGB";
        case TProfileSpace::Grey:
            return "grey";
        case TProfileSpace::Cmyk:
            return "CMYK";
        case TProfileSpace::Other:
            return "other";
        case TProfileSpace::Damaged:
            break;
    }
    return "damaged";
}

// An empty profile gives an empty result and no warning. An RGB profile is returned unchanged. Any
// other is dropped, with a warning only when warnings is non-null.
std::vector<std::uint8_t> ProfileForRgbOutput(const std::vector<std::uint8_t>& icc,
                                              std::vector<std::string>* warnings) {
    if (icc.empty()) return {};
    const TProfileSpace space = ProfileSpace(icc);
    if (space == TProfileSpace::Rgb) return icc;
    if (warnings) {
        warnings->push_back(space == TProfileSpace::Damaged
                                ? std::string("colour profile damaged: left out")
                                : std::string("colour profile for ") + ProfileSpaceName(space) +
                                      " pictures does not fit an RGB file: left out");
    }
    return {};
}

std::vector<std::uint8_t> ProfileFromNclx(const TNclxColour& colour, std::string* note) {
    // Code 2 is treated as code 1 and so takes the first row of kPrimaries.
    const int primaries = colour.Primaries == 2 ? 1 : colour.Primaries;
    const TPrimaries* p = nullptr;
    for (const TPrimaries& candidate : kPrimaries)
        if (candidate.code == primaries) p = &candidate;
    if (!p) {
        if (note)
            *note = "colours given as code points (primaries " + std::to_string(colour.Primaries) +
                    ") this program does not know: taken as sRGB";
        return {};
    }
    double gamma = 0;  // 0: sRGB's curve
    switch (colour.Transfer) {
        case 1:
        case 2:
        case 6:
        case 13:
        case 14:
        case 15:
            break;
        case 4:
            gamma = 2.2;
            break;
        case 5:
            gamma = 2.8;
            break;
        case 8:
            gamma = 1.0;
            break;
        default:
            if (note)
                *note = "colours given as code points (transfer " +
                        std::to_string(colour.Transfer) +
                        ") this program does not know: taken as sRGB";
            return {};
    }
    // Code 1 or 2 primaries with sRGB's curve describe sRGB itself: an empty result, and no note.
    if (primaries == 1 && gamma == 0) return {};  // sRGB itself

    const cmsCIExyY white{p->wx, p->wy, 1.0};
    const cmsCIExyYTRIPLE triple{{p->rx, p->ry, 1.0}, {p->gx, p->gy, 1.0}, {p->bx, p->by, 1.0}};
    CurvePtr curve;
    if (gamma == 0) {
        // A lcms2 type 4 parametric curve with sRGB's decoding parameters: exponent 2.4 with
        // offset 0.055 / 1.055, and slope 1 / 12.92 below 0.04045.
        const cmsFloat64Number srgb[5] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
        curve.reset(cmsBuildParametricToneCurve(nullptr, 4, srgb));
    } else {
        curve.reset(cmsBuildGamma(nullptr, gamma));
    }
    if (!curve) return {};
    // The same curve serves all three channels, so one CurvePtr is enough and frees it once.
    cmsToneCurve* curves[3] = {curve.get(), curve.get(), curve.get()};
    const ProfilePtr profile(cmsCreateRGBProfile(&white, &triple, curves));
    if (!profile) return {};
    std::string name = p->name;
    if (gamma == 1.0) name += " linear";
    // For example primaries 9 with transfer 8 is named "BT.2020 linear"; sRGB's curve adds no
    // suffix.
    if (gamma > 1.0) name += gamma < 2.5 ? " gamma 2.2" : " gamma 2.8";
    Describe(profile.get(), name.c_str());
    return Save(profile.get());
}

// Made once and saved with the fixed header date, so every call returns a copy of the same bytes.
std::vector<std::uint8_t> SrgbProfile() {
    static const std::vector<std::uint8_t> bytes = [] {
        const ProfilePtr srgb = OpenSrgb();
        return Save(srgb.get());
    }();
    return bytes;
}

std::shared_ptr<const TColourTransform> TransformToSrgb(std::span<const std::uint8_t> icc,
                                                        std::string* warning) {
    // An empty profile returns null without writing warning; ConvertToSrgb clears warning before
    // calling.
    if (icc.empty()) return nullptr;
    TMade made = Cache().Find(icc);
    if (warning) *warning = made.warning;
    return made.transform;
}

// Below kParallelPixels all the work stays on the calling thread. Otherwise there are up to eight
// parts, the minimum of eight and the hardware concurrency. Worked example: 1,000,000 pixels on
// eight cores gives 125000 rounded up to 125008 per share. Seven helpers start at multiples of
// that, and the last takes 124944.
void ApplyTransform(const TColourTransform& transform, TColor32* pixels, std::size_t count) {
    if (!pixels || count == 0) return;
    // hardware_concurrency may answer 0; the max keeps at least one core.
    const unsigned cores = std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
    const std::size_t parts = count < kParallelPixels ? 1 : std::min<std::size_t>(cores, 8);
    constexpr TColourPath best = TColourPath::Best;
    if (parts <= 1) {
        transform.Run(pixels, count, best);
        return;
    }
    // Shares of whole cache lines, so that no two threads write the same one.
    const std::size_t share = ((count + parts - 1) / parts + 15) & ~std::size_t{15};
    std::vector<std::thread> helpers;
    helpers.reserve(parts - 1);
    for (std::size_t i = 1; i < parts; ++i) {
        const std::size_t at = i * share;
        // Rounding shares up to 16 pixels can cover count with fewer parts; later parts would then
        // start past the end.
        if (at >= count) break;
        const std::size_t n = std::min(share, count - at);
        try {
            helpers.emplace_back(
                [&transform, pixels, at, n] { transform.Run(pixels + at, n, best); });
        } catch (...) {
            transform.Run(pixels + at, n, best);  // no thread to be had: done here
        }
    }
    // The caller converts the first share alongside the helpers, then joins them all, so pixels
    // and transform outlive every thread that uses them.
    transform.Run(pixels, std::min(share, count), best);
    for (std::thread& t : helpers) t.join();
}

// Runs the whole buffer on the calling thread through the given path. It returns false, without
// touching pixels, when the processor lacks it or the build is not x86-64.
bool ApplyTransformOn(TColourPath path, const TColourTransform& transform, TColor32* pixels,
                      std::size_t count) {
#if defined(__x86_64__)
    if ((path == TColourPath::Avx2 && !TColourTransform::HasAvx2()) ||
        (path == TColourPath::Avx512 && !TColourTransform::HasAvx512()))
        return false;
#else
    if (path == TColourPath::Avx2 || path == TColourPath::Avx512) return false;
#endif
    transform.Run(pixels, count, path);
    return true;
}

// False with the pixels untouched for an empty bitmap or profile, for an unusable profile (warning
// set) and for one equal to sRGB (warning empty). True only after the pixels were converted.
bool ConvertToSrgb(TBitmap32& bitmap, std::span<const std::uint8_t> icc, std::string* warning) {
    if (warning) warning->clear();
    if (bitmap.Empty() || icc.empty()) return false;
    const std::shared_ptr<const TColourTransform> t = TransformToSrgb(icc, warning);
    if (!t) return false;
    ApplyTransform(*t, bitmap.Bits(), bitmap.PixelCount());
    return true;
}

// Includes entries cached for failed profiles; never more than eight.
std::size_t CachedTransformCount() { return Cache().Size(); }

}  // namespace pv
