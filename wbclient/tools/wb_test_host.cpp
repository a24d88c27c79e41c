// wb_test_host: one process hosting one whiteboard id over TLS, a real peer for tests of whiteboard clients.
//
//   wb_test_host --id ID --cert FILE --key FILE [--port PORT] [--ca FILE] [--image FILE]
//                [--pdf FILE [--pdf-name NAME] [--pdf-page N]] [--report FILE] [--handshake-timeout-ms MS]
//
// --port 0 (the default) lets the system choose. With --ca the host accepts only clients with a certificate of that
// CA; without it any client is accepted. --handshake-timeout-ms bounds each client's whole handshake (the host's
// default otherwise), so that tests not about that bound can wait as long as a loaded machine needs. The host holds one
// board with the image (CObjetImg) and the PDF (CObjetPdf) given; a client that enters the session receives the board's
// attach and then its objects.
//
// Once listening it prints one line on standard output, then reads commands on standard input, one per line, and
// sends each to every peer:
//   ready port=PORT board=BOARD_ID
//   zoom N | rotate A B | ready N | flash | switch   camera messages (N, A, B: signed bytes)
//   photo [BOARD_ID]                                 a photo request for a board (the host's by default)
//   image FILE                                       a new image on the host's board
//   quit                                             closes the host and exits 0 (so do end of input and SIGTERM)
// A command that cannot be done is reported on standard error; the host goes on.
//
// --report FILE appends one JSON object per message received from a peer, in order, flushed per line: "id",
// "sender" and the message's fields; a create names the object's "type", "className", "objectId",
// "contentSize" and "md5" (of an image's or a PDF's bytes; of no bytes for other objects).
//
// Exit status: 0 after closing, 1 for a bad command line, 2 when the host cannot listen.
#include "AbstractWhiteBoardSocket.h"
#include "CByteBuffer.h"
#include "CListeObjet.h"
#include "CMsgCameraFlash.h"
#include "CMsgCameraPhoto.h"
#include "CMsgCameraReady.h"
#include "CMsgCameraRotate.h"
#include "CMsgCameraSwitch.h"
#include "CMsgCameraZoom.h"
#include "CMsgCreate.h"
#include "CMsgObjet.h"
#include "CMsgServeurEnterSession.h"
#include "CMsgWbAttach.h"
#include "CMsgWbDetach.h"
#include "CMsgWbRename.h"
#include "CObjetImg.h"
#include "CObjetPdf.h"
#include "Md5.h"
#include "WhiteBoardSession.h"
#include "WhiteboardClientDoc.h"
#include "WhiteboardManager.h"
#include "ZenException.h"
#include "ZenSSLContext.h"

#include <nlohmann/json.hpp>

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using whiteboard::WhiteBoardManager;

struct Options {
  uint16_t port = 0;
  std::optional<uint32_t> id;
  std::string cert;
  std::string key;
  std::string ca;
  std::string image;
  std::string pdf;
  std::string pdfName;
  int32_t pdfPage = 0;
  std::string report;
  std::optional<int> handshakeTimeoutMs;
};

std::optional<Options> parseOptions(int argc, char** argv) {
  Options options;
  const std::map<std::string, std::string*> texts = {{"--cert", &options.cert},    {"--key", &options.key},
                                                     {"--ca", &options.ca},        {"--image", &options.image},
                                                     {"--pdf", &options.pdf},      {"--pdf-name", &options.pdfName},
                                                     {"--report", &options.report}};
  try {
    for (int index = 1; index < argc; index += 2) {
      const std::string name = argv[index];
      if (index + 1 >= argc) return std::nullopt;
      const std::string value = argv[index + 1];
      if (const auto text = texts.find(name); text != texts.end()) {
        *text->second = value;
      } else if (name == "--port") {
        const unsigned long port = std::stoul(value);
        if (port > 65535) return std::nullopt;
        options.port = static_cast<uint16_t>(port);
      } else if (name == "--id") {
        const unsigned long id = std::stoul(value);
        if (id > UINT32_MAX) return std::nullopt;
        options.id = static_cast<uint32_t>(id);
      } else if (name == "--pdf-page") {
        options.pdfPage = std::stoi(value);
      } else if (name == "--handshake-timeout-ms") {
        options.handshakeTimeoutMs = std::stoi(value);
        if (*options.handshakeTimeoutMs <= 0) return std::nullopt;
      } else {
        return std::nullopt;
      }
    }
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (!options.id || options.cert.empty() || options.key.empty()) return std::nullopt;
  return options;
}

std::optional<std::string> readFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(file), {});
}

CByteBuffer bufferOf(const std::string& bytes) {
  return CByteBuffer(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size()));
}

std::string contentsOf(const CByteBuffer& buffer) {
  return {reinterpret_cast<const char*>(buffer.getData()), buffer.getLength()};
}

