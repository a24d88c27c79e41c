/*
 * Sets up the process-wide whiteboard manager with TLS contexts for tests on the loopback address.
 * The root and host certificates are made on first use and kept for the process, so successive
 * managers share them. The constructor writes the files the contexts load, and tests then listen,
 * inspect peers and quit or destroy.
 */
#include "ManagerInstance.h"

#include "TestSupport.h"
#include "WhiteBoardSession.h"
#include "WhiteBoardSocketServeur.h"
#include "ZenInet.h"
#include "ZenSSLContext.h"

namespace wb_test {

namespace {

using testing_support::TestCredential;
using testing_support::TestPki;

const TestCredential& root() {
  static const TestCredential credential = TestPki::makeCa("Whiteboard Manager Test Root");
  return credential;
}

const testing_support::TemporaryDirectory& folder() {
  static const testing_support::TemporaryDirectory directory;
  return directory;
}

}  // namespace

const TestCredential& hostCredential() {
  static const TestCredential credential = TestPki::makeLeaf(root(), "whiteboard host", {"127.0.0.1"});
  return credential;
}

const std::filesystem::path& rootFile() {
  // Building this value first completes the statics in root() and folder(), so they are destroyed
  // after it.
  static const std::filesystem::path file = root().writeTo(folder().path(), "root").certificate;
  return file;
}

const ZenInet& loopbackAddress() {
  static const ZenInet address("127.0.0.1");
  return address;
}

ManagerInstance::ManagerInstance(const whiteboard::WhiteBoardSettings& settings) {
  whiteboard::WhiteBoardManager::createInstance(settings);
  manager = whiteboard::WhiteBoardManager::getInstance();
  ZenSSLContext* client = ZenSSLContext::create();
  client->setProtocol(ZEN_PROTOCOL_TLS);
  client->loadCAFile(rootFile().string());
  manager->setClientContext(client);
  const testing_support::TestCredentialFiles files = hostCredential().writeTo(folder().path(), "host");
  ZenSSLContext* server = ZenSSLContext::create();
  server->setProtocol(ZEN_PROTOCOL_TLS);
  server->useCertificateFiles(files.certificate.string(), files.key.string());
  manager->setServerContext(server);
}

ManagerInstance::~ManagerInstance() {
  // quit and destroy set the pointer to null, so a manager already gone is not closed a second
  // time.
  if (manager) quit();
}

// Needs a manager that still exists, since close is called through the pointer.
void ManagerInstance::quit() {
  manager->close();
  destroy();
}

void ManagerInstance::destroy() {
  whiteboard::WhiteBoardManager::destroyInstance();
  manager = nullptr;
}

// The port is asked for only after the server has started, when the system has chosen one.
uint16_t ManagerInstance::listen() {
  manager->startServer();
  return manager->getListeningPort();
}

std::vector<std::shared_ptr<whiteboard::WhiteBoardSocketPear>> ManagerInstance::peersInSession(uint32_t whiteboardId) {
  whiteboard::WhiteBoardSession* session = manager->findSession(whiteboardId);
  const auto hosted =
      session ? std::dynamic_pointer_cast<whiteboard::WhiteBoardSocketServeur>(session->getSocket()) : nullptr;
  if (!hosted) return {};
  return hosted->getPears();
}

}  // namespace wb_test
