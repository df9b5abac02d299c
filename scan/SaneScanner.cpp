#include "scan/SaneScanner.h"

#include <sane/sane.h>
#include <sane/saneopts.h>

#include <dlfcn.h>
#include <pthread.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "imaging/file/ImageLimits.h"

// SANE's reader threads (sanei_thread, built on POSIX threads) switch
// themselves to asynchronous cancellation, and sane_cancel ends them with
// pthread_cancel. A reader cancelled in the middle of malloc or free dies
// with the allocator's lock taken or its state half changed; the reader's
// own exit then waits on that lock for ever, and so does sane_cancel, which
// joins it. The program answers that request with deferred cancellation
// instead: a reader then ends at its next cancellation point (the write to
// its pipe, a sleep), where it holds no lock. Nothing else in the program
// asks for asynchronous cancellation. The executable exports this symbol
// (see workspace/CMakeLists.txt), so that the backends, loaded at run time,
// bind to it.
extern "C" int pthread_setcanceltype(int type, int* oldType) {
    using TSetCancelType = int (*)(int, int*);
    static const auto next =
        reinterpret_cast<TSetCancelType>(dlsym(RTLD_NEXT, "pthread_setcanceltype"));
    if (!next) return ENOSYS;
    return next(type == PTHREAD_CANCEL_ASYNCHRONOUS ? PTHREAD_CANCEL_DEFERRED : type, oldType);
}

