// Loading an image file into an image-library bitmap without running the
// library's loaders in this process: JPEG files are decoded here by
// libjpeg-turbo directly, every other format in photo-vantor-decoder. A crash,
// hang or memory storm caused by a file becomes a failure with a reason.
//
// Internal to the image file bridge; FIBITMAP is the library's bitmap.
#pragma once

#include <string>

#include "imaging/file/ImageLimits.h"
#include "imaging/file/Metadata.h"

struct FIBITMAP;

namespace pv {

struct TSafeLoadResult {
    FIBITMAP* Dib = nullptr;  // owned by the caller (FreeImage_Unload)
    int Format = -1;          // the library's format number
    std::string Reason;       // why Dib is null
    TImageMetadata Metadata;  // JPEG, PNG, WebP and TIFF files
};

TSafeLoadResult SafeLoadDib(const std::string& path, const TImageLimits& limits = ImageLimits());

}  // namespace pv
