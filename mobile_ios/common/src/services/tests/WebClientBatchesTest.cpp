/*
 * Runs the client's batches of photos and logs against a fake HTTPS web service, on a temporary
 * data folder and clocks the tests control. A test collects files through the client or writes a
 * batch folder itself, triggers the upload, lets the main loop settle, and then compares the
 * requests received, the folders left and the progress reported. An upload asks with HEAD what the
 * service holds, sends the rest in PUT chunks of up to 10000 bytes, has the batch e-mailed with a
 * GET and then deletes its folder. The failure cases check that a batch stays on disk until those
 * steps are confirmed.
 */
#include "WebClient.h"

#include "DataDirectory.h"
#include "FakeWebService.h"
#include "Helpers.h"
#include "LogCapture.h"
#include "MainLoopDriver.h"
#include "Md5.h"
#include "PatientCode.h"
#include "Paths.h"
#include "RecordingProgressDelegate.h"
#include "TestSupport.h"
#include "WebServiceTestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <map>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::FakeWebService;
using testing_support::kBatch;
using testing_support::kNowMillis;
using testing_support::kPatience;
using testing_support::kPhoto;
using testing_support::readFile;
using testing_support::ReceivedRequest;
using testing_support::writeFile;
using Calls = std::vector<std::string>;
using Query = std::vector<std::pair<std::string, std::string>>;

// Runs through 26 characters from the first one, so 28 bytes from 'a' end in "zab". The same size
// from 'A' gives a text of equal length and another digest, which the tests use as a wrong copy.
std::string bytesOf(size_t size, char first = 'a') {
  std::string bytes;
  for (size_t at = 0; at < size; ++at) bytes += static_cast<char>(first + at % 26);
  return bytes;
}

std::vector<uint8_t> jpegOf(const std::string& bytes) { return std::vector<uint8_t>(bytes.begin(), bytes.end()); }

// A request as method, range and the query's pairs other than the digest, for comparing whole sequences.
std::string describe(const ReceivedRequest& request) {
  std::string text = request.method;
  // Only a request with a range gets one in its text, so a chunk reads "PUT bytes 0-9999/25000
  // cmd=upload ..." while HEAD and GET go straight on to the query.
  if (const auto range = request.header("Content-Range")) text += " " + *range;
  for (const auto& [name, value] : request.query) {
    if (name != "md5") text += " " + name + "=" + value;
  }
  return text;
}

class WebClientBatchesTest : public ::testing::Test {
 protected:
  // The order matters: the certificate file and the data folder are set before the client is made,
  // because its constructor already creates the batches' root below that folder.
  WebClientBatchesTest() {
    platform::readPathOptions({"--ca-file", service.caFile().string()});
    platform::setApplicationSupportDirectory(data.str());
    // As the program's start makes it.
    fs::create_directories(getMobileFolder());
    client = std::make_unique<WebClient>();
    client->setProgressDelegate(progress);
    // The clock is read through the fixture at each call, so a test moves the client's time just
    // by assigning wallClock.
    client->setWallClock([this] { return wallClock; });
    client->setLogin("dr");
    client->setConnected(true);
    // The upload address is handed over as the service's reply would bring it, without a request
    // being made. Tests that expect no requests at all rely on that.
    client->parseJson(service.url("/endpoint.php?cmd=none"),
                      nlohmann::json{{"command", "url"}, {"result", 1}, {"upload", uploadAddress()}}.dump());
    settle();
    // Drops whatever the set-up reported, so a test sees the progress of its own uploads from the
    // first entry.
    progress->calls.clear();
  }

  ~WebClientBatchesTest() override {
    // The client goes first, while the folder and the settings it works with are still in place.
    client.reset();
    platform::setApplicationSupportDirectory("");
    platform::readPathOptions({"--ca-file="});
  }

  std::string uploadAddress() const { return service.url("/upload.php"); }
  fs::path batchRoot() const { return getBatchFolder(); }
  fs::path batchFolder(const std::string& name = kBatch) const { return batchRoot() / name; }

  // Runs the loop, without moving the clock, until every request started has ended and what they posted has run.
  void settle() {
    // The zero step keeps the fake clock still, and kPatience bounds the wait. A failed ASSERT
    // leaves just this helper: the test is marked as failed, but its remaining lines still run.
    ASSERT_TRUE(testing_support::runUntil(
        *loop, *clock, [&] { return client->requestsInFlight() == 0; }, 0s, kPatience));
    loop->runUntilIdle();
  }

  // The current batch with one photo of the bytes, marked for e-mail to one address.
  void collectPhoto(const std::string& bytes) {
    // The addresses are set before the marker is written, since they decide which marker the batch
    // gets. With no batch open, adding the photo opens one.
    client->setEmails(std::vector<std::string>{"ana@clinic.fr"});
    ASSERT_TRUE(client->addPhotoToCurrentBatch(jpegOf(bytes)));
    ASSERT_TRUE(client->addTypeTextFileToCurrentBatch());
  }

