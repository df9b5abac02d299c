// The two-pass fixed-point resampler and its kernels.
//
// Both passes are exact integer sums, so the order in which the terms are
// added does not change a pixel: the fast path may group taps and channels as
// the vector units like, and the generic path is its plain twin.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "imaging/ResampleDetail.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define PV_RESAMPLE_X86 1
#endif

namespace pv {

namespace {

constexpr float kPi = 3.14159265358979323846f;

float Sinc(float t) {
    if (t == 0.0f) return 1.0f;
    const float y = t * kPi;
    return std::sin(y) / y;
}

}  // namespace

float KernelValue(TResampleKernel kernel, float x) noexcept {
    const float t = std::fabs(x);
    switch (kernel) {
        case TResampleKernel::Lanczos3:
            return t < 3.0f ? Sinc(t) * Sinc(t / 3.0f) : 0.0f;
        case TResampleKernel::CubicBSpline:
            if (t < 1.0f) return 0.5f * t * t * t - t * t + 2.0f / 3.0f;
            if (t < 2.0f) {
                const float u = 2.0f - t;
                return u * u * u / 6.0f;
            }
            return 0.0f;
    }
    return 0.0f;
}

int KernelRadius(TResampleKernel kernel) noexcept {
    return kernel == TResampleKernel::CubicBSpline ? 2 : 3;
}

namespace detail {

namespace {

using Byte = std::uint8_t;

// Weight lists of one axis, flattened: list i is entries[offsets[i] ..
// offsets[i + 1]).
void BuildLists(int srcSize, int dstSize, TResampleKernel kernel, std::vector<int>& offsets,
                std::vector<TWeightEntry>& entries) {
    offsets.clear();
    entries.clear();
    if (srcSize <= 0 || dstSize <= 0) return;
    offsets.reserve(static_cast<std::size_t>(dstSize) + 1);
    offsets.push_back(0);
    if (srcSize == 1) {
        for (int i = 0; i < dstSize; ++i) {
            entries.push_back({0, 256});
            offsets.push_back(static_cast<int>(entries.size()));
        }
        return;
    }
    const float radius = static_cast<float>(KernelRadius(kernel));
    const float scale = static_cast<float>(dstSize) / static_cast<float>(srcSize);
    const float step = 1.0f / scale;
    const bool enlarging = scale >= 1.0f;
    const float reach = enlarging ? radius : radius * step;
    for (int i = 0; i < dstSize; ++i) {
        const std::size_t first = entries.size();
        const float center = step * (static_cast<float>(i) + 0.5f) - 0.5f;
        const int lo = static_cast<int>(std::floor(center - reach));
        const int hi = static_cast<int>(std::ceil(center + reach));
        for (int j = lo; j <= hi; ++j) {
            const float x = center - static_cast<float>(j);
            const long w = enlarging
                               ? std::lrint(256.0f * KernelValue(kernel, x))
                               : std::lrint(scale * (KernelValue(kernel, x * scale) * 256.0f));
            if (w == 0) continue;
            entries.push_back({std::clamp(j, 0, srcSize - 1), static_cast<int>(w)});
        }
        if (entries.size() == first && !enlarging) {
            const int at = static_cast<int>(std::floor(center));
            entries.push_back({std::clamp(at, 0, srcSize - 1), 256});
        }
        if (entries.size() > first) {
            int sum = 0;
            for (std::size_t e = first; e < entries.size(); ++e) sum += entries[e].weight;
            const std::size_t last = entries.size() - 1 - first;
            entries[first + last / 2].weight -= sum - 256;
        }
        offsets.push_back(static_cast<int>(entries.size()));
    }
}

// One axis as dense windows: destination i reads source pixels start[i] ..
// start[i] + taps - 1 with weights[i * taps ..], zero where the list has no
// entry. Clamped entries that repeat an edge pixel are merged into one weight.
// taps is even so that the fast path can take the taps two by two.
struct TAxisTable {
    int taps = 0;
    int lowest = 0;   // smallest start
    int highest = 0;  // largest start + taps
    std::vector<int> start;
    std::vector<std::int16_t> weights;
};

struct TScratch {
    std::vector<int> offsets;
    std::vector<TWeightEntry> entries;
    TAxisTable h, v;
    std::vector<std::int32_t> columns;    // first-pass sums of one row
    std::vector<std::int32_t> hExpanded;  // horizontal weights, one per channel
    std::vector<std::int32_t> vPairs;     // vertical weights two by two
    std::vector<const Byte*> rows;
};

TScratch& Scratch() {
    thread_local TScratch scratch;
    return scratch;
}

void BuildAxis(int srcSize, int dstSize, TResampleKernel kernel, TScratch& s, TAxisTable& t) {
    BuildLists(srcSize, dstSize, kernel, s.offsets, s.entries);
    int span = 1;
    for (int i = 0; i < dstSize; ++i) {
        const int b = s.offsets[i], e = s.offsets[i + 1];
        if (e > b) span = std::max(span, s.entries[e - 1].index - s.entries[b].index + 1);
    }
    t.taps = (span + 1) & ~1;
    t.start.assign(static_cast<std::size_t>(dstSize), 0);
    t.weights.assign(static_cast<std::size_t>(dstSize) * t.taps, 0);
    t.lowest = srcSize;
    t.highest = 0;
    for (int i = 0; i < dstSize; ++i) {
        const int b = s.offsets[i], e = s.offsets[i + 1];
        const int first = e > b ? s.entries[b].index : 0;
        t.start[i] = first;
        std::int16_t* w = &t.weights[static_cast<std::size_t>(i) * t.taps];
        for (int k = b; k < e; ++k) {
            // Weights stay within a few hundred even at the extremes of
            // scale (each is at most 256 before the sum is corrected).
            w[s.entries[k].index - first] += static_cast<std::int16_t>(s.entries[k].weight);
        }
        t.lowest = std::min(t.lowest, first);
        t.highest = std::max(t.highest, first + t.taps);
    }
}

inline Byte ClampChannel(std::int32_t sum) {
    return static_cast<Byte>(std::clamp(sum >> 16, 0, 255));
}

void VerticalGeneric(const Byte* const* rows, const std::int16_t* w, int taps, int count,
                     std::int32_t* __restrict out) {
    const int n = count * 4;
    std::fill(out, out + n, 0);
    for (int t = 0; t < taps; ++t) {
        const std::int32_t wt = w[t];
        if (wt == 0) continue;
        const Byte* __restrict r = rows[t];
        for (int k = 0; k < n; ++k) out[k] += wt * r[k];
    }
}

void HorizontalGeneric(const std::int32_t* columns, const TAxisTable& h, int dstWidth, Byte* dst) {
    for (int x = 0; x < dstWidth; ++x) {
        const std::int32_t* p = columns + static_cast<std::size_t>(h.start[x] - h.lowest) * 4;
        const std::int16_t* w = &h.weights[static_cast<std::size_t>(x) * h.taps];
        std::int32_t a0 = 0, a1 = 0, a2 = 0, a3 = 0;
        for (int t = 0; t < h.taps; ++t, p += 4) {
            a0 += w[t] * p[0];
            a1 += w[t] * p[1];
            a2 += w[t] * p[2];
            a3 += w[t] * p[3];
        }
        dst[4 * x + 0] = ClampChannel(a0);
        dst[4 * x + 1] = ClampChannel(a1);
        dst[4 * x + 2] = ClampChannel(a2);
        dst[4 * x + 3] = ClampChannel(a3);
    }
}

#ifdef PV_RESAMPLE_X86

// Eight pixels of two source rows: their bytes are interleaved and widened to
// 16 bits so that one multiply-add gives wa * a + wb * b for the four channels
// of a pixel. The sums are in the order 0 | 4, 1 | 5, 2 | 6, 3 | 7.
struct TEight {
    __m256i s0, s1, s2, s3;
};

__attribute__((target("avx2"), always_inline)) inline void AddTwoRows(TEight& acc, const Byte* a,
                                                                      const Byte* b, __m256i w) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i pa = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a));
    const __m256i pb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b));
    const __m256i lo = _mm256_unpacklo_epi8(pa, pb);
    const __m256i hi = _mm256_unpackhi_epi8(pa, pb);
    acc.s0 = _mm256_add_epi32(acc.s0, _mm256_madd_epi16(_mm256_unpacklo_epi8(lo, zero), w));
    acc.s1 = _mm256_add_epi32(acc.s1, _mm256_madd_epi16(_mm256_unpackhi_epi8(lo, zero), w));
    acc.s2 = _mm256_add_epi32(acc.s2, _mm256_madd_epi16(_mm256_unpacklo_epi8(hi, zero), w));
    acc.s3 = _mm256_add_epi32(acc.s3, _mm256_madd_epi16(_mm256_unpackhi_epi8(hi, zero), w));
}

