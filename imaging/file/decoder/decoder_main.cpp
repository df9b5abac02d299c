// photo-vantor-decoder: runs the image library's loaders, and the readers of
// today's photographs (HEIF/HEIC and AVIF through libheif, JPEG XL through
// libjxl, camera raw files through libraw; decoder/PhotoSources.h), in a
// process of its own, so that a damaged or hostile file can crash, hang or
// exhaust only this process, and can do nothing but decode. The program
// starts it with the socket on descriptor 3, keeps it for many files and
// starts a new one when it dies.
//
// At start the process cleans up what it inherited: its own session,
// standard input and output on /dev/null, every other descriptor closed, and
// where the system allows unprivileged user namespaces, a namespace of its
// own for the network (none), the process ids (only its own children) and
// System V IPC.
//
// Each file is decoded in a child forked from this warm process, so a file
// that corrupts the heap cannot spoil the next one. The child opens the
// picture, then confines itself before any of the library's code runs: no new
// privileges and a system-call allow-list (reading the open file, memory,
// futexes, signals, threads of its own, writing the buffer and the report,
// exiting; anything else, a new process included, kills it). Limits in the
// child: an address-space ceiling (--address-space-mb) and a CPU budget (from
// the request), both shared by its threads, a bound on the buffer it may
// write, and the image size checked from the header before the pixels are
// loaded. The photographs' readers decode on threads of their own (two at
// most where the library lets it be said) and lower the address-space
// ceiling, once the picture's declared size is known, to what that picture
// needs (NeedOf). Once the picture is open the child
// gets an empty root (EnterEmptyRoot), where the system allows it, so that
// no path names anything. This process keeps the wall clock: the two
// children of one request (the picture, then its metadata) share one
// deadline that ends before the program stops waiting, and a child that runs
// past it, or still runs when the program closes its end of the socket, is
// killed with its whole process group.
//
// The child reports to this process over a private socket pair; exactly one
// reply goes back to the program for each request, after the child ended,
// with the request's sequence number.
//
// A request may instead carry a metadata job (a JPEG's EXIF and XMP blocks to
// read, or a written file's blocks to build; decoder/MetadataJobs.h), so that
// the program never parses those blocks itself. Jobs go to one long-lived
// metadata child, confined in the same way but set up once (TJobChild): this
// process hands it the job from the buffer over a socket of their own,
// within the request's deadline, and copies its answer after the job in the
// buffer; a child that crashes, hangs or answers out of step is ended and
// the next job starts a new one.

#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <malloc.h>
#include <poll.h>
#include <sched.h>
#include <seccomp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <FreeImage.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "imaging/file/DecodeProtocol.h"
#include "imaging/file/MetadataWire.h"
#include "imaging/file/decoder/BmpRle.h"
#include "imaging/file/decoder/MetadataJobs.h"
#include "imaging/file/decoder/PhotoSources.h"
#include "imaging/file/decoder/SourceMetadata.h"

#ifdef PV_DECODER_TEST_HOSTILE
#include <arpa/inet.h>
#include <linux/futex.h>
#include <linux/sched.h>
#include <netinet/in.h>
#include <pthread.h>
#endif

