/*
 * Checks which files give a player and when playing ends, using small WAV files written to a
 * temporary folder. A fake clock stands in for real time, so the tests move through a play to the
 * millisecond without waiting.
 */
#include "AudioPlayer.h"
#include "FakeClock.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A mono 16-bit WAV file of silence.
std::string wavOf(uint32_t frames, uint32_t rate) {
  // Writes the lowest bytes first, as WAV requires: le(8000, 4) gives the bytes 40 1F 00 00 in
  // hexadecimal.
  auto le = [](uint32_t value, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
    return out;
  };
  uint32_t dataSize = frames * 2;
  // The 36 counts the header bytes after the RIFF size field. For 4000 frames, dataSize is 8000
  // and the RIFF size 8036.
  return "RIFF" + le(36 + dataSize, 4) + "WAVE" + "fmt " + le(16, 4) + le(1, 2) + le(1, 2) + le(rate, 4) +
         le(rate * 2, 4) + le(2, 2) + le(16, 2) + "data" + le(dataSize, 4) + std::string(dataSize, '\0');
}

class AudioPlayerTest : public ::testing::Test {
 protected:
  std::unique_ptr<platform::AudioPlayer> playerOf(uint32_t frames, uint32_t rate) {
    auto path = folder.path() / "incomingcall.wav";
    testing_support::writeFile(path, wavOf(frames, rate));
    return platform::AudioPlayer::create(path);
  }

  testing_support::TemporaryDirectory folder;
  testing_support::ScopedFakeClock clock;
};

TEST_F(AudioPlayerTest, NoPlayerForAFileThatIsNoSound) {
  EXPECT_FALSE(platform::AudioPlayer::create(folder.path() / "missing.wav"));
  testing_support::writeFile(folder.path() / "text.wav", "not a sound");
  EXPECT_FALSE(platform::AudioPlayer::create(folder.path() / "text.wav"));
  // A well-formed header without a single frame gives no player either.
  EXPECT_FALSE(playerOf(0, 8000));
}

TEST_F(AudioPlayerTest, AFinitePlayEndsOnTheClock) {
  // Half a second, played three times.
  auto player = playerOf(4000, 8000);
  ASSERT_TRUE(player);
  EXPECT_EQ(player->duration(), std::chrono::milliseconds(500));
  // The number counts repeats after the first play: 3 times 500 ms makes 1500 ms, so the sound is
  // still on at 1499 and over one millisecond later.
  player->setNumberOfLoops(2);
  EXPECT_FALSE(player->isPlaying());
  ASSERT_TRUE(player->play());
  clock->advance(std::chrono::milliseconds(1499));
  EXPECT_TRUE(player->isPlaying());
  clock->advance(std::chrono::milliseconds(1));
  EXPECT_FALSE(player->isPlaying());
  // A play that ran to its end can be started again.
  player->play();
  EXPECT_TRUE(player->isPlaying());
  player->stop();
  EXPECT_FALSE(player->isPlaying());
}

TEST_F(AudioPlayerTest, EndlessLoopPlaysUntilStopped) {
  auto player = playerOf(4000, 8000);
  ASSERT_TRUE(player);
  player->setNumberOfLoops(-1);
  player->play();
  // Five hours are 36000 rounds of this sound, so a finite count taken by mistake would very
  // likely show.
  clock->advance(std::chrono::hours(5));
  EXPECT_TRUE(player->isPlaying());
  player->stop();
  EXPECT_FALSE(player->isPlaying());
}

}  // namespace