__attribute__((target("avx2"), always_inline)) inline void StoreEight(const TEight& acc,
                                                                      std::int32_t* out) {
    auto* o = reinterpret_cast<__m256i*>(out);
    _mm256_storeu_si256(o + 0, _mm256_permute2x128_si256(acc.s0, acc.s1, 0x20));
    _mm256_storeu_si256(o + 1, _mm256_permute2x128_si256(acc.s2, acc.s3, 0x20));
    _mm256_storeu_si256(o + 2, _mm256_permute2x128_si256(acc.s0, acc.s1, 0x31));
    _mm256_storeu_si256(o + 3, _mm256_permute2x128_si256(acc.s2, acc.s3, 0x31));
}

// First pass over count pixels, sixteen at a time with their sums kept in
// registers over all taps; the last pixels one at a time.
__attribute__((target("avx2"))) void VerticalAvx2(const Byte* const* rows,
                                                  const std::int32_t* pairs, int npairs, int count,
                                                  std::int32_t* out) {
    int x = 0;
    for (; x + 16 <= count; x += 16) {
        const std::size_t off = static_cast<std::size_t>(x) * 4;
        TEight left{}, right{};
        for (int q = 0; q < npairs; ++q) {
            const Byte* a = rows[2 * q] + off;
            const Byte* b = rows[2 * q + 1] + off;
            const __m256i w = _mm256_set1_epi32(pairs[q]);
            AddTwoRows(left, a, b, w);
            AddTwoRows(right, a + 32, b + 32, w);
        }
        StoreEight(left, out + off);
        StoreEight(right, out + off + 32);
    }
    if (x + 8 <= count) {
        const std::size_t off = static_cast<std::size_t>(x) * 4;
        TEight acc{};
        for (int q = 0; q < npairs; ++q)
            AddTwoRows(acc, rows[2 * q] + off, rows[2 * q + 1] + off, _mm256_set1_epi32(pairs[q]));
        StoreEight(acc, out + off);
        x += 8;
    }
    const __m128i zero = _mm_setzero_si128();
    for (; x < count; ++x) {
        const std::size_t off = static_cast<std::size_t>(x) * 4;
        __m128i acc = zero;
        for (int q = 0; q < npairs; ++q) {
            std::int32_t pa, pb;
            std::memcpy(&pa, rows[2 * q] + off, 4);
            std::memcpy(&pb, rows[2 * q + 1] + off, 4);
            const __m128i ab = _mm_unpacklo_epi8(_mm_cvtsi32_si128(pa), _mm_cvtsi32_si128(pb));
            acc = _mm_add_epi32(
                acc, _mm_madd_epi16(_mm_unpacklo_epi8(ab, zero), _mm_set1_epi32(pairs[q])));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + off), acc);
    }
}

