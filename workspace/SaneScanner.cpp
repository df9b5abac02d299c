/*
 * Wraps the blocking SANE calls: initialisation once per process, listing devices, and acquiring
 * pages. Acquire opens a device and sets the mode and resolution by option name. It decides from
 * the scan source whether to loop over feeder pages, and reads each frame whole into memory before
 * turning it into a 32-bit RGB image for the callback. Every exit from the page loop cancels and
 * closes the handle.
 */
#include "workspace/SaneScanner.h"

#include <sane/sane.h>
#include <sane/saneopts.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace pv {

namespace {

// Shared by all scanners and never cleared once sane_init succeeds, so a successful init and the
// atexit registration happen at most once; a failed init is tried again on the next call.
bool gSaneUp = false;

// Caps the feeder loop, so a device that never reports an empty feeder cannot scan without end.
constexpr int kMaxPages = 500;
constexpr qint64 kMaxFrameBytes = 1ll << 31;  // 2 GiB: beyond any page we can hold

// Sets an option by its well-known name; unknown or inactive options are left alone.
void SetOption(SANE_Handle h, const char* name,
               const std::function<void(int, const SANE_Option_Descriptor*)>& set) {
    // In SANE, option 0 holds the option count, so the search starts at 1 and stops at the first
    // index without a descriptor.
    for (SANE_Int i = 1;; ++i) {
        const SANE_Option_Descriptor* d = sane_get_option_descriptor(h, i);
        if (!d) return;
        if (d->name && std::strcmp(d->name, name) == 0 && SANE_OPTION_IS_ACTIVE(d->cap) &&
            SANE_OPTION_IS_SETTABLE(d->cap)) {
            set(i, d);
            return;
        }
    }
}

bool FromFeeder(SANE_Handle h) {
    bool feeder = false;
    // feeder stays false when the device has no active, settable scan-source option, or when its
    // value cannot be read.
    SetOption(h, SANE_NAME_SCAN_SOURCE, [&](int i, const SANE_Option_Descriptor* d) {
        if (d->type != SANE_TYPE_STRING || d->size <= 0) return;
        // One byte more than the option's size keeps the string terminated even when the backend
        // fills every byte.
        std::vector<char> value(static_cast<size_t>(d->size) + 1, '\0');
        if (sane_control_option(h, i, SANE_ACTION_GET_VALUE, value.data(), nullptr) !=
            SANE_STATUS_GOOD)
            return;
        const QString source = QString::fromLatin1(value.data());
        feeder = source.contains(QLatin1String("ADF"), Qt::CaseInsensitive) ||
                 source.contains(QLatin1String("Feeder"), Qt::CaseInsensitive);
    });
    return feeder;
}

// One frame read completely, then turned into an image. Answers the SANE
// status of the read (EOF on success).
SANE_Status ReadFrame(SANE_Handle h, QImage* image) {
    SANE_Parameters p;
    SANE_Status st = sane_get_parameters(h, &p);
    if (st != SANE_STATUS_GOOD) return st;
    // Non-positive sizes are refused here, before bytes_per_line divides the data length below.
    if (p.bytes_per_line <= 0 || p.pixels_per_line <= 0) return SANE_STATUS_INVAL;
    const bool rgb = p.format == SANE_FRAME_RGB;
    if (!rgb && p.format != SANE_FRAME_GRAY) return SANE_STATUS_UNSUPPORTED;
    // Only single-pass gray or RGB frames at 1, 8 or 16 bits per sample become images; other
    // formats, such as separate colour passes, are answered as unsupported.
    if (p.depth != 1 && p.depth != 8 && p.depth != 16) return SANE_STATUS_UNSUPPORTED;
    QByteArray data;
    std::vector<SANE_Byte> buffer(64 * 1024);
    for (;;) {
        SANE_Int got = 0;
        st = sane_read(h, buffer.data(), static_cast<SANE_Int>(buffer.size()), &got);
        // sane_read answers EOF at the end of the frame; any other status that is not good ends
        // the loop and is passed back below.
        if (st != SANE_STATUS_GOOD) break;
        // The size is checked before appending, so the buffer never passes the cap; the read
        // answers NO_MEM instead.
        if (data.size() + got > kMaxFrameBytes) return SANE_STATUS_NO_MEM;
        data.append(reinterpret_cast<const char*>(buffer.data()), got);
    }
    if (st != SANE_STATUS_EOF) return st;
    // The height comes from the bytes actually read, and a trailing partial line is dropped:
    // 10,000 bytes at 3,000 per line give 3 lines.
    const int lines = static_cast<int>(data.size() / p.bytes_per_line);
    if (lines <= 0) return SANE_STATUS_IO_ERROR;
    QImage out(p.pixels_per_line, lines, QImage::Format_RGB32);
    if (out.isNull()) return SANE_STATUS_NO_MEM;
    const auto* bytes = reinterpret_cast<const uchar*>(data.constData());
    for (int y = 0; y < lines; ++y) {
        const uchar* row = bytes + static_cast<qint64>(y) * p.bytes_per_line;
        auto* dst = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < p.pixels_per_line; ++x) {
            int c[3];
            for (int k = 0; k < (rgb ? 3 : 1); ++k) {
                // An RGB pixel holds three consecutive samples, so its sample index is x*3+k; a
                // gray pixel holds one.
                const int s = rgb ? x * 3 + k : x;
                if (p.depth == 8)
                    c[k] = row[s];
                else if (p.depth == 16)
                    c[k] = reinterpret_cast<const quint16*>(row)[s] >> 8;
                else  // lineart: a set bit is black
                    c[k] = (row[s / 8] & (0x80 >> (s % 8))) ? 0 : 255;
            }
            dst[x] = rgb ? qRgb(c[0], c[1], c[2]) : qRgb(c[0], c[0], c[0]);
        }
    }
    *image = out;
    return SANE_STATUS_EOF;
}

}  // namespace

