// Scans from SANE's own "test" backend, enabled through a configuration
// folder made by the test, so that the real library and protocol run.
#include "scan/SaneScanner.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sane/sane.h>

#include <QFile>
#include <QTemporaryDir>
#include <cstring>
#include <functional>
#include <thread>

#include "imaging/file/ImageLimits.h"

namespace pv::test {

// A lying device: the test device's answers, altered on their way to the
// program. The program's calls bind to these definitions; the real ones are
// found after them.
std::function<void(SANE_Parameters*)> gAlterParameters;
std::function<void(SANE_Option_Descriptor*)> gAlterDescriptor;

}  // namespace pv::test

extern "C" SANE_Status sane_get_parameters(SANE_Handle h, SANE_Parameters* p) {
    using TReal = SANE_Status (*)(SANE_Handle, SANE_Parameters*);
    static const auto real = reinterpret_cast<TReal>(dlsym(RTLD_NEXT, "sane_get_parameters"));
    const SANE_Status st = real(h, p);
    if (st == SANE_STATUS_GOOD && pv::test::gAlterParameters) pv::test::gAlterParameters(p);
    return st;
}

extern "C" const SANE_Option_Descriptor* sane_get_option_descriptor(SANE_Handle h, SANE_Int i) {
    using TReal = const SANE_Option_Descriptor* (*)(SANE_Handle, SANE_Int);
    static const auto real =
        reinterpret_cast<TReal>(dlsym(RTLD_NEXT, "sane_get_option_descriptor"));
    const SANE_Option_Descriptor* d = real(h, i);
    if (!d || !pv::test::gAlterDescriptor) return d;
    static thread_local SANE_Option_Descriptor altered;
    altered = *d;
    pv::test::gAlterDescriptor(&altered);
    return &altered;
}