// Pairs of taps q of a window (or of its expanded weights).
__attribute__((target("avx2"), always_inline)) inline __m256i TapPair(const std::int32_t* p,
                                                                      int q) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 8 * q));
}

// The four sums of a pixel, scaled by 65536, as the pixel's bytes.
__attribute__((target("avx2"), always_inline)) inline __m128i FoldSums(__m256i acc) {
    const __m128i s = _mm_add_epi32(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
    return _mm_srai_epi32(s, 16);
}

// Second pass: two taps (eight 32-bit products) per multiply, four target
// pixels per step; the weights come expanded, one per channel, so that they
// are plain loads.
__attribute__((target("avx2"))) void HorizontalAvx2(const std::int32_t* columns,
                                                    const TAxisTable& h,
                                                    const std::int32_t* expanded, int dstWidth,
                                                    Byte* dst) {
    const int npairs = h.taps / 2;
    const std::size_t stride = static_cast<std::size_t>(h.taps) * 4;  // weights per pixel
    auto column = [&](int x) {
        return columns + static_cast<std::size_t>(h.start[x] - h.lowest) * 4;
    };
    int x = 0;
    for (; x + 4 <= dstWidth; x += 4) {
        const std::int32_t *p0 = column(x), *p1 = column(x + 1);
        const std::int32_t *p2 = column(x + 2), *p3 = column(x + 3);
        const std::int32_t* w0 = expanded + x * stride;
        const std::int32_t *w1 = w0 + stride, *w2 = w1 + stride, *w3 = w2 + stride;
        __m256i a0 = _mm256_setzero_si256(), a1 = a0, a2 = a0, a3 = a0;
        for (int q = 0; q < npairs; ++q) {
            a0 = _mm256_add_epi32(_mm256_mullo_epi32(TapPair(p0, q), TapPair(w0, q)), a0);
            a1 = _mm256_add_epi32(_mm256_mullo_epi32(TapPair(p1, q), TapPair(w1, q)), a1);
            a2 = _mm256_add_epi32(_mm256_mullo_epi32(TapPair(p2, q), TapPair(w2, q)), a2);
            a3 = _mm256_add_epi32(_mm256_mullo_epi32(TapPair(p3, q), TapPair(w3, q)), a3);
        }
        // [x | x + 1] and [x + 2 | x + 3]; the saturating packs turn sums above
        // 255 into 255 and negative sums into 0.
        const __m256i s01 =
            _mm256_srai_epi32(_mm256_add_epi32(_mm256_permute2x128_si256(a0, a1, 0x20),
                                               _mm256_permute2x128_si256(a0, a1, 0x31)),
                              16);
        const __m256i s23 =
            _mm256_srai_epi32(_mm256_add_epi32(_mm256_permute2x128_si256(a2, a3, 0x20),
                                               _mm256_permute2x128_si256(a2, a3, 0x31)),
                              16);
        // Lanes: [x, x + 2 | x + 1, x + 3] as 16 bits, then bytes in order.
        const __m256i words = _mm256_packs_epi32(s01, s23);
        const __m256i bytes = _mm256_packus_epi16(words, words);
        const __m256i ordered =
            _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 4, 1, 5, 0, 0, 0, 0));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 4 * static_cast<std::size_t>(x)),
                         _mm256_castsi256_si128(ordered));
    }
    for (; x < dstWidth; ++x) {
        const std::int32_t* p = column(x);
        const std::int32_t* w = expanded + x * stride;
        __m256i acc = _mm256_setzero_si256();
        for (int q = 0; q < npairs; ++q)
            acc = _mm256_add_epi32(acc, _mm256_mullo_epi32(TapPair(p, q), TapPair(w, q)));
        const __m128i s = FoldSums(acc);
        const std::int32_t px = _mm_cvtsi128_si32(_mm_packus_epi16(_mm_packs_epi32(s, s), s));
        std::memcpy(dst + 4 * static_cast<std::size_t>(x), &px, 4);
    }
}