namespace {

using pv::decoder::Reply;
using pv::decoder::Request;
using pv::decoder::Status;
using pv::decoder::TPhotoKind;

constexpr int kSocket = pv::decoder::kDecoderSocket;

std::string gLibraryMessage;
bool gDamageReported = false;

std::string Lower(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Some loaders say the data is damaged and still hand back a bitmap filled
// from whatever they read; such a picture is refused. Other messages (a PNG's
// colour profile remark, say) do not spoil the image.
void OnLibraryMessage(FREE_IMAGE_FORMAT, const char* message) {
    gLibraryMessage = message ? message : "";
    const std::string text = Lower(gLibraryMessage);
    for (const char* word :
         {"corrupt", "error", "invalid", "incomplete", "truncat", "premature", "damaged"})
        if (text.find(word) != std::string::npos) gDamageReported = true;
}

// Library messages may end in a line break or hold several lines; a reason
// is one line.
void SetReason(Reply& r, Status code, std::string text) {
    for (auto& c : text)
        if (c == '\n' || c == '\r' || c == '\t') c = ' ';
    while (!text.empty() && text.back() == ' ') text.pop_back();
    r.Code = code;
    std::snprintf(r.Reason, sizeof r.Reason, "%s", text.c_str());
}

std::string Upper(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Formats whose files have no signature the library recognises.
FREE_IMAGE_FORMAT FormatFromExtension(const std::string& path) {
    const auto dot = path.find_last_of('.');
    const auto slash = path.find_last_of('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return FIF_UNKNOWN;
    const std::string ext = Upper(path.substr(dot));
    if (ext == ".TGA" || ext == ".TARGA") return FIF_TARGA;
    if (ext == ".MNG") return FIF_MNG;
    if (ext == ".PCD") return FIF_PCD;
    if (ext == ".WBMP" || ext == ".WBM" || ext == ".WAP") return FIF_WBMP;
    if (ext == ".CUT") return FIF_CUT;
    return FIF_UNKNOWN;
}

bool Within(unsigned w, unsigned h, const Request& q) {
    return w > 0 && h > 0 && w <= q.MaxSide && h <= q.MaxSide &&
           static_cast<std::uint64_t>(w) * h <= q.MaxPixels;
}

std::string TooLarge(unsigned w, unsigned h) {
    return "image too large (" + std::to_string(w) + " \u00d7 " + std::to_string(h) + ")";
}

// Brings sample types other than plain bitmaps to 8, 24 or 32 bits.
FIBITMAP* ToStandardBitmap(FIBITMAP* dib) {
    switch (FreeImage_GetImageType(dib)) {
        case FIT_BITMAP:
            if (FreeImage_GetBPP(dib) == 48) return FreeImage_ConvertTo24Bits(dib);
            return dib;
        case FIT_RGB16:
            return FreeImage_ConvertTo24Bits(dib);
        case FIT_RGBA16:
            return FreeImage_ConvertTo32Bits(dib);
        case FIT_RGBF:
        case FIT_RGBAF:
            // High dynamic range: brought into 8 bits per channel by a tone map.
            return FreeImage_ToneMapping(dib, FITMO_DRAGO03, 0, 0);
        case FIT_UINT16:
            return FreeImage_ConvertTo8Bits(dib);
        default:
            return FreeImage_ConvertToStandardType(dib, TRUE);
    }
}

// The least a TARGA file must hold for its declared picture: its loader fills
// a picture whose data ran out from memory it does not own.
bool TargaLongEnough(int fd, std::uint64_t width, std::uint64_t height) {
    unsigned char h[18];
    struct stat st {};
    if (pread(fd, h, sizeof h, 0) != static_cast<ssize_t>(sizeof h) || fstat(fd, &st) != 0)
        return false;
    const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
    const std::uint64_t idLength = h[0];
    const std::uint64_t mapEntries = h[1] ? (h[5] | h[6] << 8) : 0;
    const std::uint64_t mapEntryBytes = (h[7] + 7u) / 8u;
    const std::uint64_t pixelBytes = std::max<std::uint64_t>(1, (h[16] + 7u) / 8u);
    const std::uint64_t pixels = width * height;
    const bool rle = h[2] >= 9 && h[2] <= 11;
    // An RLE packet covers at most 128 pixels with one count byte and one pixel.
    const std::uint64_t data = rle ? (pixels + 127) / 128 * (1 + pixelBytes) : pixels * pixelBytes;
    return size >= 18 + idLength + mapEntries * mapEntryBytes + data;
}

// Answers an empty string on success, else what failed with the system's
// reason (a full memory file system and a resource limit read differently).
std::string PackImage(FIBITMAP* dib, int buffer, Reply& r) {
    const unsigned w = FreeImage_GetWidth(dib);
    const unsigned h = FreeImage_GetHeight(dib);
    const unsigned bpp = FreeImage_GetBPP(dib);
    r.Width = static_cast<std::int32_t>(w);
    r.Height = static_cast<std::int32_t>(h);
    r.BitsPerPixel = static_cast<std::int32_t>(bpp);
    r.RedMask = FreeImage_GetRedMask(dib);
    r.GreenMask = FreeImage_GetGreenMask(dib);
    r.BlueMask = FreeImage_GetBlueMask(dib);
    r.PaletteCount = bpp <= 8 ? std::min(FreeImage_GetColorsUsed(dib), 256u) : 0;
    r.TransparencyCount = bpp <= 8 ? std::min(FreeImage_GetTransparencyCount(dib), 256u) : 0;
    r.Pitch = FreeImage_GetPitch(dib);
    r.PixelOffset = r.PaletteCount * 4ull + r.TransparencyCount;

    const std::uint64_t total = r.PixelOffset + r.Pitch * h;
    std::string failure;
    auto fail = [&](const char* what) {
        if (failure.empty()) failure = std::string(what) + ": " + std::strerror(errno);
    };
    struct stat st {};
    if (fstat(buffer, &st) != 0)
        fail("cannot use the shared buffer");
    else if (static_cast<std::uint64_t>(st.st_size) < total &&
             ftruncate(buffer, static_cast<off_t>(total)) != 0)
        fail("cannot grow the shared buffer");
    auto put = [&](const void* data, std::uint64_t size, std::uint64_t at) {
        const auto* p = static_cast<const char*>(data);
        while (failure.empty() && size > 0) {
            const ssize_t n = pwrite(buffer, p, size, static_cast<off_t>(at));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                if (n == 0) errno = ENOSPC;
                fail("cannot write the shared buffer");
            } else {
                p += n;
                size -= static_cast<std::uint64_t>(n);
                at += static_cast<std::uint64_t>(n);
            }
        }
    };
    if (r.PaletteCount) put(FreeImage_GetPalette(dib), r.PaletteCount * 4ull, 0);
    if (r.TransparencyCount)
        put(FreeImage_GetTransparencyTable(dib), r.TransparencyCount, r.PaletteCount * 4ull);
    put(FreeImage_GetBits(dib), r.Pitch * h, r.PixelOffset);
    return failure;
}

// The library reads the picture through these, from the descriptor opened
// before the confinement: no path is opened once the library runs.
unsigned DLL_CALLCONV ReadProc(void* buffer, unsigned size, unsigned count, fi_handle handle) {
    return static_cast<unsigned>(std::fread(buffer, size, count, static_cast<std::FILE*>(handle)));
}
unsigned DLL_CALLCONV WriteProc(void*, unsigned, unsigned, fi_handle) { return 0; }
int DLL_CALLCONV SeekProc(fi_handle handle, long offset, int origin) {
    return std::fseek(static_cast<std::FILE*>(handle), offset, origin);
}
long DLL_CALLCONV TellProc(fi_handle handle) { return std::ftell(static_cast<std::FILE*>(handle)); }

FreeImageIO gFileIo{ReadProc, WriteProc, SeekProc, TellProc};

FIBITMAP* LoadFrom(std::FILE* file, FREE_IMAGE_FORMAT fif, int flags) {
    std::rewind(file);
    return FreeImage_LoadFromHandle(fif, &gFileIo, file, flags);
}

// Files the image library does not recognise and no reader here takes, but
// this program recognises: documents that are no picture format it reads.
// Each gets its own reason instead of "not an image".
const char* Unsupported(int fd) {
    char head[1024] = {};
    const ssize_t n = pread(fd, head, sizeof head - 1, 0);
    if (n <= 0) return nullptr;
    const std::string_view bytes(head, static_cast<std::size_t>(n));
    const auto startsWith = [&](std::string_view s) { return bytes.substr(0, s.size()) == s; };
    if (startsWith("%PDF-")) return "PDF document";
    if (startsWith("%!PS")) return "PostScript document";
    if ((startsWith("<svg") || startsWith("<?xml")) && bytes.find("<svg") != std::string_view::npos)
        return "SVG drawing";
    return nullptr;
}

// The picture of an RLE-compressed BMP file as the library would hold it: 8
// or 4 bits per pixel with its palette, rows bottom-up.
FIBITMAP* RleBmpToDib(const pv::decoder::TBmpRleImage& image) {
    const auto w = static_cast<unsigned>(image.Width);
    const auto h = static_cast<unsigned>(image.Height < 0 ? -image.Height : image.Height);
    FIBITMAP* dib =
        FreeImage_Allocate(static_cast<int>(w), static_cast<int>(h), image.BitsPerPixel);
    if (!dib) return nullptr;
    RGBQUAD* palette = FreeImage_GetPalette(dib);
    for (std::size_t i = 0; i < image.Palette.size(); ++i) {
        palette[i].rgbRed = static_cast<BYTE>(image.Palette[i] >> 16);
        palette[i].rgbGreen = static_cast<BYTE>(image.Palette[i] >> 8);
        palette[i].rgbBlue = static_cast<BYTE>(image.Palette[i]);
        palette[i].rgbReserved = 0;
    }
    for (unsigned y = 0; y < h; ++y) {
        const std::uint8_t* from = image.Indexes.data() + static_cast<std::size_t>(y) * w;
        BYTE* to = FreeImage_GetScanLine(dib, static_cast<int>(h - 1 - y));
        if (image.BitsPerPixel == 8) {
            std::memcpy(to, from, w);
        } else {
            for (unsigned x = 0; x < w; ++x)
                to[x / 2] = static_cast<BYTE>(x % 2 == 0 ? from[x] << 4 : to[x / 2] | from[x]);
        }
    }
    return dib;
}

// Reads an RLE-compressed BMP file with the decoder's own reader; null
// (with the reason set) when it cannot.
FIBITMAP* LoadRleBmp(std::span<const std::uint8_t> bytes, const Request& q, Reply& r) {
    pv::decoder::TBmpRleImage image;
    std::string reason;
    switch (pv::decoder::DecodeBmpRle(bytes, q.MaxSide, q.MaxPixels, image, reason)) {
        case pv::decoder::TBmpRleStatus::Ok:
            break;
        case pv::decoder::TBmpRleStatus::TooLarge:
            SetReason(r, Status::TooLarge,
                      TooLarge(static_cast<unsigned>(image.Width),
                               static_cast<unsigned>(image.Height < 0 ? -std::int64_t{image.Height}
                                                                      : image.Height)));
            return nullptr;
        default:
            SetReason(r, Status::CannotRead, "cannot read: " + reason);
            return nullptr;
    }
    FIBITMAP* dib = RleBmpToDib(image);
    if (!dib) SetReason(r, Status::NoMemory, "cannot read: not enough memory");
    return dib;
}

// The whole file, mapped for reading; empty when it cannot be.
class TMappedFile {
public:
    explicit TMappedFile(int fd) {
        struct stat st {};
        if (fstat(fd, &st) != 0 || st.st_size <= 0) return;
        void* p =
            mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
        if (p == MAP_FAILED) return;
        data_ = static_cast<const std::uint8_t*>(p);
        size_ = static_cast<std::size_t>(st.st_size);
    }
    ~TMappedFile() {
        if (data_) munmap(const_cast<std::uint8_t*>(data_), size_);
    }
    TMappedFile(const TMappedFile&) = delete;
    TMappedFile& operator=(const TMappedFile&) = delete;
    std::span<const std::uint8_t> Bytes() const { return {data_, size_}; }

private:
    const std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

// The photographs' readers: how many threads each library may start (libheif
// for a grid's tiles, libjxl, libraw's OpenMP loops; dav1d and libde265
// choose their own), and the address space a picture may take beyond what the
// child held when it started: room for the library's tables and its threads'
// stacks and heaps, and bytes per pixel of the declared picture (measured
// with 12-megapixel files: libheif with libde265 took 186 MB beyond the
// child's start, libjxl 251 MB, libraw 262 MB, two threads each; here with a
// margin). The child's ceiling is lowered to that once the picture's size is
// known, never raised.
constexpr int kPhotoThreads = 2;

// dav1d starts a worker for each processor it may run on, and libgomp sizes
// its team the same way: the child runs on the processor it started on and
// one more, so that no library starts more than two (and no more than two
// threads' heaps and stacks count against the ceiling below).
void KeepToTwoProcessors() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0 || CPU_COUNT(&allowed) <= kPhotoThreads)
        return;
    cpu_set_t kept;
    CPU_ZERO(&kept);
    const int here = sched_getcpu();
    int count = 0;
    for (int step = 0; step < CPU_SETSIZE && count < kPhotoThreads; ++step) {
        const int cpu = ((here < 0 ? 0 : here) + step) % CPU_SETSIZE;
        if (CPU_ISSET(cpu, &allowed)) {
            CPU_SET(cpu, &kept);
            ++count;
        }
    }
    sched_setaffinity(0, sizeof kept, &kept);
}

struct TPhotoNeed {
    std::uint64_t Room;
    std::uint64_t PerPixel;
};
TPhotoNeed NeedOf(TPhotoKind kind) {
    switch (kind) {
        case TPhotoKind::JpegXl:
            return {256ull << 20, 32};
        case TPhotoKind::CameraRaw:
            return {256ull << 20, 32};
        default:
            return {256ull << 20, 24};
    }
}

// The child's address space when it started, read before it was confined.
std::uint64_t gBaselineBytes = 0;

// The decoder's metadata child: started at the first metadata job, set up
// and confined once (its own process group, the address-space ceiling, the
// empty root, the system-call filter of the decoding children), then
// answering one job after another over a stream socket of its own. Starting
// a confined child costs more than the job itself, so this one is kept; what
// is lost is the fresh heap for each job: a job that damages the child's
// memory without stopping it can spoil the answers to the jobs after it in
// this decoder (each answer is still checked by the program like any other).
// A job that kills the child, runs past the request's deadline or answers
// out of step ends it, and the next job gets a new one.
struct TJobChild {
    pid_t Pid = -1;
    int Channel = -1;          // this process's end, non-blocking
    std::uint32_t Serial = 0;  // the running child's number: children started so far
};
TJobChild gJobChild;

std::uint64_t AddressSpaceInUse() {
    const int fd = open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char text[128] = {};
    const ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    if (n <= 0) return 0;
    return std::strtoull(text, nullptr, 10) * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
}

void LowerAddressSpace(std::uint64_t bytes) {
    rlimit now{};
    if (getrlimit(RLIMIT_AS, &now) != 0) return;
    if (now.rlim_max != RLIM_INFINITY && bytes >= now.rlim_max) return;
    const rlimit lower{bytes, bytes};
    setrlimit(RLIMIT_AS, &lower);
}

std::int32_t FormatOf(TPhotoKind kind) {
    switch (kind) {
        case TPhotoKind::Avif:
            return pv::decoder::kFormatAvif;
        case TPhotoKind::JpegXl:
            return pv::decoder::kFormatJpegXl;
        case TPhotoKind::CameraRaw:
            return pv::decoder::kFormatCameraRaw;
        default:
            return pv::decoder::kFormatHeif;
    }
}

void DecodePhoto(TPhotoKind kind, std::span<const std::uint8_t> bytes, const Request& q, int buffer,
                 Reply& r) {
    pv::decoder::TPhotoLimits limits;
    limits.MaxSide = q.MaxSide;
    limits.MaxPixels = q.MaxPixels;
    limits.Threads = kPhotoThreads;
    const TPhotoNeed need = NeedOf(kind);
    limits.Sized = [need](std::uint64_t width, std::uint64_t height) {
        if (gBaselineBytes > 0)
            LowerAddressSpace(gBaselineBytes + need.Room + need.PerPixel * width * height);
    };
    r.Format = FormatOf(kind);
    const bool preview = q.Kind == pv::decoder::kRawPreview;
    pv::decoder::TPhotoPicture picture =
        kind == TPhotoKind::JpegXl ? pv::decoder::DecodeJpegXl(bytes, limits)
        : kind == TPhotoKind::CameraRaw
            ? (preview ? pv::decoder::DecodeCameraRawPreview(bytes, q.PreviewSide, limits)
                       : pv::decoder::DecodeCameraRaw(bytes, limits))
            : pv::decoder::DecodeHeif(bytes, limits);
    switch (picture.Status) {
        case pv::decoder::TPhotoStatus::Ok:
            break;
        case pv::decoder::TPhotoStatus::TooLarge:
            SetReason(r, Status::TooLarge, picture.Reason);
            return;
        case pv::decoder::TPhotoStatus::NoMemory:
            SetReason(r, Status::NoMemory, picture.Reason);
            return;
        case pv::decoder::TPhotoStatus::NoPreview:
            SetReason(r, Status::NoPreview, picture.Reason);
            return;
        default:
            SetReason(r, Status::CannotRead, picture.Reason);
            return;
    }
    const std::string failure = PackImage(picture.Dib, buffer, r);
    FreeImage_Unload(picture.Dib);
    if (!failure.empty()) {
        SetReason(r, Status::NoMemory, "cannot read: " + failure);
        return;
    }
    r.Orientation = 1;  // turned upright by the reader
    r.Code = Status::Ok;
}

// A camera raw file's embedded preview (a kRawPreview request): the file is
// told a camera raw file as DecodeOne tells it; any other file has none.
void DecodePreviewOne(std::FILE* file, const std::string& path, const Request& q, int buffer,
                      Reply& r) {
    const TMappedFile mapped(fileno(file));
    const TPhotoKind kind = pv::decoder::PhotoKindOf(mapped.Bytes());
    if (kind == TPhotoKind::CameraRaw ||
        (kind == TPhotoKind::None && pv::decoder::IsCameraRawExtension(path))) {
        DecodePhoto(TPhotoKind::CameraRaw, mapped.Bytes(), q, buffer, r);
        return;
    }
    SetReason(r, Status::NoPreview, "no usable preview: not a camera raw file");
}

void DecodeOne(std::FILE* file, const std::string& path, const Request& q, int buffer, Reply& r) {
    gLibraryMessage.clear();
    gDamageReported = false;
    FREE_IMAGE_FORMAT fif = FreeImage_GetFileTypeFromHandle(&gFileIo, file, 16);
    {
        // Today's photographs have readers of their own. A makers' raw file
        // is a TIFF file (or unknown) to the image library: its extension
        // tells it; the library's own raw reader would give linear,
        // unbalanced colours.
        const TMappedFile mapped(fileno(file));
        TPhotoKind kind = pv::decoder::PhotoKindOf(mapped.Bytes());
        if (kind == TPhotoKind::None &&
            (fif == FIF_RAW ||
             ((fif == FIF_UNKNOWN || fif == FIF_TIFF) && pv::decoder::IsCameraRawExtension(path))))
            kind = TPhotoKind::CameraRaw;
        if (kind != TPhotoKind::None) {
            DecodePhoto(kind, mapped.Bytes(), q, buffer, r);
            return;
        }
    }
    if (fif == FIF_UNKNOWN) fif = FormatFromExtension(path);
    if (fif != FIF_UNKNOWN && !FreeImage_FIFSupportsReading(fif)) {
        const char* name = FreeImage_GetFormatFromFIF(fif);
        SetReason(r, Status::CannotRead,
                  std::string("unsupported format (") + (name ? name : "unknown") + ")");
        return;
    }
    if (fif == FIF_UNKNOWN) {
        if (const char* document = Unsupported(fileno(file)))
            SetReason(r, Status::CannotRead, std::string("unsupported format (") + document + ")");
        else
            SetReason(r, Status::NotAnImage, "not an image");
        return;
    }
    r.Format = fif;

    if (fif == FIF_TIFF) {
        const TMappedFile mapped(fileno(file));
        std::string why;
        if (!pv::decoder::TiffLayoutHolds(mapped.Bytes(), why)) {
            SetReason(r, Status::CannotRead, "cannot read: " + why);
            return;
        }
    }

    if (fif == FIF_BMP) {
        const TMappedFile mapped(fileno(file));
        if (pv::decoder::IsRleBmp(mapped.Bytes())) {
            FIBITMAP* dib = LoadRleBmp(mapped.Bytes(), q, r);
            if (!dib) return;
            const std::string failure = PackImage(dib, buffer, r);
            FreeImage_Unload(dib);
            if (!failure.empty()) {
                SetReason(r, Status::NoMemory, "cannot read: " + failure);
                return;
            }
            r.Code = Status::Ok;
            return;
        }
    }

    if (FreeImage_FIFSupportsNoPixels(fif)) {
        FIBITMAP* header = LoadFrom(file, fif, FIF_LOAD_NOPIXELS);
        if (!header) {
            SetReason(
                r, Status::CannotRead,
                "cannot read" + (gLibraryMessage.empty() ? std::string() : ": " + gLibraryMessage));
            return;
        }
        const unsigned w = FreeImage_GetWidth(header), h = FreeImage_GetHeight(header);
        FreeImage_Unload(header);
        if (!Within(w, h, q)) {
            SetReason(r, Status::TooLarge, TooLarge(w, h));
            return;
        }
        if (fif == FIF_TARGA && !TargaLongEnough(fileno(file), w, h)) {
            SetReason(r, Status::CannotRead, "cannot read: the file is too short for its picture");
            return;
        }
    }

    FIBITMAP* dib = LoadFrom(file, fif, 0);
    if (!dib || !FreeImage_HasPixels(dib)) {
        if (dib) FreeImage_Unload(dib);
        SetReason(
            r, Status::CannotRead,
            "cannot read" + (gLibraryMessage.empty() ? std::string() : ": " + gLibraryMessage));
        return;
    }
    if (gDamageReported) {
        FreeImage_Unload(dib);
        SetReason(r, Status::CannotRead, "cannot read: " + gLibraryMessage);
        return;
    }
    const unsigned w = FreeImage_GetWidth(dib), h = FreeImage_GetHeight(dib);
    if (!Within(w, h, q)) {
        FreeImage_Unload(dib);
        SetReason(r, Status::TooLarge, TooLarge(w, h));
        return;
    }
    FIBITMAP* standard = ToStandardBitmap(dib);
    if (standard != dib) FreeImage_Unload(dib);
    if (!standard) {
        SetReason(r, Status::CannotRead, "cannot read: unsupported sample type");
        return;
    }
    const unsigned bpp = FreeImage_GetBPP(standard);
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) {
        FreeImage_Unload(standard);
        SetReason(r, Status::CannotRead, "cannot read: unsupported depth " + std::to_string(bpp));
        return;
    }
    const std::string failure = PackImage(standard, buffer, r);
    FreeImage_Unload(standard);
    if (!failure.empty()) {
        SetReason(r, Status::NoMemory, "cannot read: " + failure);
        return;
    }
    r.Code = Status::Ok;
}

// The flags glibc's pthread_create hands to clone: a thread of this process.
constexpr scmp_datum_t kThreadCloneFlags = CLONE_VM | CLONE_FS | CLONE_FILES | CLONE_SIGHAND |
                                           CLONE_THREAD | CLONE_SYSVSEM | CLONE_SETTLS |
                                           CLONE_PARENT_SETTID | CLONE_CHILD_CLEARTID;

// The system calls a decoding child may make; anything else kills it. No
// file is opened, no process started (threads are), no socket made, no signal
// sent to another process, no memory made executable. The descriptors it
// holds are the picture (read-only), the shared buffer, its report channel
// and /dev/null.
scmp_filter_ctx BuildFilter(pid_t self) {
    scmp_filter_ctx ctx = seccomp_init(SCMP_ACT_KILL_PROCESS);
    if (!ctx) return nullptr;
    bool ok = seccomp_attr_set(ctx, SCMP_FLTATR_CTL_NNP, 1) == 0;
    const auto allow = [&](int call) {
        ok = ok && seccomp_rule_add(ctx, SCMP_ACT_ALLOW, call, 0) == 0;
    };
    for (int call : {SCMP_SYS(read),
                     SCMP_SYS(pread64),
                     SCMP_SYS(readv),
                     SCMP_SYS(preadv),
                     SCMP_SYS(lseek),
                     SCMP_SYS(fstat),
                     SCMP_SYS(write),
                     SCMP_SYS(pwrite64),
                     SCMP_SYS(writev),
                     SCMP_SYS(ftruncate),
                     SCMP_SYS(close),
                     SCMP_SYS(munmap),
                     SCMP_SYS(mremap),
                     SCMP_SYS(brk),
                     SCMP_SYS(madvise),
                     SCMP_SYS(futex),
                     SCMP_SYS(rt_sigaction),
                     SCMP_SYS(rt_sigprocmask),
                     SCMP_SYS(rt_sigreturn),
                     SCMP_SYS(sigaltstack),
                     SCMP_SYS(exit),
                     SCMP_SYS(exit_group),
                     SCMP_SYS(getpid),
                     SCMP_SYS(gettid),
                     SCMP_SYS(getuid),
                     SCMP_SYS(geteuid),
                     SCMP_SYS(getgid),
                     SCMP_SYS(getegid),
                     SCMP_SYS(clock_gettime),
                     SCMP_SYS(clock_getres),
                     SCMP_SYS(gettimeofday),
                     SCMP_SYS(getrusage),
                     SCMP_SYS(getrandom),
                     SCMP_SYS(sched_yield),
                     SCMP_SYS(sched_getaffinity),
                     SCMP_SYS(sysinfo),
                     SCMP_SYS(nanosleep),
                     SCMP_SYS(clock_nanosleep)})
        allow(call);
    // Memory, but never executable.
    ok = ok &&
         seccomp_rule_add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(mmap), 1,
                          SCMP_A2(SCMP_CMP_MASKED_EQ, PROT_EXEC, 0)) == 0 &&
         seccomp_rule_add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(mprotect), 1,
                          SCMP_A2(SCMP_CMP_MASKED_EQ, PROT_EXEC, 0)) == 0;
    // Status of an open descriptor only, never of a path.
    ok = ok &&
         seccomp_rule_add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(newfstatat), 1,
                          SCMP_A3(SCMP_CMP_MASKED_EQ, AT_EMPTY_PATH, AT_EMPTY_PATH)) == 0 &&
         seccomp_rule_add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(statx), 1,
                          SCMP_A2(SCMP_CMP_MASKED_EQ, AT_EMPTY_PATH, AT_EMPTY_PATH)) == 0;
    // Reading a descriptor's flags and limits; no changes.
    ok = ok &&
         seccomp_rule_add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(fcntl), 1, SCMP_A1(SCMP_CMP_EQ, F_GETFL)) ==
             0 &&
         seccomp_rule_add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(fcntl), 1, SCMP_A1(SCMP_CMP_EQ, F_GETFD)) ==
             0 &&
         seccomp_rule_add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(prlimit64), 2, SCMP_A0(SCMP_CMP_EQ, 0),
                          SCMP_A2(SCMP_CMP_EQ, 0)) == 0;
    // Its own address-space ceiling may be set: lowered to what the picture
    // needs (a hard limit cannot be raised again without privileges).
    ok = ok && seccomp_rule_add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(prlimit64), 2,
                                SCMP_A0(SCMP_CMP_EQ, 0), SCMP_A1(SCMP_CMP_EQ, RLIMIT_AS)) == 0;
    // dav1d names its worker threads; a name is all this call may set.
    ok = ok && seccomp_rule_add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(prctl), 1,
                                SCMP_A0(SCMP_CMP_EQ, PR_SET_NAME)) == 0;
    // abort() signals its own process only.
    ok = ok && seccomp_rule_add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(tgkill), 1,
                                SCMP_A0(SCMP_CMP_EQ, static_cast<scmp_datum_t>(self))) == 0;
    // Threads (libwebp decodes a lossy picture of 512 pixels or wider on a
    // second one): clone with exactly the flags of pthread_create, which
    // shares this process's memory, descriptors and filter; any other flags
    // (fork, vfork, namespaces) kill. clone3 passes its flags in memory the
    // filter cannot read, so it answers "not implemented" and the C library
    // falls back to clone. A thread registers its restartable sequences and
    // its robust futex list; no other call is added.
    ok = ok &&
         seccomp_rule_add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(clone), 1,
                          SCMP_A0(SCMP_CMP_EQ, kThreadCloneFlags)) == 0 &&
         seccomp_rule_add(ctx, SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(clone3), 0) == 0 &&
         seccomp_rule_add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(rseq), 0) == 0 &&
         seccomp_rule_add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(set_robust_list), 0) == 0;
    if (!ok) {
        seccomp_release(ctx);
        return nullptr;
    }
    return ctx;
}

