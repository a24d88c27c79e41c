#include "AudioInputSource.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using platform::AudioInputSource;

// Beeps are the sine itself while they sound and silence in their pauses, at any rate and wherever a slice starts.
TEST(AudioInputSourceTest, BeepsAreTheSineForAQuarterSecondThenAQuarterSecondOfSilence) {
  const struct {
    double rate;
    uint64_t firstFrame;
  } cases[] = {{44100, 0}, {48000, 0}, {16000, 12345}, {44100, 3 * 44100 + 7}};
  for (const auto& [rate, firstFrame] : cases) {
    SCOPED_TRACE(testing::Message() << rate << " Hz from frame " << firstFrame);
    const size_t length = static_cast<size_t>(rate);  // one second: two beeps and two pauses
    std::vector<int16_t> beeps(length), sine(length);
    AudioInputSource::beeps(1000, 8000).fill(firstFrame, rate, beeps);
    AudioInputSource::sine(1000, 8000).fill(firstFrame, rate, sine);
    size_t sounding = 0;
    for (size_t i = 0; i < length; ++i) {
      const double seconds = static_cast<double>(firstFrame + i) / rate;
      const bool inBeep = seconds - 0.5 * static_cast<double>(static_cast<uint64_t>(seconds / 0.5)) < 0.25;
      ASSERT_EQ(beeps[i], inBeep ? sine[i] : 0) << "sample " << i;
      sounding += inBeep;
    }
    // Half the time sounds (the edges may fall a sample either way).
    EXPECT_NEAR(static_cast<double>(sounding), static_cast<double>(length) / 2, 2);
  }
}

TEST(AudioInputSourceTest, ConsecutiveSlicesOfBeepsJoinAsOne) {
  std::vector<int16_t> whole(4800), first(2000), second(2800);
  const AudioInputSource beeps = AudioInputSource::beeps(600, 8000);
  beeps.fill(10000, 48000, whole);
  beeps.fill(10000, 48000, first);
  beeps.fill(12000, 48000, second);
  first.insert(first.end(), second.begin(), second.end());
  EXPECT_EQ(first, whole);
}

}  // namespace
