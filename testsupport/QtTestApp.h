// For widget tests only: makes one QApplication for the whole test program
// (gtest_main has none), before the first test runs. Widget tests never
// reach the network: the program's update check at start is turned off (a
// test that wants it turns it back on for itself).
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <memory>

namespace pv::test {

class QtAppEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        qputenv("PV_NO_UPDATE_CHECK", "1");
        if (!QApplication::instance()) app_ = std::make_unique<QApplication>(argc_, argv_);
    }
    void TearDown() override { app_.reset(); }

private:
    int argc_ = 1;
    char name_[16] = "pv-widget-test";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QApplication> app_;
};

inline ::testing::Environment* const kQtApp =
    ::testing::AddGlobalTestEnvironment(new QtAppEnvironment);

}  // namespace pv::test
