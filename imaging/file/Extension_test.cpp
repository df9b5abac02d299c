/*
 * Checks the catalogue two ways: injected sources pin down patterns, numbering by place and the
 * exact filter text, and the real image library checks order, numbering and the decoder's added
 * formats.
 */
#include "imaging/file/Extension.h"

#include "imaging/file/DecodeProtocol.h"

#include <FreeImage.h>
#include <gtest/gtest.h>

namespace pv {
namespace {

TEST(Extension, TwoFormatFilter) {
    TExtension ext([] {
        return std::vector<TFormatListing>{{"bmp,dib", "D1"}, {"jpg,jpeg", "D2"}};
    });
    ASSERT_EQ(ext.Formats.size(), 2u);
    EXPECT_EQ(ext.Formats[0].Pattern, "*.bmp;*.dib");
    EXPECT_EQ(ext.Formats[0].Description, "D1");
    // The listings carry no number (default -1), so the second entry takes its place, 1.
    EXPECT_EQ(ext.Formats[1].Format, 1);
    EXPECT_EQ(ext.OpenDialogFilter(),
              "D1 (*.bmp;*.dib)| *.bmp;*.dib|D2 (*.jpg;*.jpeg)| *.jpg;*.jpeg|Tous les formats "
              "supportés|*.bmp;*.dib;*.jpg;*.jpeg");
}

TEST(Extension, Patterns) {
    struct Case {
        const char* list;
        const char* pattern;
    } cases[] = {
        {"png", "*.png"},
        {"tif,tiff", "*.tif;*.tiff"},
        {"jpg,jif,jpeg,jpe", "*.jpg;*.jif;*.jpeg;*.jpe"},
        {"", ""},
    };
    // The empty list takes PatternOf's early return instead of giving "*.".
    for (const auto& c : cases) EXPECT_EQ(PatternOf(c.list), c.pattern) << c.list;
}

TEST(Extension, SingleFormatHasNoSeparators) {
    TExtension ext([] { return std::vector<TFormatListing>{{"png", "Portable"}}; });
    // With one entry there is no "|" between entries and no ";" in the all-patterns part.
    EXPECT_EQ(ext.OpenDialogFilter(), "Portable (*.png)| *.png|Tous les formats supportés|*.png");
}

TEST(Extension, LibraryCatalogueListsEveryFormatInOrder) {
    TExtension ext;
    // The library's formats, then the three the decoder reads on its own.
    ASSERT_EQ(static_cast<int>(ext.Formats.size()), FreeImage_GetFIFCount() + 3);
    for (int i = 0; i < FreeImage_GetFIFCount(); ++i) {
        EXPECT_EQ(ext.Formats[i].Format, static_cast<int>(i));
        EXPECT_EQ(ext.Formats[i].Description,
                  FreeImage_GetFIFDescription(static_cast<FREE_IMAGE_FORMAT>(i)));
    }
    // Indexing by FIF_PNG works because the library's entries come first, in format-number order.
    EXPECT_EQ(ext.Formats[FIF_PNG].Pattern, "*.png");
    EXPECT_EQ(ext.Formats[FIF_TIFF].Pattern, "*.tif;*.tiff");
    // Build clears before refilling, so the count stays the same instead of doubling.
    ext.Build();
    EXPECT_EQ(static_cast<int>(ext.Formats.size()), FreeImage_GetFIFCount() + 3);
    const std::string filter = ext.OpenDialogFilter();
    // rfind from position 0 tests for a prefix: format 0 must be the first entry.
    EXPECT_EQ(filter.rfind("Windows or OS/2 Bitmap (*.bmp)| *.bmp|", 0), 0u) << filter;
    EXPECT_NE(filter.find("|Tous les formats supportés|*.bmp;*.ico;*.jpg;"), std::string::npos);
}

// Today's photographs are offered by the picker and taken from folders: HEIF
// and AVIF, JPEG XL, and camera raw files (CR3 included), each entry with
// the number the decoder gives its pictures.
TEST(Extension, PhotographFormatsAreListed) {
    TExtension ext;
    // The first entry with that format number, or null, which the ASSERT below turns into a stop.
    const auto entry = [&](int format) -> const TGraphicExtension* {
        for (const auto& f : ext.Formats)
            if (f.Format == format) return &f;
        return nullptr;
    };
    struct Case {
        int format;
        const char* pattern;
    } cases[] = {{decoder::kFormatHeif, "*.heic;*.heif;*.hif"},
                 {decoder::kFormatAvif, "*.avif"},
                 {decoder::kFormatJpegXl, "*.jxl"}};
    for (const auto& c : cases) {
        const TGraphicExtension* f = entry(c.format);
        ASSERT_NE(f, nullptr) << c.pattern;
        EXPECT_EQ(f->Pattern, c.pattern);
    }
    const TGraphicExtension* raw = entry(decoder::kFormatCameraRaw);
    ASSERT_NE(raw, nullptr);
    // The trailing ";" makes each a whole extension; "*.cr3" has none, being appended after the
    // library's list.
    for (const char* ext : {"*.dng;", "*.cr2;", "*.nef;", "*.arw;", "*.raf;", "*.cr3"})
        EXPECT_NE(raw->Pattern.find(ext), std::string::npos) << ext;
    const std::string filter = ext.OpenDialogFilter();
    // The decoder's three formats end the all-patterns part, in the order LibraryFormats appends
    // them.
    EXPECT_NE(filter.find(";*.heic;*.heif;*.hif;*.avif;*.jxl"), std::string::npos) << filter;
}

}  // namespace
}  // namespace pv
