// HEIF/HEIC and AVIF through libheif: the primary image, with its
// transformations (rotation, mirroring, clean aperture) applied by the
// library, high bit depths brought to 8 bits, alpha kept when the file has an
// alpha plane. libheif decodes AVIF as well as libavif for what the program
// needs (alpha plane, ICC or nclx profile, 10 and 12 bits) and reads both
// kinds of file through one parser, so AVIF comes through it too.
#include <FreeImage.h>
#include <libheif/heif.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "imaging/ColourProfile.h"
#include "imaging/file/decoder/PhotoSources.h"
#include "imaging/file/decoder/SourceMetadata.h"

namespace pv::decoder {
namespace {

struct TContextFree {
    void operator()(heif_context* c) const { heif_context_free(c); }
};
struct THandleFree {
    void operator()(heif_image_handle* h) const { heif_image_handle_release(h); }
};
struct TImageFree {
    void operator()(heif_image* i) const { heif_image_release(i); }
};
struct TOptionsFree {
    void operator()(heif_decoding_options* o) const { heif_decoding_options_free(o); }
};
using TContext = std::unique_ptr<heif_context, TContextFree>;
using THandle = std::unique_ptr<heif_image_handle, THandleFree>;

std::string Said(const heif_error& e) {
    std::string text = e.message && *e.message ? e.message : "damaged HEIF data";
    return "cannot read: " + text;
}

bool Within(std::uint64_t w, std::uint64_t h, const TPhotoLimits& limits) {
    return w > 0 && h > 0 && w <= limits.MaxSide && h <= limits.MaxSide &&
           w * h <= limits.MaxPixels;
}

std::string TooLargeText(std::uint64_t w, std::uint64_t h) {
    return "image too large (" + std::to_string(w) + " \u00d7 " + std::to_string(h) + ")";
}

// The file's context and primary image; null with the reason when the file
// cannot give them.
TContext Open(std::span<const std::uint8_t> file, int threads, std::uint32_t maxSide,
              THandle& primary, std::string& reason) {
    TContext ctx(heif_context_alloc());
    if (!ctx) {
        reason = "cannot read: not enough memory";
        return nullptr;
    }
    // The library's own ceiling on either side, besides the program's limits.
    heif_context_set_maximum_image_size_limit(
        ctx.get(),
        static_cast<int>(std::min<std::uint32_t>(maxSide, static_cast<std::uint32_t>(INT_MAX))));
    heif_context_set_max_decoding_threads(ctx.get(), threads);
    heif_error e =
        heif_context_read_from_memory_without_copy(ctx.get(), file.data(), file.size(), nullptr);
    if (e.code != heif_error_Ok) {
        reason = Said(e);
        return nullptr;
    }
    heif_image_handle* handle = nullptr;
    e = heif_context_get_primary_image_handle(ctx.get(), &handle);
    if (e.code != heif_error_Ok || !handle) {
        reason = e.code != heif_error_Ok ? Said(e) : "cannot read: no primary image";
        return nullptr;
    }
    primary.reset(handle);
    return ctx;
}

// One box of an ISO base media file: its type and contents.
struct TBox {
    std::string Type;
    std::span<const std::uint8_t> Body;
};

std::uint32_t Big(std::span<const std::uint8_t> d, std::size_t at, int bytes) {
    std::uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) v = v << 8 | d[at + i];
    return v;
}

// The boxes directly inside `data`, as far as they are whole.
std::vector<TBox> Boxes(std::span<const std::uint8_t> data) {
    std::vector<TBox> boxes;
    std::size_t at = 0;
    while (at + 8 <= data.size() && boxes.size() < 4096) {
        std::uint64_t size = Big(data, at, 4);
        std::size_t header = 8;
        if (size == 1) {
            if (at + 16 > data.size()) break;
            size = std::uint64_t{Big(data, at + 8, 4)} << 32 | Big(data, at + 12, 4);
            header = 16;
        } else if (size == 0) {
            size = data.size() - at;
        }
        if (size < header || size > data.size() - at) break;
        boxes.push_back({std::string(reinterpret_cast<const char*>(&data[at + 4]), 4),
                         data.subspan(at + header, size - header)});
        at += size;
    }
    return boxes;
}

const TBox* Find(const std::vector<TBox>& boxes, const char* type) {
    for (const auto& b : boxes)
        if (b.Type == type) return &b;
    return nullptr;
}

// The properties associated with the primary image, as far as the file's
// boxes are whole; empty when it has none or no primary image.
std::vector<TBox> PrimaryProperties(std::span<const std::uint8_t> file) {
    std::vector<TBox> found;
    const std::vector<TBox> top = Boxes(file);
    const TBox* meta = Find(top, "meta");
    if (!meta || meta->Body.size() < 4) return found;
    const std::vector<TBox> inMeta = Boxes(meta->Body.subspan(4));
    const TBox* pitm = Find(inMeta, "pitm");
    const TBox* iprp = Find(inMeta, "iprp");
    if (!pitm || !iprp || pitm->Body.size() < 6) return found;
    const bool wideId = pitm->Body[0] != 0;
    if (wideId && pitm->Body.size() < 8) return found;
    const std::uint32_t primary = Big(pitm->Body, 4, wideId ? 4 : 2);
    const std::vector<TBox> inIprp = Boxes(iprp->Body);
    const TBox* ipco = Find(inIprp, "ipco");
    if (!ipco) return found;
    const std::vector<TBox> properties = Boxes(ipco->Body);
    for (const TBox& box : inIprp) {
        if (box.Type != "ipma" || box.Body.size() < 8) continue;
        const auto d = box.Body;
        const int version = d[0];
        const bool wideIndex = (d[3] & 1) != 0;
        const std::uint32_t entries = Big(d, 4, 4);
        const std::size_t idBytes = version < 1 ? 2 : 4;
        const std::size_t indexBytes = wideIndex ? 2 : 1;
        std::size_t at = 8;
        for (std::uint32_t e = 0; e < entries; ++e) {
            if (at + idBytes + 1 > d.size()) return found;
            const std::uint32_t item = Big(d, at, static_cast<int>(idBytes));
            const unsigned count = d[at + idBytes];
            at += idBytes + 1;
            for (unsigned i = 0; i < count; ++i, at += indexBytes) {
                if (at + indexBytes > d.size()) return found;
                const std::uint32_t index =
                    Big(d, at, static_cast<int>(indexBytes)) & (wideIndex ? 0x7FFFu : 0x7Fu);
                if (item == primary && index > 0 && index <= properties.size())
                    found.push_back(properties[index - 1]);
            }
        }
    }
    return found;
}

// Whether the primary image carries a rotation (other than none) or a
// mirroring property, which libheif applies: then the EXIF orientation,
// which describes the same turn for readers of EXIF, must not be applied
// again. Files without them (written by tools that only copied a JPEG's EXIF
// block) are turned by their EXIF orientation instead.
bool PrimaryIsTransformed(std::span<const std::uint8_t> file) {
    for (const TBox& property : PrimaryProperties(file)) {
        if (property.Type == "imir") return true;
        if (property.Type == "irot" && !property.Body.empty() && (property.Body[0] & 3) != 0)
            return true;
    }
    return false;
}

// The primary image's declared size (its ispe property), before any turn;
// 0 x 0 when it has none. A grid's is the whole picture's.
std::pair<std::uint64_t, std::uint64_t> DeclaredSize(std::span<const std::uint8_t> file) {
    for (const TBox& property : PrimaryProperties(file))
        if (property.Type == "ispe" && property.Body.size() >= 12)
            return {Big(property.Body, 4, 4), Big(property.Body, 8, 4)};
    return {0, 0};
}

}  // namespace

