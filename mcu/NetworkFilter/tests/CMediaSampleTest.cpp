/*
 * Checks how a sample keeps its flags, its length and size, and its reference count. The tests
 * wrap a local array in a sample made with new and give it up through Release, whose return of 0
 * marks the end of its life; none deletes it directly.
 */
#include "CMediaSample.h"

#include <gtest/gtest.h>

#include <array>

namespace {

TEST(CMediaSampleTest, FlagIsSetOnlyByExactlyOne) {
  using Setter = ResultCode (CMediaSample::*)(int32_t);
  using Getter = ResultCode (CMediaSample::*)();
  const std::pair<Setter, Getter> flags[] = {{&CMediaSample::SetSync, &CMediaSample::IsSync},
                                             {&CMediaSample::SetFlag1, &CMediaSample::IsFlag1},
                                             {&CMediaSample::SetFlag2, &CMediaSample::IsFlag2}};
  std::array<uint8_t, 16> bytes{};
  auto* sample = new CMediaSample("sample", bytes.data(), bytes.size());
  for (const auto& [set, get] : flags) {
    EXPECT_EQ((sample->*get)(), S_FALSE);
    // The order matters: 2 is tried while the flag is set by the 1 before it, so a setter that
    // ignored values other than 0 and 1 would still answer S_OK and fail.
    for (const auto& [value, expected] : {std::pair{1, S_OK}, {0, S_FALSE}, {1, S_OK}, {2, S_FALSE}, {-1, S_FALSE}}) {
      SCOPED_TRACE(value);
      EXPECT_EQ((sample->*set)(value), S_OK);
      EXPECT_EQ((sample->*get)(), expected);
    }
  }
  EXPECT_EQ(sample->Release(), 0);
}

TEST(CMediaSampleTest, LengthStartsAtTheSizeAndSetPointerKeepsIt) {
  std::array<uint8_t, 4096> first{};
  std::array<uint8_t, 100> second{};
  auto* sample = new CMediaSample("sample", first.data(), first.size());
  uint8_t* data = nullptr;
  ASSERT_EQ(sample->GetPointer(&data), S_OK);
  EXPECT_EQ(data, first.data());
  EXPECT_EQ(sample->GetLength(), 4096u);
  EXPECT_EQ(sample->GetSize(), 4096u);

  // A length of 30 matches neither size, 4096 nor 100, so a swap of the pointer that reset the
  // length would show.
  EXPECT_EQ(sample->SetLength(30), S_OK);
  EXPECT_EQ(sample->GetLength(), 30u);
  EXPECT_EQ(sample->setPointer(second.data(), second.size()), S_OK);

  ASSERT_EQ(sample->GetPointer(&data), S_OK);
  EXPECT_EQ(data, second.data());
  EXPECT_EQ(sample->GetSize(), 100u);
  EXPECT_EQ(sample->GetLength(), 30u);
  EXPECT_EQ(sample->Release(), 0);
}

TEST(CMediaSampleTest, CountsReferencesAndDeletesItselfAtZero) {
  std::array<uint8_t, 8> bytes{};
  auto* sample = new CMediaSample("sample", bytes.data(), bytes.size());
  EXPECT_EQ(sample->AddRef(), 2);
  EXPECT_EQ(sample->Release(), 1);
  // Starts non-null, so the null afterwards proves the call wrote it. The last Release still
  // reaches 0, so the query took no reference.
  void* object = sample;
  EXPECT_EQ(sample->QueryInterface(MAJOR_AUDIO, &object), S_OK);
  EXPECT_EQ(object, nullptr);
  int64_t start = 5;
  EXPECT_EQ(sample->SetTimes(&start, nullptr), S_OK);
  EXPECT_EQ(start, 5);
  // AddressSanitizer reports a leak if the last Release keeps the sample.
  EXPECT_EQ(sample->Release(), 0);
}

}  // namespace