  // A batch folder with the files given.
  void makeBatch(const std::string& name, const std::map<std::string, std::string>& files) {
    // Written past the client, so the batch does not become the current one: uploadAllBatches
    // finds it on disk, while sendCurrentBatch knows nothing of it.
    fs::create_directories(batchFolder(name));
    for (const auto& [file, content] : files) writeFile(batchFolder(name) / file, content);
  }

  // The upload requests in the order they arrived, as text, leaving out requests to other paths.
  std::vector<std::string> uploadRequests() const {
    std::vector<std::string> described;
    for (const auto& request : service.requests()) {
      if (request.path == "/upload.php") described.push_back(describe(request));
    }
    return described;
  }

  // Selects by command whatever the method, so "upload" finds both the HEAD and the PUT requests.
  std::vector<ReceivedRequest> received(const std::string& command) const {
    std::vector<ReceivedRequest> found;
    for (const auto& request : service.requests()) {
      if (request.parameter("cmd") == command) found.push_back(request);
    }
    return found;
  }

  // The service, the folder, the clock and the loop are declared ahead of the client, so they are
  // still there when it is destroyed.
  FakeWebService service;
  testing_support::TemporaryDirectory data;
  testing_support::ScopedFakeClock clock;
  testing_support::ScopedMainLoop loop;
  // Batches and photos are named after this time in milliseconds. It stands still unless a test
  // moves it, which makes the names predictable: kBatch for the first batch and kPhoto for its
  // first photo.
  std::chrono::system_clock::time_point wallClock{std::chrono::milliseconds(kNowMillis)};
  std::shared_ptr<RecordingProgressDelegate> progress = std::make_shared<RecordingProgressDelegate>();
  std::unique_ptr<WebClient> client;
};

// The batches' root is made with the client; a batch's own folder with its first file.
TEST_F(WebClientBatchesTest, TheBatchesRootIsMadeWithTheClient) {
  EXPECT_TRUE(fs::is_directory(batchRoot()));
  EXPECT_TRUE(fs::is_empty(batchRoot()));
  // A trigger with no batch on disk must leave the root as it is.
  client->uploadAllBatches();
  settle();
  ASSERT_TRUE(client->createBatch());
  EXPECT_TRUE(fs::is_empty(batchRoot()));
  ASSERT_TRUE(client->addPhotoToCurrentBatch(jpegOf("one")));
  ASSERT_TRUE(client->currentBatch());
  // The folder also holds the photo's text sidecar, so the photo is looked for by its extension.
  bool photoFiled = false;
  for (const auto& entry : fs::directory_iterator(batchFolder(*client->currentBatch())))
    photoFiled = photoFiled || entry.path().extension() == ".jpg";
  EXPECT_TRUE(photoFiled);
}

// Follows one photo all the way. Its 25000 bytes make two chunks of 10000 and a last one of 5000,
// whose range ends at 24999 because ranges count from 0 and include their last byte.
TEST_F(WebClientBatchesTest, PhotoGoesInChunksThenTheBatchIsEmailedAndDeleted) {
  const std::string photo = bytesOf(25000);
  collectPhoto(photo);
  EXPECT_EQ(client->currentBatch(), kBatch);
  // The marker's text is stored already encoded, ready to be appended to a query. The service
  // decodes it, hence the plain "@" in the request below.
  EXPECT_EQ(readFile(batchFolder() / "emails.txt"), "&emails[]=ana%40clinic.fr");

  EXPECT_TRUE(client->sendCurrentBatch());
  settle();

  const std::string file = " cmd=upload batch=" + kBatch + " filename=" + kPhoto + " user=dr";
  EXPECT_EQ(uploadRequests(), (std::vector<std::string>{
                                  "HEAD" + file,
                                  "PUT bytes 0-9999/25000" + file,
                                  "PUT bytes 10000-19999/25000" + file,
                                  "PUT bytes 20000-24999/25000" + file,
                                  "GET cmd=email_batch user=dr batch=" + kBatch + " emails[]=ana@clinic.fr",
                              }));
  // The first upload request is the HEAD, so the digest is already sent with the question of what
  // the service holds.
  EXPECT_EQ(received("upload").front().parameter("md5"), platform::md5Hex(photo));
  EXPECT_EQ(service.upload("dr", kBatch, kPhoto), photo);
  EXPECT_FALSE(fs::exists(batchFolder()));
  // Progress is reported as each chunk sets out: 0, then 10000/25000 = 0.4, then 20000/25000 =
  // 0.8. There is no update to 1; progressEnd takes its place.
  EXPECT_EQ(progress->calls, (Calls{"progressBegin", "progressUpdate 0.000000", "progressUpdate 0.400000",
                                    "progressUpdate 0.800000", "progressEnd"}));
}

// Two files of equal size: the second one starts at 5000/10000 = 0.5 instead of falling back to 0,
// and the progress begins and ends once for the whole batch.
TEST_F(WebClientBatchesTest, ProgressCountsTheFilesOfTheBatchBefore) {
  makeBatch(kBatch, {{"1.jpg", bytesOf(5000)}, {"2.jpg", bytesOf(5000, 'A')}, {"emails.txt", "&email=a%40b.fr"}});
  EXPECT_TRUE(client->uploadAllBatches());
  settle();
  EXPECT_EQ(progress->calls, (Calls{"progressBegin", "progressUpdate 0.000000", "progressUpdate 0.500000",
                                    "progressEnd"}));
  EXPECT_FALSE(fs::exists(batchFolder()));
}

