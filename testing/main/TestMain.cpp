// The main of every test program. A run in which every test that ran was skipped exits with
// VISIO_TESTS_SKIPPED_CODE, so that CTest reports a suite that tested nothing as skipped, not passed.
#include <gtest/gtest.h>

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  const testing::UnitTest& run = *testing::UnitTest::GetInstance();
  if (result == 0 && run.skipped_test_count() > 0 && run.successful_test_count() == 0) return VISIO_TESTS_SKIPPED_CODE;
  return result;
}
