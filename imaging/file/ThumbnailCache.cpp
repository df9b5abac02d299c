/*
 * Keeps picture thumbnails as PNG files in a per-user cache folder and reads them back. An entry
 * is named by the MD5 of the source's percent-encoded file URI and sits in the size folder
 * CacheFolderFor picks, or in a failure folder as a 1×1 PNG carrying the reason text. Text chunks
 * record the source URI, modification time and size, and a read succeeds only when URI and time
 * match the caller's TCacheEntryInfo. Reads go through ReadSmallFile, capped by the folder's size,
 * then an in-memory libpng decode to 8-bit BGRA; writes encode in memory, create folders with mode
 * 0700 and rename a 0600 temporary file into place.
 */
#include "imaging/file/ThumbnailCache.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace pv {
namespace {

// In ascending size, which CacheFolderFor relies on to return the smallest folder that fits.
constexpr TCacheFolder kFolders[] = {
    {"normal", 128}, {"large", 256}, {"x-large", 512}, {"xx-large", 1024}};
constexpr const char* kFailFolder = "fail/photo-vantor";
constexpr const char* kSoftware = "Photo Vantor";
constexpr const char* kReasonKey = "X-Photo-Vantor::Reason";
constexpr std::size_t kMaxReason = 200;

// An entry weighs at most this: its raw pixels twice over, plus room for
// its text chunks.
std::size_t MaxEntryBytes(int side) {
    // For the 128 folder this is 131072 + 262144 = 393216 bytes; for a failure entry, read with
    // side 16, it is 2048 + 262144.
    return static_cast<std::size_t>(side) * static_cast<std::size_t>(side) * 8 + 256 * 1024;
}

std::string Printable(const std::string& text) {
    std::string out;
    for (const char c : text) {
        // Checked before appending, so the result holds at most kMaxReason characters; bytes
        // outside printable ASCII, newlines and UTF-8 bytes included, each become '?'.
        if (out.size() >= kMaxReason) break;
        out += c >= 0x20 && c < 0x7F ? c : '?';
    }
    return out;
}

// Reads a whole regular file of at most maxBytes, never through a symbolic
// link and never waiting on a FIFO.
bool ReadSmallFile(const std::string& path, std::size_t maxBytes, std::vector<std::uint8_t>& out) {
    // O_NOFOLLOW makes the open fail when the last path component is a symbolic link, and
    // O_NONBLOCK keeps it from waiting for a writer on a FIFO; the fstat check then rejects
    // anything that is not a regular file.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    // Empty and oversize files are rejected before any memory is allocated.
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 &&
              static_cast<std::uint64_t>(st.st_size) <= maxBytes;
    if (ok) {
        out.resize(static_cast<std::size_t>(st.st_size));
        std::size_t done = 0;
        while (ok && done < out.size()) {
            const ssize_t got = ::read(fd, out.data() + done, out.size() - done);
            // An interrupted read is retried; end of file before the size fstat gave counts as
            // failure.
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0)
                ok = false;
            else
                done += static_cast<std::size_t>(got);
        }
    }
    ::close(fd);
    // Cleared on failure, so the caller never sees a partial file.
    if (!ok) out.clear();
    return ok;
}

