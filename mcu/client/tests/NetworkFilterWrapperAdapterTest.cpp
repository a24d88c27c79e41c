/*
 * Drives the network filter through its adapter in two ways. The client facade, made with no
 * filter factory, must start a single filter thread and end it when the instance is destroyed. A
 * bare adapter, held by its interface, must carry settings, connection, media and teardown to a
 * media server double, whose log and a recording listener supply the evidence. Settings come
 * before Connect, and the log is awaited between some calls so that the steps reach the server in
 * a known order.
 */
#include "NetworkFilterWrapperAdapter.h"

#include "FakeMediaServer.h"
#include "MediaTypeSamples.h"
#include "RecordingFilterListener.h"
#include "TestSupport.h"
#include "VisioClient.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

using testing_support::FakeMediaServer;
using testing_support::RecordingFilterListener;
using testing_support::threadsNamed;
using Kind = testing_support::FilterEvent::Kind;


TEST(NetworkFilterWrapperAdapterTest, FacadeMadeWithoutAFactoryRunsTheRealFilterUntilDestroyed) {
  VisioClient::setFilterFactory(nullptr);
  // Threads are counted by name, so one left by an earlier test must be gone before the count of 1
  // below can be put down to this instance.
  ASSERT_TRUE(testing_support::waitForThreadsNamed("NetworkFilter Thread", 0));

  ASSERT_NE(VisioClient::getInstance(), nullptr);
  // The filter's thread names itself once it runs.
  ASSERT_TRUE(testing_support::waitUntil([] { return threadsNamed("NetworkFilter Thread") > 0; }));
  EXPECT_EQ(threadsNamed("NetworkFilter Thread"), 1u);

  VisioClient::destroyInstance();
  EXPECT_TRUE(testing_support::waitForThreadsNamed("NetworkFilter Thread", 0));
}

TEST(NetworkFilterWrapperAdapterTest, EachOperationReachesTheFilter) {
  FakeMediaServer server;
  server.playConference({.credentials = FakeMediaServer::Credentials{"alice", "a secret", 31},
                         .videoFormat = testing_support::flatten(testing_support::videoType(FORMAT_VIDEOINFO)),
                         .audioFormat = testing_support::flatten(testing_support::speexAudioType()),
                         .callees = {"bob"}});
  RecordingFilterListener listener;
  std::unique_ptr<INetworkFilterWrapper> made = std::make_unique<NetworkFilterWrapperAdapter>();
  INetworkFilterWrapper& filter = *made;

  EXPECT_EQ(filter.UseMCU(true), S_OK);
  EXPECT_TRUE(filter.GetUseMCU());
  EXPECT_EQ(filter.SetRootCertificate(""), S_OK);
  EXPECT_EQ(filter.SetLogin("alice"), S_OK);
  EXPECT_EQ(filter.SetPassword("a secret"), S_OK);
  EXPECT_EQ(filter.SetSessionId(31), S_OK);
  EXPECT_EQ(filter.SetCertificate("", ""), S_OK);
  filter.SetAddress(server.address(), server.port(FakeMediaServer::Public), true);
  filter.SetAddress(server.address(), server.port(FakeMediaServer::Public), false);
  EXPECT_TRUE(filter.SetLocalPort(0));
  EXPECT_EQ(filter.UseDTLS(false), S_OK);
  ASSERT_TRUE(filter.StartListening());
  *filter.GetAudioInputMediaType() = testing_support::speexAudioType();
  *filter.GetVideoInputMediaType() = testing_support::videoType(FORMAT_VIDEOINFO);
  filter.SetListener(&listener);

  ASSERT_TRUE(filter.Connect());
  EXPECT_TRUE(filter.IsConnected());
  ASSERT_TRUE(filter.WaitConnection());
  EXPECT_EQ(filter.EnableMuteControl(true), S_OK);
  ASSERT_TRUE(server.waitForLog("mute control 1"));
  ASSERT_TRUE(filter.SetNumVideo(2));
  ASSERT_TRUE(server.waitForLog("set video 0 bob"));
  const std::vector<uint8_t> sound{1, 2, 3};
  const std::vector<uint8_t> frame{4, 5, 6, 7};
  filter.SendAudio(sound.data(), static_cast<uint32_t>(sound.size()), true);
  filter.SendVideo(frame.data(), static_cast<uint32_t>(frame.size()), true);
  ASSERT_TRUE(listener.waitForCount(Kind::AudioBuffer, 1));
  // One sent frame comes back twice because two videos were granted and the server reflects it on
  // each; index 1 is the second copy. Sound comes back once.
  ASSERT_TRUE(listener.waitForCount(Kind::VideoBuffer, 2));
  EXPECT_EQ(listener.eventsOf(Kind::AudioBuffer)[0].bytes, sound);
  EXPECT_EQ(listener.eventsOf(Kind::VideoBuffer)[1].bytes, frame);
  EXPECT_TRUE(filter.SetVideo(1, "bob"));
  EXPECT_TRUE(filter.UnsetVideo(1));
  EXPECT_EQ(filter.Mute(true), S_OK);
  ASSERT_TRUE(filter.Disconnect());
  EXPECT_FALSE(filter.IsConnected());
  filter.SetListener(nullptr);
  EXPECT_TRUE(filter.StopListening());

  std::vector<std::string> steps = server.conferenceLog();
  // Pings and video entries vary in number with timing, so they are dropped before the exact
  // comparison. The trailing space matters: "video " does not match "videos 2 2", which has to
  // stay.
  std::erase_if(steps, [](const std::string& step) { return step == "ping" || step.starts_with("video "); });
  // "set video 0 bob" appears although the test itself sets only video 1, and Mute adds no step
  // between "unset video 1" and "disconnect".
  const std::vector<std::string> expected{
      "authentify alice 0", "version 2",       "declare", "declared",        "mute control 1", "videos 2 2",
      "present bob",        "set video 0 bob", "audio 3", "set video 1 bob", "unset video 1",  "disconnect"};
  EXPECT_EQ(steps, expected);
}

}  // namespace
