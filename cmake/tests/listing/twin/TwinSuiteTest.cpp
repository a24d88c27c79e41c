// A suite named as one of the probe's.
#include <gtest/gtest.h>

TEST(OneDisabled, Passes) { SUCCEED(); }
