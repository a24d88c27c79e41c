/*
 * Takes the client through a whole consultation against the test doubles and records how it went.
 * run starts the message, capture and render threads, runSteps builds the lists of named steps and
 * walks those of the chosen road, and step runs each one until the first fails. The threads are
 * then stopped, their results copied, the client destroyed and timed, and the doubles' reports
 * read last. All of this gathers in record, which run resets at its start.
 */
#include "Consultation.h"

#include "CMsgCreate.h"
#include "CaptureThread.h"
#include "MessagesThread.h"
#include "RenderThread.h"
#include "SyntheticAudio.h"
#include "TestSupport.h"
#include "VisioClient.h"
#include "VisioFormat.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <utility>

namespace consultation {

namespace {

// The threads the client starts, as the system names them.
const std::vector<std::string> kClientThreadNames = {
    "VisioClient Thr", "QZSystem Thread", "NetworkFilter T", "NetworkOutputPi", "WhiteboardManag", "SendAudioThread",
    "SendVideoThread", "CompressAudioTh", "CompressVideoTh", "UncompressAudio", "UncompressVideo"};

// The action fails its step by returning false or by throwing; the name is what the record and the
// reporter show.
struct Step {
  std::string name;
  std::function<bool()> action;
};

}  // namespace

// The photo has to stay in this list: the "camera commands" step ends by waiting for the
// kCameraPhoto message.
const std::vector<std::string> Consultation::kCameraCommands = {"zoom 3", "rotate 10 20", "rotate 100 100",
                                                                "flash",  "switch",       "photo"};

Consultation::Consultation(ConsultationDoubles& doubles, StepReporter reporter)
    : doubles(doubles), reporter(std::move(reporter)) {}

// Has to be called before run, which reads the step while building its lists. The step runs right
// after "media", so a road without the consultation part never reaches it.
void Consultation::setMediaStep(std::string name, MediaStep step) {
  mediaStepName = std::move(name);
  mediaStep = std::move(step);
}

std::vector<std::string> Consultation::clientThreads() {
  std::vector<std::string> names;
  for (const std::string& name : testing_support::threadNames()) {
    // Linux keeps at most 15 characters of a thread's name, which is why the names in the list are
    // cut short; they are compared whole. A name that several threads share is listed once for
    // each.
    if (std::find(kClientThreadNames.begin(), kClientThreadNames.end(), name) != kClientThreadNames.end())
      names.push_back(name);
  }
  return names;
}

// A false result records the bare name as the failure, an exception the name and its text, as in
// "connect: text". Only exceptions derived from std::exception are caught. The result tells
// runSteps whether to go on.
bool Consultation::step(const std::string& name, const std::function<bool()>& action) {
  std::string failure;
  try {
    if (!action()) failure = name;
  } catch (const std::exception& error) {
    failure = name + ": " + error.what();
  }
  if (failure.empty()) {
    record.steps.push_back(name);
  } else {
    record.failedStep = failure;
  }
  if (reporter) reporter(name, failure.empty());
  return failure.empty();
}

ConsultationRecord Consultation::run() {
  record = ConsultationRecord();
  {
    // This block ends before tearDown, so the three objects that use the client are gone by the
    // time it is destroyed.
    VisioClient& client = *VisioClient::getInstance();
    MessagesThread messages(client);
    CaptureThread capture(client);
    RenderThread render(client, doubles.setup().videoOutputFormat);
    runSteps({client, messages, capture, render});
    if (!record.succeeded()) cleanUpAfterFailure(client);
    // Everything is stopped before anything is read, so the figures belong together: no frame can
    // be added between reading framesSent and frameTimes.
    capture.stop();
    render.stop();
    messages.stop();
    record.messages = messages.taken();
    record.framesSent = capture.framesSent();
    record.audioChunksSent = capture.audioChunksSent();
    record.frameTimes = capture.frameTimes();
    record.renderedFrames = render.frames();
    record.renderedAudio = render.audio();
    record.samplesWhileMuted = render.ignoredSamples();
  }
  tearDown();
  // Read after the client is destroyed, so that whatever the doubles logged during its shutdown is
  // included.
  record.hostReport = doubles.hostReport();
  record.sessionCalls = doubles.sessionCallCodes();
  record.mediaLog = doubles.mediaServer().conferenceLog();
  return record;
}

bool Consultation::waitForHostReport(uint32_t id) const {
  // The host writes its report from another process: it can only be looked at again.
  return waitUntil([&] {
    const std::vector<nlohmann::json> report = doubles.hostReport();
    // A line that is not an object is passed over. One without an id counts as 0, so this cannot
    // be used to wait for id 0.
    return std::any_of(report.begin(), report.end(),
                       [&](const nlohmann::json& line) { return line.is_object() && line.value("id", 0u) == id; });
  });
}

// The count is the total since the capture thread started, not a number of further frames.
bool Consultation::waitForFrames(CaptureThread& capture, uint32_t count) {
  return waitUntil([&] { return capture.framesSent() >= count; }, kMediaWait);
}

bool Consultation::waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  // The application's threads move at their devices' pace: a look every 10 ms is enough.
  return testing_support::waitUntil(condition, timeout, std::chrono::milliseconds(10));
}