// Seeds the service with part, all or more of a file and checks what is sent after the HEAD. The
// amount held decides where to resume, and the digest decides whether the result counts. With half
// held from other bytes, the last 15000 bytes are sent and the length comes out right, yet the
// batch is not e-mailed.
TEST_F(WebClientBatchesTest, UploadResumesFromWhatTheServiceHoldsAndChecksTheDigest) {
  const std::string photo = bytesOf(25000);
  const std::string other = bytesOf(25000, 'A');
  const struct {
    const char* name;
    std::optional<std::string> held;
    std::vector<std::string> ranges;
    bool sent;
  } cases[] = {
      {"half held", photo.substr(0, 10000), {"bytes 10000-19999/25000", "bytes 20000-24999/25000"}, true},
      {"whole held", photo, {}, true},
      // The same length with other bytes: nothing more to send, and the service's copy is not ours.
      {"whole held with another digest", other, {}, false},
      {"half held with other bytes", other.substr(0, 10000), {"bytes 10000-19999/25000", "bytes 20000-24999/25000"},
       false},
      {"more held than the file", photo + "tail", {}, false},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    fs::remove_all(batchRoot());
    fs::create_directories(batchRoot());
    // The service keeps the requests of earlier cases, so this case's own start here.
    const size_t before = service.requests().size();
    collectPhoto(photo);
    // Replaces the copy left by the case before, which used the same batch and photo names.
    if (test.held) service.seedUpload("dr", kBatch, kPhoto, *test.held);
    EXPECT_TRUE(client->sendCurrentBatch());
    settle();

    std::vector<std::string> ranges;
    size_t emails = 0;
    const auto requests = service.requests();
    for (size_t at = before; at < requests.size(); ++at) {
      if (const auto range = requests[at].header("Content-Range")) ranges.push_back(*range);
      if (requests[at].parameter("cmd") == "email_batch") ++emails;
    }
    EXPECT_EQ(ranges, test.ranges);
    EXPECT_EQ(emails, test.sent ? 1u : 0u);
    // A batch is deleted only once e-mailed; one that failed stays whole, sidecar included, for a later run.
    EXPECT_EQ(fs::exists(batchFolder()), !test.sent);
    EXPECT_EQ(fs::exists(batchFolder() / kPhoto), !test.sent);
    EXPECT_EQ(fs::exists(batchFolder() / (kPhoto + ".txt")), !test.sent);
    EXPECT_EQ(progress->calls.back(), "progressEnd");
    // Forgets the open batch so that the next case opens one anew. The clock has not moved and the
    // root is emptied, so the name is kBatch again.
    client->resetBatch();
  }
}

// The service holds 1.jpg in full length but with other bytes, so batch 1000 fails at its first
// HEAD. Its 2.jpg is not even asked about, and batch 2000 follows within the same run.
TEST_F(WebClientBatchesTest, FailedFileKeepsItsWholeBatchAndTheNextBatchGoesOn) {
  makeBatch("1000", {{"1.jpg", bytesOf(3000)}, {"2.jpg", bytesOf(3000)}, {"emails.txt", "&email=a%40b.fr"}});
  makeBatch("2000", {{"3.jpg", bytesOf(3000)}, {"emails.txt", "&email=a%40b.fr"}});
  service.seedUpload("dr", "1000", "1.jpg", bytesOf(3000, 'A'));
  EXPECT_TRUE(client->uploadAllBatches());
  settle();
  EXPECT_EQ(uploadRequests(), (std::vector<std::string>{
                                  "HEAD cmd=upload batch=1000 filename=1.jpg user=dr",
                                  "HEAD cmd=upload batch=2000 filename=3.jpg user=dr",
                                  "PUT bytes 0-2999/3000 cmd=upload batch=2000 filename=3.jpg user=dr",
                                  "GET cmd=email_batch user=dr batch=2000 email=a@b.fr",
                              }));
  EXPECT_TRUE(fs::exists(batchFolder("1000") / "1.jpg"));
  EXPECT_TRUE(fs::exists(batchFolder("1000") / "2.jpg"));
  EXPECT_FALSE(fs::exists(batchFolder("2000")));
  EXPECT_EQ(progress->calls.back(), "progressEnd");
}

// What the queue reported, as text.
class RecordingUploadObserver : public UploadObserver {
 public:
  // Puts the whole report in one string, such as "file 2000 3.jpg 3000 " and the digest, so that
  // order and content are compared together.
  void fileUploaded(const FileUpload& file) override {
    calls.push_back("file " + file.batch + " " + file.fileName + " " + std::to_string(file.length) + " " +
                    file.localDigest);
  }
  void batchEmailed(const std::string& batch) override { calls.push_back("email " + batch); }

  Calls calls;
};

