#include "AbstractWhiteBoardSocket.h"
#include "CByteBuffer.h"
#include "CListeObjet.h"
#include "CMsgCameraFlash.h"
#include "CMsgCameraPhoto.h"
#include "CMsgCameraRotate.h"
#include "CMsgCameraSwitch.h"
#include "CMsgCameraZoom.h"
#include "CMsgCreate.h"
#include "CMsgWbAttach.h"
#include "CMsgWbDetach.h"
#include "CObjetImg.h"
#include "CObjetPdf.h"
#include "CParticipantMessage.h"
#include "Md5.h"
#include "QZSession.h"
#include "QZSystem.h"
#include "VisioClientError.h"
#include "VisioClientPrivate.h"
#include "WhiteBoardRegistry.h"
#include "WhiteboardClientDoc.h"
#include "WhiteboardManager.h"
#include "ZenException.h"
#include "ZenInet.h"
#include "ZenLog.h"
#include "ZenSSLContext.h"

#include <string_view>
#include <tuple>
#include <utility>

namespace {

using whiteboard::AbstractWhiteBoardSocket;
using whiteboard::WhiteBoardManager;

constexpr const char* kWhiteboardService = "Zuvivaz Udiva";
// Transfers of this many bytes or fewer are not reported.
constexpr int32_t kSmallTransfer = 100;
// A rotation value of 100 or more means "no rotation".
constexpr int8_t kNoRotation = 100;
// Room for ".pdf" and a prefix within the usual 255-byte limit of a file name.
constexpr size_t kMaxPdfBaseName = 200;

// The address and port a record designates: the first pair when its selector is set, else the second.
std::pair<ZenInet, uint16_t> selectedEndpoint(const QZNetworkContact& record) {
  if (record.GetUseFirstAddress() != 0) return {record.GetFirstAddress(), record.GetFirstPort()};
  return {record.GetSecondAddress(), record.GetSecondPort()};
}

std::string_view bytesOf(const CByteBuffer& buffer) {
  return {reinterpret_cast<const char*>(buffer.getData()), buffer.getLength()};
}

// The peer names the PDF; whoever saves it under that name must stay in its folder. Keeps the last path element,
// drops NUL and control characters and caps the length (at a character boundary); "." and ".." and an empty result
// give the MD5 of the bytes.
std::string safePdfBaseName(const std::string& name, const CByteBuffer& contents) {
  const size_t separator = name.find_last_of("/\\");
  const std::string last = separator == std::string::npos ? name : name.substr(separator + 1);
  std::string kept;
  for (const char character : last) {
    const auto byte = static_cast<unsigned char>(character);
    if (byte >= 0x20 && byte != 0x7F) kept += character;
  }
  if (kept.size() > kMaxPdfBaseName) {
    size_t end = kMaxPdfBaseName;
    while (end > 0 && (static_cast<unsigned char>(kept[end]) & 0xC0) == 0x80) --end;
    kept.resize(end);
  }
  if (kept.empty() || kept == "." || kept == "..") return platform::md5Hex(bytesOf(contents));
  return kept;
}

// With id 0 the first connected client board in id order, else the last board walked when it is a client board.
WhiteboardClientDoc* defaultBoard(const AbstractWhiteBoardSocket& connection) {
  WhiteboardClientDoc* last = nullptr;
  for (const auto& [boardId, document] : connection.getListeners()) {
    last = dynamic_cast<WhiteboardClientDoc*>(document);
    if (last && last->isConnected()) return last;
  }
  return last;
}

}  // namespace