// An existing entry is accepted only when stat shows a directory; another process creating it
// first is not an error.
bool MakeFolder(const std::string& path) {
    if (::mkdir(path.c_str(), 0700) == 0) return true;
    if (errno != EEXIST) return false;
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Makes root and its missing parents, then each of `below` in turn, all with
// mode 0700.
bool MakeFolders(const std::string& root, const std::string& below) {
    std::error_code ec;
    const std::filesystem::path base(root);
    struct stat st {};
    // When root is missing its parent chain is created first by recursion; the parent_path() !=
    // base test stops at "/".
    if (::stat(root.c_str(), &st) != 0) {
        if (base.has_parent_path() && base.parent_path() != base) {
            const std::string parent = base.parent_path().string();
            if (::stat(parent.c_str(), &st) != 0 && !MakeFolders(parent, {})) return false;
        }
        if (!MakeFolder(root)) return false;
    } else if (!S_ISDIR(st.st_mode)) {
        return false;
    }
    // `below` is created one level at a time; "fail/photo-vantor" makes root/fail, then
    // root/fail/photo-vantor.
    std::string at = root;
    std::size_t from = 0;
    while (from < below.size()) {
        const std::size_t slash = below.find('/', from);
        const std::size_t end = slash == std::string::npos ? below.size() : slash;
        at += "/" + below.substr(from, end - from);
        if (!MakeFolder(at)) return false;
        from = end + 1;
    }
    return true;
}

// Writes bytes as `path` through a temporary file in the same folder, mode
// 0600, renamed over it once whole.
bool WriteAtomically(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    // The temporary file is in the same folder, so the rename stays on one filesystem and replaces
    // the entry in one step.
    std::string temp = path + ".XXXXXX";
    // mkostemp overwrites the XXXXXX in temp's buffer, so temp then names the real temporary file
    // for rename and unlink.
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return false;
    // fchmod gives mode 0600 whatever the umask.
    bool ok = ::fchmod(fd, 0600) == 0;
    std::size_t done = 0;
    while (ok && done < bytes.size()) {
        const ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0)
            ok = false;
        else
            done += static_cast<std::size_t>(put);
    }
    // A failing close also fails the write, since a delayed write error can surface there.
    if (::close(fd) != 0) ok = false;
    if (ok && ::rename(temp.c_str(), path.c_str()) != 0) ok = false;
    // On any failure the temporary file is removed and any existing entry is left as it was.
    if (!ok) ::unlink(temp.c_str());
    return ok;
}

// Both keys must be present; the time is compared as decimal text, so the stored value must equal
// std::to_string of the caller's.
bool FreshFor(const std::map<std::string, std::string>& texts, const TCacheEntryInfo& file) {
    const auto uri = texts.find("Thumb::URI");
    const auto mtime = texts.find("Thumb::MTime");
    return uri != texts.end() && mtime != texts.end() && uri->second == file.Uri &&
           mtime->second == std::to_string(file.MTime);
}

// Image width and height are written only when both are positive.
std::vector<std::pair<std::string, std::string>> EntryTexts(const TCacheEntryInfo& file) {
    std::vector<std::pair<std::string, std::string>> texts = {
        {"Thumb::URI", file.Uri},
        {"Thumb::MTime", std::to_string(file.MTime)},
        {"Thumb::Size", std::to_string(file.FileSize)},
        {"Software", kSoftware},
    };
    if (file.ImageWidth > 0 && file.ImageHeight > 0) {
        texts.emplace_back("Thumb::Image::Width", std::to_string(file.ImageWidth));
        texts.emplace_back("Thumb::Image::Height", std::to_string(file.ImageHeight));
    }
    return texts;
}

// libpng's errors jump back to the function that set the jump; everything
// with a destructor lives in these states, outside those functions.
struct TPngReadState {
    png_structp Png = nullptr;
    png_infop Info = nullptr;
    png_infop End = nullptr;
    std::span<const std::uint8_t> Bytes;
    // Offset of the next unread byte in Bytes.
    std::size_t At = 0;
    // One pointer per output row, aimed into the caller's bitmap.
    std::vector<png_bytep> Rows;
    ~TPngReadState() { png_destroy_read_struct(&Png, &Info, &End); }
};

void ReadFromMemory(png_structp png, png_bytep to, png_size_t n) {
    auto* s = static_cast<TPngReadState*>(png_get_io_ptr(png));
    // Compares against the bytes remaining instead of At + n, which could overflow; png_error does
    // not return, so the copy never reads past the end.
    if (n > s->Bytes.size() - s->At) png_error(png, "entry cut short");
    std::memcpy(to, s->Bytes.data() + s->At, n);
    s->At += n;
}

// Every libpng error jumps straight back to the setjmp in Decode or Encode, dropping the message;
// warnings are ignored.
void OnPngError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void OnPngWarning(png_structp, png_const_charp) {}

void CollectTexts(png_structp png, png_infop info, std::map<std::string, std::string>& texts) {
    png_textp text = nullptr;
    int count = 0;
    // A key with no text is stored as empty; a repeated key keeps its last value, and
    // DecodeCachePng reads the trailing chunks after the leading ones.
    if (png_get_text(png, info, &text, &count) <= 0 || !text) return;
    for (int i = 0; i < count; ++i) {
        if (!text[i].key) continue;
        texts[text[i].key] = text[i].text ? std::string(text[i].text, text[i].text_length) : "";
    }
}