TEST_F(WebClientBatchesTest, TheObserverHearsOfEachFileTheServiceConfirmedThenOfTheBatchEmailed) {
  RecordingUploadObserver observer;
  // The client is given a plain pointer to a local, and it outlives this test's body. That is why
  // the observer is taken away again at the end.
  client->setUploadObserver(&observer);
  // Batch 1000 fails on a copy of other bytes; 2000 has a file the service already holds whole and one sent.
  makeBatch("1000", {{"1.jpg", bytesOf(3000)}, {"emails.txt", "&email=a%40b.fr"}});
  service.seedUpload("dr", "1000", "1.jpg", bytesOf(3000, 'A'));
  makeBatch("2000", {{"3.jpg", bytesOf(3000)}, {"4.jpg", bytesOf(12000, 'A')}, {"emails.txt", "&email=a%40b.fr"}});
  // Already held whole and with the right digest, so no chunk is sent for it, but it is reported
  // as confirmed all the same.
  service.seedUpload("dr", "2000", "3.jpg", bytesOf(3000));
  EXPECT_TRUE(client->uploadAllBatches());
  settle();
  EXPECT_EQ(observer.calls, (Calls{"file 2000 3.jpg 3000 " + platform::md5Hex(bytesOf(3000)),
                                   "file 2000 4.jpg 12000 " + platform::md5Hex(bytesOf(12000, 'A')), "email 2000"}));
  EXPECT_EQ(received("email_batch").size(), 1u);
  client->setUploadObserver(nullptr);
}

// The marker file decides what becomes of a batch. A whiteboard batch stays untouched, one with
// nothing but markers is deleted without a request, and logs.txt lets a batch be e-mailed without
// an address, which emails.txt does not.
TEST_F(WebClientBatchesTest, BatchesGoByTheirMarker) {
  const std::string photo = bytesOf(3000);
  const struct {
    const char* name;
    std::map<std::string, std::string> files;
    bool connected;
    std::vector<std::string> requests;
    bool kept;
  } cases[] = {
      {"whiteboard batch", {{"1.jpg", photo}, {"whiteboard.txt", "&email=a%40b.fr"}}, true, {}, true},
      {"markers only", {{"emails.txt", "&email=a%40b.fr"}, {"comments.txt", "seen"}}, true, {}, false},
      {"logs alone",
       {{"app.log", "started"}, {"logs.txt", ""}},
       true,
       {"HEAD", "PUT bytes 0-6/7", "GET cmd=email_batch user=dr batch=" + kBatch},
       false},
      {"e-mail text without address", {{"1.jpg", photo}, {"emails.txt", "&lat=1.000000&long=2.000000"}}, true, {},
       true},
      {"not connected", {{"1.jpg", photo}, {"emails.txt", "&email=a%40b.fr"}}, false, {}, true},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    fs::remove_all(batchRoot());
    makeBatch(kBatch, test.files);
    client->setConnected(test.connected);
    // Counts from here, as the service still has the requests of the cases before.
    const size_t before = service.requests().size();
    // The result is not checked, because whether there is something to send differs from case to
    // case.
    client->uploadAllBatches();
    settle();

    std::vector<std::string> requests;
    const auto all = service.requests();
    for (size_t at = before; at < all.size(); ++at) {
      const std::string described = describe(all[at]);
      // Cuts "HEAD cmd=upload batch=..." down to "HEAD". The e-mail request has no such part, so
      // find gives npos and the text stays whole.
      requests.push_back(described.substr(0, described.find(" cmd=upload")));
    }
    EXPECT_EQ(requests, test.requests);
    EXPECT_EQ(fs::exists(batchFolder()), test.kept);
  }
}

// Fails a chunk once by a dropped connection and once by a result of 0. Either way the run ends
// with an error and the photo stays on disk, and the next trigger asks the service again where to
// go on.
TEST_F(WebClientBatchesTest, FailedUploadEmptiesTheQueueAndTheNextTriggerResumes) {
  const std::string photo = bytesOf(25000);
  for (const auto fault : {FakeWebService::UploadFault::kDrop, FakeWebService::UploadFault::kResultZero}) {
    SCOPED_TRACE(fault == FakeWebService::UploadFault::kDrop ? "dropped" : "result 0");
    fs::remove_all(batchRoot());
    fs::create_directories(batchRoot());
    collectPhoto(photo);
    // With 10000 bytes held, the chunk that fails is the one from 10000. The second run sends that
    // same range again, since the failed chunk was not added to the service's copy.
    service.seedUpload("dr", kBatch, kPhoto, photo.substr(0, 10000));
    service.failNextPut(fault);
    const size_t before = service.requests().size();
    progress->calls.clear();

    EXPECT_TRUE(client->uploadAllBatches());
    // Triggers while the file is on its way queue nothing twice.
    EXPECT_FALSE(client->sendCurrentBatch());
    EXPECT_FALSE(client->uploadAllBatches());
    settle();
    // Asserted because entries 2 and 3 are read next: the error has to be reported before the end.
    ASSERT_EQ(progress->calls.size(), 4u);
    // Searching backwards from position 0 can match only at the very start, so this tests the
    // beginning of the text and leaves the error's wording open.
    EXPECT_EQ(progress->calls[2].rfind("onError ", 0), 0u) << progress->calls[2];
    EXPECT_EQ(progress->calls[3], "progressEnd");
    EXPECT_TRUE(fs::exists(batchFolder() / kPhoto));

    EXPECT_TRUE(client->uploadAllBatches());
    // The trigger just above has already queued this batch.
    EXPECT_FALSE(client->sendCurrentBatch());
    settle();
    std::vector<std::string> requests;
    const auto all = service.requests();
    for (size_t at = before; at < all.size(); ++at) {
      // Requests without a range keep the trailing space, hence "HEAD " and "GET " in the expected
      // list.
      requests.push_back(all[at].method + " " + all[at].header("Content-Range").value_or(""));
    }
    EXPECT_EQ(requests, (std::vector<std::string>{"HEAD ", "PUT bytes 10000-19999/25000", "HEAD ",
                                                  "PUT bytes 10000-19999/25000", "PUT bytes 20000-24999/25000",
                                                  "GET "}));
    EXPECT_EQ(service.upload("dr", kBatch, kPhoto), photo);
    EXPECT_FALSE(fs::exists(batchFolder()));
    client->resetBatch();
  }
}