nlohmann::json describe(CMessage& message) {
  nlohmann::json line = {{"id", message.getId()}, {"sender", message.getSenderId()}};
  if (auto* enter = dynamic_cast<CMsgServeurEnterSession*>(&message)) line["whiteboard"] = enter->getWhiteboardId();
  if (auto* attach = dynamic_cast<CMsgWbAttach*>(&message)) {
    line["whiteboard"] = attach->getWhiteboardId();
    line["name"] = attach->getName();
  }
  if (auto* detach = dynamic_cast<CMsgWbDetach*>(&message)) line["whiteboard"] = detach->getWhiteboardId();
  if (auto* whiteBoardMessage = dynamic_cast<CWhiteBoardMessage*>(&message))
    line["whiteboard"] = whiteBoardMessage->getWhiteboardId();
  if (auto* rename = dynamic_cast<CMsgWbRename*>(&message)) line["name"] = rename->getName();
  if (auto* objet = dynamic_cast<CMsgObjet*>(&message)) line["objectId"] = objet->getObjectId();
  if (auto* ready = dynamic_cast<CMsgCameraReady*>(&message)) line["state"] = ready->getState();
  if (auto* zoom = dynamic_cast<CMsgCameraZoom*>(&message)) line["zoom"] = zoom->getZoom();
  if (auto* rotate = dynamic_cast<CMsgCameraRotate*>(&message)) {
    line["first"] = rotate->getFirstValue();
    line["second"] = rotate->getSecondValue();
  }
  if (auto* create = dynamic_cast<CMsgCreate*>(&message)) {
    if (CObjetBase* object = create->getObject()) {
      std::string contents;
      if (auto* image = dynamic_cast<CObjetImg*>(object)) contents = contentsOf(image->getContents());
      if (auto* pdf = dynamic_cast<CObjetPdf*>(object)) contents = contentsOf(pdf->getContents());
      line["type"] = object->getType();
      line["className"] = object->getClassName();
      line["objectId"] = object->getObjectId();
      line["contentSize"] = contents.size();
      line["md5"] = platform::md5Hex(contents);
    }
  }
  return line;
}

// The host's board and the objects it holds. A hosted session ends with its last peer and takes its documents
// with it, so the board is opened again, with the same id and objects, whenever the session is hosted anew.
class TestHost {
 public:
  TestHost(WhiteBoardManager& manager, uint32_t sessionId)
      : manager(manager), sessionId(sessionId), boardId(kHostCounter | (generateWhiteboardId() & ~kHostCounter)) {}
  ~TestHost() {
    for (CObjetBase* object : objects) object->release();
  }

  void addObject(CObjetBase* object) {
    std::lock_guard lock(mutex);
    objects.push_back(object);
    if (WhiteboardClientDoc* board = findBoard()) {
      object->addRef();
      {
        std::lock_guard listLock(board->getObjects().getMutex());
        board->getObjects().pushFront(object);
      }
      board->send(new CMsgCreate(manager.getParticipantId(), object));
    }
  }

  // False when the session cannot be hosted, or once the host is closing.
  bool ensureBoard() {
    std::lock_guard lock(mutex);
    if (closing) return false;
    if (findBoard()) return true;
    whiteboard::WhiteBoardClientSession* session = manager.hostSession(sessionId);
    if (!session) return false;
    session->openDocument(boardId, "Host board");
    WhiteboardClientDoc* board = findBoard();
    if (!board) return false;
    std::lock_guard listLock(board->getObjects().getMutex());
    for (CObjetBase* object : objects) {
      object->addRef();
      board->getObjects().pushFront(object);
    }
    return true;
  }

  // Hands the message to every peer of the session.
  void sendToPeers(CMessage* message) {
    std::lock_guard lock(mutex);
    whiteboard::WhiteBoardSession* session = manager.findSession(sessionId);
    if (session && session->getSocket())
      manager.post(message, session->getSocket());
    else
      message->release();
  }

  uint32_t getBoardId() const { return boardId; }

  // Before the manager closes: a peer entering on the reading thread then no longer reaches a session the close
  // deletes, and one in progress has ended.
  void close() {
    std::lock_guard lock(mutex);
    closing = true;
  }

 private:
  // The top byte of a whiteboard id counts the boards a process made, from 0: the host's is the last count, so that
  // the first boards of a client started in the same second never take the host board's id.
  static constexpr uint32_t kHostCounter = 0xFF000000;

  WhiteboardClientDoc* findBoard() {
    whiteboard::WhiteBoardSession* session = manager.findSession(sessionId);
    if (!session || !session->getSocket()) return nullptr;
    return dynamic_cast<WhiteboardClientDoc*>(session->getSocket()->findListener(boardId));
  }

  WhiteBoardManager& manager;
  const uint32_t sessionId;
  const uint32_t boardId;
  std::recursive_mutex mutex;
  bool closing = false;
  // In the order they were added: each went to the board's front.
  std::vector<CObjetBase*> objects;
};

CObjetImg* imageOf(const std::string& bytes) { return new CObjetImg(bufferOf(bytes), 1); }

