// Camera raw files (DNG and the makers' formats) through libraw, developed
// as a camera's own JPEG would be, within reason: the camera's white
// balance, sRGB output at 8 bits per channel, the file's orientation.
#include <libraw/libraw.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <csetjmp>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "base/JpegFrontEnd.h"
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

// What a failed libraw call means for the picture.
TPhotoPicture& Failed(TPhotoPicture& out, int code) {
    out.Status =
        code == LIBRAW_UNSUFFICIENT_MEMORY ? TPhotoStatus::NoMemory : TPhotoStatus::Damaged;
    out.Reason = code == LIBRAW_IO_ERROR || code == LIBRAW_DATA_ERROR
                     ? std::string("cannot read: the raw data is damaged or cut short")
                     : std::string("cannot read: ") + libraw_strerror(code);
    return out;
}

// Opens the file and checks the sensor's and the picture's declared sizes
// against the limits; out.Width and Height are the picture's, turned as the
// file says. False with out's status and reason set when it may go no
// further.
bool OpenWithin(LibRaw& raw, std::span<const std::uint8_t> file, const TPhotoLimits& limits,
                TPhotoPicture& out) {
    const int rc = raw.open_buffer(const_cast<std::uint8_t*>(file.data()), file.size());
    if (rc != LIBRAW_SUCCESS) {
        Failed(out, rc);
        return false;
    }
    const libraw_image_sizes_t& sizes = raw.imgdata.sizes;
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
        return false;
    }
    if (limits.Sized) limits.Sized(sizes.raw_width, sizes.raw_height);
    return true;
}

}  // namespace

