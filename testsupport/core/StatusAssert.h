// GoogleTest's view of a TStatus: ASSERT_TRUE(test::Succeeded(status)) fails
// with the status's code and detail, so a failing load or save says why.
#pragma once

#include <gtest/gtest.h>

#include "base/Status.h"

namespace pv::test {

inline ::testing::AssertionResult Succeeded(const TStatus& status) {
    if (status.Ok()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "failed (code " << static_cast<int>(status.Code) << "): " << status.Detail;
}

}  // namespace pv::test