TPhotoPicture DecodeHeif(std::span<const std::uint8_t> file, const TPhotoLimits& limits) {
    TPhotoPicture out;
    // Refused from the declared size before libheif reads the file: a grid
    // of ten thousand tiles or a size that lies allocates nothing.
    const auto [declaredWidth, declaredHeight] = DeclaredSize(file);
    if (declaredWidth && declaredHeight && !Within(declaredWidth, declaredHeight, limits)) {
        out.Status = TPhotoStatus::TooLarge;
        out.Width = declaredWidth;
        out.Height = declaredHeight;
        out.Reason = TooLargeText(declaredWidth, declaredHeight);
        return out;
    }
    THandle handle;
    const TContext ctx = Open(file, limits.Threads, limits.MaxSide, handle, out.Reason);
    if (!ctx) return out;
    out.Width = static_cast<std::uint64_t>(std::max(0, heif_image_handle_get_width(handle.get())));
    out.Height =
        static_cast<std::uint64_t>(std::max(0, heif_image_handle_get_height(handle.get())));
    if (!Within(out.Width, out.Height, limits)) {
        out.Status = out.Width && out.Height ? TPhotoStatus::TooLarge : TPhotoStatus::Damaged;
        out.Reason = out.Status == TPhotoStatus::TooLarge ? TooLargeText(out.Width, out.Height)
                                                          : "cannot read: the picture has no size";
        return out;
    }
    if (limits.Sized) limits.Sized(out.Width, out.Height);

    const bool alpha = heif_image_handle_has_alpha_channel(handle.get()) != 0;
    std::unique_ptr<heif_decoding_options, TOptionsFree> options(heif_decoding_options_alloc());
    if (!options) {
        out.Status = TPhotoStatus::NoMemory;
        out.Reason = "cannot read: not enough memory";
        return out;
    }
    options->convert_hdr_to_8bit = 1;
    heif_image* decoded = nullptr;
    const heif_error e = heif_decode_image(
        handle.get(), &decoded, heif_colorspace_RGB,
        alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, options.get());
    std::unique_ptr<heif_image, TImageFree> image(decoded);
    if (e.code != heif_error_Ok || !image) {
        out.Status = e.code == heif_error_Memory_allocation_error ? TPhotoStatus::NoMemory
                                                                  : TPhotoStatus::Damaged;
        out.Reason = Said(e);
        return out;
    }
    const int w = heif_image_get_width(image.get(), heif_channel_interleaved);
    const int h = heif_image_get_height(image.get(), heif_channel_interleaved);
    int stride = 0;
    std::uint8_t* rows = heif_image_get_plane(image.get(), heif_channel_interleaved, &stride);
    if (!rows || w <= 0 || h <= 0 || !Within(w, h, limits) ||
        heif_image_get_bits_per_pixel_range(image.get(), heif_channel_interleaved) != 8 ||
        stride < w * (alpha ? 4 : 3)) {
        out.Reason = "cannot read: the decoded picture is not what the file declared";
        return out;
    }
    out.Width = static_cast<std::uint64_t>(w);
    out.Height = static_cast<std::uint64_t>(h);
    if (alpha && heif_image_is_premultiplied_alpha(image.get())) {
        // The program holds straight alpha.
        for (int y = 0; y < h; ++y) {
            std::uint8_t* p = rows + static_cast<std::size_t>(stride) * y;
            for (int x = 0; x < w; ++x, p += 4)
                if (p[3] != 0 && p[3] != 255)
                    for (int c = 0; c < 3; ++c)
                        p[c] = static_cast<std::uint8_t>(std::min(255, p[c] * 255 / p[3]));
        }
    }
    FinishPicture(out, rows, static_cast<std::size_t>(stride), static_cast<unsigned>(w),
                  static_cast<unsigned>(h), alpha);
    return out;
}

