// photo-vantor-decoder: runs the image library's loaders in a process of its
// own, so that a damaged or hostile file can crash, hang or exhaust only this
// process. The program starts it with the socket on descriptor 3, keeps it
// for many files and starts a new one when it dies.
//
// Each file is decoded in a child forked from this warm process, so a file
// that corrupts the heap cannot spoil the next one, and a crash is reported
// as "decoder crashed (signal N)". Limits in the child: an address-space
// ceiling (--address-space-mb), a CPU budget (from the request), a wall-clock
// alarm, and the image size checked from the header before the pixels are
// loaded. Every process here dies with the program.

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <FreeImage.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "imaging/DecodeProtocol.h"

namespace {

using pv::decoder::Reply;
using pv::decoder::Request;
using pv::decoder::Status;

constexpr int kSocket = pv::decoder::kDecoderSocket;
constexpr int kBuffer =
    pv::decoder::kDecoderBuffer;  // memory shared with the program, grown as needed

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
    if (ext == ".WBMP") return FIF_WBMP;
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
bool TargaLongEnough(const std::string& path, std::uint64_t width, std::uint64_t height) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    unsigned char h[18];
    const bool read = std::fread(h, 1, sizeof h, f) == sizeof h;
    std::fseek(f, 0, SEEK_END);
    const long size = std::ftell(f);
    std::fclose(f);
    if (!read || size < 0) return false;
    const std::uint64_t idLength = h[0];
    const std::uint64_t mapEntries = h[1] ? (h[5] | h[6] << 8) : 0;
    const std::uint64_t mapEntryBytes = (h[7] + 7u) / 8u;
    const std::uint64_t pixelBytes = std::max<std::uint64_t>(1, (h[16] + 7u) / 8u);
    const std::uint64_t pixels = width * height;
    const bool rle = h[2] >= 9 && h[2] <= 11;
    // An RLE packet covers at most 128 pixels with one count byte and one pixel.
    const std::uint64_t data = rle ? (pixels + 127) / 128 * (1 + pixelBytes) : pixels * pixelBytes;
    return static_cast<std::uint64_t>(size) >= 18 + idLength + mapEntries * mapEntryBytes + data;
}