// The filter compiled once, before the request loop, with a stand-in for the
// child's process id (above any the system hands out) that each child
// replaces with its own: building it in every child would cost more than
// the rest of a small file.
constexpr std::uint32_t kPidStandIn = 0x7EADBEEF;
struct TCompiledFilter {
    sock_filter Code[1024];
    unsigned short Length = 0;
    int PidAt = -1;  // the instruction comparing with the stand-in
};
TCompiledFilter gFilter;

void CompileFilter() {
    scmp_filter_ctx ctx = BuildFilter(static_cast<pid_t>(kPidStandIn));
    if (!ctx) return;
    const int fd = memfd_create("pv-filter", MFD_CLOEXEC);
    if (fd >= 0 && seccomp_export_bpf(ctx, fd) == 0) {
        const off_t size = lseek(fd, 0, SEEK_END);
        if (size > 0 && static_cast<std::size_t>(size) <= sizeof gFilter.Code &&
            size % static_cast<off_t>(sizeof(sock_filter)) == 0 &&
            pread(fd, gFilter.Code, static_cast<std::size_t>(size), 0) == size) {
            gFilter.Length = static_cast<unsigned short>(size / sizeof(sock_filter));
            int found = 0;
            for (int k = 0; k < gFilter.Length; ++k)
                if (gFilter.Code[k].code == (BPF_JMP | BPF_JEQ | BPF_K) &&
                    gFilter.Code[k].k == kPidStandIn) {
                    gFilter.PidAt = k;
                    ++found;
                }
            if (found != 1) gFilter.PidAt = -1;
        }
    }
    if (fd >= 0) close(fd);
    seccomp_release(ctx);
}

