#pragma once
// Test support: the configuration a test publishes lasts until the test ends, so
// that a test program runs each test as in a process of its own also when it runs
// them all in one process. No thread of a test may read it after the test ends.
#include "config/testing/PublishedConfig.h"

#include <gtest/gtest.h>

namespace zl::abap::testing {

class WithdrawConfigAfterEachTest : public ::testing::EmptyTestEventListener {
    void OnTestEnd(const ::testing::TestInfo&) override { withdrawG_Config(); }
};

// Registered once per test program that includes this header.
inline const bool configWithdrawnAfterEachTest = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new WithdrawConfigAfterEachTest);
    return true;
}();

} // namespace zl::abap::testing
