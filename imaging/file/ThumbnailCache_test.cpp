/*
 * Tests of the thumbnail cache: which size folder covers a side, the URIs and entry names it
 * builds, where its root comes from, and round trips of picture and failure entries through the
 * file system. Written entries are also checked with libpng's own reader and for their modes. Each
 * test that writes works in a fresh TTempFolder, which is removed afterwards. The root test
 * changes the process environment and puts XDG_CACHE_HOME back as it found it.
 */
#include "imaging/file/ThumbnailCache.h"

#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "testsupport/core/TileFixtures.h"

namespace pv {
namespace {

namespace fs = std::filesystem;

// mkdtemp replaces the XXXXXX in place, which is why it takes the pattern's writable buffer; a
// failure throws, so no test runs without its folder.
struct TTempFolder {
    std::string Path;
    TTempFolder() {
        std::string pattern = (fs::temp_directory_path() / "pv-cache-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
        Path = pattern;
    }
    ~TTempFolder() {
        // The error_code overload of remove_all keeps the destructor from throwing when removal
        // fails.
        std::error_code ec;
        fs::remove_all(Path, ec);
    }
};

TEST(ThumbnailCache, FolderCoversTheSide) {
    struct Case {
        int side;
        const char* folder;
    };
    // The cases sit on each side of every folder boundary: 128 is still normal while 129 is large,
    // and 0, negatives and 1025 have no folder.
    const Case cases[] = {{1, "normal"},      {70, "normal"},   {128, "normal"},  {129, "large"},
                          {256, "large"},     {257, "x-large"}, {512, "x-large"}, {513, "xx-large"},
                          {1024, "xx-large"}, {1025, nullptr},  {0, nullptr},     {-5, nullptr}};
    for (const Case& c : cases) {
        const TCacheFolder* folder = CacheFolderFor(c.side);
        if (!c.folder) {
            EXPECT_EQ(folder, nullptr) << c.side;
        } else {
            ASSERT_NE(folder, nullptr) << c.side;
            EXPECT_STREQ(folder->Name, c.folder) << c.side;
            // Checking Size against the side proves the folder covers it, beyond just matching the
            // name.
            EXPECT_GE(folder->Size, c.side);
        }
    }
}

TEST(ThumbnailCache, UriAndNameAsFileManagersMakeThem) {
    struct Case {
        const char* path;
        const char* uri;
    };
    // A space becomes %20, and each UTF-8 byte is escaped on its own. % # ? are escaped while the
    // listed punctuation is kept. "." and ".." segments and a doubled slash are removed, and a tab
    // becomes %09.
    const Case cases[] = {
        {"/home/jens/photos/me.png", "file:///home/jens/photos/me.png"},
        {"/tmp/a b.jpg", "file:///tmp/a%20b.jpg"},
        {"/tmp/\xC3\xA9t\xC3\xA9.jpg", "file:///tmp/%C3%A9t%C3%A9.jpg"},
        {"/tmp/50%#1?.jpg", "file:///tmp/50%25%231%3F.jpg"},
        {"/tmp/[x];{y}|\"<>^`\\.jpg", "file:///tmp/%5Bx%5D%3B%7By%7D%7C%22%3C%3E%5E%60%5C.jpg"},
        {"/tmp/keep!$&'()*+,-.:=@_~.jpg", "file:///tmp/keep!$&'()*+,-.:=@_~.jpg"},
        {"/tmp/./a/../b//c.jpg", "file:///tmp/b/c.jpg"},
        {"/tmp/tab\there.jpg", "file:///tmp/tab%09here.jpg"},
    };
    for (const Case& c : cases) EXPECT_EQ(CacheUri(c.path), c.uri) << c.path;
    // A relative path is named from the current folder.
    EXPECT_EQ(CacheUri("x.jpg"), CacheUri((fs::current_path() / "x.jpg").string()));
    // The standard's own example.
    EXPECT_EQ(CacheEntryName("file:///home/jens/photos/me.png"),
              "c6ee772d9e49320e97ec29a7eb5b1697.png");
}

TEST(ThumbnailCache, RootFromTheEnvironment) {
    const char* oldCache = std::getenv("XDG_CACHE_HOME");
    // The value is copied before setenv runs, because setenv may invalidate the pointer that
    // getenv returned.
    const std::string saved = oldCache ? oldCache : "";
    EXPECT_EQ(ThumbnailCacheRoot("/given"), "/given");
    ::setenv("XDG_CACHE_HOME", "/xdg", 1);
    EXPECT_EQ(ThumbnailCacheRoot(), "/xdg/thumbnails");
    ::setenv("XDG_CACHE_HOME", "relative", 1);  // not absolute: ignored
    const char* home = std::getenv("HOME");
    // The home fallback is checked only when HOME is an absolute path.
    if (home && home[0] == '/') {
        EXPECT_EQ(ThumbnailCacheRoot(), std::string(home) + "/.cache/thumbnails");
    }
    if (oldCache) {
        ::setenv("XDG_CACHE_HOME", saved.c_str(), 1);
    } else {
        ::unsetenv("XDG_CACHE_HOME");
    }
}

TEST(ThumbnailCache, WrittenEntryIsAStandardPng) {
    TTempFolder temp;
    // Neither cache nor thumbnails exists yet, so the write has to create both folders; the loop
    // below expects each of them at 0700.
    const std::string root = temp.Path + "/cache/thumbnails";
    TCacheEntryInfo info;
    info.Uri = "file:///photos/a.jpg";
    info.MTime = 1700000000;
    info.FileSize = 12345;
    info.ImageWidth = 4000;
    info.ImageHeight = 3000;
    TBitmap32 picture = test::Halves(128, 96, Color32(255, 0, 0), Color32(0, 0, 255));
    const TCacheFolder& normal = *CacheFolderFor(128);
    ASSERT_TRUE(WriteCacheEntry(root, normal, info, picture));

    const std::string entry = root + "/normal/" + CacheEntryName(info.Uri);
    EXPECT_EQ(CacheEntryPath(root, normal, info.Uri), entry);
    struct stat st {};
    ASSERT_EQ(::lstat(entry.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    // The 07777 mask keeps the setuid, setgid and sticky bits as well, so the mode must be exactly
    // 0600.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    for (const std::string& folder : {root, root + "/normal"}) {
        ASSERT_EQ(::stat(folder.c_str(), &st), 0) << folder;
        EXPECT_EQ(st.st_mode & 07777, 0700u) << folder;
    }
    // No temporary file left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(root + "/normal"), fs::directory_iterator()), 1);

    // libpng's own simple reader takes it as it is.
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    ASSERT_NE(png_image_begin_read_from_file(&image, entry.c_str()), 0) << image.message;
    EXPECT_EQ(image.width, 128u);
    EXPECT_EQ(image.height, 96u);
    // With BGRA each pixel is four bytes, blue first, so byte 2 is pixel 0's red and byte 127*4 is
    // the blue of row 0's last pixel.
    image.format = PNG_FORMAT_BGRA;
    std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(image));
    ASSERT_NE(png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr), 0);
    EXPECT_EQ(pixels[2], 255);              // left: red
    EXPECT_EQ(pixels[(127) * 4 + 0], 255);  // right: blue
    EXPECT_EQ(pixels[(127) * 4 + 2], 0);

