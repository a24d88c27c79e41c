#pragma once

#include "CMediaType.h"
#include "INetworkFilterWrapper.h"
#include "LockableBuffer.h"
#include "MediaThread.h"
#include "NetworkFilterListener.h"
#include "ParticipantListener.h"
#include "ProgressListener.h"
#include "SpeexCodec.h"
#include "VideoCodec.h"
#include "VisioContact.h"
#include "VisioMessage.h"
#include "VisioSessionProperties.h"
#include "WhiteBoardMessageListener.h"
#include "ZenOpenings.h"
#include "ZenDropCounter.h"
#include "ZenInet.h"
#include "ZenListener.h"
#include "ZenThread.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <vector>

class CObjetBase;
class QZContact;
class QZContactRep;
class QZReadableProfil;
class QZSession;
class QZSystem;
class ZenSSLContext;

namespace whiteboard {
class AbstractWhiteBoardSocket;
class WhiteBoardManager;
}  // namespace whiteboard
namespace pki {
class SubjectName;
}

// The conference client's core object: the session-server link, the media filter, the media buffers, the session
// and media settings, the session-event and client message queues and the participants' presence. It is also
// the listener the lower layers call; those calls only queue or record.
//
// Lock order: the presence, server-lost, closing, message-queue and properties locks are innermost. The
// session-operations, media, video output and audio output locks may be held while an innermost lock is taken
// and while the session system or the media filter is called. The video output lock comes before the video
// input lock.
class VisioClientPrivate : public ZenThread,
                           public ZenListener<unsigned char>,
                           public NetworkFilterListener,
                           public whiteboard::ProgressListener,
                           public whiteboard::ParticipantListener,
                           public WhiteBoardMessageListener {
 public:
  static constexpr uint16_t kDefaultLocalMediaPort = 14516;
  static constexpr uint16_t kDefaultStunPort = 12346;
  static constexpr uint16_t kDefaultWhiteboardPort = 14518;
  static constexpr uint32_t kKeepAlivePeriod = 5;
  static constexpr int32_t kVideoPositions = 4;
  // The media-filter framework's size of an extended video information block and of the wave block we send.
  static constexpr size_t kVideoInfo2Size = 112;
  static constexpr size_t kSpeexWaveFormatSize = 28;

  // Makes the buffers and takes the media filter, whose thread runs from now on.
  explicit VisioClientPrivate(std::unique_ptr<INetworkFilterWrapper> filter);
  // Releases the filter, then the session system: one whose thread still runs is stopped first.
  ~VisioClientPrivate() override;

  // Once: the counted start of the core library and the session system, kept until destruction.
  void init();
  std::shared_ptr<QZSystem> getSessionSystem() const { return sessionSystem; }

  // An empty folder means the current one, ".".
  void setDirectory(const std::string& folder);
  const std::string& getDirectory() const { return directory; }
  // Resolves the host now.
  void setServer(const std::string& host, uint16_t port);
  const ZenInet& getServerAddress() const { return serverAddress; }
  uint16_t getServerPort() const { return serverPort; }

  void setLocalMediaPort(uint16_t port) { localMediaPort = port; }
  void setPlainUdpFallback(bool allowed) { plainUdpFallback = allowed; }
  uint16_t getLocalMediaPort() const { return localMediaPort; }
  void setStunPort(uint16_t port) { stunPort = port; }
  uint16_t getStunPort() const { return stunPort; }
  void setWhiteboardPort(uint16_t port) { whiteboardPort = port; }
  uint16_t getWhiteboardPort() const { return whiteboardPort; }
  void setWhiteboardEnabled(bool enabled) { whiteboardEnabled = enabled; }
  bool isWhiteboardEnabled() const { return whiteboardEnabled; }
  uint32_t getWhiteboardId() const { return whiteboardId; }

  // False without a session system.
  bool canCall() const;
  // One session-server call; 0 without a session system.
  uint8_t getMaxVideos() const;

  // The participants marked present.
  uint8_t getParticipantCount();
  void setPresence(uint32_t userId, bool present);
  // Lost by the server or cut off by the quit.
  bool isServerLost();
  void setJoinedSession(bool joined);
  bool isJoinedSession();
  bool isJoinedMedia();

  uint64_t getVideoFrameSize();
  void setVideoInputFormat(int32_t format);
  void setVideoOutputFormat(int32_t format);
  void setAudioInputFormat(int32_t format);
  void setAudioOutputFormat(int32_t format);
  void setAudioInputRate(int32_t rate);
  void setAudioOutputRate(int32_t rate);

  // The joined session's media, as the session server describes them; video format 0, 18, 19 or 20 and audio
  // format 0 or 2.
  void setSessionProperties(const VisioVideoProperties& video, const VisioAudioProperties& audio, uint32_t videoFormat,
                            uint32_t audioFormat);
  uint8_t getVideoFps();
  uint16_t getVideoWidth();
  uint16_t getVideoHeight();

  // The next client message, oldest first; empty when there is none.
  std::shared_ptr<VisioMessage> getMessage();
  // Pulls and drops every pending message, pausing 10 ms after each.
  void drainMessages();

  // Ask the media server to show a participant at an output position, or to stop; positions 0 to 3.
  bool setVideo(int32_t position, const std::string& login);
  bool unsetVideo(int32_t position);
  // Stores the flag, and tells the filter when it is connected.
  bool setAudioMuted(bool muted);
  bool isAudioMuted() const { return audioMuted; }

  // Set by the media join and cleared by the leave; media threads start only while it is set.
  void setJoinedMedia(bool joined);
  // Stops the six media threads: audio uncompress, compress and send, then the video ones. No thread starts
  // again until the media are joined again.
  void stopMediaThreads();
  uint32_t getSessionFrameRate();

  // The application's media: regions of the input and output buffers, empty when the medium is off. Input
  // needs the media joined; a video input size of 0 asks for one frame.
  LockableBufferData lockInputVideo(uint64_t size);
  void unlockInputVideo(const LockableBufferData& frame);
  LockableBufferData lockOutputVideo(int32_t position);
  void unlockOutputVideo(int32_t position, const LockableBufferData& frame);
  LockableBufferData lockInputAudio(uint64_t size);
  void unlockInputAudio(const LockableBufferData& samples);
  LockableBufferData lockOutputAudio(uint64_t size);
  void unlockOutputAudio(const LockableBufferData& samples);

  // Back-pressure for the capture paths; they drop what has waited too long.
  bool isVideoInputBusy() { return isVideoInputBusy(uncompressedInputVideo); }
  bool isAudioInputBusy() { return isAudioInputBusy(uncompressedInputAudio, compressedInputAudio); }
  // More than one queued frame; above three they are dropped.
  static bool isVideoInputBusy(LockableBuffer& frames);
  // More than two queued packets or the samples above half full; above six packets or 75 % they are dropped.
  static bool isAudioInputBusy(LockableBuffer& samples, LockableBuffer& packets);
  // Logs the queues' levels and the send rates.
  void logStats();

  // The media threads' steps. A set-up makes its codec from the session and sizes its buffers; a unit of work
  // answers true when it did one and may be called again at once; an end deletes the codec and empties its
  // buffers.
  bool setupVideoCompressCodec();
  bool setupVideoDecompressCodec(int32_t position);
  bool setupAudioCompressCodec();
  bool setupAudioDecompressCodec();
  bool compressVideoBuffer();
  bool uncompressVideoBuffer(int32_t position);
  bool compressAudioBuffer();
  bool uncompressAudioBuffer();
  bool sendVideoBuffer();
  bool sendAudioBuffer();
  void endVideoCompressCodec();
  void endVideoDecompressCodec(int32_t position);
  void endAudioCompressCodec();
  void endAudioDecompressCodec();

  // Appends a message to the client message queue.
  void pushMessage(std::shared_ptr<VisioMessage> message);
  // Removes and returns the oldest message; empty when there is none.
  std::shared_ptr<VisioMessage> popMessage();

  // Raises a client error: queues an error message carrying the text (the table's text when empty) and logs it.
  void printError(uint32_t code, const std::string& text = std::string());
  // The same for an error a sender can cause with every packet it sends: the line is noted by the counter, which
  // the caller's lock guards, so that a flood of them is logged as summaries.
  void printError(uint32_t code, ZenDropCounter& lines);

  // Copies the profile's texts into the record: the name as second item, a blank and first item, and the
  // telephony flag from a "twilio=1" or "twilio=true" token of the description.
  static void fillContactFromProfile(const QZReadableProfil& profile, VisioContact& contact);
  // The record of a session-server contact (status 1 or 2 as the server reports it, else 0, and the texts of
  // its profile, fetched once) or, without one, an empty record of status -1; the folder gives its name.
  static VisioContact makeVisioContact(const std::shared_ptr<QZContact>& contact,
                                       const std::shared_ptr<QZContactRep>& folder);
  // The telephony rule alone: tokens cut at tabs, line ends, commas and semicolons, each trimmed.
  static bool reachableThroughTelephony(const std::string& description);

  // Fill the filter's input media types from the session's properties; false, with a log line, when they
  // cannot describe the session's media.
  bool convertVideoFormatToCompression(CMediaType* type);
  bool convertAudioFormatToCompression(CMediaType* type);

  // Session events are taken up by the session glue.
  void update(unsigned char tag, void* data) override;

  // --- Session-server glue ---
  // Whether the session system's thread runs.
  bool isSessionThreadRunning() const;
  // Opens the TLS connection to the server (its chain and host name checked against "RootCertificate.crt" of
  // the directory), listens to the server's disconnection and loss, and starts the session thread; false with
  // client error 25, 1 or 23.
  bool startQZLib();
  // Logs in, makes the key and certificate when due, loads profile, contacts and sessions and listens to their
  // events. False, without a client error, when the login is refused or the server is lost.
  bool connectQZLib(const std::string& login, const std::string& password);
  // Drains the pending messages, stops listening to contacts and sessions and logs out; false once the server
  // is lost.
  bool logoutQZLib();
  // Stops listening to the session system and stops it; always true.
  bool stopQZLib();
  // From any thread, at the application's quit: stops listening to the session system and stops it, so that every
  // call waiting for a reply fails at once, and refuses every later start and login. A start under way has its
  // opening cut at once, and its own thread then cuts the session off. Every request of a media join in progress
  // ends as refused, and nothing of the media filter waits on the media server any more.
  void interruptSession();
  // Appends the contacts of the visible folders, in folder then contact id order; false without folders.
  bool getContacts(std::vector<VisioContact>& contacts);
  // Creates a session with the users of the logins, each once; false with client error 19 while in a session,
  // 18 when the account may not call, 17 when the server refuses, and without one when the server is lost.
  bool callQZLib(const std::vector<std::string>& logins);
  // Leaves the session, or closes the one created here while no peer joined; false once the server is lost.
  bool hangUp();
  // Reads the session's codecs into the session's media properties; false when a codec is not supported.
  bool loadSessionProperties(const std::shared_ptr<QZSession>& session);
  // Takes the oldest session event and turns it into at most one message.
  std::shared_ptr<VisioMessage> processQZMessage();
  // Loads "AppKey.pem" and "AppCert.crt" from the directory into the session system, or makes what is missing:
  // a 2048-bit key written with mode 0600, and a certificate the session server signs for it. False, logged,
  // when a file cannot be read or the signing fails.
  bool Generate();

  // Received media, queued for the uncompress threads (or the application); bytes are copied.
  void onReceiveAudioBuffer(const uint8_t* data, int32_t length, bool speech) override;
  void onReceiveVideoBuffer(uint8_t position, const uint8_t* data, int32_t length, bool keyFrame) override;

  // Joining a session's media (the filter's listener operations below run on the filter's threads).
  // The two set-ups of a join: the filter's listener and input media types, the frame size, and the queues that
  // capture and the filter fill before the media threads set up (emptied, and every position waiting for its
  // first key frame); false, with client error 9 or 11, when the session's properties cannot describe them.
  bool setupVideo();
  bool setupAudio();
  // Joins the active session on the session server once: the set-ups, the join (a refusal is logged and the
  // join goes on), then the active session's id as the whiteboard id; client error 15 without one.
  bool joinQZLib();
  // Connects the active session's media: through its "MCU" service when relayed (client error 14 without one),
  // else straight to the peer's addresses; client error 15 without an active session.
  bool joinMCU();
  // Gives the filter the connection's settings and opens its port (client error 28), then connects.
  bool startMediaConnection(const ZenInet& publicAddress, uint16_t publicPort, const ZenInet& privateAddress,
                            uint16_t privatePort, bool relay);
  // Connects and waits for the other side, once with a media server and up to six times with a peer; on success
  // the media are joined. A failure (client error 6, 7 or 8) closes the port again.
  bool connectMedia();
  // Always ends the media: disconnects, closes the port, drops the listener and stops every media thread. False
  // when the filter was not connected.
  bool leaveMCU();
  bool isMediaConnected();
  // The server's imposed mute and the participant list's changes need nothing here.
  void onEvent1() override {}
  void onEvent2() override {}
  void onEvent3() override {}
  void onMuteImposed(bool) override {}
  void onParticipantsChanged() override {}
  // Queue client messages 19, 18 and 20; a newcomer also gets a key frame from our encoder.
  void onAudioStream(const WaveFormat& format) override;
  void onVideoStream(uint8_t port, const BitmapHeader& header) override;
  void onUserStatus(const std::string& name, bool present) override;

  // ---- Whiteboard glue (VisioClientPrivateWhiteboard.cpp) ----
  // Joins the whiteboard of the active session; true in every case, failures are logged, and a connection that could
  // not be opened raises client error 7.
  bool joinWhiteboard();
  // Leaves and closes the whiteboard, whose threads end with it; always true.
  bool leaveWhiteboard();
  // A copy of the image goes to the board of the id (0: the connected board); 1 when a board took it, else 0.
  int32_t sendImage(const uint8_t* data, uint32_t size, uint32_t whiteboardId);

  void onProgress(int32_t done, int32_t total, int32_t direction) override;
  void onBegin(int32_t total, int32_t direction) override;
  void onEnd(int32_t total, int32_t direction) override;
  void onParticipantMessage(CParticipantMessage& message) override;
  void onSocketClosed() override {}
  bool isPersistent() const override { return true; }
  void onAskDiaporama(CMsgAskDiaporama&) override {}
  void onBrush(CMsgBrush&) override {}
  void onCameraPhoto(CMsgCameraPhoto& message) override;
  void onChangePage(CMsgChangePage&) override {}
  void onChgNiveau(CMsgChgNiveau&) override {}
  void onChgAcces(CMsgChgAcces&) override {}
  void onCreate(CMsgCreate& message) override;
  void onDelete(CMsgDelete&) override {}
  void onFont(CMsgFont&) override {}
  void onMove(CMsgMove&) override {}
  void onMultiDelete(CMsgMultiDelete&) override {}
  void onMultiMove(CMsgMultiMove&) override {}
  void onMultiRescale(CMsgMultiRescale&) override {}
  void onPen(CMsgPen&) override {}
  void onRescale(CMsgRescale&) override {}
  void onSendDiaporama(CMsgSendDiaporama&) override {}
  void onTxt(CMsgTxt&) override {}
  void onAddChar(CMsgAddChar&) override {}
  void onAddString(CMsgAddString&) override {}
  void onRemoveChar(CMsgRemoveChar&) override {}
  void onRemoveString(CMsgRemoveString&) override {}
  void onScroll(CMsgScroll&) override {}
  void onWbRename(CMsgWbRename&) override {}
  // ---- end of the whiteboard glue ----

 protected:
  // "VisioClient Thread": pulls and drops messages every 10 ms until closing, then until none is left.
  void run() override;
  // A new, unconfigured video wrapper of the family: MPEG-4 Part 2 (format 18) or H.264 (20). Tests make
  // wrappers of their own; a subclass that does must stop the media threads before it goes.
  virtual std::unique_ptr<VideoCodec> newVideoCodec(uint32_t family);

 private:
  // Queues hold about ten frames, and packet queues the room their 16-byte rounding may take.
  static constexpr uint64_t kQueuedFrames = 10;
  static constexpr uint64_t kPacketSlack = 170;

  struct SessionEvent {
    uint8_t tag = 0;
    uint32_t first = 0;
    uint32_t second = 0;
  };

  bool isClosing();
  // startQZLib up to its thread's start: the connection opened and the session system's events listened to.
  bool openSession();
  // Stops listening to the session system and stops it; the cut lock is held.
  void cutSessionLocked();
  static bool isVideoPosition(int32_t position);
  // While disabled, no media thread starts on demand.
  void enableMediaThreads(bool enabled);
  // Starts the thread unless it runs, and wakes it for the input just queued.
  void startMediaThread(MediaThread& thread);
  // connectMedia's steps under the media lock: 0 or the client error.
  uint32_t connectMediaLocked();
  // A video wrapper for the session's format with the session's settings, or none (client error 14).
  std::unique_ptr<VideoCodec> makeVideoCodec(bool encoder, const VisioVideoProperties& video, uint32_t sessionFormat);
  // A Speex wrapper in place of the codec, or keeps the codec, or fails (client error 14).
  bool makeAudioCodec(std::unique_ptr<SpeexCodec>& codec, const VisioAudioProperties& audio);
  // The session's and the application's settings, which alone decide the codecs' frame sizes. A rate of 0 is the
  // session's.
  static void configureAudioEncoder(SpeexCodec& encoder, const VisioAudioProperties& audio, uint32_t inputFormat,
                                    uint32_t inputRate);
  static void configureAudioDecoder(SpeexCodec& decoder, const VisioAudioProperties& audio, uint32_t outputFormat,
                                    uint32_t outputRate);
  // The join's sizing of the queues that a set-up must find as they are: what the filter receives and capture
  // commits may come before its medium's threads begin, and their set-ups keep it.
  void prepareVideoQueues(const VisioVideoProperties& video, uint32_t sessionFormat);
  void prepareAudioQueues(const VisioAudioProperties& audio);
  bool mayForwardMedia();
  // The buffer the application reads at the position for the output format; none when off or out of range.
  LockableBuffer* outputVideoQueue(int32_t position);

  // ---- Whiteboard glue (VisioClientPrivateWhiteboard.cpp) ----
  // The manager's contexts: the session system's as client context, a new one with the own certificate as server
  // context unless that certificate cannot be installed.
  void installWhiteboardContexts(whiteboard::WhiteBoardManager& manager,
                                 const std::shared_ptr<ZenSSLContext>& clientContext);
  void createOwnBoard(whiteboard::WhiteBoardManager& manager,
                      const std::shared_ptr<whiteboard::AbstractWhiteBoardSocket>& connection);
  void adoptAnnouncedBoards(const std::shared_ptr<whiteboard::AbstractWhiteBoardSocket>& connection);
  // Removes this object's listeners, closes the manager and destroys it.
  void closeWhiteboard();
  // The board of the id on the current whiteboard session's connection reports to the listener from now on.
  void setBoardListener(uint32_t boardId, WhiteBoardMessageListener* listener);
  void queueReceivedObject(uint32_t boardId, CObjetBase& object);
  // Progress of direction 0 (sending) or 1 (receiving); other directions report nothing.
  void queueProgress(int32_t direction, int32_t progress, int32_t total);

  // Set while this object's listeners may be registered with the whiteboard manager.
  std::atomic<bool> whiteboardJoined{false};
  // The whiteboard manager a join made, which the quit reaches from another thread to cut the connection it opens:
  // set by the join and cleared before the manager is destroyed, both on the actions thread, under the lock.
  std::mutex whiteboardCutLock;
  whiteboard::WhiteBoardManager* cuttableWhiteboard = nullptr;
  // ---- end of the whiteboard glue ----

  // --- Session-server glue ---
  void clearPresence();
  // Message 5 for the session, unless it was reported already.
  std::shared_ptr<VisioMessage> callEnded(uint32_t sessionId);
  // The caller of an incoming call; the session becomes the one to join.
  std::shared_ptr<VisioMessage> incomingCall(const std::shared_ptr<QZSession>& session);
  std::shared_ptr<VisioMessage> userEntered(uint32_t sessionId, uint32_t userId);
  std::shared_ptr<VisioMessage> userLeft(uint32_t sessionId, uint32_t userId);
  std::shared_ptr<VisioMessage> sessionCreated(uint32_t sessionId);
  std::shared_ptr<VisioMessage> sessionClosed(uint32_t sessionId);
  std::string keyFile() const;
  std::string certificateFile() const;
  bool Load();
  bool GenerateKey();
  bool GenerateCert();
  // CN and OU are the login's parts around its first "@" (the whole login and the organisation without one).
  static void fillCertificateSubject(const std::string& sessionLogin, pki::SubjectName& subject);

  std::string directory = ".";
  ZenInet serverAddress;
  uint16_t serverPort = 0;
  uint16_t localMediaPort = kDefaultLocalMediaPort;
  uint16_t stunPort = kDefaultStunPort;
  uint16_t whiteboardPort = kDefaultWhiteboardPort;
  std::string login;
  std::string password;

  std::mutex propertiesLock;
  VisioVideoProperties videoProperties;
  VisioAudioProperties audioProperties;
  uint32_t sessionVideoFormat = 0;
  uint32_t sessionAudioFormat = 0;

  bool joinedSession = false;
  bool joinedMedia = false;
  std::atomic<bool> whiteboardEnabled{false};
  const bool useDTLS = true;
  std::atomic<bool> plainUdpFallback{false};
  bool libraryStarted = false;
  // Set on the thread that makes the client's calls; read under the cut lock by the quit's thread.
  std::shared_ptr<QZSystem> sessionSystem;
  std::unique_ptr<INetworkFilterWrapper> filter;

  // The input formats and the frame size under the media lock, which capture takes and the encoders do not hold.
  uint32_t videoInputFormat = 0;
  uint32_t audioInputFormat = 0;
  uint64_t videoFrameSize = 0;
  // Changed under the video output lock, read without it by the application's reader.
  std::atomic<uint32_t> videoOutputFormat{0};
  uint32_t audioOutputFormat = 0;
  uint32_t audioInputRate = 0;
  uint32_t audioOutputRate = 0;
  std::atomic<bool> audioMuted{false};
  std::unique_ptr<VideoCodec> videoEncoder;
  // A key frame asked for by a newcomer's arrival, which the next encode takes: set by the network thread without the
  // video input lock, which the encoder holds across an encode (the arrival's other work, its video request to the
  // media server among it, must not wait for one). Cleared when an encoder is set up, as a request before it has
  // nothing to change.
  std::atomic<bool> keyFrameWanted{false};
  std::array<std::unique_ptr<VideoCodec>, kVideoPositions> videoDecoders;
  std::array<bool, kVideoPositions> keyFrameSeen{};
  std::unique_ptr<SpeexCodec> audioEncoder;
  std::unique_ptr<SpeexCodec> audioDecoder;
  // One input frame of silence for the audio encoder while muted.
  std::vector<uint8_t> audioSilence;
  const int32_t numVideos = -1;
  std::atomic<uint32_t> whiteboardId{0};
  bool serverLost = false;
  bool closing = false;

  std::deque<SessionEvent> sessionEvents;
  std::deque<std::shared_ptr<VisioMessage>> messageQueue;
  std::map<uint32_t, bool> presence;
  // Sessions whose end was reported (presence lock).
  std::set<uint32_t> endedSessions;

  // In creation order: audio input and output, video input and output, then the per-position ones.
  LockableBuffer uncompressedInputAudio;
  LockableBuffer compressedInputAudio;
  LockableBuffer compressedOutputAudio;
  LockableBuffer uncompressedOutputAudio;
  LockableBuffer uncompressedInputVideo;
  LockableBuffer compressedInputVideo;
  std::array<LockableBuffer, kVideoPositions> compressedOutputVideo;
  std::array<LockableBuffer, kVideoPositions> uncompressedOutputVideo;

  std::mutex videoInputLock;
  std::mutex videoOutputLock;
  std::mutex audioInputLock;
  std::mutex audioOutputLock;
  // Received media the decoders' inputs have no room for, which a sender can repeat with every packet; under the
  // output lock of their medium. A write a queue refuses is counted by the queue.
  ZenDropCounter receivedAudioDrops{"received audio packet"};
  ZenDropCounter receivedVideoDrops{"received video frame"};
  std::mutex presenceLock;
  std::shared_mutex eventQueueLock;
  std::mutex messageQueueLock;
  std::mutex sessionOperationsLock;
  std::mutex closingLock;
  std::mutex serverLostLock;
  // Orders the session system's stops and thread start, which must not overlap, across threads.
  std::mutex sessionCutLock;
  // Never cleared: a client cut off for the quit starts no session again. Checked under the cut lock by a start.
  std::atomic<bool> sessionInterrupted{false};
  // A start is opening its connection: the quit cancels the opening and leaves the cut to it. Under the cut lock.
  bool sessionStarting = false;
  // The server's name lookup and the session link's opening under way, which the quit cuts for good.
  ZenOpenings quitOpenings;
  std::mutex mediaLock;
  // Taken around a start on demand and around the clearing of the flag, so no start follows a stop.
  std::mutex mediaThreadStartLock;
  bool mediaThreadsEnabled = false;

  // Created after everything they use and stopped first.
  std::unique_ptr<SendThread> sendAudioThread;
  std::unique_ptr<SendThread> sendVideoThread;
  std::unique_ptr<CompressThread> compressAudioThread;
  std::unique_ptr<CompressThread> compressVideoThread;
  std::unique_ptr<UncompressThread> uncompressAudioThread;
  std::unique_ptr<UncompressThread> uncompressVideoThread;
};