void Consultation::runSteps(const Application& application) {
  VisioClient& client = application.client;
  MessagesThread& messages = application.messages;
  // The actions hold references to this function's locals, so the lists must be run before it
  // returns and cannot be kept for later.
  const std::vector<Step> opening = {
      {"init",
       [&] {
         client.init();
         return true;
       }},
      {"settings",
       [&] {
         client.setDirectory(doubles.dataFolder().string());
         client.setServer("127.0.0.1", doubles.sessionServer().port());
         client.setStunPort(0);
         client.setLocalMediaPort(0);
         client.setPlainUdpFallback(doubles.setup().plainUdpFallback);
         client.setWhiteboardPort(doubles.whiteboardPort());
         return true;
       }},
      {"connect", [&] { return client.connect(); }},
      {"login", [&] { return client.login(ConsultationDoubles::kLogin, ConsultationDoubles::kPassword); }},
      {"getContacts",
       [&] {
         std::vector<VisioContact> contacts;
         // A list that arrives without the peer fails the step too.
         return client.getContacts(contacts) &&
                std::any_of(contacts.begin(), contacts.end(),
                            [](const VisioContact& contact) { return contact.login == ConsultationDoubles::kPeer; });
       }},
  };
  const std::vector<Step> outgoingCall = {
      {"callUser", [&] { return client.callUser(ConsultationDoubles::kPeer); }},
      {"message 4", [&] { return messages.waitForType(kSessionReady, kWait); }},
  };
  // The application rings on message 3 and joins the session the client was invited to when the call is taken.
  const std::vector<Step> incomingCall = {
      {"session announced", [&] { return doubles.announceIncomingCall(); }},
      {"message 3",
       [&] {
         return messages.waitFor(
             [](const VisioMessage& message) {
               // Messages of other classes give null here and are passed over, so the wait goes on
               // until both the type and the caller's login match.
               const auto* caller = dynamic_cast<const ContactMessage*>(&message);
               return caller && caller->type == kIncomingCall && caller->contact.login == ConsultationDoubles::kPeer;
             },
             kWait);
       }},
  };
  std::vector<Step> consultation = {
      {"formats and rates",
       [&] {
         // The first format refused leaves those after it unset. The rates are set all the same,
         // and the step then fails.
         const bool set = client.setVideoInputFormat(visio_format::kYV12) &&
                          client.setVideoOutputFormat(doubles.setup().videoOutputFormat) &&
                          client.setAudioInputFormat(visio_format::kPcm) &&
                          client.setAudioOutputFormat(visio_format::kPcm);
         client.setAudioInputRate(SyntheticAudio::kSampleRate);
         client.setAudioOutputRate(SyntheticAudio::kSampleRate);
         return set;
       }},
      {"setWhiteboardEnabled",
       [&] {
         client.setWhiteboardEnabled(true);
         return true;
       }},
      {"joinQZLib", [&] { return client.joinQZLib(); }},
      {"joinMCU", [&] { return client.joinMCU(); }},
      {"joinWhiteboard",
       [&] {
         // The host's board has arrived once its document has: the board reports to the client from then on.
         return client.joinWhiteboard() && messages.waitForType(kReceivePdf, kWait);
       }},
      {"media",
       [&] {
         // A picture shows only from the first key frame the media server reflects on.
         return waitForFrames(application.capture, kMediaFrames) &&
                waitUntil(
                    [&] {
                      // Pictures and samples must both reach their number. This wait starts after
                      // the one for sent frames and has its own limit, so the step can take twice
                      // kMediaWait.
                      return application.render.pictureCount() >= doubles.setup().picturesToRender &&
                             application.render.sampleCount() >= kSamplesToRender;
                    },
                    kMediaWait);
       }},
      {"muted media",
       [&] {
         // The render thread's ignoring starts after the mute and ends before it is lifted, so the
         // window for samplesWhileMuted lies wholly inside the mute. Sent video frames serve as
         // its clock. Both settings are put back even when the frames did not come in time.
         client.setAudioMuted(true);
         application.render.setAudioIgnored(true);
         const bool sent = waitForFrames(application.capture, kMediaFrames + kMutedFrames);
         application.render.setAudioIgnored(false);
         client.setAudioMuted(false);
         return sent;
       }},
      {"camera commands",
       [&] {
         // The commands go out in order without a wait between them; the first one the host
         // refuses fails the step.
         for (const std::string& command : kCameraCommands) {
           if (!doubles.whiteboardHost().command(command)) return false;
         }
         return messages.waitForType(kCameraPhoto, kWait);
       }},
      {"sendImage",
       [&] {
         // The checks run in order: the client accepts the image with exactly 1, a progress
         // message arrives, and the host's report holds a line with CMsgCreate's id. The last one
         // shows that the image's message got to the other side.
         const std::string& image = doubles.sentImageBytes();
         return client.sendImage(reinterpret_cast<const uint8_t*>(image.data()), static_cast<uint32_t>(image.size()),
                                 0) == 1 &&
                messages.waitForType(kSendProgress, kWait) && waitForHostReport(CMsgCreate::kId);
       }},
      {"hangUp", [&] { return client.hangUp(false); }},
      {"leaveMCU", [&] { return client.leaveMCU(); }},
      {"leaveWhiteboard", [&] { return client.leaveWhiteboard(); }},
  };
  if (mediaStep) {
    // The place is found by name: if the "media" step is renamed, this must change with it, or the
    // search gives the end and std::next steps past it.
    const auto media = std::find_if(consultation.begin(), consultation.end(),
                                    [](const Step& candidate) { return candidate.name == "media"; });
    consultation.insert(std::next(media), {mediaStepName, [&] { return mediaStep(messages, application.render); }});
  }
  // Once the loss is known, a call fails without a client error.
  const std::vector<Step> lostServer = {
      {"session server killed",
       [&] {
         doubles.sessionServer().kill();
         // Counted once the server is dead, so calls that came in just before the kill are
         // included.
         record.sessionCallsBeforeKill = doubles.sessionServer().calls().size();
         return true;
       }},
      {"message 7", [&] { return messages.waitForType(kServerLost, kWait); }},
      {"callUser refused",
       [&] { return !client.callUser(ConsultationDoubles::kPeer) && messages.waitUntilQueueEmpty(kWait); }},
  };
  // All three roads end here, so both calls must also succeed after the server was lost and when
  // no call was ever made.
  const std::vector<Step> closing = {
      {"disconnect", [&] { return client.disconnect(false); }},
      {"stopQZLib", [&] { return client.stopQZLib(); }},
  };

  // Holds pointers to the lists above, which outlive it. A road the switch does not name leaves it
  // empty, and no step runs.
  std::vector<const std::vector<Step>*> road;
  switch (doubles.setup().road) {
    case ConsultationRoad::OutgoingCall:
      road = {&opening, &outgoingCall, &consultation, &closing};
      break;
    case ConsultationRoad::IncomingCall:
      road = {&opening, &incomingCall, &consultation, &closing};
      break;
    case ConsultationRoad::LostServer:
      road = {&opening, &lostServer, &closing};
      break;
  }
  for (const std::vector<Step>* part : road) {
    for (const Step& next : *part) {
      // Later steps build on earlier ones, so the first failure ends the road, closing steps
      // included; run then calls cleanUpAfterFailure.
      if (!step(next.name, next.action)) return;
    }
  }
}