namespace pv {

namespace {

bool gSaneUp = false;

constexpr int kMaxPages = 500;
constexpr qint64 kMaxFrameBytes = 1ll << 31;  // 2 GiB: beyond any page we can hold

// An active, settable option by its well-known name: its index, and its
// descriptor in *out; 0 when the device has none. Every descriptor up to it
// is read on the way, as some backends require before any value is touched.
int FindOption(SANE_Handle h, const char* name, const SANE_Option_Descriptor** out) {
    for (SANE_Int i = 1;; ++i) {
        const SANE_Option_Descriptor* d = sane_get_option_descriptor(h, i);
        if (!d) return 0;
        if (d->name && std::strcmp(d->name, name) == 0) {
            if (!SANE_OPTION_IS_ACTIVE(d->cap) || !SANE_OPTION_IS_SETTABLE(d->cap)) return 0;
            *out = d;
            return i;
        }
    }
}

// Options of one word (bool, integer, fixed point) or a string; arrays and
// buttons are not offered.
bool Supported(const SANE_Option_Descriptor* d) {
    switch (d->type) {
        case SANE_TYPE_BOOL:
        case SANE_TYPE_INT:
        case SANE_TYPE_FIXED:
            return d->size == static_cast<SANE_Int>(sizeof(SANE_Word));
        case SANE_TYPE_STRING:
            return d->size > 0;
        default:
            return false;
    }
}

double FromWord(const SANE_Option_Descriptor* d, SANE_Word w) {
    return d->type == SANE_TYPE_FIXED ? SANE_UNFIX(w) : static_cast<double>(w);
}

QString NumberText(double v) { return QString::number(v, 'g', 10); }

// The option's value as text; a null string when it cannot be read.
QString OptionText(SANE_Handle h, int i, const SANE_Option_Descriptor* d) {
    if (d->type == SANE_TYPE_STRING) {
        std::vector<char> value(static_cast<size_t>(d->size) + 1, '\0');
        if (sane_control_option(h, i, SANE_ACTION_GET_VALUE, value.data(), nullptr) !=
            SANE_STATUS_GOOD)
            return {};
        return QString::fromLatin1(value.data());
    }
    SANE_Word w = 0;
    if (sane_control_option(h, i, SANE_ACTION_GET_VALUE, &w, nullptr) != SANE_STATUS_GOOD)
        return {};
    if (d->type == SANE_TYPE_BOOL) return w ? QStringLiteral("1") : QStringLiteral("0");
    return NumberText(FromWord(d, w));
}

// Sets the option from text; false when the text does not fit the option's
// type or the device refuses it.
bool SetOptionText(SANE_Handle h, int i, const SANE_Option_Descriptor* d, const QString& text) {
    if (!Supported(d)) return false;
    if (d->type == SANE_TYPE_STRING) {
        QByteArray v = text.toLatin1();
        if (v.size() >= d->size) return false;
        v.resize(d->size, '\0');
        return sane_control_option(h, i, SANE_ACTION_SET_VALUE, v.data(), nullptr) ==
               SANE_STATUS_GOOD;
    }
    bool ok = false;
    const double number = text.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(number) || std::fabs(number) > 30000.0 * 65536.0) return false;
    SANE_Word w = 0;
    if (d->type == SANE_TYPE_BOOL)
        w = number != 0 ? SANE_TRUE : SANE_FALSE;
    else if (d->type == SANE_TYPE_FIXED)
        w = SANE_FIX(number);
    else
        w = static_cast<SANE_Word>(std::lround(number));
    return sane_control_option(h, i, SANE_ACTION_SET_VALUE, &w, nullptr) == SANE_STATUS_GOOD;
}

bool SetByName(SANE_Handle h, const QByteArray& name, const QString& text) {
    const SANE_Option_Descriptor* d = nullptr;
    const int i = FindOption(h, name.constData(), &d);
    return i > 0 && SetOptionText(h, i, d, text);
}

// The option as offered in the options dialog; false when the device lacks
// it, cannot change it, or it is of a kind the dialog does not show.
bool Describe(SANE_Handle h, const QByteArray& name, TSaneOption* out) {
    const SANE_Option_Descriptor* d = nullptr;
    const int i = FindOption(h, name.constData(), &d);
    if (i <= 0 || !Supported(d)) return false;
    TSaneOption o;
    o.Name = name;
    o.Title = QString::fromUtf8(d->title ? d->title : d->name);
    o.Type = d->type == SANE_TYPE_BOOL    ? TSaneOption::TType::Bool
             : d->type == SANE_TYPE_FIXED ? TSaneOption::TType::Fixed
             : d->type == SANE_TYPE_INT   ? TSaneOption::TType::Int
                                          : TSaneOption::TType::String;
    o.Unit = d->unit;
    switch (d->constraint_type) {
        case SANE_CONSTRAINT_RANGE:
            if (!d->constraint.range) break;
            o.Constraint = TSaneOption::TConstraint::Range;
            o.Min = FromWord(d, d->constraint.range->min);
            o.Max = FromWord(d, d->constraint.range->max);
            o.Quant = FromWord(d, d->constraint.range->quant);
            break;
        case SANE_CONSTRAINT_WORD_LIST:
            if (!d->constraint.word_list) break;
            o.Constraint = TSaneOption::TConstraint::WordList;
            for (SANE_Int k = 1; k <= d->constraint.word_list[0] && k <= 1000; ++k)
                o.Words.append(FromWord(d, d->constraint.word_list[k]));
            break;
        case SANE_CONSTRAINT_STRING_LIST:
            if (!d->constraint.string_list) break;
            o.Constraint = TSaneOption::TConstraint::StringList;
            for (int k = 0; d->constraint.string_list[k] && k < 1000; ++k)
                o.Strings.append(QString::fromLatin1(d->constraint.string_list[k]));
            break;
        default:
            break;
    }
    o.Value = OptionText(h, i, d);
    if (o.Value.isNull()) return false;
    *out = o;
    return true;
}

bool FromFeeder(SANE_Handle h) {
    const SANE_Option_Descriptor* d = nullptr;
    const int i = FindOption(h, SANE_NAME_SCAN_SOURCE, &d);
    // The value is read into a buffer of the size the descriptor gives.
    if (i <= 0 || d->type != SANE_TYPE_STRING || !Supported(d)) return false;
    const QString source = OptionText(h, i, d);
    return source.contains(QLatin1String("ADF"), Qt::CaseInsensitive) ||
           source.contains(QLatin1String("Feeder"), Qt::CaseInsensitive);
}

// The frame the device describes, checked before anything is read: a line
// must hold its pixels, and the page must lie within the image limits.
// Answers the number of lines the frame may have at most, or 0 with the
// reason in *problem.
qint64 CheckFrame(const SANE_Parameters& p, QString* problem) {
    const int channels = p.format == SANE_FRAME_RGB ? 3 : 1;
    const qint64 needed = (qint64{p.pixels_per_line} * channels * p.depth + 7) / 8;
    if (p.bytes_per_line < needed) {
        *problem = QStringLiteral("the device's lines of %1 bytes cannot hold %2 pixels of %3 bits")
                       .arg(p.bytes_per_line)
                       .arg(p.pixels_per_line)
                       .arg(channels * p.depth);
        return 0;
    }
    const TImageLimits limits = ImageLimits();
    const auto tooLarge = [&](qint64 lines) {
        *problem = QStringLiteral("the page is too large (%1 × %2 pixels)")
                       .arg(p.pixels_per_line)
                       .arg(lines);
        return 0;
    };
    if (p.lines > 0 && !WithinLimits(static_cast<std::uint64_t>(p.pixels_per_line),
                                     static_cast<std::uint64_t>(p.lines), limits))
        return tooLarge(p.lines);
    if (static_cast<std::uint64_t>(p.pixels_per_line) > limits.MaxSide) return tooLarge(1);
    // However many lines come (a hand scanner does not know its length, and
    // a device may send a little more than it announced): as many as the
    // limits allow, and no more bytes than the program can hold.
    qint64 most = static_cast<qint64>(std::min<std::uint64_t>(
        limits.MaxSide, limits.MaxPixels / static_cast<std::uint64_t>(p.pixels_per_line)));
    most = std::min<qint64>(most, kMaxFrameBytes / p.bytes_per_line);
    if (most <= 0) return tooLarge(1);
    return most;
}

// One frame read completely, then turned into an image. Answers the SANE
// status of the read (EOF on success); CANCELLED when a stop was asked for
// between two reads; INVAL, with the reason in *problem, for a frame that
// cannot be read as described or is over the image limits. Progress goes to
// onProgress when the percentage moves.
SANE_Status ReadFrame(SANE_Handle h, QImage* image, const std::atomic<bool>& stop,
                      const std::function<void(int)>& onProgress, QString* problem) {
    SANE_Parameters p;
    SANE_Status st = sane_get_parameters(h, &p);
    if (st != SANE_STATUS_GOOD) return st;
    if (p.bytes_per_line <= 0 || p.pixels_per_line <= 0) {
        *problem = QStringLiteral("the device describes lines of %1 bytes and %2 pixels")
                       .arg(p.bytes_per_line)
                       .arg(p.pixels_per_line);
        return SANE_STATUS_INVAL;
    }
    const bool rgb = p.format == SANE_FRAME_RGB;
    if (!rgb && p.format != SANE_FRAME_GRAY) return SANE_STATUS_UNSUPPORTED;
    if (p.depth != 1 && p.depth != 8 && p.depth != 16) return SANE_STATUS_UNSUPPORTED;
    const qint64 maxLines = CheckFrame(p, problem);
    if (maxLines <= 0) return SANE_STATUS_INVAL;
    const qint64 maxBytes = maxLines * p.bytes_per_line;
    QByteArray data;
    std::vector<SANE_Byte> buffer(64 * 1024);
    const qint64 expected = p.lines > 0 ? qint64{p.lines} * p.bytes_per_line : 0;
    int shown = -2;
    const auto progress = [&](int percent) {
        if (percent == shown || !onProgress) return;
        shown = percent;
        onProgress(percent);
    };
    progress(expected > 0 ? 0 : -1);
    for (;;) {
        if (stop) return SANE_STATUS_CANCELLED;
        SANE_Int got = 0;
        st = sane_read(h, buffer.data(), static_cast<SANE_Int>(buffer.size()), &got);
        if (st != SANE_STATUS_GOOD) break;
        if (got < 0 || got > static_cast<SANE_Int>(buffer.size())) return SANE_STATUS_IO_ERROR;
        if (data.size() + got > maxBytes) {
            *problem = QStringLiteral(
                           "the device sends more than %1 lines of %2 pixels, "
                           "the most a page may have")
                           .arg(maxLines)
                           .arg(p.pixels_per_line);
            return SANE_STATUS_INVAL;
        }
        data.append(reinterpret_cast<const char*>(buffer.data()), got);
        if (expected > 0)
            progress(static_cast<int>(std::min<qint64>(100, data.size() * 100 / expected)));
    }
    if (st != SANE_STATUS_EOF) return st;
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
                const int s = rgb ? x * 3 + k : x;
                if (p.depth == 8) {
                    c[k] = row[s];
                } else if (p.depth == 16) {
                    quint16 v;  // in the machine's order; lines need not be aligned
                    std::memcpy(&v, row + 2 * s, sizeof v);
                    c[k] = v >> 8;
                } else {  // lineart: a set bit is black
                    c[k] = (row[s / 8] & (0x80 >> (s % 8))) ? 0 : 255;
                }
            }
            dst[x] = rgb ? qRgb(c[0], c[1], c[2]) : qRgb(c[0], c[0], c[0]);
        }
    }
    *image = out;
    return SANE_STATUS_EOF;
}

}  // namespace