bool Decode(TPngReadState& s, int maxSide, TBitmap32& out) {
    // Must be set in the function that makes the libpng calls; on any error control comes back
    // here and the bitmap is cleared, so a half-filled picture is never returned.
    if (setjmp(png_jmpbuf(s.Png))) {
        out.Clear();
        return false;
    }
    png_set_read_fn(s.Png, &s, ReadFromMemory);
    // libpng then rejects a header wider or taller than maxSide, which keeps height within the
    // Rows vector sized by DecodeCachePng.
    png_set_user_limits(s.Png, static_cast<png_uint_32>(maxSide),
                        static_cast<png_uint_32>(maxSide));
    // Limits how many ancillary chunks are kept and how much one chunk may allocate, bounding
    // memory for a file packed with text.
    png_set_chunk_cache_max(s.Png, 64);
    png_set_chunk_malloc_max(s.Png, 1 << 20);
    png_read_info(s.Png, s.Info);
    const png_uint_32 width = png_get_image_width(s.Png, s.Info);
    const png_uint_32 height = png_get_image_height(s.Png, s.Info);
    const int type = png_get_color_type(s.Png, s.Info);
    // Every layout becomes 8-bit BGRA: the buffer's 0xAARRGGBB words.
    png_set_expand(s.Png);
    png_set_strip_16(s.Png);
    if (type == PNG_COLOR_TYPE_GRAY || type == PNG_COLOR_TYPE_GRAY_ALPHA)
        png_set_gray_to_rgb(s.Png);
    // A filler byte of 0xFF is added only to layouts without alpha, so an existing alpha channel
    // is kept.
    png_set_filler(s.Png, 0xFF, PNG_FILLER_AFTER);
    png_set_bgr(s.Png);
    // Makes png_read_image run every pass of an interlaced file.
    png_set_interlace_handling(s.Png);
    png_read_update_info(s.Png, s.Info);
    // After the transforms each row must be exactly four bytes per pixel; any other layout is
    // refused rather than written past the bitmap's rows.
    if (png_get_rowbytes(s.Png, s.Info) != static_cast<png_size_t>(width) * 4) return false;
    if (!out.SetSizeUninitialized(static_cast<int>(width), static_cast<int>(height))) return false;
    for (png_uint_32 y = 0; y < height; ++y)
        s.Rows[y] = reinterpret_cast<png_bytep>(out.ScanLine(static_cast<int>(y)));
    png_read_image(s.Png, s.Rows.data());
    // Reads the chunks after the image data into End, so text stored there is collected too.
    png_read_end(s.Png, s.End);
    return true;
}

struct TPngWriteState {
    png_structp Png = nullptr;
    png_infop Info = nullptr;
    std::vector<std::uint8_t> Bytes;
    std::vector<png_text> Texts;
    std::vector<png_bytep> Rows;
    ~TPngWriteState() { png_destroy_write_struct(&Png, &Info); }
};

// Appends each piece libpng produces; flushing has nothing to do because the output is already in
// memory.
void WriteToMemory(png_structp png, png_bytep from, png_size_t n) {
    auto* s = static_cast<TPngWriteState*>(png_get_io_ptr(png));
    s->Bytes.insert(s->Bytes.end(), from, from + n);
}
void FlushNothing(png_structp) {}

bool Encode(TPngWriteState& s, const TBitmap32& picture, bool opaque) {
    // An error returns false and the caller discards the bytes written so far.
    if (setjmp(png_jmpbuf(s.Png))) return false;
    png_set_write_fn(s.Png, &s, WriteToMemory, FlushNothing);
    png_set_compression_level(s.Png, 3);
    png_set_IHDR(s.Png, s.Info, static_cast<png_uint_32>(picture.Width()),
                 static_cast<png_uint_32>(picture.Height()), 8,
                 opaque ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_text(s.Png, s.Info, s.Texts.data(), static_cast<int>(s.Texts.size()));
    png_write_info(s.Png, s.Info);
    // Set after png_write_info: the input rows are BGRA words, and for an opaque picture the
    // filler setting makes libpng drop the fourth byte of each pixel to write plain RGB.
    png_set_bgr(s.Png);
    if (opaque) png_set_filler(s.Png, 0, PNG_FILLER_AFTER);
    png_write_image(s.Png, s.Rows.data());
    png_write_end(s.Png, s.Info);
    return true;
}

std::string Md5Hex(const std::string& text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_Digest(text.data(), text.size(), digest, &size, EVP_md5(), nullptr) != 1) return {};
    static const char kHex[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < size; ++i) {
        hex += kHex[digest[i] >> 4];
        hex += kHex[digest[i] & 15];
    }
    return hex;
}

