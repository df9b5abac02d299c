// Loading an image file into an image-library bitmap without running the
// library's loaders in this process: JPEG files are decoded here by
// libjpeg-turbo directly, every other format in photo-vantor-decoder. A crash,
// hang or memory storm caused by a file becomes a failure with a reason.
// Status is ImageTooLarge for a picture over the limits, OutOfMemory when
// memory ran short, CannotRead otherwise; its detail is plain text ("not an
// image", "cannot read: ...", "decoder crashed (signal 11)").
//
// Internal to the image file bridge; FIBITMAP is the library's bitmap.
#pragma once

#include <string>

#include "base/Status.h"
#include "imaging/file/ImageLimits.h"
#include "imaging/file/Metadata.h"

struct FIBITMAP;

namespace pv {

struct TSafeLoadResult {
    FIBITMAP* Dib = nullptr;  // owned by the caller (FreeImage_Unload)
    int Format = -1;          // the library's format number
    TStatus Status = TStatus::Failure(TStatusCode::CannotRead);  // Ok exactly when Dib is set
    TImageMetadata Metadata;                                     // JPEG, PNG, WebP and TIFF files
};

TSafeLoadResult SafeLoadDib(const std::string& path, const TImageLimits& limits = ImageLimits());

}  // namespace pv