// Gives the child an empty root: a mount namespace of its own in which an
// empty file system becomes the root and the real one is detached, so that
// no path means anything to it. The filter forbids opening files, but lets
// the status of an open descriptor be read, and the kernel takes a path
// there too: without this, a child could learn the size, owner and times of
// any file and hand them back in its pixels. Runs once the picture is open;
// the libraries opened what they need before the request loop. Needs the
// capabilities of the user namespace the decoder made (EnterNamespaces);
// false where the system gives none, and the child runs confined by the
// filter alone.
bool EnterEmptyRoot() {
    if (unshare(CLONE_NEWNS) != 0) return false;
    // Nothing done here reaches the mounts of the program's namespace.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
    for (const char* at : {"/tmp", "/dev"}) {
        if (mount("pv-empty", at, "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC,
                  "size=4k,nr_inodes=1,mode=0500") != 0)
            continue;
        return chdir(at) == 0 && syscall(SYS_pivot_root, ".", ".") == 0 &&
               umount2(".", MNT_DETACH) == 0 && chdir("/") == 0;
    }
    return false;
}

// Installs the filter with no new privileges; false if it could not be.
bool Confine() {
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
    if (gFilter.PidAt >= 0) {
        gFilter.Code[gFilter.PidAt].k = static_cast<std::uint32_t>(getpid());
        sock_fprog program{gFilter.Length, gFilter.Code};
        return prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
    }
    // A library that compiles the filter differently: built here then.
    scmp_filter_ctx ctx = BuildFilter(getpid());
    if (!ctx) return false;
    const bool ok = seccomp_load(ctx) == 0;
    seccomp_release(ctx);
    return ok;
}

