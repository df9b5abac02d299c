// Scanning through SANE: the list of scanner devices, and acquiring pages
// from one of them as images. A thin, blocking wrapper over the SANE C
// interface; the caller's page callback runs between pages, on the calling
// thread. SANE is initialised on first use and ended when the program ends.
// GUI thread only.
#pragma once

#include <QImage>
#include <QString>
#include <QStringList>
#include <functional>

namespace pv {

struct TSaneDevice {
    QString Name;         // the device name given to Acquire, e.g. "test:0"
    QString Description;  // vendor and model
};

struct TScanOptions {
    int Resolution = 0;  // dots per inch; 0 keeps the device's setting
    QString Mode;        // "Color", "Gray", "Lineart"...; empty keeps the device's
};

enum class TScanResult {
    Ok,          // every page was handed over
    Cancelled,   // the device reported a cancelled scan, or the callback stopped it
    InitFailed,  // SANE could not be initialised or the device list read
    OpenFailed,  // the device could not be opened
    Failed,      // the device failed or disappeared during the scan
};

class TSaneScanner {
public:
    TSaneScanner();
    ~TSaneScanner();
    TSaneScanner(const TSaneScanner&) = delete;
    TSaneScanner& operator=(const TSaneScanner&) = delete;

    // The devices SANE knows; false when SANE cannot be initialised or the
    // list cannot be read.
    bool ListDevices(QList<TSaneDevice>* devices);

    // Scans from the device: one page from a flatbed, every page from a
    // document feeder. onPage answers false to stop after that page.
    using TPageCallback = std::function<bool(const QImage& page)>;
    TScanResult Acquire(const QString& device, const TScanOptions& options,
                        const TPageCallback& onPage);

    // The chosen device, kept between commands.
    QString SelectedDevice;

private:
    bool EnsureInit();
    bool initialised_ = false;
};

}  // namespace pv