// A relative path is resolved against the current folder, then . and .. are removed lexically
// without touching the disk; from /home, "a/./b/../c/" becomes "/home/a/c". An empty result means
// the current folder was unknown.
std::string AbsoluteNormal(const std::string& path) {
    std::filesystem::path p(path);
    if (p.is_relative()) {
        std::error_code ec;
        const std::filesystem::path here = std::filesystem::current_path(ec);
        if (ec) return {};
        p = here / p;
    }
    std::string normal = p.lexically_normal().string();
    while (normal.size() > 1 && normal.back() == '/') normal.pop_back();
    return normal;
}

}  // namespace

const TCacheFolder* CacheFolderFor(int side) noexcept {
    // A side of 100 gives normal, 129 gives large, and anything over 1024 or below 1 gives null.
    if (side < 1) return nullptr;
    for (const TCacheFolder& folder : kFolders)
        if (side <= folder.Size) return &folder;
    return nullptr;
}

std::string ThumbnailCacheRoot(const std::string& root) {
    // An explicit root wins; the environment values are used only when absolute.
    if (!root.empty()) return root;
    const char* cache = std::getenv("XDG_CACHE_HOME");
    if (cache && cache[0] == '/') return std::string(cache) + "/thumbnails";
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/') return std::string(home) + "/.cache/thumbnails";
    return {};
}

std::string CacheUri(const std::string& path) {
    const std::string absolute = AbsoluteNormal(path);
    if (absolute.empty()) return {};
    // Letters, digits and the listed marks pass through; every other byte becomes %XX in uppercase
    // hex, so a space becomes %20 and each byte of a UTF-8 character is escaped.
    static const char kHex[] = "0123456789ABCDEF";
    std::string uri = "file://";
    for (const char c : absolute) {
        const auto b = static_cast<unsigned char>(c);
        const bool plain = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') ||
                           (b >= '0' && b <= '9') || std::strchr("!$&'()*+,-./:=@_~", b) != nullptr;
        // strchr also matches the string's terminator, so without the b != 0 test a NUL byte would
        // count as plain.
        if (plain && b != 0) {
            uri += c;
        } else {
            uri += '%';
            uri += kHex[b >> 4];
            uri += kHex[b & 15];
        }
    }
    return uri;
}

std::string CacheEntryName(const std::string& uri) { return Md5Hex(uri) + ".png"; }

std::string CacheEntryPath(const std::string& root, const TCacheFolder& folder,
                           const std::string& uri) {
    return root + "/" + folder.Name + "/" + CacheEntryName(uri);
}

std::string FailEntryPath(const std::string& root, const std::string& uri) {
    return root + "/" + kFailFolder + "/" + CacheEntryName(uri);
}

// The prefix must end at a slash, so /cache-other is not inside /cache; the root path itself is
// not inside, and a root of "/" contains every other absolute path.
bool InsideCache(const std::string& root, const std::string& path) {
    const std::string base = AbsoluteNormal(root), file = AbsoluteNormal(path);
    return !base.empty() && file.size() > base.size() && file.compare(0, base.size(), base) == 0 &&
           (file[base.size()] == '/' || base == "/");
}

bool DecodeCachePng(std::span<const std::uint8_t> png, int maxSide, TBitmap32& out,
                    std::map<std::string, std::string>* texts) {
    out.Clear();
    // Rejects anything without the PNG signature before setting up libpng.
    if (maxSide < 1 || png.size() < 8 || png_sig_cmp(png.data(), 0, 8) != 0) return false;
    TPngReadState s;
    s.Bytes = png;
    s.Png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, OnPngError, OnPngWarning);
    if (!s.Png) return false;
    s.Info = png_create_info_struct(s.Png);
    s.End = png_create_info_struct(s.Png);
    if (!s.Info || !s.End) return false;
    // One row pointer per allowed row, matching the height limit Decode gives libpng.
    s.Rows.resize(static_cast<std::size_t>(maxSide));
    if (!Decode(s, maxSide, out)) return false;
    if (texts) {
        texts->clear();
        // Texts before the image data are collected first, then those after it, which overwrite
        // any repeated key.
        CollectTexts(s.Png, s.Info, *texts);
        CollectTexts(s.Png, s.End, *texts);
    }
    return true;
}