bool VisioClientPrivate::joinWhiteboard() {
  if (!whiteboardEnabled) return true;
  // The session may have closed since the session join.
  const std::shared_ptr<QZSession> session =
      sessionSystem ? sessionSystem->GetSessionManager().GetActiveSession() : nullptr;
  if (!session) {
    ZENLOG(ZEN_LOG_WARNING, "No active session: whiteboard not joined");
    return true;
  }
  // The session system's context trusts the root and checks the whiteboard server's chain and host.
  const std::shared_ptr<ZenSSLContext> clientContext = sessionSystem ? sessionSystem->GetSSLContext() : nullptr;
  if (!clientContext) {
    ZENLOG(ZEN_LOG_ERROR, "No TLS context for the whiteboard: whiteboard not joined");
    return true;
  }
  const std::pair<ZenInet, uint16_t> sessionEndpoint = selectedEndpoint(*session);

  initWhiteboardClasses();
  WhiteBoardManager::createInstance();
  WhiteBoardManager& manager = *WhiteBoardManager::getInstance();
  {
    std::lock_guard lock(whiteboardCutLock);
    cuttableWhiteboard = &manager;
    // A quit that came before: the connection fails at once instead of opening.
    if (sessionInterrupted) manager.cutOpeningConnections();
  }
  whiteboardJoined = true;
  installWhiteboardContexts(manager, clientContext);
  // Once however often the join runs.
  manager.removeProgressListener(this);
  manager.addProgressListener(this);

  std::shared_ptr<QZSessionService> service;
  {
    QZServicesInfo& services = session->GetServices();
    const QZServicesInfo::iterator found = services.find(kWhiteboardService);
    if (found != services.end()) service = found->second;
  }
  const QZProfil& profile = sessionSystem->GetProfile();
  manager.setParticipantId(0);
  manager.setLogin(sessionSystem->GetLogin());
  manager.setName(profile.getFirstName().toUtf8() + " " + profile.getLastName().toUtf8());

  ZenInet address = sessionEndpoint.first;
  uint16_t port = whiteboardPort;
  if (service && session->CanJoinWhiteboard()) std::tie(address, port) = selectedEndpoint(*service);
  // This object listens to the connection before the enter-session leaves: the boards the host announces, what
  // they hold and its camera commands reach the application however soon they come, also when the connection
  // fails right after.
  if (!manager.joinSession(whiteboardId, address, port, this)) {
    if (sessionInterrupted) {
      ZENLOG(ZEN_LOG_INFO, "Whiteboard join cut off by the quit");
      return true;
    }
    // The join has run, as the true says, but the whiteboard is not joined: the application hears why.
    printError(VISIO_ERROR_CONNECT,
               std::string(VISIO_CLIENT_ERRORS.find(VISIO_ERROR_CONNECT).text) + ": whiteboard not joined");
    return true;
  }
  // Not through the session joined: it goes on the reading thread as soon as its connection closes.
  const std::shared_ptr<AbstractWhiteBoardSocket> connection = manager.getSessionSocket(whiteboardId);
  if (!connection) return true;
  if (!session->IsServerListed()) createOwnBoard(manager, connection);
  adoptAnnouncedBoards(connection);
  return true;
}

void VisioClientPrivate::installWhiteboardContexts(WhiteBoardManager& manager,
                                                   const std::shared_ptr<ZenSSLContext>& clientContext) {
  clientContext->retain();
  manager.setClientContext(clientContext.get());
  // Own certificate and no trusted root: this client never hosts, so no peer is ever accepted with it.
  ZenSSLContext* serverContext = ZenSSLContext::create();
  try {
    serverContext->setProtocol(ZEN_PROTOCOL_TLS);
    serverContext->setCiphers(ZEN_CIPHER_DEFAULT);
    serverContext->useCertificate(sessionSystem->GetCertificate(), sessionSystem->GetPrivateKey());
  } catch (const ZenException& exception) {
    ZENLOG(ZEN_LOG_ERROR, "Exception: SSL certificate %s", exception.what());
    serverContext->release();
    return;
  }
  manager.setServerContext(serverContext);
}

void VisioClientPrivate::createOwnBoard(WhiteBoardManager& manager,
                                        const std::shared_ptr<AbstractWhiteBoardSocket>& connection) {
  auto board = std::make_unique<WhiteboardClientDoc>();
  board->setName(manager.getName());
  board->messageListener = this;
  // Attached, the board belongs to the connection's dispatcher.
  if (!board->isConnected() && board->attach(connection)) board.release();
}

void VisioClientPrivate::adoptAnnouncedBoards(const std::shared_ptr<AbstractWhiteBoardSocket>& connection) {
  // A board announced on a session joined before, without this object listening, had its attach go by unheard: it
  // is adopted here with the images and documents it already holds. Under its list's lock no object lands
  // unreported or twice.
  for (const auto& [boardId, document] : connection->getListeners()) {
    auto* board = dynamic_cast<WhiteboardClientDoc*>(document);
    if (!board) continue;
    std::lock_guard lock(board->getObjects().getMutex());
    WhiteBoardMessageListener* none = nullptr;
    if (!board->messageListener.compare_exchange_strong(none, this)) continue;
    const CListeObjet::Objects& objects = board->getObjects().getObjects();
    // Oldest first, as they arrived.
    for (auto object = objects.rbegin(); object != objects.rend(); ++object) queueReceivedObject(boardId, **object);
  }
}

bool VisioClientPrivate::leaveWhiteboard() {
  if (whiteboardEnabled) closeWhiteboard();
  return true;
}

void VisioClientPrivate::closeWhiteboard() {
  WhiteBoardManager* manager = WhiteBoardManager::getInstance();
  if (!manager) return;
  if (const std::shared_ptr<AbstractWhiteBoardSocket> connection = manager->getSessionSocket(whiteboardId))
    connection->removeParticipantListener(this);
  manager->removeProgressListener(this);
  {
    std::lock_guard lock(whiteboardCutLock);
    cuttableWhiteboard = nullptr;
  }
  manager->close();
  WhiteBoardManager::destroyInstance();
  whiteboardJoined = false;
}