TSaneScanner::TSaneScanner() = default;
TSaneScanner::~TSaneScanner() = default;

bool TSaneScanner::EnsureInit() {
    if (!gSaneUp) {
        SANE_Int version = 0;
        gSaneUp = sane_init(&version, nullptr) == SANE_STATUS_GOOD;
        // Some backends do not come back after sane_exit within one process,
        // so SANE stays up until the program ends.
        if (gSaneUp) std::atexit([] { sane_exit(); });
    }
    initialised_ = gSaneUp;
    return gSaneUp;
}

bool TSaneScanner::ListDevices(QList<TSaneDevice>* devices) {
    devices->clear();
    if (!EnsureInit()) return false;
    const SANE_Device** list = nullptr;
    // SANE_FALSE asks for network devices as well as local ones.
    if (sane_get_devices(&list, SANE_FALSE) != SANE_STATUS_GOOD || !list) return false;
    for (int i = 0; list[i]; ++i) {
        const SANE_Device* d = list[i];
        // A null name, vendor or model becomes empty text; the description joins vendor and model
        // with a space.
        devices->append({QString::fromLocal8Bit(d->name ? d->name : ""),
                         QString::fromLocal8Bit(d->vendor ? d->vendor : "") + QLatin1Char(' ') +
                             QString::fromLocal8Bit(d->model ? d->model : "")});
    }
    return true;
}

TScanResult TSaneScanner::Acquire(const QString& device, const TScanOptions& options,
                                  const TPageCallback& onPage) {
    if (!EnsureInit()) return TScanResult::InitFailed;
    SANE_Handle h = nullptr;
    const QByteArray name = device.toLocal8Bit();
    if (sane_open(name.constData(), &h) != SANE_STATUS_GOOD || !h) return TScanResult::OpenFailed;
    if (!options.Mode.isEmpty()) {
        SetOption(h, SANE_NAME_SCAN_MODE, [&](int i, const SANE_Option_Descriptor* d) {
            if (d->type != SANE_TYPE_STRING) return;
            QByteArray v = options.Mode.toLatin1();
            // The buffer is at least the option's declared size and keeps a terminating zero,
            // because the backend may read d->size bytes.
            v.resize(std::max<qsizetype>(v.size() + 1, d->size), '\0');
            sane_control_option(h, i, SANE_ACTION_SET_VALUE, v.data(), nullptr);
        });
    }
    if (options.Resolution > 0) {
        SetOption(h, SANE_NAME_SCAN_RESOLUTION, [&](int i, const SANE_Option_Descriptor* d) {
            // SANE_FIX turns the whole number into the fixed-point word that FIXED options take;
            // integer options take the number unchanged.
            SANE_Word v =
                d->type == SANE_TYPE_FIXED ? SANE_FIX(options.Resolution) : options.Resolution;
            sane_control_option(h, i, SANE_ACTION_SET_VALUE, &v, nullptr);
        });
    }
    const bool feeder = FromFeeder(h);
    TScanResult result = TScanResult::Ok;
    for (int page = 0; page < kMaxPages; ++page) {
        SANE_Status st = sane_start(h);
        // NO_DOCS on the first page is not an empty feeder; it falls through to Failed below.
        if (st == SANE_STATUS_NO_DOCS && page > 0) break;  // the feeder is empty
        if (st == SANE_STATUS_CANCELLED) {
            result = TScanResult::Cancelled;
            break;
        }
        if (st != SANE_STATUS_GOOD) {
            result = TScanResult::Failed;
            break;
        }
        QImage image;
        st = ReadFrame(h, &image);
        if (st == SANE_STATUS_CANCELLED) {
            result = TScanResult::Cancelled;
            break;
        }
        if (st != SANE_STATUS_EOF) {
            result = TScanResult::Failed;
            break;
        }
        // The callback runs after each page is read in full; false ends the loop as Cancelled.
        if (!onPage(image)) {
            result = TScanResult::Cancelled;
            break;
        }
        // With no feeder detected, one page ends the scan.
        if (!feeder) break;
    }
    // Reached on every path after a successful sane_open; sane_cancel first ends any scan still
    // running, then the handle is closed.
    sane_cancel(h);
    sane_close(h);
    return result;
}

}  // namespace pv
