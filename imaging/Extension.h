// The catalogue of image formats the image library reads, and the open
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
};
using TFormatSource = std::function<std::vector<TFormatListing>()>;

// Every format the image library registers, in its format-number order.
std::vector<TFormatListing> LibraryFormats();

class TExtension {
public:
    // Filled at once from the image library (or the given source, whose
    // entries take the format numbers 0, 1, 2...).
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