// A reply that does not answer the upload's own request, or one without its body, moves nothing on: the batch
// and its photo stay until the service holds the photo's bytes with their digest, and the next trigger resumes.
TEST_F(WebClientBatchesTest, RepliesThatDoNotAnswerTheUploadDeleteNothing) {
  const std::string photo = bytesOf(25000);
  // A bystander that is never triggered here. One of the replies below names it, and its photo
  // must still be there at the end.
  makeBatch("1000", {{"1.jpg", bytesOf(3000)}, {"emails.txt", "&email=a%40b.fr"}});
  const auto emailReply = [](const std::string& batch) {
    return nlohmann::json{{"command", "email_batch"}, {"result", 1}, {"batch", batch}}.dump();
  };
  const struct {
    const char* name;
    // Scripts one wrong reply just before the upload. It is given the batch's name, which is not
    // known until the case has opened its batch.
    std::function<void(const std::string& batch)> breakService;
    const char* logged;
  } cases[] = {
      {"a chunk answered as the batch's e-mail",
       [&](const std::string& batch) {
         service.scriptPut({200, emailReply(batch)});
       },
       "upload' failed: it was answered by a reply of command 'email_batch'"},
      {"a chunk answered with no content",
       [&](const std::string&) {
         service.scriptPut({204, ""});
       },
       "upload' failed! Error - The server's reply is incomplete. the reply lacks a body"},
      {"a chunk answered with an upload address",
       [&](const std::string&) {
         service.scriptPut(
             {200, nlohmann::json{{"command", "url"}, {"result", 1}, {"upload", uploadAddress()}}.dump()});
       },
       "upload' failed: it was answered by a reply of command 'url'"},
      {"the e-mail answered for another batch",
       [&](const std::string&) {
         // The command is the expected one, but the reply names another batch. It must delete
         // neither the batch it names nor the one that was sent.
         service.scriptOnce("/upload.php", "email_batch", {200, emailReply("1000")});
       },
       "email_batch' failed: it was answered by a reply of command 'email_batch'"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    testing_support::LogCapture log;
    // A second later means a new batch name, so what the service kept from the case before does
    // not count as part of this photo.
    wallClock += 1s;
    ASSERT_TRUE(client->createBatch());
    const std::string batch = *client->currentBatch();
    collectPhoto(photo);
    const std::string photoName = batch + ".jpg";
    test.breakService(batch);
    EXPECT_TRUE(client->sendCurrentBatch());
    settle();
    EXPECT_TRUE(log.contains("Request '" + uploadAddress() + "?cmd=" + test.logged));
    EXPECT_TRUE(fs::exists(batchFolder(batch)));
    // The photo must exist in full somewhere: complete at the service or still on disk.
    EXPECT_TRUE(service.upload("dr", batch, photoName) == photo || fs::exists(batchFolder(batch) / photoName));

    // The next trigger takes the upload up again, and the batch goes once its e-mail is answered.
    EXPECT_TRUE(client->sendCurrentBatch() || !fs::exists(batchFolder(batch)));
    settle();
    EXPECT_EQ(service.upload("dr", batch, photoName), photo);
    EXPECT_FALSE(fs::exists(batchFolder(batch)));
    client->resetBatch();
  }
  EXPECT_TRUE(fs::exists(batchFolder("1000") / "1.jpg"));
}

// The reply is well formed and names the right batch, but it comes from another address while the
// upload is still under way. Only the answer to the upload's own e-mail request may delete the
// batch.
TEST_F(WebClientBatchesTest, APollsReplyNamingABatchDeletesNothing) {
  collectPhoto(bytesOf(3000));
  // Holding the replies back keeps the upload at its first request, so the foreign reply is sure
  // to come in the middle of it.
  service.setStall(true);
  EXPECT_TRUE(client->sendCurrentBatch());
  ASSERT_TRUE(service.waitForRequests(1));
  client->requestProcess(service.url("/endpoint.php?cmd=none"),
                         nlohmann::json{{"command", "email_batch"}, {"result", 1}, {"batch", kBatch}}.dump());
  EXPECT_TRUE(fs::exists(batchFolder() / kPhoto));
  service.setStall(false);
  settle();
  EXPECT_EQ(service.upload("dr", kBatch, kPhoto), bytesOf(3000));
  EXPECT_FALSE(fs::exists(batchFolder()));
}

// Only the batch's own regular files go: a link, a folder or a FIFO in it is neither followed nor uploaded, and
// it keeps its batch, which is not e-mailed.
TEST_F(WebClientBatchesTest, AnythingButARegularFileStaysWithItsBatch) {
  // Lies outside the batches' root and has its own length and letters, so it could not be mistaken
  // for the batch's photo if it were uploaded through the link.
  const fs::path outside = fs::path(getMobileFolder()) / "outside.jpg";
  writeFile(outside, bytesOf(3100, 'O'));
  const std::string photo = bytesOf(3000);
  const struct {
    const char* name;
    std::function<void(const fs::path&)> plant;
  } cases[] = {
      {"link to a file outside", [&](const fs::path& at) { fs::create_symlink(outside, at); }},
      {"folder",
       [](const fs::path& at) {
         fs::create_directory(at);
         writeFile(at / "inside.jpg", "inside");
       }},
      {"FIFO", [](const fs::path& at) { ASSERT_EQ(mkfifo(at.c_str(), 0600), 0); }},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    fs::remove_all(batchRoot());
    makeBatch("1000", {{"1.jpg", photo}, {"emails.txt", "&email=a%40b.fr"}});
    // Has a photo's name, so nothing but its file type sets it apart from what is uploaded.
    const fs::path planted = batchFolder("1000") / "2.jpg";
    test.plant(planted);
    // symlink_status looks at the link itself. Following it would report the regular file behind
    // it and hide a link replaced by a copy.
    const fs::file_type type = fs::symlink_status(planted).type();
    const size_t emails = received("email_batch").size();
    EXPECT_TRUE(client->uploadAllBatches());
    settle();
    // The regular photo beside it is still uploaded and removed from disk. What stays behind is
    // the planted entry and the marker.
    EXPECT_EQ(service.upload("dr", "1000", "1.jpg"), photo);
    EXPECT_FALSE(fs::exists(batchFolder("1000") / "1.jpg"));
    EXPECT_EQ(fs::symlink_status(planted).type(), type);
    EXPECT_EQ(service.upload("dr", "1000", "2.jpg"), std::nullopt);
    EXPECT_EQ(received("email_batch").size(), emails);
    EXPECT_TRUE(fs::exists(batchFolder("1000") / "emails.txt"));
    service.seedUpload("dr", "1000", "1.jpg", "");
  }
  EXPECT_EQ(readFile(outside), bytesOf(3100, 'O'));

  // A batch with nothing to send is deleted, but not with something planted in it.
  makeBatch("2000", {{"emails.txt", "&email=a%40b.fr"}});
  fs::create_directory(batchFolder("2000") / "notes");
  client->uploadAllBatches();
  settle();
  EXPECT_TRUE(fs::exists(batchFolder("2000") / "notes"));
}

// A batch's name has to be a plain number, and its entry a real folder in the root. The list mixes
// ways out of the root, a link with a fitting name, and texts such as "1e3", "-1" and " 12" that a
// lenient number parser would take.
TEST_F(WebClientBatchesTest, NamesThatAreNoBatchAreIgnored) {
  const fs::path mobile = getMobileFolder();
  writeFile(mobile / "x", "kept");
  fs::create_directories(batchRoot() / "notes");
  fs::create_directories(mobile / "outside");
  // The name alone would pass, so this checks that the link itself is refused and that neither it
  // nor its target is deleted.
  fs::create_directory_symlink(mobile / "outside", batchRoot() / "1565");
  for (const std::string name : {"../x", "..", ".", "/", "12/../..", "1565", "notes", "-1", "1e3", " 12"}) {
    SCOPED_TRACE(name);
    // The address and the reply name the same batch, so the reply cannot be turned down for a
    // mismatch between them; the name itself has to be refused.
    client->parseJson(uploadAddress() + "?cmd=email_batch&user=dr&batch=" + name,
                      nlohmann::json{{"command", "email_batch"}, {"result", 1}, {"batch", name}}.dump());
    EXPECT_FALSE(client->deleteBatch(name));
    EXPECT_FALSE(client->useBatch(name));
  }
  client->deleteAllBatches();
  client->uploadAllBatches();
  settle();
  EXPECT_EQ(readFile(mobile / "x"), "kept");
  EXPECT_TRUE(fs::exists(batchRoot() / "notes"));
  EXPECT_TRUE(fs::exists(mobile / "outside"));
  EXPECT_TRUE(fs::is_symlink(batchRoot() / "1565"));
  EXPECT_EQ(client->currentBatch(), std::nullopt);
  EXPECT_TRUE(service.requests().empty());
}

// A refused address leaves the one before in use. The accepted row comes last because it changes
// the address that the other rows expect to be kept.
TEST_F(WebClientBatchesTest, UploadAddressMustBeHttps) {
  const std::string https = service.url("/other-upload.php");
  const struct {
    const char* name;
    std::string address;
    std::string kept;
  } cases[] = {
      {"http", "http://127.0.0.1/upload.php", uploadAddress()},
      {"no scheme", "127.0.0.1/upload.php", uploadAddress()},
      {"empty", "", uploadAddress()},
      {"with a space", "https://127.0.0.1/up load.php", uploadAddress()},
      {"https", https, https},
  };
  testing_support::LogCapture log;
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    client->parseJson(service.url("/endpoint.php?cmd=none"),
                      nlohmann::json{{"command", "url"}, {"result", 1}, {"upload", test.address}}.dump());
    EXPECT_EQ(client->uploadUrl(), test.kept);
  }
  EXPECT_TRUE(log.contains("Upload address: " + https));
}

