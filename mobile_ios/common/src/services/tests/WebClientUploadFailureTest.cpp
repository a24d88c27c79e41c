// Uploads that the service leaves unfinished: what stays on the device, what is told, and what a later run does.
#include "WebClient.h"

#include "DataDirectory.h"
#include "FakeWebService.h"
#include "Helpers.h"
#include "LogCapture.h"
#include "MainLoopDriver.h"
#include "Md5.h"
#include "Paths.h"
#include "RecordingProgressDelegate.h"
#include "TestSupport.h"
#include "WebServiceTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::FakeWebService;
using testing_support::kBatch;
using testing_support::kNowMillis;
using testing_support::kPatience;
using testing_support::kPhoto;
using Calls = std::vector<std::string>;

// A client logged in as "dr" that knows the service's upload address, with one photo of 3000 bytes in its current
// batch, marked for e-mail.
class WebClientUploadFailureTest : public ::testing::Test {
 protected:
  WebClientUploadFailureTest() {
    platform::readPathOptions({"--ca-file", service.caFile().string()});
    platform::setApplicationSupportDirectory(data.str());
    client = std::make_unique<WebClient>();
    client->setProgressDelegate(progress);
    client->setWallClock([] { return std::chrono::system_clock::time_point(std::chrono::milliseconds(kNowMillis)); });
    client->setLogin("dr");
    client->setConnected(true);
    client->parseJson(service.url("/endpoint.php?cmd=none"),
                      nlohmann::json{{"command", "url"}, {"result", 1}, {"upload", service.url("/upload.php")}}.dump());
    settle();
    client->setEmails(std::vector<std::string>{"ana@clinic.fr"});
    EXPECT_TRUE(client->addPhotoToCurrentBatch(std::vector<uint8_t>(photo.begin(), photo.end())));
    EXPECT_TRUE(client->addTypeTextFileToCurrentBatch());
    progress->calls.clear();
  }

  ~WebClientUploadFailureTest() override {
    client.reset();
    platform::setApplicationSupportDirectory("");
    platform::readPathOptions({"--ca-file="});
  }

  // Runs the loop, without moving the clock, until every request started has ended and what they posted has run.
  void settle() {
    ASSERT_TRUE(testing_support::runUntil(
        *loop, *clock, [&] { return client->requestsInFlight() == 0; }, 0s, kPatience));
    loop->runUntilIdle();
  }

  static fs::path photoFile() { return fs::path(getBatchFolder()) / kBatch / kPhoto; }

  // The requests that reached the service, as method and command.
  Calls requests() const {
    Calls described;
    for (const auto& request : service.requests()) {
      described.push_back(request.method + " " + request.parameter("cmd").value_or(""));
    }
    return described;
  }

  const std::string photo = std::string(3000, 'p');
  FakeWebService service;
  testing_support::TemporaryDirectory data;
  testing_support::ScopedFakeClock clock;
  testing_support::ScopedMainLoop loop;
  std::shared_ptr<RecordingProgressDelegate> progress = std::make_shared<RecordingProgressDelegate>();
  std::unique_ptr<WebClient> client;
};

// No reply comes to the HEAD (the service holds it until the client gives up: a closing connection reaches the
// client as the same failure): the batch stays whole, the failure is told and logged, and the next run starts the
// file again from what the service holds.
TEST_F(WebClientUploadFailureTest, AHeadWithoutReplyKeepsTheBatchForTheNextRun) {
  testing_support::LogCapture log;
  service.setStall(true);
  EXPECT_TRUE(client->sendCurrentBatch());
  ASSERT_TRUE(service.waitForRequests(1));
  // Past the request's time-out, which the connection reads on the monotonic clock.
  clock->advance(std::chrono::minutes(5));
  settle();
  service.setStall(false);
  loop->runUntilIdle();
  for (const std::string& request : requests()) EXPECT_EQ(request, "HEAD upload");
  ASSERT_EQ(progress->calls.size(), 3u);
  EXPECT_EQ(progress->calls[0], "progressBegin");
  EXPECT_TRUE(progress->calls[1].starts_with("onError Request '")) << progress->calls[1];
  EXPECT_EQ(progress->calls[2], "progressEnd");
  EXPECT_EQ(log.countStartingWith("Uploads stopped, 1 files left"), 1u);
  EXPECT_TRUE(fs::exists(photoFile()));
  EXPECT_TRUE(fs::exists(photoFile().string() + ".txt"));
  EXPECT_EQ(service.upload("dr", kBatch, kPhoto).value_or(""), "");

  const size_t before = requests().size();
  EXPECT_TRUE(client->uploadAllBatches());
  settle();
  const Calls all = requests();
  EXPECT_EQ(Calls(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()),
            (Calls{"HEAD upload", "PUT upload", "GET email_batch"}));
  EXPECT_EQ(service.upload("dr", kBatch, kPhoto), photo);
  EXPECT_FALSE(fs::exists(photoFile().parent_path()));
}

// The last chunk's reply confirms it but carries no digest: the file is not taken as received whole, so it stays,
// with its batch, and the batch is not e-mailed until a later run has the digest.
TEST_F(WebClientUploadFailureTest, ALastReplyWithoutDigestKeepsTheFile) {
  service.failNextPut(FakeWebService::UploadFault::kNoDigest);
  EXPECT_TRUE(client->sendCurrentBatch());
  settle();
  EXPECT_EQ(requests(), (Calls{"HEAD upload", "PUT upload"}));
  EXPECT_EQ(service.upload("dr", kBatch, kPhoto), photo);
  EXPECT_TRUE(fs::exists(photoFile()));
  EXPECT_TRUE(fs::exists(photoFile().string() + ".txt"));
  EXPECT_EQ(progress->calls.back(), "progressEnd");

  // The next run learns from the HEAD that the service holds the same bytes: only then does the file go.
  EXPECT_TRUE(client->uploadAllBatches());
  settle();
  EXPECT_EQ(requests(), (Calls{"HEAD upload", "PUT upload", "HEAD upload", "GET email_batch"}));
  EXPECT_FALSE(fs::exists(photoFile().parent_path()));
}

}  // namespace
