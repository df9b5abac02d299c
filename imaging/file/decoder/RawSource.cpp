// Camera raw files (DNG and the makers' formats) through libraw, developed
// as a camera's own JPEG would be, within reason: the camera's white
// balance, sRGB output at 8 bits per channel, the file's orientation.
#include <libraw/libraw.h>

#include <algorithm>
#include <memory>
#include <new>
#include <string>

#include "imaging/file/decoder/PhotoSources.h"

// libraw interpolates on OpenMP threads; their number is set before each
// decode (libgomp, linked with the decoder).
extern "C" void omp_set_num_threads(int);

namespace pv::decoder {
namespace {

bool Within(std::uint64_t w, std::uint64_t h, const TPhotoLimits& limits) {
    return w > 0 && h > 0 && w <= limits.MaxSide && h <= limits.MaxSide &&
           w * h <= limits.MaxPixels;
}

// libraw reads on past a file cut short or a damaged stream (filling the
// rest with whatever it has) and only tells this callback.
void OnDataError(void* damaged, const char*, const int) { *static_cast<bool*>(damaged) = true; }

struct TImageFree {
    void operator()(libraw_processed_image_t* i) const { LibRaw::dcraw_clear_mem(i); }
};

}  // namespace

TPhotoPicture DecodeCameraRaw(std::span<const std::uint8_t> file, const TPhotoLimits& limits) {
    TPhotoPicture out;
    const auto fail = [&out](int code) {
        out.Status =
            code == LIBRAW_UNSUFFICIENT_MEMORY ? TPhotoStatus::NoMemory : TPhotoStatus::Damaged;
        out.Reason = code == LIBRAW_IO_ERROR || code == LIBRAW_DATA_ERROR
                         ? std::string("cannot read: the raw data is damaged or cut short")
                         : std::string("cannot read: ") + libraw_strerror(code);
        return std::move(out);
    };
    std::unique_ptr<LibRaw> raw(new (std::nothrow) LibRaw(LIBRAW_OPTIONS_NONE));
    if (!raw) return fail(LIBRAW_UNSUFFICIENT_MEMORY);
    omp_set_num_threads(limits.Threads > 0 ? limits.Threads : 1);
    bool damaged = false;
    raw->set_dataerror_handler(OnDataError, &damaged);
    libraw_output_params_t& params = raw->imgdata.params;
    params.use_camera_wb = 1;
    params.output_color = 1;  // sRGB
    params.output_bps = 8;
    params.user_flip = -1;  // the file's orientation
    try {
        int rc = raw->open_buffer(const_cast<std::uint8_t*>(file.data()), file.size());
        if (rc != LIBRAW_SUCCESS) return fail(rc);
        const libraw_image_sizes_t& sizes = raw->imgdata.sizes;
        // The sensor's full size is what gets allocated; the picture is the
        // visible part of it, turned as the file says.
        const bool turned = (sizes.flip & 4) != 0;
        out.Width = turned ? sizes.height : sizes.width;
        out.Height = turned ? sizes.width : sizes.height;
        if (!Within(sizes.raw_width, sizes.raw_height, limits) ||
            !Within(out.Width, out.Height, limits)) {
            out.Status = out.Width && out.Height ? TPhotoStatus::TooLarge : TPhotoStatus::Damaged;
            const std::uint64_t w = std::max<std::uint64_t>(sizes.raw_width, out.Width);
            const std::uint64_t h = std::max<std::uint64_t>(sizes.raw_height, out.Height);
            out.Reason =
                out.Status == TPhotoStatus::TooLarge
                    ? "image too large (" + std::to_string(w) + " \u00d7 " + std::to_string(h) + ")"
                    : "cannot read: the picture has no size";
            return out;
        }
        if (limits.Sized) limits.Sized(sizes.raw_width, sizes.raw_height);
        if ((rc = raw->unpack()) != LIBRAW_SUCCESS) return fail(rc);
        if (damaged) return fail(LIBRAW_DATA_ERROR);
        if ((rc = raw->dcraw_process()) != LIBRAW_SUCCESS) return fail(rc);
        std::unique_ptr<libraw_processed_image_t, TImageFree> image(raw->dcraw_make_mem_image(&rc));
        if (!image) return fail(rc != LIBRAW_SUCCESS ? rc : LIBRAW_UNSUFFICIENT_MEMORY);
        const unsigned w = image->width, h = image->height, colors = image->colors;
        if (image->type != LIBRAW_IMAGE_BITMAP || image->bits != 8 ||
            (colors != 3 && colors != 1) || !Within(w, h, limits) ||
            image->data_size != std::uint64_t{w} * h * colors) {
            out.Reason = "cannot read: the developed picture is not what the file declared";
            return out;
        }
        out.Width = w;
        out.Height = h;
        if (colors == 3) {
            out.Dib = DibFromInterleaved(image->data, std::size_t{w} * 3, w, h, false);
        } else {
            // A monochrome sensor: grey as RGB.
            std::vector<std::uint8_t> rgb(std::size_t{w} * h * 3);
            for (std::size_t i = 0; i < std::size_t{w} * h; ++i)
                rgb[i * 3] = rgb[i * 3 + 1] = rgb[i * 3 + 2] = image->data[i];
            out.Dib = DibFromInterleaved(rgb.data(), std::size_t{w} * 3, w, h, false);
        }
    } catch (const std::bad_alloc&) {
        return fail(LIBRAW_UNSUFFICIENT_MEMORY);
    } catch (...) {
        return fail(LIBRAW_UNSPECIFIED_ERROR);
    }
    if (!out.Dib) return fail(LIBRAW_UNSUFFICIENT_MEMORY);
    out.Status = TPhotoStatus::Ok;
    out.Reason.clear();
    return out;
}

}  // namespace pv::decoder