int32_t VisioClientPrivate::sendImage(const uint8_t* data, uint32_t size, uint32_t boardId) {
  if (!whiteboardEnabled) return 0;
  WhiteBoardManager* manager = WhiteBoardManager::getInstance();
  if (!manager) return 0;
  if (!data && size != 0) {
    ZENLOG(ZEN_LOG_ERROR, "Image of %u bytes without data: not sent", size);
    return 0;
  }
  const std::shared_ptr<AbstractWhiteBoardSocket> connection = manager->getSessionSocket(whiteboardId);
  if (!connection) return 0;
  WhiteboardClientDoc* board = boardId == 0 ? defaultBoard(*connection) : nullptr;
  if (!board) board = dynamic_cast<WhiteboardClientDoc*>(connection->findListener(boardId));
  if (!board) return 0;
  // The image holds a copy: the caller's bytes are a view.
  auto* image = new CObjetImg(CByteBuffer(data, size), 0);
  board->send(new CMsgCreate(manager->getParticipantId(), image));
  std::lock_guard lock(board->getObjects().getMutex());
  // The list takes over the reference the image was made with.
  board->getObjects().pushFront(image);
  return 1;
}

void VisioClientPrivate::queueProgress(int32_t direction, int32_t progress, int32_t total) {
  if (direction == 0)
    pushMessage(std::make_shared<ProgressMessage>(kSendProgress, progress, total));
  else if (direction == 1)
    pushMessage(std::make_shared<ProgressMessage>(kReceiveProgress, progress, total));
}

void VisioClientPrivate::onBegin(int32_t total, int32_t direction) {
  if (total > kSmallTransfer) queueProgress(direction, 0, total);
}

void VisioClientPrivate::onProgress(int32_t done, int32_t total, int32_t direction) {
  if (total > kSmallTransfer) queueProgress(direction, done < 1 ? 1 : done, total);
}

void VisioClientPrivate::onEnd(int32_t total, int32_t direction) {
  if ((total >= 0 && total <= kSmallTransfer) || (direction != 0 && direction != 1)) return;
  if (total < 0) printError(VISIO_ERROR_NONE);
  queueProgress(direction, total, total);
}

void VisioClientPrivate::onParticipantMessage(CParticipantMessage& message) {
  if (auto* attach = dynamic_cast<CMsgWbAttach*>(&message)) {
    setBoardListener(attach->getWhiteboardId(), this);
  } else if (auto* detach = dynamic_cast<CMsgWbDetach*>(&message)) {
    setBoardListener(detach->getWhiteboardId(), nullptr);
  } else if (auto* rotate = dynamic_cast<CMsgCameraRotate*>(&message)) {
    if (rotate->getFirstValue() < kNoRotation || rotate->getSecondValue() < kNoRotation)
      pushMessage(std::make_shared<CameraRotateMessage>(rotate->getFirstValue(), rotate->getSecondValue()));
    else
      pushMessage(std::make_shared<VisioMessage>(kCameraNoRotation));
  } else if (auto* zoom = dynamic_cast<CMsgCameraZoom*>(&message)) {
    pushMessage(std::make_shared<CameraZoomMessage>(zoom->getZoom()));
  } else if (dynamic_cast<CMsgCameraFlash*>(&message)) {
    pushMessage(std::make_shared<VisioMessage>(kCameraFlash));
  } else if (dynamic_cast<CMsgCameraSwitch*>(&message)) {
    pushMessage(std::make_shared<VisioMessage>(kCameraSwitch));
  }
}

void VisioClientPrivate::setBoardListener(uint32_t boardId, WhiteBoardMessageListener* listener) {
  WhiteBoardManager* manager = WhiteBoardManager::getInstance();
  const std::shared_ptr<AbstractWhiteBoardSocket> connection =
      manager ? manager->getSessionSocket(whiteboardId) : nullptr;
  if (!connection) return;
  if (auto* board = dynamic_cast<WhiteboardClientDoc*>(connection->findListener(boardId)))
    board->messageListener = listener;
}

void VisioClientPrivate::onCameraPhoto(CMsgCameraPhoto& message) {
  pushMessage(std::make_shared<WhiteboardMessage>(kCameraPhoto, message.getWhiteboardId()));
}

void VisioClientPrivate::onCreate(CMsgCreate& message) {
  if (CObjetBase* object = message.getObject()) queueReceivedObject(message.getWhiteboardId(), *object);
}

void VisioClientPrivate::queueReceivedObject(uint32_t boardId, CObjetBase& object) {
  // The class name travels with the object: the object's own class decides what it holds.
  if (object.getClassName() == "Image") {
    if (const auto* image = dynamic_cast<const CObjetImg*>(&object)) {
      const CByteBuffer& contents = image->getContents();
      pushMessage(std::make_shared<ReceiveImageWhiteboardMessage>(
          boardId, object.getObjectId(), object.getCreatorLogin(), contents.getData(), contents.getLength()));
    }
  } else if (object.getClassName() == "Pdf") {
    if (const auto* pdf = dynamic_cast<const CObjetPdf*>(&object)) {
      const CByteBuffer& contents = pdf->getContents();
      pushMessage(std::make_shared<ReceivePdfWhiteboardMessage>(
          boardId, object.getObjectId(), object.getCreatorLogin(), contents.getData(), contents.getLength(),
          safePdfBaseName(pdf->getName(), contents) + ".pdf", pdf->getSelectedPage()));
    }
  }
}