    std::ifstream in(entry, std::ios::binary);
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                          std::istreambuf_iterator<char>());
    TBitmap32 back;
    std::map<std::string, std::string> texts;
    // maxSide equals the width of 128, so the decode succeeds at exactly the limit.
    ASSERT_TRUE(DecodeCachePng(bytes, 128, back, &texts));
    EXPECT_EQ(texts["Thumb::URI"], info.Uri);
    EXPECT_EQ(texts["Thumb::MTime"], "1700000000");
    EXPECT_EQ(texts["Thumb::Size"], "12345");
    EXPECT_EQ(texts["Thumb::Image::Width"], "4000");
    EXPECT_EQ(texts["Thumb::Image::Height"], "3000");
    EXPECT_EQ(texts["Software"], "Photo Vantor");

    TBitmap32 read;
    ASSERT_TRUE(ReadCacheEntry(root, normal, info, read));
    ASSERT_EQ(read.Width(), 128);
    EXPECT_EQ(read.Pixel(0, 0), Color32(255, 0, 0));
    EXPECT_EQ(read.Pixel(127, 95), Color32(0, 0, 255));

    // Too large for its folder: refused, nothing written.
    TBitmap32 large = test::Solid(129, 10, Color32(1, 2, 3));
    // A new URI makes sure the existence check below cannot find the entry written above; 129
    // pixels is one over the normal folder's size.
    info.Uri = "file:///photos/b.jpg";
    EXPECT_FALSE(WriteCacheEntry(root, normal, info, large));
    EXPECT_FALSE(fs::exists(CacheEntryPath(root, normal, info.Uri)));
}

// Alpha 128 comes back with its colour channels unchanged, so the encode and decode lose nothing
// on translucent pixels.
TEST(ThumbnailCache, TranslucentPixelsKeepTheirAlpha) {
    TBitmap32 picture = test::Solid(3, 2, Color32(10, 20, 30, 128));
    const std::vector<std::uint8_t> png = EncodeCachePng(picture, {{"Thumb::URI", "x"}});
    TBitmap32 back;
    ASSERT_TRUE(DecodeCachePng(png, 128, back));
    EXPECT_EQ(back.Pixel(2, 1), Color32(10, 20, 30, 128));
}

TEST(ThumbnailCache, FailEntryRemembersTheReason) {
    TTempFolder temp;
    TCacheEntryInfo info;
    info.Uri = "file:///photos/bad.jpg";
    info.MTime = 1700000000;
    // The reason holds a newline and an escape byte; the expectation below shows each of them read
    // back as '?'.
    ASSERT_TRUE(WriteFailEntry(temp.Path, info, "cannot read: damaged\n\x1b[31m data"));
    EXPECT_TRUE(fs::exists(temp.Path + "/fail/photo-vantor/" + CacheEntryName(info.Uri)));
    std::string reason;
    ASSERT_TRUE(ReadFailEntry(temp.Path, info, &reason));
    EXPECT_EQ(reason, "cannot read: damaged??[31m data");
    TCacheEntryInfo changed = info;
    // One second more than the stored time makes the entry stale, so it no longer answers.
    changed.MTime += 1;
    EXPECT_FALSE(ReadFailEntry(temp.Path, changed, &reason));
}

TEST(ThumbnailCache, InsideCache) {
    EXPECT_TRUE(InsideCache("/home/u/.cache/thumbnails", "/home/u/.cache/thumbnails/normal/x.png"));
    // A trailing slash on the root and a ".." that leads back into it still count as inside.
    EXPECT_TRUE(
        InsideCache("/home/u/.cache/thumbnails/", "/home/u/.cache/thumbnails/../thumbnails/a"));
    // thumbnails2 shares the root's text as a prefix but is not inside it, so the comparison goes
    // by whole path components.
    EXPECT_FALSE(InsideCache("/home/u/.cache/thumbnails", "/home/u/.cache/thumbnails2/x.png"));
    EXPECT_FALSE(InsideCache("/home/u/.cache/thumbnails", "/home/u/photos/x.png"));
}

}  // namespace
}  // namespace pv
