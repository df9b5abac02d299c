/*
 * Tests MakeTile end to end: each test writes real files into a temporary folder, then checks
 * which source gave each tile, the tile's size and colours sampled from it. Cases cover JPEGs with
 * and without a usable EXIF thumbnail, cache entries that must be refused, entries written and
 * read back, remembered failures, and camera raw files with embedded previews. Files are dated
 * with Age so the cache will accept them, and the options switch cache reading and writing per
 * test. TCacheScene holds the shared setup: a red 640 x 480 photo dated an hour back, and options
 * that read a cache under the scene's folder.
 */
#include "imaging/file/TileSource.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "imaging/file/ThumbnailCache.h"
#include "testsupport/core/MetadataFixtures.h"
#include "testsupport/core/RawFixtures.h"
#include "testsupport/core/TileFixtures.h"

namespace pv {
namespace {

namespace fs = std::filesystem;
using test::WithOrientation;
using test::WithThumbnail;

constexpr TColor32 kRed = Color32(255, 0, 0);    // the main picture
constexpr TColor32 kBlue = Color32(0, 0, 255);   // the camera's thumbnail
constexpr TColor32 kGreen = Color32(0, 255, 0);  // a cache entry
constexpr TColor32 kYellow = Color32(255, 255, 0);

// True when every channel differs by less than 48, which allows for JPEG rounding: 250, 6, 0 is
// near kRed, while 200, 0, 0 is not because red differs by 55.
bool Near(TColor32 a, TColor32 b) {
    const auto d = [](unsigned x, unsigned y) { return x > y ? x - y : y - x; };
    return d(RedOf(a), RedOf(b)) < 48 && d(GreenOf(a), GreenOf(b)) < 48 &&
           d(BlueOf(a), BlueOf(b)) < 48;
}

// Spells out a source so that a failed EXPECT_STREQ prints a readable name rather than an enum
// value; "?" is returned only for a value outside the listed ones.
const char* Name(TTileSource s) {
    switch (s) {
        case TTileSource::Cache:
            return "cache";
        case TTileSource::ExifThumbnail:
            return "EXIF thumbnail";
        case TTileSource::JpegEighth:
            return "JPEG eighth";
        case TTileSource::Decoder:
            return "decoder";
        case TTileSource::RawPreview:
            return "raw preview";
    }
    return "?";
}

// A new folder made by mkdtemp, removed together with its contents when the object goes out of
// scope.
struct TTempFolder {
    std::string Path;
    TTempFolder() {
        std::string pattern = (fs::temp_directory_path() / "pv-tiles-XXXXXX").string();
        // mkdtemp replaces the six X characters in place, so the pattern must be a writable string
        // and Path is taken after the call.
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
        Path = pattern;
    }
    ~TTempFolder() {
        std::error_code ec;
        // Owner permissions are added back first so remove_all can enter and empty the folder even
        // if its mode was narrowed; the error_code overloads keep the destructor from throwing.
        fs::permissions(Path, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(Path, ec);
    }
};

// Sets a file's modification time `ago` seconds back (negative: ahead).
void Age(const std::string& path, long ago) {
    timespec times[2];
    // Both access and modification time are set, in whole seconds; for example, ago 3600 dates the
    // file an hour back.
    times[0].tv_sec = times[1].tv_sec = std::time(nullptr) - ago;
    times[0].tv_nsec = times[1].tv_nsec = 0;
    // AT_SYMLINK_NOFOLLOW dates a link itself, not its target; ASSERT can be used here because the
    // function returns void.
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// The description a matching cache entry must carry for this file: its URI, its modification time
// in whole seconds and its size, all read now, so a call made after Age picks up the new time.
TCacheEntryInfo InfoOf(const std::string& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    TCacheEntryInfo info;
    info.Uri = CacheUri(path);
    info.MTime = st.st_mtim.tv_sec;
    info.FileSize = static_cast<std::uint64_t>(st.st_size);
    return info;
}

// A 640 x 480 red JPEG whose EXIF block holds a thumbnail as given.
std::vector<std::uint8_t> CameraJpeg(int w, int h, const test::TExifFixture& exif) {
    // The EXIF block is inserted into the encoded main picture, which is always red, so blue at a
    // sample point can only come from the thumbnail.
    return test::JpegWithExif(test::EncodeJpeg(test::Solid(w, h, kRed)), test::ExifBlock(exif));
}

// With Side 128 the longer side becomes 128: 640 x 480 gives 128 x 96, 1280 x 720 gives 128 x 72
// and 300 x 150 gives 128 x 64. Blue at the sample point means the thumbnail was used, and red
// means the main picture was.
TEST(TileSource, ChoosesTheCameraThumbnailOnlyWhenItFits) {
    TTempFolder temp;
    const std::vector<std::uint8_t> thumb160 = test::EncodeJpeg(test::Solid(160, 120, kBlue));
    struct Case {
        const char* name;
        std::vector<std::uint8_t> file;
        const char* extension;
        TTileSource source;
        TColor32 colour;
        int width, height;  // of the tile (Side 128)
    };
    std::vector<Case> cases;
    cases.push_back({"thumbnail covering the tile", CameraJpeg(640, 480, WithThumbnail(thumb160)),
                     ".jpg", TTileSource::ExifThumbnail, kBlue, 128, 96});
    cases.push_back({"no EXIF block", test::EncodeJpeg(test::Solid(640, 480, kRed)), ".jpg",
                     TTileSource::JpegEighth, kRed, 128, 96});
    cases.push_back({"EXIF block without thumbnail", CameraJpeg(640, 480, WithOrientation(1)),
                     ".jpeg", TTileSource::JpegEighth, kRed, 128, 96});
    // An eighth of 640 x 480 is 80 x 60: the decode goes to a quarter so the
    // tile is not smaller than asked.
    cases.push_back(
        {"thumbnail smaller than the tile",
         CameraJpeg(640, 480, WithThumbnail(test::EncodeJpeg(test::Solid(96, 72, kBlue)))), ".jpg",
         TTileSource::JpegEighth, kRed, 128, 96});
    // A 4:3 thumbnail does not match a 16:9 picture, so it is set aside and the main picture gives
    // 128 x 72.
    cases.push_back({"4:3 thumbnail of a 16:9 picture",
                     CameraJpeg(1280, 720, WithThumbnail(thumb160)), ".jpg",
                     TTileSource::JpegEighth, kRed, 128, 72});
    // 160 x 119 is close enough to 4:3 to be accepted, and the tile keeps the thumbnail's own
    // shape: 128 x 119 / 160 = 95.2, so 95 rows.
    cases.push_back(
        {"thumbnail 1% off the picture's shape",
         CameraJpeg(640, 480, WithThumbnail(test::EncodeJpeg(test::Solid(160, 119, kBlue)))),
         ".jpg", TTileSource::ExifThumbnail, kBlue, 128, 95});
    {
        // A quarter turn clockwise: the thumbnail's left half ends on top.
        test::TExifFixture exif;
        // Orientation 6 turns the 512 x 256 picture into 256 x 512, so the tile is 128 high and 64
        // wide.
        exif.Orientation = 6;
        exif.Thumbnail = test::EncodeJpeg(test::Halves(256, 128, kBlue, kYellow));
        cases.push_back({"orientation 6", CameraJpeg(512, 256, exif), ".jpg",
                         TTileSource::ExifThumbnail, kBlue, 64, 128});
    }
    {
        // Without a thumbnail, the turn still applies to the tile made from the main picture: 64 x
        // 128.
        test::TExifFixture exif;
        exif.Orientation = 6;
        cases.push_back({"orientation 6 without thumbnail", CameraJpeg(512, 256, exif), ".jpg",
                         TTileSource::JpegEighth, kRed, 64, 128});
    }
    const std::uint32_t far = 0x7FFFFFF0u;
    // Each damage is applied to an otherwise valid 160 x 120 thumbnail, and every one must fall
    // back to the main picture at 128 x 96 with an Ok status.
    for (const auto& [name, damage] :
         std::vector<std::pair<const char*, std::function<void(test::TExifFixture&)>>>{
             {"thumbnail offset past the block",
              [&](test::TExifFixture& e) { e.ThumbnailOffset = far; }},
             {"thumbnail length past the block",
              [&](test::TExifFixture& e) { e.ThumbnailLength = far; }},
             {"IFD1 offset past the block",
              [&](test::TExifFixture& e) { e.SecondDirectory = far; }},
             {"thumbnail offset at IFD0", [](test::TExifFixture& e) { e.ThumbnailOffset = 8; }},
             // The thumbnail's bytes end inside its entropy-coded data.
             {"thumbnail cut short", [](test::TExifFixture& e) { e.ThumbnailLength = 400; }},
         }) {
        test::TExifFixture exif;
        exif.Thumbnail = thumb160;
        damage(exif);
        cases.push_back(
            {name, CameraJpeg(640, 480, exif), ".jpg", TTileSource::JpegEighth, kRed, 128, 96});
    }
    {
        // A PNG carries no EXIF thumbnail here, so the general decoder is expected.
        TBitmap32 picture = test::Solid(300, 150, kGreen);
        cases.push_back({"PNG file", EncodeCachePng(picture, {}), ".png", TTileSource::Decoder,
                         kGreen, 128, 64});
    }

    TTileOptions options;
    options.Side = 128;
    // The cache is off in both directions, so every tile comes from its file alone.
    options.ReadCache = false;
    options.WriteCache = false;
    int n = 0;
    for (const Case& c : cases) {
        // Files are numbered in case order, so the orientation 6 case becomes f6.jpg, which is
        // read again after the loop.
        const std::string path = temp.Path + "/f" + std::to_string(n++) + c.extension;
        test::WriteBytes(path, c.file);
        TTile tile;
        const TStatus status = MakeTile(path, options, tile);
        ASSERT_TRUE(status.Ok()) << c.name << ": " << status.Detail;
        EXPECT_STREQ(Name(tile.Source), Name(c.source)) << c.name;
        EXPECT_EQ(tile.Picture.Width(), c.width) << c.name;
        EXPECT_EQ(tile.Picture.Height(), c.height) << c.name;
        ASSERT_FALSE(tile.Picture.Empty()) << c.name;
        // The sample is taken at mid-width, two rows from the top; in the turned case that is the
        // thumbnail's former left half, so it is blue.
        EXPECT_TRUE(Near(tile.Picture.Pixel(tile.Picture.Width() / 2, 2), c.colour))
            << c.name << std::hex << ": " << tile.Picture.Pixel(tile.Picture.Width() / 2, 2);
    }
    // The turned thumbnail's bottom is its right half.
    const std::string turned = temp.Path + "/f6.jpg";
    TTile tile;
    ASSERT_TRUE(MakeTile(turned, options, tile).Ok());
    ASSERT_EQ(tile.Picture.Height(), 128);
    // Pixel 32, 125 lies at mid-width, three rows above the bottom of the 64 x 128 tile.
    EXPECT_TRUE(Near(tile.Picture.Pixel(32, 125), kYellow));
}

// A camera file with a stale-looking past, and an entry of the cache for it.
struct TCacheScene {
    // Declared first so the folder exists before the constructor body uses Temp.Path, and is
    // removed only after the other members are gone.
    TTempFolder Temp;
    std::string Root;
    std::string File;
    TTileOptions Options;
    TCacheScene() {
        Root = Temp.Path + "/thumbnails";
        File = Temp.Path + "/photo.jpg";
        test::WriteBytes(File, test::EncodeJpeg(test::Solid(640, 480, kRed)));
        // Dating the file an hour back keeps it from being too fresh to cache, the case
        // NoEntryWhenTheFileIsTooFreshOrInsideTheCache tests.
        Age(File, 3600);
        Options.Side = 128;
        Options.CacheRoot = Root;
        Options.ReadCache = true;
        // Reading only; tests that need an entry written switch WriteCache on themselves.
        Options.WriteCache = false;
    }
    // The path a lookup with Side 128 uses for this file's entry; the tests below treat its folder
    // as "normal".
    std::string Entry() const { return CacheEntryPath(Root, *CacheFolderFor(128), CacheUri(File)); }
    // A green entry as another program would write it.
    void PutEntry(const TCacheEntryInfo& info, int w = 128, int h = 96) const {
        // The entry is written through the 1024 folder with the given info and picture size, then
        // renamed to Entry(), so the 128 lookup finds a picture of any chosen size and
        // description.
        ASSERT_TRUE(WriteCacheEntry(Root, *CacheFolderFor(1024), info, test::Solid(w, h, kGreen)));
        fs::create_directories(Root + "/normal");
        fs::rename(CacheEntryPath(Root, *CacheFolderFor(1024), info.Uri), Entry());
    }
};

// Every case must end in one of two ways: the green entry is used, or the red file is decoded. No
// suspect entry may supply the tile.
TEST(TileSource, NeverTrustsABadCacheEntry) {
    struct Case {
        const char* name;
        std::function<void(TCacheScene&)> set;
        bool ok;  // else CannotRead
        TTileSource source;
        TColor32 colour;
    };
    const Case cases[] = {
        {"fresh entry", [](TCacheScene& s) { s.PutEntry(InfoOf(s.File)); }, true,
         TTileSource::Cache, kGreen},
        {"no entry", [](TCacheScene&) {}, true, TTileSource::JpegEighth, kRed},
        {"truncated entry",
         [](TCacheScene& s) {
             s.PutEntry(InfoOf(s.File));
             // Only half of the PNG's bytes remain, so its data ends early.
             fs::resize_file(s.Entry(), fs::file_size(s.Entry()) / 2);
         },
         true, TTileSource::JpegEighth, kRed},
        {"not a PNG",
         [](TCacheScene& s) {
             fs::create_directories(s.Root + "/normal");
             // JPEG bytes sit at the entry's path, so the reader has to check the format and
             // cannot rely on the name alone.
             test::WriteBytes(s.Entry(), test::EncodeJpeg(test::Solid(128, 96, kGreen)));
         },
         true, TTileSource::JpegEighth, kRed},
        {"another file's URI",
         [](TCacheScene& s) {
             TCacheEntryInfo info = InfoOf(s.File);
             // The info names another file, so the URI stored inside the entry disagrees with the
             // path it sits at.
             info.Uri = CacheUri(s.Temp.Path + "/other.jpg");
             // Written under this file's name, saying another's URI.
             ASSERT_TRUE(WriteCacheEntry(s.Root, *CacheFolderFor(1024), info,
                                         test::Solid(128, 96, kGreen)));
             fs::create_directories(s.Root + "/normal");
             fs::rename(CacheEntryPath(s.Root, *CacheFolderFor(1024), info.Uri), s.Entry());
         },
         true, TTileSource::JpegEighth, kRed},
        {"MTime of an older file",
         [](TCacheScene& s) {
             TCacheEntryInfo info = InfoOf(s.File);
             // One second off the file's time marks the entry as made from an older version of the
             // file.
             info.MTime -= 1;
             s.PutEntry(info);
         },
         true, TTileSource::JpegEighth, kRed},
        {"MTime in the future",
         [](TCacheScene& s) {
             TCacheEntryInfo info = InfoOf(s.File);
             // The entry claims a time a day ahead of now, while the file's real time is an hour
             // back.
             info.MTime = std::time(nullptr) + 86400;
             s.PutEntry(info);
         },
         true, TTileSource::JpegEighth, kRed},
        {"file dated in the future, entry matching",
         [](TCacheScene& s) {
             // The file is dated a day ahead, and even an entry that matches it exactly must be
             // refused.
             Age(s.File, -86400);
             s.PutEntry(InfoOf(s.File));
         },
         true, TTileSource::JpegEighth, kRed},
        {"symbolic link to a fresh entry",
         [](TCacheScene& s) {
             s.PutEntry(InfoOf(s.File));
             const std::string elsewhere = s.Temp.Path + "/elsewhere.png";
             // The real PNG moves out of the cache and a link takes its place, so a valid entry is
             // reachable only through the link.
             fs::rename(s.Entry(), elsewhere);
             fs::create_symlink(elsewhere, s.Entry());
         },
         true, TTileSource::JpegEighth, kRed},
        {"folder holding a FIFO",
         [](TCacheScene& s) {
             fs::create_directories(s.Root + "/normal");
             // A FIFO sits at the entry path; opening a FIFO for reading waits for a writer, yet
             // the tile must still come from the file.
             ASSERT_EQ(::mkfifo(s.Entry().c_str(), 0600), 0);
         },
         true, TTileSource::JpegEighth, kRed},
        {"entry larger than its folder's size",
         [](TCacheScene& s) { s.PutEntry(InfoOf(s.File), 129, 96); }, true, TTileSource::JpegEighth,
         kRed},
        {"cache folder that is a file",
         [](TCacheScene& s) {
             // The cache root is itself a plain file, so no entry can be read or made under it.
             test::WriteBytes(s.Root, {1, 2, 3});
         },
         true, TTileSource::JpegEighth, kRed},
        {"vanished file with a fresh entry",
         [](TCacheScene& s) {
             s.PutEntry(InfoOf(s.File));
             // The entry still matches the file, but the file is gone: MakeTile must report
             // CannotRead and not use the entry. The source and colour of this case are never
             // checked.
             fs::remove(s.File);
         },
         false, TTileSource::Decoder, 0},
    };
    for (const Case& c : cases) {
        TCacheScene scene;
        c.set(scene);
        // Each case runs twice, with writing off and then on. The source is checked only on the
        // read-only pass, while both passes need a 128-wide tile of the expected colour.
        for (const bool write : {false, true}) {
            scene.Options.WriteCache = write;
            TTile tile;
            const TStatus status = MakeTile(scene.File, scene.Options, tile);
            if (!c.ok) {
                EXPECT_EQ(status.Code, TStatusCode::CannotRead) << c.name;
                EXPECT_FALSE(status.Detail.empty()) << c.name;
                EXPECT_TRUE(tile.Picture.Empty()) << c.name;
                continue;
            }
            ASSERT_TRUE(status.Ok()) << c.name << ": " << status.Detail;
            if (!write) {
                EXPECT_STREQ(Name(tile.Source), Name(c.source)) << c.name;
            }
            ASSERT_EQ(tile.Picture.Width(), 128) << c.name;
            // 64, 48 is the centre of a 128 x 96 tile.
            EXPECT_TRUE(Near(tile.Picture.Pixel(64, 48), c.colour))
                << c.name << " (write " << write << ")";
        }
    }
}

// The first call decodes the file and writes the entry, the second reads that entry, and the third
// finds it stale after the file changes.
TEST(TileSource, WritesAFreshEntryThenReadsIt) {
    TCacheScene scene;
    scene.Options.WriteCache = true;
    TTile first;
    ASSERT_TRUE(MakeTile(scene.File, scene.Options, first).Ok());
    EXPECT_EQ(first.Source, TTileSource::JpegEighth);
    struct stat st {};
    // lstat does not follow a link at the entry path; the mode must give read and write to the
    // owner only.
    ASSERT_EQ(::lstat(scene.Entry().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    TBitmap32 entry;
    // Read back with the file's current info, which shows the entry matches the file as it is now.
    ASSERT_TRUE(ReadCacheEntry(scene.Root, *CacheFolderFor(128), InfoOf(scene.File), entry));
    EXPECT_EQ(entry.Width(), 128);

    TTile second;
    ASSERT_TRUE(MakeTile(scene.File, scene.Options, second).Ok());
    EXPECT_EQ(second.Source, TTileSource::Cache);
    EXPECT_EQ(second.Picture.Width(), first.Picture.Width());
    EXPECT_TRUE(Near(second.Picture.Pixel(10, 10), kRed));

    // The file changes: its entry is stale, the tile comes from the file again.
    test::WriteBytes(scene.File, test::EncodeJpeg(test::Solid(640, 480, kBlue)));
    // Half an hour back: a time that differs from the entry's one-hour-old time, yet is old enough
    // to be cached.
    Age(scene.File, 1800);
    TTile third;
    ASSERT_TRUE(MakeTile(scene.File, scene.Options, third).Ok());
    EXPECT_EQ(third.Source, TTileSource::JpegEighth);
    EXPECT_TRUE(Near(third.Picture.Pixel(10, 10), kBlue));
}

// Side picks the folder: 70 and 100 map to normal (128), and 150 and 200 to large (256). 2400 x
// 1800 decoded at an eighth is 300 x 225, enough for a 256-wide entry; the 160 x 120 thumbnail is
// enough for 128 but not for 256.
TEST(TileSource, EntriesAreMadeAtTheirFolderSize) {
    struct Case {
        const char* name;
        int side;
        std::vector<std::uint8_t> file;
        const char* folder;  // null: no entry
        int entryWidth;
    };
    const std::vector<std::uint8_t> thumb160 = test::EncodeJpeg(test::Solid(160, 120, kBlue));
    const Case cases[] = {
        {"one-eighth decode, large", 200, test::EncodeJpeg(test::Solid(2400, 1800, kRed)), "large",
         256},
        {"one-eighth decode, normal", 70, test::EncodeJpeg(test::Solid(2400, 1800, kRed)), "normal",
         128},
        {"camera thumbnail, normal", 100, CameraJpeg(2400, 1800, WithThumbnail(thumb160)), "normal",
         128},
        // 160 pixels would be a blurred entry of the large folder.
        {"camera thumbnail, large", 150, CameraJpeg(2400, 1800, WithThumbnail(thumb160)), nullptr,
         0},
        {"picture smaller than the folder", 200, test::EncodeJpeg(test::Solid(100, 50, kRed)),
         "large", 100},
    };
    for (const Case& c : cases) {
        TCacheScene scene;
        test::WriteBytes(scene.File, c.file);
        Age(scene.File, 3600);
        scene.Options.Side = c.side;
        scene.Options.WriteCache = true;
        TTile tile;
        ASSERT_TRUE(MakeTile(scene.File, scene.Options, tile).Ok()) << c.name;
        // The tile never exceeds the side asked for, even when the entry written for it is larger.
        EXPECT_LE(std::max(tile.Picture.Width(), tile.Picture.Height()), c.side) << c.name;
        const TCacheFolder* folder = CacheFolderFor(c.side);
        const std::string entry = CacheEntryPath(scene.Root, *folder, CacheUri(scene.File));
        if (!c.folder) {
            EXPECT_FALSE(fs::exists(entry)) << c.name;
            continue;
        }
        // This checks the choice of folder for the side as well as the entry's contents.
        EXPECT_STREQ(folder->Name, c.folder);
        TBitmap32 picture;
        ASSERT_TRUE(ReadCacheEntry(scene.Root, *folder, InfoOf(scene.File), picture)) << c.name;
        // A 100 x 50 picture is not enlarged, so its entry keeps a width of 100 in the large
        // folder.
        EXPECT_EQ(picture.Width(), c.entryWidth) << c.name;
    }
}

TEST(TileSource, NoEntryWhenTheFileIsTooFreshOrInsideTheCache) {
    TCacheScene scene;
    scene.Options.WriteCache = true;
    Age(scene.File, 0);  // changed this very second: could change again unseen
    TTile tile;
    ASSERT_TRUE(MakeTile(scene.File, scene.Options, tile).Ok());
    EXPECT_FALSE(fs::exists(scene.Entry()));

    const std::string inside = scene.Root + "/normal/x.jpg";
    fs::create_directories(scene.Root + "/normal");
    test::WriteBytes(inside, test::EncodeJpeg(test::Solid(64, 48, kRed)));
    Age(inside, 3600);
    // A file inside the cache root gets a tile but no entry of its own, so the folder still holds
    // only x.jpg.
    ASSERT_TRUE(MakeTile(inside, scene.Options, tile).Ok());
    EXPECT_EQ(
        std::distance(fs::directory_iterator(scene.Root + "/normal"), fs::directory_iterator()), 1);
}

TEST(TileSource, RemembersFilesThatCannotBeRead) {
    TCacheScene scene;
    std::vector<std::uint8_t> damaged = {0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x03, 0x00, 0xFF, 0xD9};
    test::WriteBytes(scene.File, damaged);
    Age(scene.File, 3600);
    scene.Options.WriteCache = true;
    TTile tile;
    // With WriteCache on and the file an hour old, the failure is recorded as a failure entry.
    const TStatus first = MakeTile(scene.File, scene.Options, tile);
    EXPECT_EQ(first.Code, TStatusCode::CannotRead);
    EXPECT_NE(tile.Source, TTileSource::Cache);
    ASSERT_TRUE(fs::exists(FailEntryPath(scene.Root, CacheUri(scene.File))));
    const TStatus second = MakeTile(scene.File, scene.Options, tile);
    EXPECT_EQ(second.Code, TStatusCode::CannotRead);
    // The second call is answered from the failure entry: source Cache, the same detail, and still
    // no picture.
    EXPECT_EQ(tile.Source, TTileSource::Cache);
    EXPECT_EQ(second.Detail, first.Detail);
    EXPECT_TRUE(tile.Picture.Empty());

    // Mended: the failure entry is stale.
    test::WriteBytes(scene.File, test::EncodeJpeg(test::Solid(64, 48, kRed)));
    Age(scene.File, 1800);
    // New content with a new time makes the failure entry stale, so the file is decoded again.
    ASSERT_TRUE(MakeTile(scene.File, scene.Options, tile).Ok());
    EXPECT_EQ(tile.Source, TTileSource::JpegEighth);
}

// The picture `factor` times larger, block by block.
TBitmap32 Larger(const TBitmap32& b, int factor) {
    // Nearest-neighbour enlargement: output pixel x, y copies b at x / factor, y / factor, so with
    // factor 3 output pixel 4, 5 comes from b 1, 1.
    TBitmap32 out(b.Width() * factor, b.Height() * factor);
    for (int y = 0; y < out.Height(); ++y)
        for (int x = 0; x < out.Width(); ++x) out.SetPixel(x, y, b.Pixel(x / factor, y / factor));
    return out;
}

// A camera raw file's tile comes from the preview the camera stored in it,
// turned as the file says unless it is stored upright, and from the full
// develop when the preview is missing, damaged, cut short or of another shape
// than the picture. The tiles are 96 x 64 (32 pixels a block of the upright
// picture), the sensor holds 192 x 128 pixels, each preview 96 x 64 (turned
// as stored).
TEST(TileSource, CameraRawFilesShowTheirPreview) {
    TTempFolder temp;
    // The sensor picture has 64-pixel blocks, twice the tile's 32, so a develop has to be scaled
    // down to fit Side 96.
    const auto sensor = [](int orientation) {
        return Larger(test::StoredFor(orientation), 64 / test::kBlock);
    };
    const auto previewOf = [](const TBitmap32& picture) {
        test::TDngPreview p;
        p.Jpeg = test::EncodeJpeg(picture, 95);
        p.Width = static_cast<std::uint32_t>(picture.Width());
        p.Height = static_cast<std::uint32_t>(picture.Height());
        return p;
    };
    const auto stored = [&](int orientation) {
        // A preview with 32 pixels a block, the same block size as the tile.
        return previewOf(Larger(test::StoredFor(orientation), 32 / test::kBlock));
    };
    const auto dng = [&](int orientation, const test::TDngPreview* preview) {
        return test::Dng(sensor(orientation), orientation, 0, 0, preview);
    };
    // The preview's Huffman tables made nonsense: its JPEG data cannot be
    // decoded.
    const auto bogusTables = [](test::TDngPreview p) {
        // Finds the first 0xFF 0xC4 marker and overwrites the bytes from 5 to 20 past it (at most
        // 16) with 0xFF; the bound i + 5 < size keeps the first write inside the data.
        for (std::size_t i = 0; i + 5 < p.Jpeg.size(); ++i)
            if (p.Jpeg[i] == 0xFF && p.Jpeg[i + 1] == 0xC4) {
                for (std::size_t k = i + 5; k < i + 21 && k < p.Jpeg.size(); ++k) p.Jpeg[k] = 0xFF;
                break;
            }
        return p;
    };
    const auto cut = [](test::TDngPreview p) {
        // Only the first half of the JPEG bytes is kept, so the data ends before the picture does.
        p.Jpeg.resize(p.Jpeg.size() / 2);
        return p;
    };
    const auto pastTheEnd = [](test::TDngPreview p) {
        // Only the declared length changes; the JPEG bytes stay whole.
        p.Length = 0x7FFFFFF0u;
        return p;
    };
    // A 1:1 preview cannot stand for a 3:2 picture, so the full develop is expected.
    const test::TDngPreview square = previewOf(test::Solid(96, 96, kBlue));
    const test::TDngPreview uprightOf6 = stored(1);  // upright in a file that says 6
    struct Case {
        const char* name;
        std::vector<std::uint8_t> file;
        TTileSource source;
        int tolerance;  // of the blocks' colours
    };
    const test::TDngPreview p1 = stored(1), p3 = stored(3), p6 = stored(6), p8 = stored(8);
    const test::TDngPreview damaged = bogusTables(p1), shortened = cut(p1), far = pastTheEnd(p1);
    const Case cases[] = {
        {"preview, orientation 1", dng(1, &p1), TTileSource::RawPreview, 40},
        {"preview, orientation 3", dng(3, &p3), TTileSource::RawPreview, 40},
        {"preview, orientation 6", dng(6, &p6), TTileSource::RawPreview, 40},
        {"preview, orientation 8", dng(8, &p8), TTileSource::RawPreview, 40},
        {"preview stored upright, orientation 6", dng(6, &uprightOf6), TTileSource::RawPreview, 40},
        {"no preview", dng(1, nullptr), TTileSource::Decoder, 48},
        {"no preview, orientation 6", dng(6, nullptr), TTileSource::Decoder, 48},
        {"preview with damaged JPEG data", dng(1, &damaged), TTileSource::Decoder, 48},
        {"preview cut short", dng(1, &shortened), TTileSource::Decoder, 48},
        {"preview's length past the end of the file", dng(1, &far), TTileSource::Decoder, 48},
        {"square preview of a 3:2 picture", dng(1, &square), TTileSource::Decoder, 48},
    };
    TTileOptions options;
    options.Side = 96;
    options.ReadCache = false;
    options.WriteCache = false;
    int n = 0;
    for (const Case& c : cases) {
        // SCOPED_TRACE adds the case name to every failure inside the loop, including failures
        // raised within ExpectUpright.
        SCOPED_TRACE(c.name);
        const std::string path = temp.Path + "/r" + std::to_string(n++) + ".dng";
        test::WriteBytes(path, c.file);
        TTile tile;
        const TStatus status = MakeTile(path, options, tile);
        ASSERT_TRUE(status.Ok()) << status.Detail;
        EXPECT_STREQ(Name(tile.Source), Name(c.source));
        // Blocks are 32 pixels in the 96 x 64 upright tile; previews are held to a colour
        // tolerance of 40 and the develop to 48.
        test::ExpectUpright(tile.Picture, 32, c.tolerance, c.name);
    }
}

// With WriteCache, a raw file's preview large enough for the cache folder
// makes its entry, which answers the next tile; one smaller than the folder
// makes the tile and no entry.
TEST(TileSource, ARawPreviewMakesTheCacheEntry) {
    TTempFolder temp;
    const struct {
        const char* name;
        int scale;  // pixels a block of the preview
        bool entry;
    } cases[] = {{"preview of 192 x 128", 64, true}, {"preview of 96 x 64", 32, false}};
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TDngPreview preview;
        const TBitmap32 picture = Larger(test::StoredFor(1), c.scale / test::kBlock);
        preview.Jpeg = test::EncodeJpeg(picture, 95);
        preview.Width = static_cast<std::uint32_t>(picture.Width());
        preview.Height = static_cast<std::uint32_t>(picture.Height());
        const std::string path = temp.Path + "/p" + std::to_string(n++) + ".dng";
        // The sensor is StoredFor(1) enlarged 8 times, and orientation 1 means the preview is used
        // as stored.
        test::WriteBytes(path, test::Dng(Larger(test::StoredFor(1), 8), 1, 0, 0, &preview));
        // Dated an hour back so the cache will take an entry for it.
        Age(path, 3600);
        TTileOptions options;
        options.Side = 96;
        options.CacheRoot = temp.Path + "/thumbnails";
        options.ReadCache = true;
        options.WriteCache = true;
        TTile first;
        ASSERT_TRUE(MakeTile(path, options, first).Ok());
        EXPECT_EQ(first.Source, TTileSource::RawPreview);
        test::ExpectUpright(first.Picture, 32, 40, c.name);
        TBitmap32 entry;
        const bool written =
            ReadCacheEntry(options.CacheRoot, *CacheFolderFor(96), InfoOf(path), entry);
        EXPECT_EQ(written, c.entry);
        TTile second;
        ASSERT_TRUE(MakeTile(path, options, second).Ok());
        // With an entry, the second tile comes from the cache; without one, the preview is read
        // again.
        EXPECT_EQ(second.Source, c.entry ? TTileSource::Cache : TTileSource::RawPreview);
        if (written) {
            EXPECT_EQ(entry.Width(), 128);
            // 192 x 128 scaled to 128 wide: 128 x 128 / 192 = 85.3, so 85 rows.
            EXPECT_EQ(entry.Height(), 85);
            test::ExpectUpright(second.Picture, 32, 40, c.name);
        }
    }
}

// A raw file whose preview cannot stand for it and whose raw data is bad ends
// with the full develop's reason; the tile is never made of half a file.
TEST(TileSource, ABadRawFileFailsWithTheDevelopsReason) {
    TTempFolder temp;
    // A complete DNG; the first case keeps only its first 200 bytes.
    const std::vector<std::uint8_t> file = test::Dng(Larger(test::StoredFor(1), 4), 1);
    const struct {
        const char* name;
        std::vector<std::uint8_t> bytes;
        const char* extension;
    } cases[] = {
        {"DNG cut in its header", std::vector<std::uint8_t>(file.begin(), file.begin() + 200),
         ".dng"},
        {"not a raw file at all", {'n', 'o', 't', ' ', 'r', 'a', 'w'}, ".nef"},
    };
    TTileOptions options;
    options.Side = 96;
    options.ReadCache = false;
    options.WriteCache = false;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = temp.Path + "/bad" + c.extension;
        test::WriteBytes(path, c.bytes);
        TTile tile;
        const TStatus status = MakeTile(path, options, tile);
        EXPECT_EQ(status.Code, TStatusCode::CannotRead);
        // rfind from position 0 checks that the detail starts with "cannot read"; the absence of
        // "preview" shows the develop's reason was reported.
        EXPECT_EQ(status.Detail.rfind("cannot read", 0), 0u) << status.Detail;
        EXPECT_EQ(status.Detail.find("preview"), std::string::npos) << status.Detail;
        EXPECT_TRUE(tile.Picture.Empty());
    }
}

}  // namespace
}  // namespace pv