bool Report(int channel, const Reply& r) {
    return write(channel, &r, sizeof r) == static_cast<ssize_t>(sizeof r);
}

// The room the metadata blocks may take in the buffer after the rows.
constexpr std::uint64_t kMetadataRoom =
    8ull + pv::decoder::kMaxExifBytes + pv::decoder::kMaxXmpBytes + pv::decoder::kMaxIccBytes;

// Reads the picture's metadata blocks, puts them in the buffer after the
// rows and reports where. Runs after the picture was reported: if the file's
// metadata kills this child, the picture still arrives, without them.
bool ReportMetadata(int fd, int buffer, const Reply& picture, int channel) {
    pv::decoder::MetadataReport m;
    m.Sequence = picture.Sequence;
    struct stat st {};
    if (fstat(fd, &st) != 0 || st.st_size <= 0) return write(channel, &m, sizeof m) == sizeof m;
    const auto size = static_cast<std::size_t>(st.st_size);
    void* mapped = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (mapped == MAP_FAILED) return write(channel, &m, sizeof m) == sizeof m;
    const std::span<const std::uint8_t> bytes{static_cast<const std::uint8_t*>(mapped), size};
    pv::decoder::TSourceMetadata found;
    try {
        if (picture.Format == pv::decoder::kFormatHeif ||
            picture.Format == pv::decoder::kFormatAvif ||
            picture.Format == pv::decoder::kFormatJpegXl) {
            pv::decoder::TFoundBlocks blocks = picture.Format == pv::decoder::kFormatJpegXl
                                                   ? pv::decoder::JpegXlBlocks(bytes)
                                                   : pv::decoder::HeifBlocks(bytes);
            found = pv::decoder::CheckFoundBlocks(std::move(blocks.Exif), std::move(blocks.Xmp),
                                                  std::move(blocks.Icc), std::move(blocks.Notes),
                                                  blocks.Upright);
        } else if (picture.Format == pv::decoder::kFormatCameraRaw) {
            found = pv::decoder::ReadCameraRawMetadata(bytes);
        } else {
            found = pv::decoder::ReadSourceMetadata(bytes);
        }
    } catch (...) {
        found = {};
        found.Notes.push_back("metadata damaged: ignored");
    }
    munmap(mapped, size);

    std::string notes;
    for (const auto& note : found.Notes) notes += note + "\n";
    // Blocks start on an 8-byte boundary after the rows.
    const std::uint64_t start =
        (picture.PixelOffset + picture.Pitch * static_cast<std::uint64_t>(picture.Height) + 7) &
        ~std::uint64_t{7};
    std::uint64_t at = start;
    bool ok = true;
    for (const auto* block : {&found.Exif, &found.Xmp, &found.Icc}) {
        const char* p = reinterpret_cast<const char*>(block->data());
        std::size_t left = block->size();
        while (ok && left > 0) {
            const ssize_t n = pwrite(buffer, p, left, static_cast<off_t>(at));
            if (n < 0 && errno == EINTR) continue;
            ok = n > 0;
            if (ok) {
                p += n;
                left -= static_cast<std::size_t>(n);
                at += static_cast<std::uint64_t>(n);
            }
        }
    }
    if (ok) {
        m.MetadataOffset = start;
        m.ExifSize = static_cast<std::uint32_t>(found.Exif.size());
        m.XmpSize = static_cast<std::uint32_t>(found.Xmp.size());
        m.IccSize = static_cast<std::uint32_t>(found.Icc.size());
        m.Orientation = found.Orientation;
    } else {
        notes += "metadata could not be handed over: ignored\n";
    }
    std::snprintf(m.Notes, sizeof m.Notes, "%s", notes.c_str());
    return write(channel, &m, sizeof m) == static_cast<ssize_t>(sizeof m);
}

#ifdef PV_DECODER_TEST_HOSTILE
bool SendReply(const Reply& r);
bool WriteFully(int fd, const void* data, std::size_t size);
#include "imaging/file/decoder/HostileActs.inc"
#endif

// Runs in a child forked for one file: a clean copy of this process, so that
// whatever a damaged file does to the heap dies with it. The picture and its
// metadata are read by two children, one after the other: a decode that
// damages the heap without stopping could otherwise make the metadata reader
// crash afterwards, and a picture from a damaged heap would pass for a good
// one whose metadata was merely unreadable. With `picture`, this child reads
// the metadata of that reported picture; without, it decodes the picture.
[[noreturn]] void DecodeInChild(const char* path, const Request& q, int buffer, int channel,
                                unsigned long addressSpaceMb, const Reply* picture) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    setpgid(0, 0);
    close(kSocket);  // the program hears from this process only
    // Nor may it speak for the metadata child.
    if (gJobChild.Channel >= 0) close(gJobChild.Channel);
    if (addressSpaceMb > 0) {
        rlimit as{addressSpaceMb << 20, addressSpaceMb << 20};
        setrlimit(RLIMIT_AS, &as);
    }
    const rlim_t cpu = q.CpuSeconds > 0 ? q.CpuSeconds : 60;
    rlimit cpuLimit{cpu, cpu + 1};
    setrlimit(RLIMIT_CPU, &cpuLimit);
    // The buffer holds at most a palette, a transparency table and rows of
    // 32-bit pixels padded to 4 bytes, for a picture within the limits, then
    // the metadata blocks.
    const std::uint64_t side = std::min<std::uint64_t>(q.MaxSide, q.MaxPixels);
    const rlim_t bufferBytes = 2048 + q.MaxPixels * 4 + side * 4 + kMetadataRoom;
    rlimit fileSize{bufferBytes, bufferBytes};
    setrlimit(RLIMIT_FSIZE, &fileSize);
    signal(SIGXFSZ, SIG_IGN);  // a write past it fails with a reason instead

    Reply r;
    r.Sequence = q.Sequence;
    const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    struct stat st {};
    if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
        // A FIFO or a device would feed the loaders for as long as it likes.
        SetReason(r, Status::CannotRead, "cannot read: not a regular file");
        _exit(Report(channel, r) ? 0 : 1);
    }
    std::FILE* file = fd >= 0 ? fdopen(fd, "rb") : nullptr;
    if (!file) {
        SetReason(r, Status::CannotRead, std::string("cannot read: ") + std::strerror(errno));
        _exit(Report(channel, r) ? 0 : 1);
    }
    EnterEmptyRoot();
    KeepToTwoProcessors();
    gBaselineBytes = AddressSpaceInUse();
    if (!Confine()) {
        SetReason(r, Status::CannotRead, "cannot read: cannot confine the image decoder");
        _exit(Report(channel, r) ? 0 : 1);
    }
    if (picture) {
#ifdef PV_DECODER_TEST_HOSTILE
        ActWhileReadingMetadata(path, *picture, buffer, channel);
#endif
        _exit(ReportMetadata(fd, buffer, *picture, channel) ? 0 : 1);
    }
#ifdef PV_DECODER_TEST_HOSTILE
    ActOnInstructions(fd, q, buffer, channel);
#endif
    if (q.Kind == pv::decoder::kRawPreview)
        DecodePreviewOne(file, path, q, buffer, r);
    else
        DecodeOne(file, path, q, buffer, r);
    _exit(Report(channel, r) ? 0 : 1);
}

void SetFixedReason(Reply& r, Status code, const char* text) {
    r.Code = code;
    std::snprintf(r.Reason, sizeof r.Reason, "%s", text);
}