bool CpuHasAvx2() {
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}

#endif

TResamplePath BestPath() {
#ifdef PV_RESAMPLE_X86
    if (CpuHasAvx2()) return TResamplePath::Avx2;
#endif
    return TResamplePath::Generic;
}

}  // namespace

std::vector<std::vector<TWeightEntry>> BuildWeightLists(int srcSize, int dstSize,
                                                        TResampleKernel kernel) {
    std::vector<int> offsets;
    std::vector<TWeightEntry> entries;
    BuildLists(srcSize, dstSize, kernel, offsets, entries);
    std::vector<std::vector<TWeightEntry>> lists;
    for (std::size_t i = 0; i + 1 < offsets.size(); ++i)
        lists.emplace_back(entries.begin() + offsets[i], entries.begin() + offsets[i + 1]);
    return lists;
}

bool ResamplePathAvailable(TResamplePath path) noexcept {
    switch (path) {
        case TResamplePath::Generic:
            return true;
        case TResamplePath::Avx2:
#ifdef PV_RESAMPLE_X86
            return CpuHasAvx2();
#else
            return false;
#endif
    }
    return false;
}

void ResampleWith(TResamplePath path, TBitmap32& target, const TBitmap32& source,
                  TResampleKernel kernel) {
    if (target.Empty()) return;
    if (target.Width() == source.Width() && target.Height() == source.Height()) {
        if (&target != &source) std::memcpy(target.Bits(), source.Bits(), source.ByteCount());
        return;
    }
    if (source.Empty()) return;
    if (!ResamplePathAvailable(path)) path = TResamplePath::Generic;

    const int sw = source.Width(), sh = source.Height();
    const int tw = target.Width(), th = target.Height();
    TScratch& s = Scratch();
    BuildAxis(sw, tw, kernel, s, s.h);
    BuildAxis(sh, th, kernel, s, s.v);
    const TAxisTable& h = s.h;
    const TAxisTable& v = s.v;

    // The first pass covers the source columns of the horizontal windows;
    // windows that run past the right edge read zeros there with weight 0.
    const int columnCount = h.highest - h.lowest;
    const int computed = std::min(h.highest, sw) - h.lowest;
    s.columns.resize(static_cast<std::size_t>(columnCount) * 4);
    std::fill(s.columns.begin() + static_cast<std::ptrdiff_t>(computed) * 4, s.columns.end(), 0);
    s.rows.resize(static_cast<std::size_t>(v.taps));

    const bool fast = path == TResamplePath::Avx2;
    if (fast) {
        s.hExpanded.resize(h.weights.size() * 4);
        for (std::size_t k = 0; k < h.weights.size(); ++k)
            std::fill_n(&s.hExpanded[4 * k], 4, static_cast<std::int32_t>(h.weights[k]));
        s.vPairs.resize(v.weights.size() / 2);
        for (std::size_t k = 0; k < s.vPairs.size(); ++k) {
            const auto lo = static_cast<std::uint16_t>(v.weights[2 * k]);
            const auto hi = static_cast<std::uint16_t>(v.weights[2 * k + 1]);
            s.vPairs[k] = static_cast<std::int32_t>(static_cast<std::uint32_t>(hi) << 16 | lo);
        }
    }

    const auto* src = reinterpret_cast<const Byte*>(source.Bits());
    const std::size_t rowBytes = static_cast<std::size_t>(sw) * 4;
    for (int y = 0; y < th; ++y) {
        for (int t = 0; t < v.taps; ++t) {
            // Padding taps past the bottom carry weight 0; any row will do.
            const int r = std::min(v.start[y] + t, sh - 1);
            s.rows[t] = src + static_cast<std::size_t>(r) * rowBytes +
                        static_cast<std::size_t>(h.lowest) * 4;
        }
        auto* dst = reinterpret_cast<Byte*>(target.ScanLine(y));
#ifdef PV_RESAMPLE_X86
        if (fast) {
            VerticalAvx2(s.rows.data(), &s.vPairs[static_cast<std::size_t>(y) * v.taps / 2],
                         v.taps / 2, computed, s.columns.data());
            HorizontalAvx2(s.columns.data(), h, s.hExpanded.data(), tw, dst);
            continue;
        }
#endif
        VerticalGeneric(s.rows.data(), &v.weights[static_cast<std::size_t>(y) * v.taps], v.taps,
                        computed, s.columns.data());
        HorizontalGeneric(s.columns.data(), h, tw, dst);
    }
}

}  // namespace detail

void Resample(TBitmap32& target, const TBitmap32& source, TResampleKernel kernel) {
    detail::ResampleWith(detail::BestPath(), target, source, kernel);
}

}  // namespace pv