// Answers an empty string on success, else what failed with the system's
// reason (a full memory file system and a resource limit read differently).
std::string PackImage(FIBITMAP* dib, Reply& r) {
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
    if (fstat(kBuffer, &st) != 0)
        fail("cannot use the shared buffer");
    else if (static_cast<std::uint64_t>(st.st_size) < total &&
             ftruncate(kBuffer, static_cast<off_t>(total)) != 0)
        fail("cannot grow the shared buffer");
    auto put = [&](const void* data, std::uint64_t size, std::uint64_t at) {
        const auto* p = static_cast<const char*>(data);
        while (failure.empty() && size > 0) {
            const ssize_t n = pwrite(kBuffer, p, size, static_cast<off_t>(at));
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

void DecodeOne(const std::string& path, const Request& q, Reply& r) {
    gLibraryMessage.clear();
    gDamageReported = false;
    FREE_IMAGE_FORMAT fif = FreeImage_GetFileType(path.c_str(), 16);
    if (fif == FIF_UNKNOWN) fif = FormatFromExtension(path);
    if (fif == FIF_UNKNOWN || !FreeImage_FIFSupportsReading(fif)) {
        SetReason(r, Status::NotAnImage, "not an image");
        return;
    }
    r.Format = fif;

    if (FreeImage_FIFSupportsNoPixels(fif)) {
        FIBITMAP* header = FreeImage_Load(fif, path.c_str(), FIF_LOAD_NOPIXELS);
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
        if (fif == FIF_TARGA && !TargaLongEnough(path, w, h)) {
            SetReason(r, Status::CannotRead, "cannot read: the file is too short for its picture");
            return;
        }
    }

    FIBITMAP* dib = FreeImage_Load(fif, path.c_str(), 0);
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
    const std::string failure = PackImage(standard, r);
    FreeImage_Unload(standard);
    if (!failure.empty()) {
        SetReason(r, Status::NoMemory, "cannot read: " + failure);
        return;
    }
    r.Code = Status::Ok;
}

bool SendReply(const Reply& r) {
    return send(kSocket, &r, sizeof r, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof r);
}

// Runs in a child forked for one file: a clean copy of this process, so that
// whatever a damaged file does to the heap dies with it.
[[noreturn]] void DecodeInChild(const char* path, const Request& q, unsigned long addressSpaceMb) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (addressSpaceMb > 0) {
        rlimit as{addressSpaceMb << 20, addressSpaceMb << 20};
        setrlimit(RLIMIT_AS, &as);
    }
    const rlim_t cpu = q.CpuSeconds > 0 ? q.CpuSeconds : 60;
    rlimit cpuLimit{cpu, cpu + 1};
    setrlimit(RLIMIT_CPU, &cpuLimit);
    alarm(static_cast<unsigned>(cpu) * 2 + 5);  // a decode blocked on I/O ends too
    Reply r;
    DecodeOne(path, q, r);
    _exit(SendReply(r) ? 0 : 1);
}

// Fills the reply for a child that ended without replying; no heap use, as
// in the rest of the request loop.
void SetEndReason(Reply& r, int status) {
    r.Code = Status::CannotRead;
    if (WIFSIGNALED(status)) {
        const int sig = WTERMSIG(status);
        if (sig == SIGALRM || sig == SIGXCPU)
            std::snprintf(r.Reason, sizeof r.Reason, "decoder timed out");
        else
            std::snprintf(r.Reason, sizeof r.Reason, "decoder crashed (signal %d)", sig);
    } else {
        std::snprintf(r.Reason, sizeof r.Reason, "decoder ended (status %d)", WEXITSTATUS(status));
    }
}

void SetFixedReason(Reply& r, Status code, const char* text) {
    r.Code = code;
    std::snprintf(r.Reason, sizeof r.Reason, "%s", text);
}

}  // namespace

int main(int argc, char** argv) {
    // No parent-death signal here: it would follow the program's thread that
    // started this process, and threads end while the program goes on. When
    // the program ends its end of the socket closes and the loop below stops.
    prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);

    unsigned long addressSpaceMb = 4096;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--address-space-mb") == 0)
            addressSpaceMb = std::strtoul(argv[i + 1], nullptr, 10);
    rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);

    FreeImage_SetOutputMessage(OnLibraryMessage);

    // The loop below allocates nothing on the heap: every child starts from
    // the same heap, so a file that damages memory inside the library fails or
    // loads the same way whatever was decoded before it.
    static char buffer[sizeof(Request) + pv::decoder::kMaxPath + 1];
    for (;;) {
        const ssize_t n = recv(kSocket, buffer, sizeof buffer - 1, 0);
        if (n <= 0) return 0;
        Request q;
        Reply r;
        if (static_cast<std::size_t>(n) < sizeof q) {
            SetFixedReason(r, Status::BadRequest, "bad request");
            if (!SendReply(r)) return 1;
            continue;
        }
        std::memcpy(&q, buffer, sizeof q);
        if (q.Magic != pv::decoder::kMagic || q.PathLength == 0 ||
            q.PathLength != static_cast<std::size_t>(n) - sizeof q) {
            SetFixedReason(r, Status::BadRequest, "bad request");
            if (!SendReply(r)) return 1;
            continue;
        }
        char* path = buffer + sizeof q;
        path[q.PathLength] = '\0';
        const pid_t child = fork();
        if (child == 0) DecodeInChild(path, q, addressSpaceMb);
        if (child < 0) {
            SetFixedReason(r, Status::NoMemory, "cannot read: cannot start a decoder");
            if (!SendReply(r)) return 1;
            continue;
        }
        int status = 0;
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        // A child that replied exits with 0; any other end means no reply went.
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0) continue;
        SetEndReason(r, status);
        if (!SendReply(r)) return 1;
    }
}
