// The catalogue of image formats the program reads (the image library's,
// then HEIF/HEIC, AVIF and JPEG XL, read by the decoder with libraries of
// their own; camera raw files are in the library's list), and the open
// dialog's filter built from it.
//
// Filter syntax: "Description (patterns)| patterns|...|Tous les formats
// supportés|all patterns", patterns being "*.ext" joined with ";". Texts are
// UTF-8. Objects are independent; one belongs to one thread at a time.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace pv {

struct TGraphicExtension {
    std::string Pattern;      // "*.tif;*.tiff"
    std::string Description;  // the library's description of the format
    int Format = 0;           // the library's format number
};

// One format as a library lists it: extensions separated by "," ("bmp,dib").
struct TFormatListing {
    std::string Extensions;
    std::string Description;
    int Format = -1;  // its format number; -1: its place in the list
};
using TFormatSource = std::function<std::vector<TFormatListing>()>;

// Every format the image library registers, in its format-number order,
// then those the decoder reads with libraries of its own.
std::vector<TFormatListing> LibraryFormats();

class TExtension {
public:
    // Filled at once from the image library (or the given source, whose
    // entries take the format numbers they give, else 0, 1, 2... by place).
    TExtension();
    explicit TExtension(TFormatSource source);

    // Refills Formats from the source.
    void Build();
    std::string OpenDialogFilter() const;

    std::vector<TGraphicExtension> Formats;

private:
    TFormatSource source_;
};

// "bmp,dib" -> "*.bmp;*.dib"; an empty list gives an empty pattern.
std::string PatternOf(const std::string& extensionList);

}  // namespace pv