TFoundBlocks HeifBlocks(std::span<const std::uint8_t> file) {
    TFoundBlocks found;
    THandle handle;
    std::string reason;
    const TContext ctx = Open(file, 0, 65'535, handle, reason);
    if (!ctx) return found;
    const int count = heif_image_handle_get_number_of_metadata_blocks(handle.get(), nullptr);
    std::vector<heif_item_id> ids(static_cast<std::size_t>(std::max(0, count)));
    if (!ids.empty())
        heif_image_handle_get_list_of_metadata_block_IDs(handle.get(), nullptr, ids.data(),
                                                         static_cast<int>(ids.size()));
    for (const heif_item_id id : ids) {
        const std::string type = heif_image_handle_get_metadata_type(handle.get(), id);
        const char* contentType = heif_image_handle_get_metadata_content_type(handle.get(), id);
        const bool exif = type == "Exif";
        const bool xmp =
            type == "mime" && contentType && std::string(contentType) == "application/rdf+xml";
        if (!exif && !xmp) continue;
        std::vector<std::uint8_t>& target = exif ? found.Exif : found.Xmp;
        if (!target.empty()) continue;  // the first block of each kind
        const std::size_t size = heif_image_handle_get_metadata_size(handle.get(), id);
        const std::size_t most = exif ? kMaxExifBytes + 4ull : kMaxXmpBytes;
        if (size > most) {
            found.Notes.push_back(std::string(exif ? "EXIF block" : "XMP packet") + " too large (" +
                                  std::to_string(size) + " bytes): ignored");
            continue;
        }
        std::vector<std::uint8_t> data(size);
        if (size == 0 ||
            heif_image_handle_get_metadata(handle.get(), id, data.data()).code != heif_error_Ok) {
            found.Notes.push_back(std::string(exif ? "EXIF block" : "XMP packet") +
                                  " unreadable: ignored");
            continue;
        }
        if (exif) {
            // The block starts with the offset of the TIFF header after it.
            const std::uint64_t offset =
                size >= 4 ? (std::uint64_t{data[0]} << 24 | data[1] << 16 | data[2] << 8 | data[3])
                          : ~std::uint64_t{0};
            if (offset > size - 4) {
                found.Notes.push_back("EXIF block damaged: ignored");
                continue;
            }
            data.erase(data.begin(), data.begin() + 4 + static_cast<std::ptrdiff_t>(offset));
        }
        target = std::move(data);
    }
    found.Upright = PrimaryIsTransformed(file);
    switch (heif_image_handle_get_color_profile_type(handle.get())) {
        case heif_color_profile_type_prof:
        case heif_color_profile_type_rICC: {
            const std::size_t size = heif_image_handle_get_raw_color_profile_size(handle.get());
            if (size > kMaxIccBytes) {
                found.Notes.push_back("colour profile too large: ignored");
                break;
            }
            found.Icc.resize(size);
            if (size == 0 ||
                heif_image_handle_get_raw_color_profile(handle.get(), found.Icc.data()).code !=
                    heif_error_Ok)
                found.Icc.clear();
            break;
        }
        case heif_color_profile_type_nclx: {
            heif_color_profile_nclx* nclx = nullptr;
            const heif_error e = heif_image_handle_get_nclx_color_profile(handle.get(), &nclx);
            // libheif hands out the description even when it says its values
            // are unknown: it is freed either way.
            if (e.code == heif_error_Ok && nclx) {
                // Carried as a profile made from the code points; sRGB's
                // colours need none, and colours this program does not know
                // are noted and taken as sRGB.
                TNclxColour colour;
                colour.Primaries = nclx->color_primaries;
                colour.Transfer = nclx->transfer_characteristics;
                colour.Matrix = nclx->matrix_coefficients;
                colour.FullRange = nclx->full_range_flag != 0;
                std::string note;
                found.Icc = ProfileFromNclx(colour, &note);
                if (!note.empty()) found.Notes.push_back(std::move(note));
            }
            if (nclx) heif_nclx_color_profile_free(nclx);
            break;
        }
        default:
            break;
    }
    return found;
}

}  // namespace pv::decoder