TEST_F(WebClientBatchesTest, BatchesOlderThanNinetyDaysArePruned) {
  const auto now = std::chrono::system_clock::now();
  // Cut to whole seconds so that the folder's time is stored exactly even where the file system
  // keeps no finer time. The rows are just one second apart.
  wallClock = std::chrono::time_point_cast<std::chrono::seconds>(now);
  const struct {
    const char* name;
    std::chrono::seconds age;
    bool kept;
  } cases[] = {
      {"exactly 90 days", 7776000s, true},
      {"a second more", 7776001s, false},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    makeBatch("1000", {{"1.jpg", "photo"}});
    const auto modified = std::chrono::file_clock::from_sys(wallClock - test.age);
    // Set after the files are written, because adding a file to a folder renews the folder's own
    // modification time.
    fs::last_write_time(batchFolder("1000"), modified);
    EXPECT_TRUE(client->deleteAllObsoleteBatches());
    EXPECT_EQ(fs::exists(batchFolder("1000")), test.kept);
    // The fresh batch it opened is current; its folder waits for its first file.
    ASSERT_TRUE(client->currentBatchDirectory());
    EXPECT_FALSE(fs::exists(*client->currentBatchDirectory()));
  }
}

// The clock stands still, so names based on it collide. The second photo moves on to the next
// millisecond, and so does the second batch, since kBatch already has a folder.
TEST_F(WebClientBatchesTest, WritesGoToFreeNamesAndRemakeADeletedBatch) {
  EXPECT_TRUE(client->createBatch());
  EXPECT_TRUE(client->addPhotoToCurrentBatch(jpegOf("one")));
  EXPECT_TRUE(client->addPhotoToCurrentBatch(jpegOf("two")));
  EXPECT_EQ(readFile(batchFolder() / kPhoto), "one");
  EXPECT_EQ(readFile(batchFolder() / (std::to_string(kNowMillis + 1) + ".jpg")), "two");
  EXPECT_TRUE(fs::exists(batchFolder() / (kPhoto + ".txt")));

  EXPECT_TRUE(client->createBatch());
  EXPECT_EQ(client->currentBatch(), std::to_string(kNowMillis + 1));

  // Deletes the folders but leaves the batch open: the next photo goes into a folder of the same
  // name, made again for it. The photo is named kPhoto once more, because that name is free there.
  EXPECT_TRUE(client->deleteAllBatches());
  EXPECT_FALSE(fs::exists(batchFolder(std::to_string(kNowMillis + 1))));
  EXPECT_TRUE(client->addPhotoToCurrentBatch(jpegOf("three")));
  EXPECT_TRUE(client->addCommentsToCurrentBatch("after"));
  EXPECT_EQ(readFile(batchFolder(std::to_string(kNowMillis + 1)) / kPhoto), "three");
  EXPECT_EQ(readFile(batchFolder(std::to_string(kNowMillis + 1)) / "comments.txt"), "after");
}