void Consultation::cleanUpAfterFailure(VisioClient& client) {
  // Whatever the failed step left joined or running goes, as the application's hang-up and quit do.
  try {
    // Results are ignored, since after an early failure there may be nothing to leave. A call that
    // throws skips those after it.
    client.hangUp(false);
    client.leaveMCU();
    client.leaveWhiteboard();
    client.disconnect(false);
    client.stopQZLib();
  } catch (const std::exception&) {
    // The record already names the failure; destroyInstance still runs.
  }
}

void Consultation::tearDown() {
  // Taken before the client goes, to show which of its threads were still running after the steps.
  record.threadsAtTeardown = clientThreads();
  const auto start = std::chrono::steady_clock::now();
  VisioClient::destroyInstance();
  // Covers destroyInstance alone; the wait for the thread list to empty comes after it and is not
  // counted.
  record.destroyTime = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  // A joined thread whose body had already returned may still be leaving the system's list.
  waitUntil([] { return clientThreads().empty(); }, kDestroyBound);
  // Listed afresh after the wait, so a name here belongs to a thread that outlasted kDestroyBound.
  record.threadsLeft = clientThreads();
  if (reporter) reporter("destroyInstance", record.destroyTime <= kDestroyBound && record.threadsLeft.empty());
  // An earlier failure keeps its place, as it is the likelier cause. A destroy time of exactly the
  // bound still passes.
  if (record.failedStep.empty() && (record.destroyTime > kDestroyBound || !record.threadsLeft.empty()))
    record.failedStep = "destroyInstance";
}

}  // namespace consultation