// Fills the reply for a child that ended without a usable report; no heap
// use, as in the rest of the request loop.
void SetEndReason(Reply& r, int status) {
    r.Code = Status::CannotRead;
    if (WIFSIGNALED(status)) {
        const int sig = WTERMSIG(status);
        if (sig == SIGXCPU)
            std::snprintf(r.Reason, sizeof r.Reason, "decoder timed out");
        else if (sig == SIGSYS)
            std::snprintf(r.Reason, sizeof r.Reason, "decoder stopped: forbidden operation");
        else
            std::snprintf(r.Reason, sizeof r.Reason, "decoder crashed (signal %d)", sig);
    } else {
        std::snprintf(r.Reason, sizeof r.Reason, "decoder ended (status %d)", WEXITSTATUS(status));
    }
}

std::int64_t NowMs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<std::int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// Whether the program closed its end of the socket (it ended, or gave up on
// this decoder): nobody waits for the reply any more.
bool ProgramGone(short revents) { return (revents & (POLLHUP | POLLERR)) != 0; }

// Waits until the child ended, the request's deadline (on NowMs's clock)
// passed, or the program closed its end of the socket, killing the child in
// the last two cases; and ends whatever else runs in its process group
// before the child is reaped, so that the group's number cannot have gone to
// another process yet. Answers the wait status; timedOut tells whether the
// clock ended it, programGone whether the program did.
int WaitForChild(pid_t child, std::int64_t deadline, bool& timedOut, bool& programGone) {
    timedOut = false;
    programGone = false;
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, child, 0));
    for (;;) {
        const std::int64_t left = deadline - NowMs();
        if (left <= 0) {
            timedOut = true;
            break;
        }
        // No events asked of the socket: a hang-up is reported all the same,
        // and a request sent too early waits in it untouched.
        pollfd p[2] = {{kSocket, 0, 0}, {pidfd, POLLIN, 0}};
        // Kernels before 5.3 have no process descriptor: look every millisecond.
        const std::int64_t slice = pidfd >= 0 ? std::min<std::int64_t>(left, 60000) : 1;
        const int n = poll(p, pidfd >= 0 ? 2 : 1, static_cast<int>(slice));
        if (n < 0 && errno != EINTR) break;
        if (n > 0 && ProgramGone(p[0].revents)) {
            programGone = true;
            break;
        }
        if (pidfd >= 0) {
            if (n > 0 && p[1].revents) break;
        } else {
            siginfo_t info{};
            if (waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
                info.si_pid != 0)
                break;
        }
    }
    if (pidfd >= 0) close(pidfd);
    kill(-child, SIGKILL);
    if (timedOut || programGone) kill(child, SIGKILL);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // This process adopts what the child's descendants left behind; the
    // metadata child is reaped by its own code only (EndJobChild), so that
    // its number is never handed out again while this process holds it.
    for (;;) {
        siginfo_t info{};
        if (waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == 0 ||
            info.si_pid == gJobChild.Pid)
            break;
        waitpid(info.si_pid, nullptr, 0);
    }
    return status;
}

// What one child sent and how it ended.
struct TChildRun {
    bool Started = false;
    bool TimedOut = false;
    bool ProgramGone = false;
    int Status = 0;
    ssize_t FirstBytes = -1;  // the size of its first message; <= 0: none
    ssize_t Extra = -1;       // > 0: it sent more than that one message
    bool Ended() const { return !TimedOut && WIFEXITED(Status) && WEXITSTATUS(Status) == 0; }
};

// Runs one child for the file (the picture's decoder, or with `picture` its
// metadata reader), waits for it until the request's deadline and receives
// its first message into `first`. No heap use, as in the rest of the request
// loop.
TChildRun RunChild(const char* path, const Request& q, int buffer, unsigned long addressSpaceMb,
                   std::int64_t deadline, const Reply* picture, void* first,
                   std::size_t firstSize) {
    TChildRun run;
    int channel[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, channel) != 0) return run;
    const pid_t child = fork();
    if (child == 0) {
        close(channel[0]);
        DecodeInChild(path, q, buffer, channel[1], addressSpaceMb, picture);
    }
    close(channel[1]);
    if (child < 0) {
        close(channel[0]);
        return run;
    }
    run.Started = true;
    setpgid(child, child);
    run.Status = WaitForChild(child, deadline, run.TimedOut, run.ProgramGone);
    run.FirstBytes = recv(channel[0], first, firstSize, MSG_DONTWAIT | MSG_TRUNC);
    char more;
    run.Extra = recv(channel[0], &more, 1, MSG_DONTWAIT | MSG_TRUNC);
    close(channel[0]);
    return run;
}

// Decodes one file and fills the one reply that goes back. The picture comes
// from the first child's own report when it ended normally after exactly one
// well-formed report for this request, else the reply says why not. The
// metadata come from a second child: when that one crashes or runs out of
// time, the picture still goes back, without metadata and with a note; a
// metadata report that is malformed or comes twice refuses the whole reply.
// Both children share the request's one deadline, so that the reply always
// comes before the program stops waiting. False when the program closed its
// end of the socket meanwhile: there is no one to reply to.
bool DecodeFile(const char* path, const Request& q, int buffer, unsigned long addressSpaceMb,
                Reply& r) {
    const std::int64_t deadline = NowMs() + pv::decoder::RequestMilliseconds(q.CpuSeconds);
    Reply got;
    const TChildRun decode =
        RunChild(path, q, buffer, addressSpaceMb, deadline, nullptr, &got, sizeof got);
    if (decode.ProgramGone) return false;
    const bool pictureReported = decode.FirstBytes == static_cast<ssize_t>(sizeof got) &&
                                 got.Magic == pv::decoder::kMagic && got.Sequence == q.Sequence;
    if (!decode.Started) {
        SetFixedReason(r, Status::NoMemory, "cannot read: cannot start a decoder");
        return true;
    }
    if (decode.TimedOut) {
        SetFixedReason(r, Status::CannotRead, "decoder timed out");
        return true;
    }
    if (!decode.Ended()) {
        SetEndReason(r, decode.Status);
        return true;
    }
    if (!pictureReported || decode.Extra > 0) {
        SetFixedReason(r, Status::CannotRead, "cannot read: bad reply from the image decoder");
        return true;
    }
    r = got;
    r.Reason[sizeof r.Reason - 1] = '\0';
    r.Metadata = pv::decoder::MetadataState::None;
    r.Notes[0] = '\0';
    // A preview stands for its picture in the strip: no metadata goes with it.
    if (r.Code != Status::Ok || q.Kind == pv::decoder::kRawPreview) return true;

    pv::decoder::MetadataReport meta;
    const TChildRun read =
        RunChild(path, q, buffer, addressSpaceMb, deadline, &r, &meta, sizeof meta);
    if (read.ProgramGone) return false;
    const bool metadataReported = read.FirstBytes == static_cast<ssize_t>(sizeof meta) &&
                                  meta.Magic == pv::decoder::kMetadataMagic &&
                                  meta.Sequence == q.Sequence;
    if (read.FirstBytes > 0 && (!metadataReported || read.Extra > 0)) {
        SetFixedReason(r, Status::CannotRead, "cannot read: bad reply from the image decoder");
        return true;
    }
    if (!metadataReported || !read.Ended()) {
        // The picture stands; reading its metadata is what failed.
        r.Metadata = pv::decoder::MetadataState::Lost;
        const int sig = WIFSIGNALED(read.Status) ? WTERMSIG(read.Status) : 0;
        std::snprintf(r.Notes, sizeof r.Notes, "metadata unreadable (%s): ignored\n",
                      !read.Started                     ? "no reader could start"
                      : read.TimedOut || sig == SIGXCPU ? "reader timed out"
                      : sig == SIGSYS                   ? "reader stopped: forbidden operation"
                                                        : "reader crashed");
        return true;
    }
    r.Metadata = pv::decoder::MetadataState::Read;
    r.MetadataOffset = meta.MetadataOffset;
    r.ExifSize = meta.ExifSize;
    r.XmpSize = meta.XmpSize;
    r.IccSize = meta.IccSize;
    r.Orientation = meta.Orientation;
    std::memcpy(r.Notes, meta.Notes, sizeof r.Notes);
    r.Notes[sizeof r.Notes - 1] = '\0';
    return true;
}