// One reason is enough for e-mail: the "brevalo" server, an address, or a whiteboard that is not
// used offline. In the last row none of them holds, an empty list counting as no address, so the
// batch is marked for the whiteboard.
TEST_F(WebClientBatchesTest, TypeMarkerFollowsWhetherTheBatchIsEmailed) {
  const struct {
    const char* name;
    std::optional<std::string> server;
    std::optional<std::vector<std::string>> emails;
    bool offlineUseWhiteboard;
    bool email;
  } cases[] = {
      {"server brevalo", "brevalo", std::nullopt, true, true},
      {"addresses", std::nullopt, std::vector<std::string>{"a@b.fr"}, true, true},
      {"no address, whiteboard not used offline", std::nullopt, std::nullopt, false, true},
      {"no address, whiteboard used offline", "other", std::vector<std::string>{}, true, false},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    client->setEmailServer(test.server);
    client->setEmails(test.emails);
    client->setOfflineUseWhiteboard(test.offlineUseWhiteboard);
    EXPECT_EQ(client->mustSendEmail(), test.email);
    // A new batch for each case, as a marker left by the case before would spoil the check that
    // the other one is absent.
    ASSERT_TRUE(client->createBatch());
    EXPECT_TRUE(client->addTypeTextFileToCurrentBatch());
    const fs::path folder = *client->currentBatchDirectory();
    EXPECT_EQ(fs::exists(folder / "emails.txt"), test.email);
    EXPECT_EQ(fs::exists(folder / "whiteboard.txt"), !test.email);
  }
}