// False for quit.
bool runCommand(const std::string& command, TestHost& host) {
  std::istringstream words(command);
  std::string verb;
  words >> verb;
  int first = 0;
  int second = 0;
  if (verb.empty()) return true;
  if (verb == "quit") return false;
  if (verb == "zoom" && words >> first) {
    host.sendToPeers(new CMsgCameraZoom(static_cast<int8_t>(first)));
  } else if (verb == "rotate" && words >> first >> second) {
    host.sendToPeers(new CMsgCameraRotate(static_cast<int8_t>(first), static_cast<int8_t>(second)));
  } else if (verb == "ready" && words >> first) {
    host.sendToPeers(new CMsgCameraReady(static_cast<int8_t>(first)));
  } else if (verb == "flash") {
    host.sendToPeers(new CMsgCameraFlash);
  } else if (verb == "switch") {
    host.sendToPeers(new CMsgCameraSwitch);
  } else if (verb == "photo") {
    uint32_t board = host.getBoardId();
    words >> board;
    auto* photo = new CMsgCameraPhoto;
    photo->setWhiteboardId(board);
    host.sendToPeers(photo);
  } else if (verb == "image") {
    std::string path;
    std::getline(words >> std::ws, path);
    const std::optional<std::string> bytes = readFile(path);
    if (!bytes) {
      std::cerr << "wb_test_host: cannot read " << path << std::endl;
      return true;
    }
    host.addObject(imageOf(*bytes));
  } else {
    std::cerr << "wb_test_host: unknown command: " << command << std::endl;
  }
  return true;
}

// Lines of standard input until quit, its end, or SIGTERM.
void serve(TestHost& host, int signals) {
  std::string pending;
  for (;;) {
    pollfd waiting[2] = {{STDIN_FILENO, POLLIN, 0}, {signals, POLLIN, 0}};
    if (::poll(waiting, 2, -1) < 0) continue;
    if (waiting[1].revents) return;
    if (!waiting[0].revents) continue;
    char buffer[4096];
    const ssize_t count = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (count <= 0) return;
    pending.append(buffer, static_cast<size_t>(count));
    for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
      const std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      if (!runCommand(line, host)) return;
    }
  }
}

int usage() {
  std::cerr << "usage: wb_test_host --id ID --cert FILE --key FILE [--port PORT] [--ca FILE] [--image FILE]"
               " [--pdf FILE [--pdf-name NAME] [--pdf-page N]] [--report FILE] [--handshake-timeout-ms MS]"
            << std::endl;
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::optional<Options> options = parseOptions(argc, argv);
  if (!options) return usage();
  std::optional<std::string> image;
  std::optional<std::string> pdf;
  if (!options->image.empty() && !(image = readFile(options->image))) return usage();
  if (!options->pdf.empty() && !(pdf = readFile(options->pdf))) return usage();

  // SIGTERM is read as an event, so that the host closes as it does on quit.
  sigset_t terminate;
  sigemptyset(&terminate);
  sigaddset(&terminate, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &terminate, nullptr);
  const int signals = signalfd(-1, &terminate, SFD_CLOEXEC);

  std::ofstream report;
  if (!options->report.empty()) report.open(options->report, std::ios::app);
  std::mutex reportLock;
  whiteboard::WhiteBoardSettings settings;
  settings.port = options->port;
  if (options->handshakeTimeoutMs) settings.peerHandshakeTimeoutMs = *options->handshakeTimeoutMs;
  std::unique_ptr<TestHost> host;
  settings.peerMessageObserver = [&](CMessage& message) {
    // A peer entering after the last one left finds the board again.
    if (dynamic_cast<CMsgServeurEnterSession*>(&message) && host) host->ensureBoard();
    if (!report.is_open()) return;
    std::lock_guard lock(reportLock);
    report << describe(message).dump() << std::endl;
  };
  WhiteBoardManager::createInstance(settings);
  WhiteBoardManager& manager = *WhiteBoardManager::getInstance();
  manager.setName("wb_test_host");
  try {
    ZenSSLContext* context = ZenSSLContext::create();
    manager.setServerContext(context);
    context->setProtocol(ZEN_PROTOCOL_TLS);
    context->useCertificateFiles(options->cert, options->key);
    if (!options->ca.empty()) context->loadCAFile(options->ca);
  } catch (const ZenException& exception) {
    std::cerr << "wb_test_host: " << exception.what() << std::endl;
    WhiteBoardManager::destroyInstance();
    return 2;
  }

  host = std::make_unique<TestHost>(manager, *options->id);
  if (image) host->addObject(imageOf(*image));
  if (pdf) {
    auto* document = new CObjetPdf;
    document->setName(options->pdfName);
    document->setSelectedPage(options->pdfPage);
    document->setContents(bufferOf(*pdf));
    host->addObject(document);
  }
  if (!host->ensureBoard()) {
    std::cerr << "wb_test_host: cannot listen on port " << options->port << std::endl;
    host.reset();
    WhiteBoardManager::destroyInstance();
    return 2;
  }
  std::cout << "ready port=" << manager.getListeningPort() << " board=" << host->getBoardId() << std::endl;

  serve(*host, signals);
  host->close();
  manager.close();
  WhiteBoardManager::destroyInstance();
  host.reset();
  return 0;
}
