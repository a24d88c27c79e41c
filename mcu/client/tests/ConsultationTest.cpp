// A whole consultation on loopback: the client's facade driven as the application drives it, against the session
// server, the media server and the whiteboard host.
#include "Consultation.h"
#include "ConsultationDoubles.h"
#include "VisioClient.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using consultation::Consultation;
using consultation::ConsultationDoubles;
using consultation::ConsultationRecord;
using consultation::ConsultationSetup;

class ConsultationTest : public testing::Test {
 protected:
  // The facade of the consultation makes the real network filter.
  ConsultationTest() { VisioClient::setFilterFactory(nullptr); }

  static ConsultationSetup setupWith(bool dtls) {
    ConsultationSetup setup;
    setup.dtls = dtls;
    setup.whiteboardHost = WB_TEST_HOST;
    return setup;
  }
};

TEST_F(ConsultationTest, StepsRunInOrderAndTheClientLeavesNoThreadBehind) {
  ConsultationDoubles doubles(setupWith(true));
  const ConsultationRecord record = Consultation(doubles).run();

  EXPECT_EQ(record.failedStep, "");
  const std::vector<std::string> expected{
      "init", "settings", "formats and rates", "setWhiteboardEnabled", "joinWhiteboard", "leaveWhiteboard"};
  EXPECT_EQ(record.steps, expected);
  const std::vector<uint32_t> types = record.messageTypes();
  EXPECT_EQ(std::count(types.begin(), types.end(), kErrorMessage), 0);
  // The filter's thread runs from the facade's making on, so the teardown check sees the client's threads.
  EXPECT_NE(std::find(record.threadsAtTeardown.begin(), record.threadsAtTeardown.end(), "NetworkFilter T"),
            record.threadsAtTeardown.end());
  EXPECT_EQ(record.threadsLeft, std::vector<std::string>{});
  EXPECT_LE(record.destroyTime, Consultation::kDestroyBound);
}

}  // namespace