TPhotoPicture DecodeCameraRaw(std::span<const std::uint8_t> file, const TPhotoLimits& limits) {
    TPhotoPicture out;
    const auto fail = [&out](int code) { return std::move(Failed(out, code)); };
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
        int rc;
        if (!OpenWithin(*raw, file, limits, out)) return out;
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

namespace {

// A preview decoded to 8-bit RGB rows, top-down, three bytes a pixel.
struct TRgbPicture {
    std::vector<std::uint8_t> Rows;
    unsigned Width = 0, Height = 0;
};

// Everything that needs cleaning after a longjmp lives outside the function
// that calls setjmp, so no destructor is skipped.
struct TPreviewJpeg {
    TJpegDecompressor Jpeg;
    TRgbPicture Picture;
    bool TooLarge = false;
    const char* Reason = "";
};

// Decodes the preview's JPEG at the smallest of 1/8, 1/4, 1/2 and full size
// whose longer side covers minSide. No object with a destructor is made
// between setjmp and the end of this function.
bool DecodeJpeg(TPreviewJpeg& s, std::span<const std::uint8_t> jpeg, std::uint32_t minSide,
                const TPhotoLimits& limits) {
    if (setjmp(s.Jpeg.Errors.Jump)) {
        s.Reason = s.Jpeg.Errors.Message;
        return false;
    }
    const std::uint64_t ceiling = std::min<std::uint64_t>(limits.MaxPixels * 4 + (16u << 20),
                                                          static_cast<std::uint64_t>(LONG_MAX));
    StartJpegDecompressor(s.Jpeg, static_cast<long>(ceiling));
    jpeg_decompress_struct& cinfo = s.Jpeg.Info;
    jpeg_mem_src(&cinfo, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&cinfo, TRUE);
    if (!Within(cinfo.image_width, cinfo.image_height, limits)) {
        s.TooLarge = true;
        return false;
    }
    cinfo.scale_num = 1;
    cinfo.scale_denom = 8;
    const unsigned longer = std::max(cinfo.image_width, cinfo.image_height);
    while (cinfo.scale_denom > 1 && (longer + cinfo.scale_denom - 1) / cinfo.scale_denom < minSide)
        cinfo.scale_denom /= 2;
    cinfo.dct_method = JDCT_IFAST;
    cinfo.do_fancy_upsampling = FALSE;
    cinfo.do_block_smoothing = FALSE;
    const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
    cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
    jpeg_start_decompress(&cinfo);
    const unsigned width = cinfo.output_width, height = cinfo.output_height;
    const unsigned channels = cmyk ? 4 : 3;
    if (cinfo.output_components != static_cast<int>(channels)) {
        s.Reason = "unexpected colour components";
        return false;
    }
    s.Picture.Width = width;
    s.Picture.Height = height;
    s.Picture.Rows.resize(std::size_t{width} * height * channels);
    while (cinfo.output_scanline < height) {
        JSAMPROW row =
            s.Picture.Rows.data() + std::size_t{cinfo.output_scanline} * width * channels;
        if (jpeg_read_scanlines(&cinfo, &row, 1) != 1) break;
    }
    if (cinfo.output_scanline != height) {
        s.Reason = "damaged or incomplete JPEG data";
        return false;
    }
    jpeg_finish_decompress(&cinfo);
    if (cmyk) {
        // Inks to RGB in place, as the program's own JPEG decoders turn them.
        std::uint8_t* to = s.Picture.Rows.data();
        for (std::size_t i = 0; i < std::size_t{width} * height; ++i)
            CmykToRgb(s.Picture.Rows.data() + i * 4, to[i * 3], to[i * 3 + 1], to[i * 3 + 2]);
        s.Picture.Rows.resize(std::size_t{width} * height * 3);
    }
    return true;
}

// Whether a w x h picture has the shape of a pw x ph one.
bool SameShape(std::uint64_t w, std::uint64_t h, std::uint64_t pw, std::uint64_t ph) {
    if (w == 0 || h == 0 || pw == 0 || ph == 0) return false;
    const double a = static_cast<double>(w) / static_cast<double>(h);
    const double b = static_cast<double>(pw) / static_cast<double>(ph);
    return std::fabs(a / b - 1.0) <= kRawPreviewShapeTolerance;
}

// The picture turned by libraw's flip code (bit 4: rows and columns
// exchanged; bit 2: upside down; bit 1: left to right), as libraw turns the
// developed picture: 3 is a half turn, 5 a quarter turn counter-clockwise, 6
// a quarter turn clockwise.
TRgbPicture Turned(const TRgbPicture& in, int flip) {
    TRgbPicture out;
    const bool swap = (flip & 4) != 0;
    out.Width = swap ? in.Height : in.Width;
    out.Height = swap ? in.Width : in.Height;
    out.Rows.resize(in.Rows.size());
    for (unsigned y = 0; y < out.Height; ++y)
        for (unsigned x = 0; x < out.Width; ++x) {
            unsigned sy = swap ? x : y, sx = swap ? y : x;
            if (flip & 2) sy = in.Height - 1 - sy;
            if (flip & 1) sx = in.Width - 1 - sx;
            const std::uint8_t* from = in.Rows.data() + (std::size_t{sy} * in.Width + sx) * 3;
            std::uint8_t* to = out.Rows.data() + (std::size_t{y} * out.Width + x) * 3;
            to[0] = from[0];
            to[1] = from[1];
            to[2] = from[2];
        }
    return out;
}

TPhotoPicture& NoPreview(TPhotoPicture& out, const std::string& why) {
    out.Status = TPhotoStatus::NoPreview;
    out.Reason = "no usable preview: " + why;
    return out;
}

}  // namespace

TPhotoPicture DecodeCameraRawPreview(std::span<const std::uint8_t> file, std::uint32_t minSide,
                                     const TPhotoLimits& limits) {
    TPhotoPicture out;
    std::unique_ptr<LibRaw> raw(new (std::nothrow) LibRaw(LIBRAW_OPTIONS_NONE));
    if (!raw) return std::move(Failed(out, LIBRAW_UNSUFFICIENT_MEMORY));
    omp_set_num_threads(limits.Threads > 0 ? limits.Threads : 1);
    bool damaged = false;
    raw->set_dataerror_handler(OnDataError, &damaged);
    try {
        if (!OpenWithin(*raw, file, limits, out)) return out;
        const libraw_image_sizes_t& sizes = raw->imgdata.sizes;
        const int flip = sizes.flip & 7;
        const std::uint64_t storedWidth = sizes.width, storedHeight = sizes.height;
        const int rc = raw->unpack_thumb();
        if (rc != LIBRAW_SUCCESS) {
            if (rc == LIBRAW_UNSUFFICIENT_MEMORY) return std::move(Failed(out, rc));
            return std::move(NoPreview(
                out, rc == LIBRAW_NO_THUMBNAIL ? "the file holds none" : libraw_strerror(rc)));
        }
        if (damaged) return std::move(NoPreview(out, "its data is cut short"));
        const libraw_thumbnail_t& thumb = raw->imgdata.thumbnail;
        TRgbPicture stored;
        if (!thumb.thumb || thumb.tlength == 0) return std::move(NoPreview(out, "it is empty"));
        if (thumb.tformat == LIBRAW_THUMBNAIL_JPEG) {
            TPreviewJpeg s;
            PrepareJpegErrors(s.Jpeg);
            const std::span<const std::uint8_t> jpeg(
                reinterpret_cast<const std::uint8_t*>(thumb.thumb), thumb.tlength);
            if (!DecodeJpeg(s, jpeg, minSide, limits)) {
                if (s.Jpeg.Errors.OutOfMemory)
                    return std::move(Failed(out, LIBRAW_UNSUFFICIENT_MEMORY));
                return std::move(NoPreview(
                    out, s.TooLarge ? std::string("it is too large")
                                    : std::string("its JPEG data is damaged (") + s.Reason + ")"));
            }
            stored = std::move(s.Picture);
        } else if (thumb.tformat == LIBRAW_THUMBNAIL_BITMAP) {
            const unsigned w = thumb.twidth, h = thumb.theight;
            if (thumb.tcolors != 3 || !Within(w, h, limits) ||
                thumb.tlength != std::uint64_t{w} * h * 3)
                return std::move(NoPreview(out, "its size does not match its bytes"));
            stored.Width = w;
            stored.Height = h;
            stored.Rows.assign(reinterpret_cast<const std::uint8_t*>(thumb.thumb),
                               reinterpret_cast<const std::uint8_t*>(thumb.thumb) + thumb.tlength);
        } else {
            return std::move(NoPreview(out, "its format is not read here"));
        }
        raw->recycle();
        // Stored as the sensor is, it is turned as the picture; a preview
        // whose shape is already the turned picture's is stored upright.
        const bool quarter = (flip & 4) != 0;
        const bool asStored = SameShape(stored.Width, stored.Height, storedWidth, storedHeight);
        const bool upright =
            quarter && SameShape(stored.Width, stored.Height, storedHeight, storedWidth);
        if (!asStored && !upright)
            return std::move(NoPreview(out, "its shape (" + std::to_string(stored.Width) +
                                                " \u00d7 " + std::to_string(stored.Height) +
                                                ") is not the picture's"));
        if (flip != 0 && !(upright && !asStored)) stored = Turned(stored, flip);
        out.Width = stored.Width;
        out.Height = stored.Height;
        FinishPicture(out, stored.Rows.data(), std::size_t{stored.Width} * 3, stored.Width,
                      stored.Height, false);
        return out;
    } catch (const std::bad_alloc&) {
        return std::move(Failed(out, LIBRAW_UNSUFFICIENT_MEMORY));
    } catch (...) {
        return std::move(NoPreview(out, "it cannot be read"));
    }
}

}  // namespace pv::decoder