TEST_F(WebClientBatchesTest, ResetForgetsTheBatchAndThePatientCode) {
  PatientCode::setCode("ABCDG", PatientCode::kEntered);
  ASSERT_TRUE(client->createBatch());
  // Taken before the reset, after which the client no longer gives a folder.
  const fs::path folder = *client->currentBatchDirectory();
  client->resetBatch();
  EXPECT_EQ(client->currentBatch(), std::nullopt);
  EXPECT_EQ(client->currentBatchDirectory(), std::nullopt);
  EXPECT_EQ(PatientCode::getCode(), "");
  EXPECT_EQ(PatientCode::getCodeType(), PatientCode::kNotChosen);
  // Nothing is open, so there is nothing to mark, and no folder made.
  EXPECT_TRUE(client->addTypeTextFileToCurrentBatch());
  EXPECT_FALSE(fs::exists(folder));
}

TEST_F(WebClientBatchesTest, LogsAreUploadedAsABatchOfTheirOwn) {
  // There are no logs yet, and this must not create a batch or send a request.
  client->uploadLogs();
  settle();
  EXPECT_TRUE(service.requests().empty());

  fs::create_directories(getLogsFolder());
  writeFile(fs::path(getLogsFolder()) / "sanavista_2019-08-05_10.00.00.log", "first");
  writeFile(fs::path(getLogsFolder()) / "sanavista_2019-08-05_11.00.00.log", "second");
  client->uploadLogs();
  settle();
  // The logs keep their own file names inside a batch that is named after the clock like the
  // others.
  EXPECT_EQ(service.upload("dr", kBatch, "sanavista_2019-08-05_10.00.00.log"), "first");
  EXPECT_EQ(service.upload("dr", kBatch, "sanavista_2019-08-05_11.00.00.log"), "second");
  const auto emails = received("email_batch");
  ASSERT_EQ(emails.size(), 1u);
  // The whole query is compared, which shows that a batch of logs is e-mailed without an address
  // in it.
  EXPECT_EQ(emails[0].query, (Query{{"cmd", "email_batch"}, {"user", "dr"}, {"batch", kBatch}}));
  EXPECT_FALSE(fs::exists(batchFolder()));
  // The logs themselves stay.
  EXPECT_FALSE(fs::is_empty(getLogsFolder()));
}

// The login's "&" must arrive as part of one value. A stored text is appended as it stands, so one
// with a space, "#", a line break or a non-ASCII byte is left out whole, even its valid "lat=1.5".
// The photo is still uploaded and the batch still e-mailed, just without those pairs.
TEST_F(WebClientBatchesTest, ValuesArriveWholeAndStoredTextsOnlyWhenAQueryCanCarryThem) {
  client->setLogin("a&b");
  const struct {
    const char* name;
    std::string sidecar;
    std::string emails;
    Query uploadTail;
    Query emailTail;
  } cases[] = {
      {"encoded texts", "&lat=1.5&note=a%20b", "&email=a%40b.fr", {{"lat", "1.5"}, {"note", "a b"}},
       {{"email", "a@b.fr"}}},
      {"a space", "&lat=1.5&note=a b", "&email=a%40b.fr&x=a b", {}, {}},
      {"a fragment", "&lat=1.5#&user=x", "&email=a%40b.fr#", {}, {}},
      {"a line break", "&lat=1.5\n", "&email=a%40b.fr\r", {}, {}},
      {"non-ASCII", "&lat=1.5&note=\xc3\xa9", "&email=\xc3\xa9@b.fr", {}, {}},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    fs::remove_all(batchRoot());
    makeBatch(kBatch, {{"1.jpg", "photo"}, {"1.jpg.txt", test.sidecar}, {"emails.txt", test.emails}});
    service.seedUpload("a&b", kBatch, "1.jpg", "");
    const size_t before = service.requests().size();
    client->uploadAllBatches();
    settle();
    const auto all = service.requests();
    // One HEAD, one PUT for the five bytes and the e-mail's GET. Asserted because the checks below
    // pick the requests by position.
    ASSERT_EQ(all.size(), before + 3);
    Query upload = {{"cmd", "upload"}, {"batch", kBatch}, {"filename", "1.jpg"}, {"user", "a&b"},
                    {"md5", platform::md5Hex("photo")}};
    // The stored pairs come after the client's own, in the order they were written.
    upload.insert(upload.end(), test.uploadTail.begin(), test.uploadTail.end());
    EXPECT_EQ(all[before].query, upload);
    Query email = {{"cmd", "email_batch"}, {"user", "a&b"}, {"batch", kBatch}};
    email.insert(email.end(), test.emailTail.begin(), test.emailTail.end());
    EXPECT_EQ(all[before + 2].query, email);
    EXPECT_EQ(service.upload("a&b", kBatch, "1.jpg"), "photo");
  }
}

}  // namespace
