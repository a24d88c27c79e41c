/*
 * Pins down what the base filter and pin classes answer when nothing overrides them, since derived
 * pins build on those answers. One test walks through the defaults, the other covers the delivery
 * buffer. The filter and its pins share one mutex, passed in by pointer and declared first so that
 * it outlives them.
 */
#include "CBaseFilter.h"
#include "CBaseInputPin.h"
#include "CBaseOutputPin.h"
#include "CMediaSample.h"

#include <gtest/gtest.h>

#include <array>
#include <mutex>

namespace {

class InputPin : public CBaseInputPin {
 public:
  using CBaseInputPin::CBaseInputPin;
  ResultCode Receive(IMediaSample*) override { return S_OK; }
  ResultCode NotifyBegin() override { return S_OK; }
  ResultCode NotifyEnd() override { return S_OK; }
};

TEST(BasePinsTest, BasesAnswerTheirDefaults) {
  std::mutex lock;
  CBaseFilter filter(&lock);
  EXPECT_EQ(filter.GetPin(0), nullptr);
  EXPECT_EQ(filter.GetPinCount(), 0);
  // Both calls answer 1, so the result is a fixed value rather than a running count.
  EXPECT_EQ(filter.NonDelegatingAddRef(), 1);
  EXPECT_EQ(filter.NonDelegatingRelease(), 1);

  InputPin input("input", &filter, filter.getFilterLock());
  EXPECT_EQ(input.getFilter(), &filter);
  EXPECT_EQ(input.getFilterLock(), &lock);
  EXPECT_EQ(input.mediaType(), CMediaType{});
  // A pin counts as connected from construction, with no connecting step.
  EXPECT_TRUE(input.isConnected());
  EXPECT_EQ(input.Activate(), S_OK);
  EXPECT_EQ(input.Deactivate(), S_FALSE);

  CBaseOutputPin output("output", &filter, &lock);
  EXPECT_TRUE(output.isConnected());
  EXPECT_EQ(output.DeliverBegin(), S_OK);
  EXPECT_EQ(output.DeliverEnd(), S_OK);
  EXPECT_EQ(output.deliverEndOfStream(), S_OK);
  EXPECT_EQ(output.Deliver(nullptr), S_OK);
}

TEST(BasePinsTest, DeliveryBufferFailsWithoutASample) {
  std::mutex lock;
  CBaseFilter filter(&lock);
  CBaseOutputPin pin("output", &filter, &lock);
  std::array<uint8_t, 4> bytes{};
  auto* sample = new CMediaSample("sample", bytes.data(), bytes.size());
  IMediaSample* none = nullptr;
  IMediaSample* held = sample;

  // A null address and a null pointer both fail; only a pointer already filled by the caller
  // succeeds. NetworkOutputPin relies on this when it sets the pointer before calling the base.
  EXPECT_EQ(pin.getDeliveryBuffer(nullptr, nullptr, nullptr, 0), E_FAIL);
  EXPECT_EQ(pin.getDeliveryBuffer(&none, nullptr, nullptr, 0), E_FAIL);
  EXPECT_EQ(pin.getDeliveryBuffer(&held, nullptr, nullptr, 0), S_OK);
  sample->Release();
}

}  // namespace