bool ReadFully(int fd, void* target, std::size_t size) {
    auto* p = static_cast<char*>(target);
    while (size > 0) {
        const ssize_t n = read(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool WriteFully(int fd, const void* data, std::size_t size) {
    const auto* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = write(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// The metadata child's life: confined once, then job after job from the
// socket on its descriptor 3 until this process closes its end.
[[noreturn]] void ServeJobs(int channel, unsigned long addressSpaceMb) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    setpgid(0, 0);
    // Nothing of this process's but its own socket, on descriptor 3 (in
    // place of the program's, which the program hears from this process only).
    if (dup2(channel, kSocket) != kSocket) _exit(1);
    close_range(kSocket + 1, ~0u, 0);
    if (addressSpaceMb > 0) {
        rlimit as{addressSpaceMb << 20, addressSpaceMb << 20};
        setrlimit(RLIMIT_AS, &as);
    }
    // The CPU budget is set for each job by this process (RunJob).
    EnterEmptyRoot();
    if (!Confine()) _exit(1);
    for (;;) {
        pv::decoder::JobHeader job;
        if (!ReadFully(kSocket, &job, sizeof job)) _exit(0);
        if (job.Magic != pv::decoder::kJobMagic || job.InputSize > pv::wire::kMaxJobInput) _exit(1);
        std::vector<std::uint8_t> input(static_cast<std::size_t>(job.InputSize));
        if (!ReadFully(kSocket, input.data(), input.size())) _exit(1);
#ifdef PV_DECODER_TEST_HOSTILE
        if (ActOnJob(input, job)) continue;
#endif
        pv::decoder::JobReport report;
        report.Sequence = job.Sequence;
        std::vector<std::uint8_t> output;
        if (pv::decoder::RunMetadataJob(static_cast<pv::wire::TJobKind>(job.Kind), input, output) &&
            output.size() <= pv::wire::kMaxJobOutput) {
            report.Done = 1;
            report.OutputSize = output.size();
        } else {
            output.clear();
        }
        input = {};
        if (!WriteFully(kSocket, &report, sizeof report) ||
            !WriteFully(kSocket, output.data(), output.size()))
            _exit(1);
    }
}

// Ends the metadata child and its process group and answers how it ended.
int EndJobChild() {
    int status = 0;
    if (gJobChild.Pid > 0) {
        kill(-gJobChild.Pid, SIGKILL);
        kill(gJobChild.Pid, SIGKILL);
        while (waitpid(gJobChild.Pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    if (gJobChild.Channel >= 0) close(gJobChild.Channel);
    gJobChild.Pid = -1;
    gJobChild.Channel = -1;
    return status;
}

// Whether the metadata child is there and idle: alive, nothing unasked sent.
bool JobChildReady() {
    if (gJobChild.Pid <= 0) return false;
    pollfd p{gJobChild.Channel, POLLIN, 0};
    if (poll(&p, 1, 0) != 0) return false;
    return waitpid(gJobChild.Pid, nullptr, WNOHANG) == 0;
}

bool StartJobChild(unsigned long addressSpaceMb) {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return false;
    const pid_t child = fork();
    if (child == 0) {
        close(pair[0]);
        ServeJobs(pair[1], addressSpaceMb);
    }
    close(pair[1]);
    if (child < 0 || fcntl(pair[0], F_SETFL, O_NONBLOCK) != 0) {
        if (child > 0) {
            kill(child, SIGKILL);
            waitpid(child, nullptr, 0);
        }
        close(pair[0]);
        return false;
    }
    setpgid(child, child);
    gJobChild.Pid = child;
    gJobChild.Channel = pair[0];
    ++gJobChild.Serial;
    return true;
}

// The child's CPU time for this job: what it used so far and the request's
// budget (a soft limit, which this process may set; the wall clock is the
// deadline in any case).
void GiveJobCpuBudget(std::uint32_t cpuSeconds) {
    clockid_t clock;
    timespec used{};
    rlimit now{};
    if (clock_getcpuclockid(gJobChild.Pid, &clock) != 0 || clock_gettime(clock, &used) != 0 ||
        prlimit(gJobChild.Pid, RLIMIT_CPU, nullptr, &now) != 0)
        return;
    const rlim_t soft = static_cast<rlim_t>(used.tv_sec) + 1 + (cpuSeconds > 0 ? cpuSeconds : 60);
    const rlimit budget{now.rlim_max == RLIM_INFINITY ? soft : std::min(soft, now.rlim_max),
                        now.rlim_max};
    prlimit(gJobChild.Pid, RLIMIT_CPU, &budget, nullptr);
}

enum class TChannel { Ready, TimedOut, ProgramGone, Failed };

// Waits until the metadata child's socket shows one of `events` (or hangs
// up), the deadline passes or the program closes its end of its socket.
TChannel WaitForChannel(short events, std::int64_t deadline, short& revents) {
    for (;;) {
        const std::int64_t left = deadline - NowMs();
        if (left <= 0) return TChannel::TimedOut;
        pollfd p[2] = {{kSocket, 0, 0}, {gJobChild.Channel, events, 0}};
        const int n = poll(p, 2, static_cast<int>(std::min<std::int64_t>(left, 60000)));
        if (n < 0 && errno != EINTR) return TChannel::Failed;
        if (n > 0 && ProgramGone(p[0].revents)) return TChannel::ProgramGone;
        if (n > 0 && p[1].revents) {
            revents = p[1].revents;
            return TChannel::Ready;
        }
    }
}

// Copies between the program's buffer and the metadata child's socket in
// pieces of this size: no heap use, as in the rest of the request loop.
alignas(16) char gJobPiece[64 << 10];

enum class TJobEnd { Answered, TimedOut, ProgramGone, ChildEnded, BadAnswer };

// Hands the job (header, then the input from the buffer) to the child.
TJobEnd SendJob(const pv::decoder::JobHeader& job, int buffer, std::int64_t deadline) {
    std::uint64_t sent = 0;  // of header and input together
    const std::uint64_t total = sizeof job + job.InputSize;
    while (sent < total) {
        short revents = 0;
        // An answer before the whole job was sent is out of step.
        switch (WaitForChannel(POLLOUT | POLLIN, deadline, revents)) {
            case TChannel::TimedOut:
                return TJobEnd::TimedOut;
            case TChannel::ProgramGone:
                return TJobEnd::ProgramGone;
            case TChannel::Failed:
                return TJobEnd::ChildEnded;
            case TChannel::Ready:
                break;
        }
        if (revents & POLLIN) return TJobEnd::BadAnswer;
        if (revents & (POLLHUP | POLLERR)) return TJobEnd::ChildEnded;
        const char* from;
        std::size_t size;
        if (sent < sizeof job) {
            from = reinterpret_cast<const char*>(&job) + sent;
            size = sizeof job - static_cast<std::size_t>(sent);
        } else {
            const std::uint64_t at = sent - sizeof job;
            size = static_cast<std::size_t>(
                std::min<std::uint64_t>(sizeof gJobPiece, job.InputSize - at));
            const ssize_t got = pread(buffer, gJobPiece, size, static_cast<off_t>(at));
            if (got <= 0) return TJobEnd::BadAnswer;  // the program's buffer shrank
            from = gJobPiece;
            size = static_cast<std::size_t>(got);
        }
        const ssize_t n = send(gJobChild.Channel, from, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        if (n <= 0) return TJobEnd::ChildEnded;
        sent += static_cast<std::uint64_t>(n);
    }
    return TJobEnd::Answered;
}

// Receives exactly `size` bytes from the child into `target`, or with a
// null target into the buffer at `at`.
TJobEnd ReceiveFromChild(void* target, std::uint64_t size, int buffer, std::uint64_t at,
                         std::int64_t deadline) {
    std::uint64_t got = 0;
    while (got < size) {
        short revents = 0;
        switch (WaitForChannel(POLLIN, deadline, revents)) {
            case TChannel::TimedOut:
                return TJobEnd::TimedOut;
            case TChannel::ProgramGone:
                return TJobEnd::ProgramGone;
            case TChannel::Failed:
                return TJobEnd::ChildEnded;
            case TChannel::Ready:
                break;
        }
        const std::size_t want =
            target
                ? static_cast<std::size_t>(size - got)
                : static_cast<std::size_t>(std::min<std::uint64_t>(sizeof gJobPiece, size - got));
        char* into = target ? static_cast<char*>(target) + got : gJobPiece;
        const ssize_t n = recv(gJobChild.Channel, into, want, MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        if (n <= 0) return TJobEnd::ChildEnded;
        if (!target) {
            std::size_t written = 0;
            while (written < static_cast<std::size_t>(n)) {
                const ssize_t w =
                    pwrite(buffer, gJobPiece + written, static_cast<std::size_t>(n) - written,
                           static_cast<off_t>(at + got + written));
                if (w < 0 && errno == EINTR) continue;
                if (w <= 0) return TJobEnd::BadAnswer;  // the program's buffer is full or sealed
                written += static_cast<std::size_t>(w);
            }
        }
        got += static_cast<std::uint64_t>(n);
    }
    return TJobEnd::Answered;
}

// Runs one metadata job in the metadata child (started when there is none)
// and fills the one reply that goes back: where the answer lies when the
// child answered exactly this job within its bound and the request's
// deadline, else why not, and then that child is ended. False when the
// program closed its end of the socket meanwhile.
bool RunJob(const Request& q, int buffer, unsigned long addressSpaceMb, Reply& r) {
    const std::int64_t deadline = NowMs() + pv::decoder::RequestMilliseconds(q.CpuSeconds);
    // A child that died while idle, or sent what nobody asked for, is
    // replaced before it can spoil this job.
    if (gJobChild.Pid > 0 && !JobChildReady()) EndJobChild();
    if (gJobChild.Pid <= 0 && !StartJobChild(addressSpaceMb)) {
        SetFixedReason(r, Status::NoMemory, "metadata unreadable: cannot start a decoder");
        return true;
    }
    r.JobChild = gJobChild.Serial;
    GiveJobCpuBudget(q.CpuSeconds);
    pv::decoder::JobHeader job;
    job.Kind = q.Kind;
    job.Sequence = q.Sequence;
    job.InputSize = q.InputSize;
    pv::decoder::JobReport got;
    const std::uint64_t start = pv::decoder::JobOutputOffset(q.InputSize);
    TJobEnd end = SendJob(job, buffer, deadline);
    if (end == TJobEnd::Answered) end = ReceiveFromChild(&got, sizeof got, -1, 0, deadline);
    if (end == TJobEnd::Answered &&
        (got.Magic != pv::decoder::kJobMagic || got.Sequence != q.Sequence || got.Done > 1 ||
         got.OutputSize > pv::wire::kMaxJobOutput || (got.Done == 0 && got.OutputSize != 0)))
        end = TJobEnd::BadAnswer;
    if (end == TJobEnd::Answered)
        end = ReceiveFromChild(nullptr, got.OutputSize, buffer, start, deadline);
    if (end == TJobEnd::Answered) {
        // Exactly one answer: anything more is out of step.
        char more;
        const ssize_t extra = recv(gJobChild.Channel, &more, 1, MSG_DONTWAIT | MSG_PEEK);
        if (extra > 0) end = TJobEnd::BadAnswer;
    }
    switch (end) {
        case TJobEnd::Answered:
            if (got.Done != 1) {
                SetFixedReason(r, Status::BadRequest, "bad request");
            } else {
                r.Code = Status::Ok;
                r.OutputOffset = start;
                r.OutputSize = got.OutputSize;
            }
            return true;
        case TJobEnd::ProgramGone:
            EndJobChild();
            return false;
        case TJobEnd::TimedOut:
            EndJobChild();
            SetFixedReason(r, Status::CannotRead, "decoder timed out");
            return true;
        case TJobEnd::BadAnswer:
            EndJobChild();
            SetFixedReason(r, Status::CannotRead, "bad reply from the image decoder");
            return true;
        case TJobEnd::ChildEnded:
            SetEndReason(r, EndJobChild());
            return true;
    }
    return true;
}
bool SendReply(const Reply& r) {
    return send(kSocket, &r, sizeof r, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof r);
}

// Descriptors, session and standard streams: nothing inherited but the
// socket.
void CleanStart() {
    close_range(kSocket + 1, ~0u, 0);
    const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null >= 0) {
        for (int fd = 0; fd <= 2; ++fd) dup2(null, fd);
        if (null > 2) close(null);
    }
    setsid();
    rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
}

// Where the system allows it, a user namespace with no network, no view of
// other processes and no shared IPC. The process ids come from a namespace
// whose first process is the one that forks the children, so this process
// forks once more and only waits for that one. Answers false in the process
// that runs the request loop, true in the one that only waits.
bool EnterNamespaces(int& exitStatus) {
    if (unshare(CLONE_NEWUSER | CLONE_NEWNET | CLONE_NEWIPC | CLONE_NEWPID) != 0) return false;
    const pid_t loop = fork();
    if (loop == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);  // this single-threaded waiter ends with the program
        return false;
    }
    if (loop < 0) {
        exitStatus = 1;
        return true;
    }
    close(kSocket);
    int status = 0;
    while (waitpid(loop, &status, 0) < 0 && errno == EINTR) {
    }
    exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    CleanStart();
    // No parent-death signal here: it would follow the program's thread that
    // started this process, and threads end while the program goes on. When
    // the program ends its end of the socket closes and the loop below stops.
    prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
    int exitStatus = 0;
    if (EnterNamespaces(exitStatus)) return exitStatus;
    prctl(PR_SET_CHILD_SUBREAPER, 1);

    unsigned long addressSpaceMb = 4096;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--address-space-mb") == 0)
            addressSpaceMb = std::strtoul(argv[i + 1], nullptr, 10);

    // Each thread's own malloc arena reserves 64 MB of address space; two
    // are enough for the decoders' threads.
    mallopt(M_ARENA_MAX, 2);
    FreeImage_SetOutputMessage(OnLibraryMessage);
    // The TIFF loader turns date tags into local time. The C library looks
    // at the zone file again on every conversion unless TZ names it; with TZ
    // set it is read here, once, since a confined child may not even look.
    setenv("TZ", ":/etc/localtime", 0);
    tzset();
    pv::decoder::PrepareSourceMetadata();
    pv::decoder::PrepareMetadataJobs();
    CompileFilter();

    // The loop below allocates nothing on the heap: every child starts from
    // the same heap, so a file that damages memory inside the library fails or
    // loads the same way whatever was decoded before it.
    static char buffer[sizeof(Request) + pv::decoder::kMaxPath + 1];
    // Room for more descriptors than the one expected, so that extra ones
    // arrive (and are closed) rather than vanish.
    alignas(cmsghdr) static char control[CMSG_SPACE(sizeof(int) * 8)];
    for (;;) {
        iovec part{buffer, sizeof buffer - 1};
        msghdr m{};
        m.msg_iov = &part;
        m.msg_iovlen = 1;
        m.msg_control = control;
        m.msg_controllen = sizeof control;
        const ssize_t n = recvmsg(kSocket, &m, MSG_CMSG_CLOEXEC);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return 0;
        int shared = -1;
        bool extraDescriptors = false;
        for (cmsghdr* c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c)) {
            if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
            const std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (std::size_t i = 0; i < count; ++i) {
                int fd;
                std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
                if (shared < 0) {
                    shared = fd;
                } else {
                    close(fd);
                    extraDescriptors = true;
                }
            }
        }
        Request q;
        Reply r;
        if (static_cast<std::size_t>(n) >= sizeof q) std::memcpy(&q, buffer, sizeof q);
        r.Sequence = q.Sequence;
        // A job carries no path, and its input must lie in the buffer; a
        // preview request is a decode's, with the side it wants.
        const bool preview = static_cast<std::size_t>(n) >= sizeof q &&
                             q.Kind == pv::decoder::kRawPreview && q.InputSize == 0;
        const bool job = static_cast<std::size_t>(n) >= sizeof q && q.Kind != 0 &&
                         q.Kind != pv::decoder::kRawPreview;
        struct stat held {};
        const bool jobFits =
            job && q.PathLength == 0 && static_cast<std::size_t>(n) == sizeof q &&
            (q.Kind == static_cast<std::uint32_t>(pv::wire::TJobKind::ReadJpeg) ||
             q.Kind == static_cast<std::uint32_t>(pv::wire::TJobKind::WriteBlocks)) &&
            q.InputSize <= pv::wire::kMaxJobInput && shared >= 0 && fstat(shared, &held) == 0 &&
            static_cast<std::uint64_t>(held.st_size) >= q.InputSize;
        if (static_cast<std::size_t>(n) < sizeof q || q.Magic != pv::decoder::kMagic ||
            (job && !jobFits) || (!job && q.Kind != 0 && !preview) ||
            (!preview && q.PreviewSide != 0) ||
            (!job &&
             (q.PathLength == 0 || q.PathLength != static_cast<std::size_t>(n) - sizeof q)) ||
            shared < 0 || extraDescriptors || (m.msg_flags & (MSG_TRUNC | MSG_CTRUNC))) {
            if (shared >= 0) close(shared);
            SetFixedReason(r, Status::BadRequest, "bad request");
            if (!SendReply(r)) return 1;
            continue;
        }
        if (job) {
            const bool heard = RunJob(q, shared, addressSpaceMb, r);
            close(shared);
            if (!heard) return 0;
            if (!SendReply(r)) return 1;
            continue;
        }
        char* path = buffer + sizeof q;
        path[q.PathLength] = '\0';
        const bool heard = DecodeFile(path, q, shared, addressSpaceMb, r);
        close(shared);
        if (!heard) return 0;
#ifdef PV_DECODER_TEST_HOSTILE
        if (LieToTheProgram(path, r)) continue;
#endif
        if (!SendReply(r)) return 1;
    }
}