const QList<QByteArray>& ScanDialogOptions() {
    static const QList<QByteArray> names = {SANE_NAME_SCAN_MODE, SANE_NAME_SCAN_RESOLUTION,
                                            SANE_NAME_SCAN_TL_X, SANE_NAME_SCAN_TL_Y,
                                            SANE_NAME_SCAN_BR_X, SANE_NAME_SCAN_BR_Y};
    return names;
}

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
    if (sane_get_devices(&list, SANE_FALSE) != SANE_STATUS_GOOD || !list) return false;
    for (int i = 0; list[i]; ++i) {
        const SANE_Device* d = list[i];
        devices->append({QString::fromLocal8Bit(d->name ? d->name : ""),
                         QString::fromLocal8Bit(d->vendor ? d->vendor : "") + QLatin1Char(' ') +
                             QString::fromLocal8Bit(d->model ? d->model : "")});
    }
    return true;
}

void TSaneScanner::Remember(const QList<TSaneOption>& chosen) {
    for (const TSaneOption& o : chosen) {
        auto same = [&](const TOptionValue& v) { return v.Name == o.Name; };
        Options.Values.removeIf(same);
        Options.Values.append({o.Name, o.Value});
    }
}

TScanResult TSaneScanner::Acquire(const QString& device, const TScanOptions& options,
                                  const TPageCallback& onPage,
                                  const TOptionsCallback& chooseOptions) {
    problem_.clear();
    if (!EnsureInit()) return TScanResult::InitFailed;
    SANE_Handle h = nullptr;
    const QByteArray name = device.toLocal8Bit();
    if (sane_open(name.constData(), &h) != SANE_STATUS_GOOD || !h) return TScanResult::OpenFailed;
    if (!options.Mode.isEmpty()) SetByName(h, SANE_NAME_SCAN_MODE, options.Mode);
    if (options.Resolution > 0)
        SetByName(h, SANE_NAME_SCAN_RESOLUTION, QString::number(options.Resolution));
    for (const TOptionValue& v : options.Values) SetByName(h, v.Name, v.Value);
    if (chooseOptions) {
        QList<TSaneOption> offer;
        for (const QByteArray& n : ScanDialogOptions()) {
            TSaneOption o;
            if (Describe(h, n, &o)) offer.append(o);
        }
        if (!chooseOptions(offer)) {
            sane_close(h);
            return TScanResult::Declined;
        }
        // In the offer's order: the mode may change the resolutions on offer,
        // the area's corners come after.
        for (const TSaneOption& o : offer) SetByName(h, o.Name, o.Value);
    }
    const bool feeder = FromFeeder(h);
    TScanResult result = TScanResult::Ok;
    for (int page = 0; page < kMaxPages; ++page) {
        if (cancelRequested_) {
            result = TScanResult::Cancelled;
            break;
        }
        SANE_Status st = sane_start(h);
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
        st = ReadFrame(h, &image, cancelRequested_, OnProgress, &problem_);
        if (st == SANE_STATUS_CANCELLED) {
            result = TScanResult::Cancelled;
            break;
        }
        if (st == SANE_STATUS_INVAL && !problem_.isEmpty()) {
            result = TScanResult::Refused;
            break;
        }
        if (st != SANE_STATUS_EOF) {
            result = TScanResult::Failed;
            break;
        }
        if (!onPage(image)) {
            result = TScanResult::Cancelled;
            break;
        }
        if (!feeder) break;
    }
    sane_cancel(h);
    sane_close(h);
    return result;
}

}  // namespace pv