namespace pv {
namespace {

class SaneTestBackend : public ::testing::Environment {
public:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        QFile dll(dir_.filePath("dll.conf"));
        ASSERT_TRUE(dll.open(QIODevice::WriteOnly));
        dll.write("test\n");
        dll.close();
        qputenv("SANE_CONFIG_DIR", dir_.path().toLocal8Bit());
        // The test backend may leak a read buffer when a scan is cancelled; kept
        // loaded to the end, its frames can be named in the leak suppressions.
        dlopen(PV_SANE_TEST_BACKEND, RTLD_NOW | RTLD_NODELETE);
    }

private:
    QTemporaryDir dir_;
};

::testing::Environment* const kSane = ::testing::AddGlobalTestEnvironment(new SaneTestBackend);

TEST(SaneScanner, ListsTheTestDevices) {
    TSaneScanner scanner;
    QList<TSaneDevice> devices;
    ASSERT_TRUE(scanner.ListDevices(&devices));
    QStringList names;
    for (const TSaneDevice& d : devices) names.append(d.Name);
    EXPECT_TRUE(names.contains("test:0")) << names.join(", ").toStdString();
}

struct ScanCase {
    const char* mode;
    int resolution;
};

class ScanModes : public ::testing::TestWithParam<ScanCase> {};

TEST_P(ScanModes, ScansOnePageFromAFlatbed) {
    TSaneScanner scanner;
    QList<QImage> pages;
    const TScanResult result =
        scanner.Acquire("test:0", {GetParam().resolution, QString::fromLatin1(GetParam().mode), {}},
                        [&](const QImage& page) {
                            pages.append(page);
                            return true;
                        });
    ASSERT_EQ(result, TScanResult::Ok);
    ASSERT_EQ(pages.size(), 1);
    EXPECT_GT(pages[0].width(), 10);
    EXPECT_GT(pages[0].height(), 10);
    // About 80 mm wide at the chosen resolution.
    EXPECT_NEAR(pages[0].width(), 80.0 / 25.4 * GetParam().resolution, 0.1 * pages[0].width());
}

INSTANTIATE_TEST_SUITE_P(Modes, ScanModes,
                         ::testing::Values(ScanCase{"Gray", 50}, ScanCase{"Color", 50},
                                           ScanCase{"Gray", 100}, ScanCase{"Lineart", 50}));

TEST(SaneScanner, UnknownDeviceCannotBeOpened) {
    TSaneScanner scanner;
    int pages = 0;
    EXPECT_EQ(scanner.Acquire("test:nosuch", {}, [&](const QImage&) { return ++pages, true; }),
              TScanResult::OpenFailed);
    EXPECT_EQ(pages, 0);
}

TEST(SaneScanner, CallbackCanStopTheScan) {
    TSaneScanner scanner;
    EXPECT_EQ(scanner.Acquire("test:0", {50, "Gray", {}}, [](const QImage&) { return false; }),
              TScanResult::Cancelled);
}

const TSaneOption* Find(const QList<TSaneOption>& options, const char* name) {
    for (const TSaneOption& o : options)
        if (o.Name == name) return &o;
    return nullptr;
}

// The device's offer, read through the options callback without scanning.
QList<TSaneOption> Offer(TSaneScanner& scanner, const TScanOptions& options = {}) {
    QList<TSaneOption> offer;
    const TScanResult result = scanner.Acquire(
        "test:0", options, [](const QImage&) { return true; },
        [&](QList<TSaneOption>& o) {
            offer = o;
            return false;
        });
    EXPECT_EQ(result, TScanResult::Declined);
    return offer;
}

TEST(SaneScanner, OffersModeResolutionAndAreaAsTheDeviceDescribesThem) {
    TSaneScanner scanner;
    const QList<TSaneOption> offer = Offer(scanner, {0, "Gray", {}});
    QList<QByteArray> names;
    for (const TSaneOption& o : offer) names.append(o.Name);
    EXPECT_EQ(names, ScanDialogOptions());

    const TSaneOption* mode = Find(offer, "mode");
    ASSERT_NE(mode, nullptr);
    EXPECT_EQ(mode->Type, TSaneOption::TType::String);
    EXPECT_EQ(mode->Constraint, TSaneOption::TConstraint::StringList);
    EXPECT_TRUE(mode->Strings.contains("Color"));
    EXPECT_TRUE(mode->Strings.contains("Gray"));
    EXPECT_EQ(mode->Value, "Gray");

    struct TRangeCase {
        const char* name;
        int unit;
        double min, max;
    };
    for (const TRangeCase& c : {TRangeCase{"resolution", 4, 1, 1200}, TRangeCase{"tl-x", 3, 0, 200},
                                TRangeCase{"br-y", 3, 0, 200}}) {
        const TSaneOption* o = Find(offer, c.name);
        ASSERT_NE(o, nullptr) << c.name;
        EXPECT_EQ(o->Type, TSaneOption::TType::Fixed) << c.name;
        EXPECT_EQ(o->Unit, c.unit) << c.name;
        EXPECT_EQ(o->Constraint, TSaneOption::TConstraint::Range) << c.name;
        EXPECT_DOUBLE_EQ(o->Min, c.min) << c.name;
        EXPECT_DOUBLE_EQ(o->Max, c.max) << c.name;
        EXPECT_FALSE(o->Value.isEmpty()) << c.name;
    }
}

struct TAreaCase {
    double left, top, right, bottom;
    int resolution;
};

class ChosenArea : public ::testing::TestWithParam<TAreaCase> {};

TEST_P(ChosenArea, ScansTheChosenAreaAtTheChosenResolution) {
    const TAreaCase c = GetParam();
    TSaneScanner scanner;
    QList<QImage> pages;
    const TScanResult result = scanner.Acquire(
        "test:0", {0, "Color", {{"test-picture", "Color pattern"}}},
        [&](const QImage& page) {
            pages.append(page);
            return true;
        },
        [&](QList<TSaneOption>& offer) {
            for (TSaneOption& o : offer) {
                if (o.Name == "resolution") o.Value = QString::number(c.resolution);
                if (o.Name == "mode") o.Value = "Gray";
                if (o.Name == "tl-x") o.Value = QString::number(c.left);
                if (o.Name == "tl-y") o.Value = QString::number(c.top);
                if (o.Name == "br-x") o.Value = QString::number(c.right);
                if (o.Name == "br-y") o.Value = QString::number(c.bottom);
            }
            return true;
        });
    ASSERT_EQ(result, TScanResult::Ok);
    ASSERT_EQ(pages.size(), 1);
    const double w = (c.right - c.left) / 25.4 * c.resolution;
    const double h = (c.bottom - c.top) / 25.4 * c.resolution;
    EXPECT_NEAR(pages[0].width(), w, 2.0);
    EXPECT_NEAR(pages[0].height(), h, 2.0);
    // The mode chosen in the dialog wins over the one asked for first: the
    // colour pattern comes out grey.
    EXPECT_TRUE(pages[0].allGray());
    EXPECT_GT(pages[0].pixelColor(pages[0].width() / 2, pages[0].height() / 2).value() +
                  pages[0].pixelColor(1, 1).value(),
              0);
}

INSTANTIATE_TEST_SUITE_P(Areas, ChosenArea,
                         ::testing::Values(TAreaCase{10, 0, 40, 20, 50},
                                           TAreaCase{0, 30, 80, 50, 100},
                                           TAreaCase{5, 5, 25.5, 15, 75}));

// A stop asked for from the progress callback (as another thread would)
// takes effect before the next read; asked for before the scan, nothing is
// started at all. Either way no page is handed over.
struct TStopCase {
    const char* name;
    bool beforeTheScan;
};

class StopRequest : public ::testing::TestWithParam<TStopCase> {};

TEST_P(StopRequest, EndsCancelledWithoutAPage) {
    TSaneScanner scanner;
    QList<int> progress;
    scanner.OnProgress = [&](int percent) {
        progress.append(percent);
        scanner.RequestCancel();
    };
    if (GetParam().beforeTheScan) scanner.RequestCancel();
    int pages = 0;
    EXPECT_EQ(
        scanner.Acquire("test:0", {50, "Gray", {}}, [&](const QImage&) { return ++pages, true; }),
        TScanResult::Cancelled);
    EXPECT_EQ(pages, 0);
    EXPECT_EQ(progress, GetParam().beforeTheScan ? QList<int>{} : QList<int>{0});
    EXPECT_TRUE(scanner.CancelRequested());
    // The request is forgotten only when asked: the next scan runs.
    scanner.ClearCancel();
    scanner.OnProgress = {};
    EXPECT_EQ(
        scanner.Acquire("test:0", {50, "Gray", {}}, [&](const QImage&) { return ++pages, true; }),
        TScanResult::Ok);
    EXPECT_EQ(pages, 1);
}

INSTANTIATE_TEST_SUITE_P(When, StopRequest,
                         ::testing::Values(TStopCase{"WhileReading", false},
                                           TStopCase{"BeforeTheScan", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SaneScanner, ProgressRisesFromZeroToAHundred) {
    TSaneScanner scanner;
    QList<int> progress;
    scanner.OnProgress = [&](int percent) { progress.append(percent); };
    ASSERT_EQ(scanner.Acquire("test:0", {100, "Color", {}}, [](const QImage&) { return true; }),
              TScanResult::Ok);
    ASSERT_GE(progress.size(), 3);
    EXPECT_EQ(progress.first(), 0);
    EXPECT_EQ(progress.last(), 100);
    for (int i = 1; i < progress.size(); ++i) EXPECT_LT(progress[i - 1], progress[i]);
}

// SANE's reader threads ask for asynchronous cancellation, under which a
// reader cancelled inside malloc leaves the allocator locked and sane_cancel
// waiting for ever. The backends are loaded at run time and bind the call
// through the program's global scope: there they must find the program's
// answer, deferred cancellation.
TEST(SaneScanner, BackendThreadsAreNeverCancelledAsynchronously) {
    using TSetCancelType = int (*)(int, int*);
    const auto bound =
        reinterpret_cast<TSetCancelType>(dlsym(RTLD_DEFAULT, "pthread_setcanceltype"));
    ASSERT_NE(bound, nullptr);
    int asked = -1, inForce = -1;
    std::thread reader([&] {
        asked = bound(PTHREAD_CANCEL_ASYNCHRONOUS, nullptr);
        bound(PTHREAD_CANCEL_DEFERRED, &inForce);
    });
    reader.join();
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(inForce, PTHREAD_CANCEL_DEFERRED);
}

TEST(SaneScanner, RememberReplacesEarlierValuesOfTheSameName) {
    TSaneScanner scanner;
    scanner.Options.Values = {{"mode", "Color"}, {"tl-x", "3"}};
    TSaneOption mode;
    mode.Name = "mode";
    mode.Value = "Gray";
    TSaneOption res;
    res.Name = "resolution";
    res.Value = "75";
    scanner.Remember({mode, res});
    ASSERT_EQ(scanner.Options.Values.size(), 3);
    QStringList seen;
    for (const TOptionValue& v : scanner.Options.Values)
        seen.append(QString::fromLatin1(v.Name) + "=" + v.Value);
    EXPECT_EQ(seen, QStringList({"tl-x=3", "mode=Gray", "resolution=75"}));
}

// The test device can be told to answer its reads with a chosen status;
// the value stays with the device for the rest of the process, so each
// case puts it back.
struct TReadCase {
    const char* status;
    TScanResult result;
};

class DeviceReads : public ::testing::TestWithParam<TReadCase> {
protected:
    void TearDown() override {
        TSaneScanner scanner;
        Offer(scanner, {0, {}, {{"read-return-value", "Default"}}});
    }
};

TEST_P(DeviceReads, EndWithTheRightResultAndNoPage) {
    TSaneScanner scanner;
    int pages = 0;
    const TScanResult result =
        scanner.Acquire("test:0", {50, "Gray", {{"read-return-value", GetParam().status}}},
                        [&](const QImage&) { return ++pages, true; });
    EXPECT_EQ(result, GetParam().result);
    EXPECT_EQ(pages, GetParam().result == TScanResult::Ok ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Statuses, DeviceReads,
    ::testing::Values(TReadCase{"Default", TScanResult::Ok},
                      TReadCase{"SANE_STATUS_IO_ERROR", TScanResult::Failed},
                      TReadCase{"SANE_STATUS_CANCELLED", TScanResult::Cancelled},
                      TReadCase{"SANE_STATUS_JAMMED", TScanResult::Failed},
                      TReadCase{"SANE_STATUS_NO_MEM", TScanResult::Failed},
                      TReadCase{"SANE_STATUS_EOF", TScanResult::Failed},
                      TReadCase{"SANE_STATUS_ACCESS_DENIED", TScanResult::Failed}));

// A device whose description of the frame does not match what it sends, or
// whose page is larger than the program agrees to hold: the scan is refused
// with the reason, no page is handed over, and nothing is read past a line.
struct TLyingFrame {
    const char* name;
    const char* mode;
    std::function<void(SANE_Parameters*)> alter;
    TImageLimits limits;
    TScanResult result;
    const char* problem;  // in the reason given; null when none
};

class LyingFrame : public ::testing::TestWithParam<TLyingFrame> {
protected:
    void TearDown() override {
        test::gAlterParameters = {};
        SetImageLimits({});
    }
};

TEST_P(LyingFrame, IsRefusedWithItsReason) {
    const TLyingFrame& c = GetParam();
    test::gAlterParameters = c.alter;
    SetImageLimits(c.limits);
    TSaneScanner scanner;
    QList<QImage> pages;
    // The whole area: the device keeps an area chosen by an earlier test.
    const TScanOptions options{50,
                               QString::fromLatin1(c.mode),
                               {{"tl-x", "0"}, {"tl-y", "0"}, {"br-x", "80"}, {"br-y", "100"}}};
    const TScanResult result = scanner.Acquire("test:0", options, [&](const QImage& page) {
        pages.append(page);
        return true;
    });
    EXPECT_EQ(result, c.result);
    if (c.result == TScanResult::Ok) {
        ASSERT_EQ(pages.size(), 1);
        EXPECT_GT(pages[0].height(), 10);
        EXPECT_TRUE(scanner.Problem().isEmpty());
    } else {
        EXPECT_TRUE(pages.isEmpty());
        EXPECT_TRUE(scanner.Problem().contains(QString::fromLatin1(c.problem)))
            << scanner.Problem().toStdString();
    }
}

TImageLimits Limits(std::uint64_t pixels, std::uint32_t side) { return {pixels, side}; }

INSTANTIATE_TEST_SUITE_P(
    Frames, LyingFrame,
    ::testing::Values(
        TLyingFrame{"Honest", "Gray", {}, {}, TScanResult::Ok, nullptr},
        TLyingFrame{"GrayLineOneByteShort",
                    "Gray",
                    [](SANE_Parameters* p) { p->bytes_per_line = p->pixels_per_line - 1; },
                    {},
                    TScanResult::Refused,
                    "cannot hold"},
        TLyingFrame{"GrayLineOfOneByte",
                    "Gray",
                    [](SANE_Parameters* p) { p->bytes_per_line = 1; },
                    {},
                    TScanResult::Refused,
                    "cannot hold"},
        TLyingFrame{"ColourLineOfGrayPixels",
                    "Color",
                    [](SANE_Parameters* p) { p->bytes_per_line = p->pixels_per_line; },
                    {},
                    TScanResult::Refused,
                    "cannot hold"},
        TLyingFrame{"LineartLineTooShort",
                    "Lineart",
                    [](SANE_Parameters* p) { p->bytes_per_line = p->pixels_per_line / 8 - 1; },
                    {},
                    TScanResult::Refused,
                    "cannot hold"},
        TLyingFrame{"WiderThanItSends",
                    "Gray",
                    [](SANE_Parameters* p) { p->pixels_per_line = p->bytes_per_line * 4; },
                    {},
                    TScanResult::Refused,
                    "cannot hold"},
        TLyingFrame{"PageOverThePixelLimit",
                    "Gray",
                    {},
                    Limits(1000, 65535),
                    TScanResult::Refused,
                    "too large"},
        TLyingFrame{"LineOverTheSideLimit",
                    "Gray",
                    {},
                    Limits(250'000'000, 100),
                    TScanResult::Refused,
                    "too large"},
        TLyingFrame{"MoreLinesThanAnnouncedWithinTheLimit",
                    "Gray",
                    [](SANE_Parameters* p) { p->lines = 3; },
                    {},
                    TScanResult::Ok,
                    nullptr},
        TLyingFrame{"UnknownLengthOverTheLimit", "Gray", [](SANE_Parameters* p) { p->lines = -1; },
                    Limits(2000, 65535), TScanResult::Refused, "more than"},
        TLyingFrame{"UnknownLengthWithinTheLimit",
                    "Gray",
                    [](SANE_Parameters* p) { p->lines = -1; },
                    {},
                    TScanResult::Ok,
                    nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// The scan source is read only when its description can be trusted: a
// string option of no size (or a negative one) would have the device write
// its value past the buffer made for it.
struct TSourceCase {
    const char* name;
    SANE_Int size;
};

class SourceOption : public ::testing::TestWithParam<TSourceCase> {
protected:
    void TearDown() override { test::gAlterDescriptor = {}; }
};

TEST_P(SourceOption, IsNotReadWhenItsDescriptionIsUnusable) {
    const SANE_Int size = GetParam().size;
    int altered = 0;
    test::gAlterDescriptor = [&](SANE_Option_Descriptor* d) {
        if (d->name && std::strcmp(d->name, "source") == 0) {
            d->size = size;
            ++altered;
        }
    };
    TSaneScanner scanner;
    int pages = 0;
    EXPECT_EQ(
        scanner.Acquire("test:0", {50, "Gray", {}}, [&](const QImage&) { return ++pages, true; }),
        TScanResult::Ok);
    EXPECT_EQ(pages, 1);
    EXPECT_GT(altered, 0);  // the device does offer a source
}

INSTANTIATE_TEST_SUITE_P(Sizes, SourceOption,
                         ::testing::Values(TSourceCase{"NoSize", 0}, TSourceCase{"Negative", -8}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pv
