// Scans from SANE's own "test" backend, enabled through a configuration
// folder made by the test, so that the real library and protocol run.
#include "workspace/SaneScanner.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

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
        scanner.Acquire("test:0", {GetParam().resolution, QString::fromLatin1(GetParam().mode)},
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
    EXPECT_EQ(scanner.Acquire("test:0", {50, "Gray"}, [](const QImage&) { return false; }),
              TScanResult::Cancelled);
}

}  // namespace
}  // namespace pv
