// Scanning through SANE: the list of scanner devices, and acquiring pages
// from one of them as images. A thin, blocking wrapper over the SANE C
// interface; the caller's callbacks run on the calling thread. SANE is
// initialised on first use and ended when the program ends.
//
// One scan makes every SANE call of it (open, options, start, read, cancel,
// close) on the thread that called Acquire; another thread only asks for a
// stop with RequestCancel, which that thread acts on between two reads.
// Scans never overlap.
#pragma once

#include <QImage>
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>

namespace pv {

struct TSaneDevice {
    QString Name;         // the device name given to Acquire, e.g. "test:0"
    QString Description;  // vendor and model
};

// One device option as the device describes it, with its current value;
// the options dialog is built from these.
struct TSaneOption {
    enum class TType { Bool, Int, Fixed, String };
    enum class TConstraint { None, Range, WordList, StringList };
    QByteArray Name;  // the device's option name: "mode", "resolution", "tl-x"...
    QString Title;    // the device's own title for it
    TType Type = TType::Int;
    int Unit = 0;  // SANE_Unit: 0 none, 1 pixel, 2 bit, 3 mm, 4 dpi, 5 percent, 6 µs
    TConstraint Constraint = TConstraint::None;
    double Min = 0, Max = 0, Quant = 0;  // Range
    QList<double> Words;                 // WordList
    QStringList Strings;                 // StringList
    // The value as text: "Color", "150", "12.5"; a Bool is "1" or "0".
    QString Value;
};

// A device option's value by name, as text (see TSaneOption::Value).
struct TOptionValue {
    QByteArray Name;
    QString Value;
};

struct TScanOptions {
    int Resolution = 0;  // dots per inch; 0 keeps the device's setting
    QString Mode;        // "Color", "Gray", "Lineart"...; empty keeps the device's
    // Further options set by name after the two above, in this order; those
    // the device lacks, or whose value it refuses, are left as they are.
    QList<TOptionValue> Values;
};

// The options offered before a scan, in this order: mode, resolution and
// the scan area (left, top, right, bottom).
const QList<QByteArray>& ScanDialogOptions();

enum class TScanResult {
    Ok,          // every page was handed over
    Cancelled,   // the device reported a cancelled scan, or the callback stopped it
    Declined,    // the options were not confirmed: nothing was scanned
    InitFailed,  // SANE could not be initialised or the device list read
    OpenFailed,  // the device could not be opened
    Failed,      // the device failed or disappeared during the scan
    Refused,     // the device described a page that cannot be read: lines too
                 // short for their pixels, or a page over the image limits
};

class TSaneScanner {
public:
    TSaneScanner();
    virtual ~TSaneScanner();
    TSaneScanner(const TSaneScanner&) = delete;
    TSaneScanner& operator=(const TSaneScanner&) = delete;

    // The devices SANE knows; false when SANE cannot be initialised or the
    // list cannot be read.
    virtual bool ListDevices(QList<TSaneDevice>* devices);

    // Scans from the device: one page from a flatbed, every page from a
    // document feeder. The options are set first; then, when chooseOptions
    // is given, it receives the device's offer of ScanDialogOptions() with
    // their current values and may change the values: answering false ends
    // with Declined before anything is scanned, true sets them. onPage
    // answers false to stop after that page.
    using TPageCallback = std::function<bool(const QImage& page)>;
    using TOptionsCallback = std::function<bool(QList<TSaneOption>& options)>;
    virtual TScanResult Acquire(const QString& device, const TScanOptions& options,
                                const TPageCallback& onPage,
                                const TOptionsCallback& chooseOptions = {});

    // Asks the scan in progress, or the next one, to stop: the scanning
    // thread cancels at the device before its next read and Acquire ends
    // with Cancelled, the pages already handed over kept. Any thread.
    void RequestCancel() { cancelRequested_ = true; }
    // Forgets a request made before; called before a scan starts.
    void ClearCancel() { cancelRequested_ = false; }
    bool CancelRequested() const { return cancelRequested_; }

    // Told, on the scanning thread, how much of the current page has been
    // read: 0 to 100, or -1 when the device does not know the page's length.
    std::function<void(int percent)> OnProgress;

    // Why the last scan ended Refused (English, for the message's detail).
    QString Problem() const { return problem_; }

    // The chosen device, kept between commands.
    QString SelectedDevice;
    // The options used for the next scan; the options dialog's choices are
    // kept here (Remember) for the scans that follow.
    TScanOptions Options;
    // Keeps these values in Options, replacing earlier ones of the same name.
    void Remember(const QList<TSaneOption>& chosen);

private:
    bool EnsureInit();
    bool initialised_ = false;
    QString problem_;
    std::atomic<bool> cancelRequested_{false};
};

}  // namespace pv
