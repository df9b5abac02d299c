/*
 * Builds the list of formats the program opens, and the open dialog's filter from it.
 * LibraryFormats asks the image library for each registered format, adds CR3 to the raw entry and
 * appends the decoder's three formats. TExtension calls its source in the constructor and again on
 * each Build, turning every listing into a glob pattern.
 */
#include "imaging/file/Extension.h"

#include <FreeImage.h>

#include "imaging/file/DecodeProtocol.h"

namespace pv {

std::vector<TFormatListing> LibraryFormats() {
    std::vector<TFormatListing> formats;
    const int count = FreeImage_GetFIFCount();
    // A negative count is clamped to 0 here, since it would become a huge size in reserve; the
    // loop then runs no times.
    formats.reserve(count > 0 ? count : 0);
    for (int i = 0; i < count; ++i) {
        const auto fif = static_cast<FREE_IMAGE_FORMAT>(i);
        const char* extensions = FreeImage_GetFIFExtensionList(fif);
        const char* description = FreeImage_GetFIFDescription(fif);
        std::string list = extensions ? extensions : "";
        // libraw reads Canon's newer raw files too; the library's list predates them.
        if (fif == FIF_RAW) list += ",cr3";
        // The format number is the library's index, so entry i stands for library format i.
        formats.push_back({list, description ? description : "", i});
    }
    formats.push_back({"heic,heif,hif", "High Efficiency Image File Format", decoder::kFormatHeif});
    formats.push_back({"avif", "AV1 Image File Format", decoder::kFormatAvif});
    formats.push_back({"jxl", "JPEG XL", decoder::kFormatJpegXl});
    return formats;
}

std::string PatternOf(const std::string& extensionList) {
    std::string pattern;
    if (extensionList.empty()) return pattern;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = extensionList.find(',', start);
        if (!pattern.empty()) pattern += ';';
        // Once no comma is left, comma is npos and substr takes the rest: "tif,tiff" gives "tif"
        // from start 0, then "tiff" from start 4.
        pattern += "*." + extensionList.substr(start, comma - start);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return pattern;
}

TExtension::TExtension() : TExtension(LibraryFormats) {}

TExtension::TExtension(TFormatSource source) : source_(std::move(source)) { Build(); }

void TExtension::Build() {
    Formats.clear();
    if (!source_) return;
    int format = 0;
    for (const auto& listing : source_()) {
        Formats.push_back({PatternOf(listing.Extensions), listing.Description,
                           listing.Format >= 0 ? listing.Format : format});
        ++format;
    }
}

std::string TExtension::OpenDialogFilter() const {
    std::string each, all;
    for (std::size_t i = 0; i < Formats.size(); ++i) {
        const auto& f = Formats[i];
        const bool last = i + 1 == Formats.size();
        each += f.Description + " (" + f.Pattern + ")| " + f.Pattern;
        // Separators go only between entries; with no entries the result is the last label between
        // two "|" and nothing after.
        if (!last) each += '|';
        all += f.Pattern;
        if (!last) all += ';';
    }
    // The label of the last entry is the program's own text, the same in
    // every language: the language files have no key for it.
    return each + "|Tous les formats supportés|" + all;
}

}  // namespace pv
