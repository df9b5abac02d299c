#include "imaging/ColourProfile.h"

#include <lcms2.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <list>
#include <mutex>
#include <thread>

namespace pv {

namespace {

std::uint32_t Big32(const std::uint8_t* p) noexcept {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

constexpr std::uint32_t Tag(char a, char b, char c, char d) noexcept {
    return std::uint32_t(std::uint8_t(a)) << 24 | std::uint32_t(std::uint8_t(b)) << 16 |
           std::uint32_t(std::uint8_t(c)) << 8 | std::uint8_t(d);
}

// sRGB's curve, both ways, on values 0..1.
double SrgbEncode(double linear) noexcept {
    if (linear <= 0.0) return 0.0;
    if (linear >= 1.0) return 1.0;
    return linear <= 0.0031308 ? 12.92 * linear : 1.055 * std::pow(linear, 1 / 2.4) - 0.055;
}

struct TProfileCloser {
    void operator()(void* p) const noexcept { cmsCloseProfile(p); }
};
using ProfilePtr = std::unique_ptr<void, TProfileCloser>;

struct TCurveFreer {
    void operator()(cmsToneCurve* c) const noexcept { cmsFreeToneCurve(c); }
};
using CurvePtr = std::unique_ptr<cmsToneCurve, TCurveFreer>;

// Linear sRGB values, 0..1, quantised this finely before the curve: a step
// moves the darkest output by a fifth of a level at most.
constexpr int kOutSteps = 16384;
// Below this many pixels a conversion stays on the calling thread.
constexpr std::size_t kParallelPixels = std::size_t{1} << 18;

}  // namespace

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
    std::array<std::array<float, 256>, 3> linear_{};  // red, green, blue
    std::array<float, 9> matrix_{};                   // rows: sRGB red, green, blue
    // sRGB's curve from quantised linear values; 3 bytes more so that a
    // four-byte read at the last entry stays inside.
    std::array<std::uint8_t, kOutSteps + 3> encode_{};
    cmsHTRANSFORM lcms_ = nullptr;

    void Run(TColor32* pixels, std::size_t count) const noexcept {
        if (!fast_) {
            // In place, the fourth byte of each pixel is never written.
            cmsDoTransform(lcms_, pixels, pixels, static_cast<cmsUInt32Number>(count));
            return;
        }
#if defined(__x86_64__)
        if (HasAvx2()) {
            const std::size_t done = RunAvx2(pixels, count);
            pixels += done;
            count -= done;
        }
#endif
        RunPortable(pixels, count);
    }

private:
#if defined(__x86_64__)
    static bool HasAvx2() noexcept {
        static const bool has = __builtin_cpu_supports("avx2");
        return has;
    }

    // Eight pixels at a time with the same operations, in the same order, as
    // RunPortable (without FMA, which would round differently), so that both
    // give the same bytes.
    // Answers how many pixels it did (a multiple of 8); the rest is left.
    __attribute__((target("avx2"))) std::size_t RunAvx2(TColor32* pixels,
                                                        std::size_t count) const noexcept {
        const __m256i byte = _mm256_set1_epi32(0xFF);
        const __m256i alpha = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
        const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f);
        const __m256 scale = _mm256_set1_ps(kOutSteps - 1), half = _mm256_set1_ps(0.5f);
        __m256 m[9];
        for (int k = 0; k < 9; ++k) m[k] = _mm256_set1_ps(matrix_[static_cast<std::size_t>(k)]);
        const auto* out = reinterpret_cast<const int*>(encode_.data());
        const __m256i shifts[3] = {_mm256_set1_epi32(16), _mm256_set1_epi32(8),
                                   _mm256_set1_epi32(0)};
        std::size_t i = 0;
        for (; i + 8 <= count; i += 8) {
            auto* at = reinterpret_cast<__m256i*>(pixels + i);
            const __m256i p = _mm256_loadu_si256(at);
            const __m256i ri = _mm256_and_si256(_mm256_srli_epi32(p, 16), byte);
            const __m256i gi = _mm256_and_si256(_mm256_srli_epi32(p, 8), byte);
            const __m256i bi = _mm256_and_si256(p, byte);
            const __m256 r = _mm256_i32gather_ps(linear_[0].data(), ri, 4);
            const __m256 g = _mm256_i32gather_ps(linear_[1].data(), gi, 4);
            const __m256 b = _mm256_i32gather_ps(linear_[2].data(), bi, 4);
            __m256i result = _mm256_and_si256(p, alpha);
            for (int k = 0; k < 3; ++k) {
                __m256 v =
                    _mm256_add_ps(_mm256_mul_ps(m[3 * k], r), _mm256_mul_ps(m[3 * k + 1], g));
                v = _mm256_add_ps(v, _mm256_mul_ps(m[3 * k + 2], b));
                v = _mm256_min_ps(_mm256_max_ps(v, zero), one);
                const __m256i index =
                    _mm256_cvttps_epi32(_mm256_add_ps(_mm256_mul_ps(v, scale), half));
                const __m256i level = _mm256_and_si256(_mm256_i32gather_epi32(out, index, 1), byte);
                result = _mm256_or_si256(result, _mm256_sllv_epi32(level, shifts[k]));
            }
            _mm256_storeu_si256(at, result);
        }
        return i;
    }
#endif

