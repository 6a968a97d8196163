// The set-up of the sync tests that run against an S3 fake: one fake for the whole suite, made
// from `Suite::kFakeConfig`, the account "acct-1" signed in to it with the suite's key, and the
// real transfer engines over a journal folder of the test's own.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "browse_test_support.h"
#include "core/transfer/queue/transfer_context.h"
#include "fake_peer.h"
#include "tests/unit/core/sync/scan/cycle_test_support.h"

namespace qv::sync::testing {

template <class Suite>
class FakeSuiteTest : public CycleTest {
 protected:
  static void SetUpTestSuite() { fake_ = new browse::test::FakeS3(Suite::kFakeConfig); }
  static void TearDownTestSuite() {
    delete fake_;
    fake_ = nullptr;
  }

  // Suites that set up more return when this one failed (HasFatalFailure).
  void SetUp() override {
    CycleTest::SetUp();
    ASSERT_TRUE(fake_->ok()) << "the S3 fake did not start";
    fake_->restore();
    h_.directory->add("acct-1", fake_->url(), Suite::kAccessKey, Suite::kSecretKey);
    use_real_transfer_engines(*transfers_, h_.clients, dir_.path() / "transfers");
  }

  static inline browse::test::FakeS3* fake_ = nullptr;
  browse::test::BrowseHarness h_;
  std::shared_ptr<transfer::TransferContext> transfers_ = std::make_shared<transfer::TransferContext>();
};

}  // namespace qv::sync::testing