std::vector<std::uint8_t> EncodeCachePng(
    const TBitmap32& picture, const std::vector<std::pair<std::string, std::string>>& texts) {
    if (picture.Empty()) return {};
    TPngWriteState s;
    s.Png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, OnPngError, OnPngWarning);
    if (!s.Png) return {};
    s.Info = png_create_info_struct(s.Png);
    if (!s.Info) return {};
    for (const auto& [key, value] : texts) {
        png_text t{};
        t.compression = PNG_TEXT_COMPRESSION_NONE;
        t.key = const_cast<png_charp>(key.c_str());
        t.text = const_cast<png_charp>(value.c_str());
        t.text_length = value.size();
        s.Texts.push_back(t);
    }
    bool opaque = true;
    // Stops at the first pixel whose top byte is not 0xFF; one such pixel makes the whole entry
    // RGBA.
    for (int y = 0; y < picture.Height() && opaque; ++y) {
        const TColor32* row = picture.ScanLine(y);
        for (int x = 0; x < picture.Width(); ++x)
            if ((row[x] >> 24) != 0xFF) {
                opaque = false;
                break;
            }
    }
    for (int y = 0; y < picture.Height(); ++y)
        s.Rows.push_back(reinterpret_cast<png_bytep>(const_cast<TColor32*>(picture.ScanLine(y))));
    if (!Encode(s, picture, opaque)) return {};
    // Moved out before the state's destructor frees the libpng structures.
    return std::move(s.Bytes);
}

bool ReadCacheEntry(const std::string& root, const TCacheFolder& folder,
                    const TCacheEntryInfo& file, TBitmap32& out) {
    out.Clear();
    if (root.empty() || file.Uri.empty()) return false;
    std::vector<std::uint8_t> bytes;
    // The size cap refuses an oversized file before any decoding.
    if (!ReadSmallFile(CacheEntryPath(root, folder, file.Uri), MaxEntryBytes(folder.Size), bytes))
        return false;
    std::map<std::string, std::string> texts;
    // An entry whose URI or time does not match is treated as a miss, and the bitmap is cleared.
    if (!DecodeCachePng(bytes, folder.Size, out, &texts) || !FreshFor(texts, file)) {
        out.Clear();
        return false;
    }
    return true;
}

bool WriteCacheEntry(const std::string& root, const TCacheFolder& folder,
                     const TCacheEntryInfo& file, const TBitmap32& picture) {
    // A picture larger than the folder's side is refused, since a read of that folder would refuse
    // it too.
    if (root.empty() || file.Uri.empty() || picture.Empty() || picture.Width() > folder.Size ||
        picture.Height() > folder.Size)
        return false;
    const std::vector<std::uint8_t> png = EncodeCachePng(picture, EntryTexts(file));
    // Encoding first means a failed encode creates no folders.
    if (png.empty() || !MakeFolders(root, folder.Name)) return false;
    return WriteAtomically(CacheEntryPath(root, folder, file.Uri), png);
}

bool ReadFailEntry(const std::string& root, const TCacheEntryInfo& file, std::string* reason) {
    if (root.empty() || file.Uri.empty()) return false;
    std::vector<std::uint8_t> bytes;
    if (!ReadSmallFile(FailEntryPath(root, file.Uri), MaxEntryBytes(16), bytes)) return false;
    TBitmap32 picture;
    std::map<std::string, std::string> texts;
    if (!DecodeCachePng(bytes, 16, picture, &texts) || !FreshFor(texts, file)) return false;
    if (reason) {
        const auto why = texts.find(kReasonKey);
        *reason =
            why == texts.end() || why->second.empty() ? "cannot read" : Printable(why->second);
    }
    return true;
}

bool WriteFailEntry(const std::string& root, const TCacheEntryInfo& file,
                    const std::string& reason) {
    if (root.empty() || file.Uri.empty()) return false;
    // A 1×1 picture, since a failure entry only carries its text chunks.
    TBitmap32 dot(1, 1);
    if (dot.Empty()) return false;
    std::vector<std::pair<std::string, std::string>> texts = EntryTexts(file);
    // The reason is cut and made printable before storing, just as it is on reading.
    texts.emplace_back(kReasonKey, Printable(reason));
    const std::vector<std::uint8_t> png = EncodeCachePng(dot, texts);
    if (png.empty() || !MakeFolders(root, kFailFolder)) return false;
    return WriteAtomically(FailEntryPath(root, file.Uri), png);
}

}  // namespace pv