    void RunPortable(TColor32* pixels, std::size_t count) const noexcept {
        const float* lr = linear_[0].data();
        const float* lg = linear_[1].data();
        const float* lb = linear_[2].data();
        const std::array<float, 9> m = matrix_;
        const std::uint8_t* out = encode_.data();
        constexpr float kScale = kOutSteps - 1;
        const auto index = [](float v) noexcept {
            v = std::min(std::max(v, 0.0f), 1.0f);
            return static_cast<int>(v * kScale + 0.5f);
        };
        for (std::size_t i = 0; i < count; ++i) {
            const TColor32 p = pixels[i];
            const float r = lr[(p >> 16) & 0xFF], g = lg[(p >> 8) & 0xFF], b = lb[p & 0xFF];
            // The eight-pixel path rounds the same operations in this order.
            const int ro = index(m[0] * r + m[1] * g + m[2] * b);
            const int go = index(m[3] * r + m[4] * g + m[5] * b);
            const int bo = index(m[6] * r + m[7] * g + m[8] * b);
            pixels[i] = (p & 0xFF000000u) | TColor32{out[ro]} << 16 | TColor32{out[go]} << 8 |
                        TColor32{out[bo]};
        }
    }
};

namespace {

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
            t.matrix_[static_cast<std::size_t>(r * 3 + c)] = static_cast<float>(v);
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
            t.linear_[c][static_cast<std::size_t>(v)] = y;
            if (std::fabs(SrgbEncode(y) * 255.0 - v) >= 0.5) sameCurves = false;
        }
    }
    for (int i = 0; i < kOutSteps; ++i)
        t.encode_[static_cast<std::size_t>(i)] =
            static_cast<std::uint8_t>(std::lround(SrgbEncode(double(i) / (kOutSteps - 1)) * 255.0));
    // sRGB's colours under another name: nothing to convert.
    identity = sameCurves && worst < 0.002;
    t.fast_ = true;
    return true;
}

struct TMade {
    std::shared_ptr<const TColourTransform> transform;
    std::string warning;
};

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
    if (!identity) made.transform = std::move(t);
    return made;
}

// The cache of transforms by profile bytes.
class TTransformCache {
public:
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

void Describe(cmsHPROFILE profile, const char* text) {
    cmsMLU* mlu = cmsMLUalloc(nullptr, 1);
    if (!mlu) return;
    cmsMLUsetASCII(mlu, "en", "US", text);
    cmsWriteTag(profile, cmsSigProfileDescriptionTag, mlu);
    cmsMLUfree(mlu);
}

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
    if (primaries == 1 && gamma == 0) return {};  // sRGB itself

    const cmsCIExyY white{p->wx, p->wy, 1.0};
    const cmsCIExyYTRIPLE triple{{p->rx, p->ry, 1.0}, {p->gx, p->gy, 1.0}, {p->bx, p->by, 1.0}};
    CurvePtr curve;
    if (gamma == 0) {
        const cmsFloat64Number srgb[5] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
        curve.reset(cmsBuildParametricToneCurve(nullptr, 4, srgb));
    } else {
        curve.reset(cmsBuildGamma(nullptr, gamma));
    }
    if (!curve) return {};
    cmsToneCurve* curves[3] = {curve.get(), curve.get(), curve.get()};
    const ProfilePtr profile(cmsCreateRGBProfile(&white, &triple, curves));
    if (!profile) return {};
    std::string name = p->name;
    if (gamma == 1.0) name += " linear";
    if (gamma > 1.0) name += gamma < 2.5 ? " gamma 2.2" : " gamma 2.8";
    Describe(profile.get(), name.c_str());
    return Save(profile.get());
}

std::vector<std::uint8_t> SrgbProfile() {
    static const std::vector<std::uint8_t> bytes = [] {
        const ProfilePtr srgb = OpenSrgb();
        return Save(srgb.get());
    }();
    return bytes;
}

std::shared_ptr<const TColourTransform> TransformToSrgb(std::span<const std::uint8_t> icc,
                                                        std::string* warning) {
    if (icc.empty()) return nullptr;
    TMade made = Cache().Find(icc);
    if (warning) *warning = made.warning;
    return made.transform;
}

void ApplyTransform(const TColourTransform& transform, TColor32* pixels, std::size_t count) {
    if (!pixels || count == 0) return;
    const unsigned cores = std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
    const std::size_t parts = count < kParallelPixels ? 1 : std::min<std::size_t>(cores, 8);
    if (parts <= 1) {
        transform.Run(pixels, count);
        return;
    }
    const std::size_t share = (count + parts - 1) / parts;
    std::vector<std::thread> helpers;
    helpers.reserve(parts - 1);
    for (std::size_t i = 1; i < parts; ++i) {
        const std::size_t at = i * share;
        if (at >= count) break;
        const std::size_t n = std::min(share, count - at);
        try {
            helpers.emplace_back([&transform, pixels, at, n] { transform.Run(pixels + at, n); });
        } catch (...) {
            transform.Run(pixels + at, n);  // no thread to be had: done here
        }
    }
    transform.Run(pixels, std::min(share, count));
    for (std::thread& t : helpers) t.join();
}

bool ConvertToSrgb(TBitmap32& bitmap, std::span<const std::uint8_t> icc, std::string* warning) {
    if (warning) warning->clear();
    if (bitmap.Empty() || icc.empty()) return false;
    const std::shared_ptr<const TColourTransform> t = TransformToSrgb(icc, warning);
    if (!t) return false;
    ApplyTransform(*t, bitmap.Bits(), bitmap.PixelCount());
    return true;
}

std::size_t CachedTransformCount() { return Cache().Size(); }

}  // namespace pv
