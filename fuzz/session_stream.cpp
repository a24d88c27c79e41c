// The session server's byte stream as the session thread reads it: the input is cut into pieces it chooses
// itself (each piece led by a byte giving its length, 0 standing for a read that yields nothing, such as a TLS
// record without application data), framed by QZSystem::ReadFrame, its notifications raised to the listeners
// and its replies taken by the callers' readers. Properties: reading never crashes, whatever the pieces; a
// reply taken for a code echoes that code.
#include "FakeSessionInput.h"
#include "FuzzSupport.h"
#include "QZCallException.h"
#include "QZProfil.h"
#include "QZReadableProfil.h"
#include "QZReply.h"
#include "QZSystem.h"
#include "QZValueList.h"
#include "ZenBool.h"
#include "ZenDate.h"
#include "ZenFrameWriter.h"
#include "ZenInet.h"
#include "ZenInt4.h"
#include "ZenRaw.h"
#include "ZenString.h"

#include <memory>
#include <string>

namespace {

using fuzz_support::Bytes;

// Reads the data lists of notifications the way their listeners do: typed items, by position and as a whole.
class ReadingListener : public ZenListener<unsigned char> {
 public:
  void update(unsigned char, void* data) override {
    const QZValueList items(static_cast<const ZenCollection*>(data));
    if (const auto pair = items.itemsAs<ZenInt4, ZenString>()) {
      FUZZ_REQUIRE(std::get<1>(*pair).toUtf8().size() <= 4 * ZenString::kMaxWireBytes);
    }
    for (uint32_t index = 0; index < items.getCount(); ++index) {
      if (const auto* address = items.itemAs<ZenInet>(index)) address->toString();
    }
    if (items.getCount() > 0 && !items.itemsAs<ZenInt4>()) items.logIgnoredNotification(0);
  }
};

// The readers of the callers waiting for the code, each as its call reads the reply.
void readReply(std::unique_ptr<ZenMessage> frame, uint8_t code) {
  const QZReply reply(std::move(frame));
  FUZZ_REQUIRE(reply.getEcho() == code);
  try {
    switch (code) {
      case QZSystem::kConnectCall:
        QZSystem::readLoginReply(reply);
        break;
      case QZSystem::kDisconnectCall:
        QZSystem::readLogoutReply(reply);
        break;
      case QZSystem::kSignCertificateCall: {
        pki::Certificate certificate;
        QZSystem::readCertificateReply(reply, certificate);
        FUZZ_REQUIRE(certificate.isValid());
        break;
      }
      case QZSystem::kMaxVideosCall:
        QZSystem::readMaxVideosReply(reply);
        break;
      case QZReadableProfil::kGetProfile: {
        QZProfil profile;
        profile.read(reply);
        break;
      }
      case QZReadableProfil::kGetUserProfile: {
        QZReadableProfil profile;
        profile.read(reply);
        FUZZ_REQUIRE(profile.getUserId() == -1);
        break;
      }
      default:
        reply.getItems().itemsAs<ZenInt4, ZenBool>();
        if (reply.getItems().get()) reply.getItems().get()->toString();
    }
  } catch (const QZCallException&) {
    // A refusal, as the caller sees it.
  }
}

QZSystem& session() {
  static const std::shared_ptr<QZSystem> instance = [] {
    auto system = QZSystem::GetInstance(0);
    static ReadingListener listener;
    for (unsigned code = 0; code < 22; ++code) system->addListener(static_cast<unsigned char>(code), &listener);
    return system;
  }();
  return *instance;
}

// A frame as the server writes it: length, kind and code bytes, root.
Bytes frame(const Bytes& head, const ZenCollection& list) {
  Bytes bytes(4 + head.size() + 1 + list.getEncodedSize());
  ZenFrameWriter out(bytes);
  out.writeU32(static_cast<uint32_t>(bytes.size() - 4));
  for (uint8_t byte : head) out.writeU8(byte);
  out.writeU8(list.getType());
  list.write(out);
  return bytes;
}

// The pieces' encoding of a stream: the code the caller waits for, then length-led pieces of at most 255 bytes.
Bytes inPieces(uint8_t code, const Bytes& stream, size_t pieceSize) {
  Bytes input{code};
  for (size_t offset = 0; offset < stream.size(); offset += pieceSize) {
    const size_t size = std::min(pieceSize, stream.size() - offset);
    input.push_back(static_cast<uint8_t>(size));
    input.insert(input.end(), stream.begin() + static_cast<long>(offset),
                 stream.begin() + static_cast<long>(offset + size));
    input.push_back(0);  // a read that yields nothing between pieces
  }
  return input;
}

}  // namespace

namespace fuzz_support {

std::vector<Seed> seeds() {
  ZenList login(2);
  login.set(0, std::make_unique<ZenInt4>(1));
  login.set(1, std::make_unique<ZenBool>(1));
  ZenList contact(2);
  contact.set(0, std::make_unique<ZenInt4>(42));
  contact.set(1, std::make_unique<ZenString>("alice"));
  ZenList address(1);
  address.set(0, std::make_unique<ZenInet>(0x7F000001u));
  ZenArray values(2, ZEN_TYPE_INT4);
  values.set(0, std::make_unique<ZenInt4>(1));
  values.set(1, std::make_unique<ZenInt4>(2));

  Bytes stream = frame({1, 0, 0}, login);
  const Bytes notification = frame({2, 2}, contact);
  stream.insert(stream.end(), notification.begin(), notification.end());
  const Bytes ip = frame({2, 4}, address);
  stream.insert(stream.end(), ip.begin(), ip.end());
  const Bytes array = frame({1, 0, 12}, values);
  stream.insert(stream.end(), array.begin(), array.end());
  ZenList profile(9);
  for (uint32_t index = 0; index < 8; ++index) profile.set(index, std::make_unique<ZenString>("text"));
  profile.set(2, std::make_unique<ZenDate>(14, 7, 1990));
  profile.set(8, std::make_unique<ZenInt4>(42));
  const unsigned char notCertificate[] = {0x30, 0x03, 0x02, 0x01, 0x00};
  ZenList certificate(1);
  certificate.set(0, std::make_unique<ZenRaw>(notCertificate, sizeof(notCertificate)));
  const Bytes profileReply = frame({1, 0, 3}, profile);
  const Bytes certificateReply = frame({1, 0, 11}, certificate);
  const Bytes logoutReply = frame({1, 0, 1}, ZenList(0));
  return {
      {"whole", inPieces(0, stream, 255)},
      {"small-pieces", inPieces(0, stream, 3)},
      {"other-echo", inPieces(12, stream, 16)},
      {"profile", inPieces(3, profileReply, 255)},
      {"certificate", inPieces(11, certificateReply, 255)},
      {"logout", inPieces(1, logoutReply, 255)},
  };
}

}  // namespace fuzz_support

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t code = data[0];
  testing_support::FakeSessionInput input;
  for (size_t offset = 1; offset < size;) {
    const size_t length = std::min<size_t>(data[offset], size - offset - 1);
    input.add(std::string(reinterpret_cast<const char*>(data + offset + 1), length));
    offset += 1 + length;
  }
  QZSystem& system = session();
  try {
    while (!input.empty()) {
      if (system.ReadFrame(input, 0, 0) == 1) {
        if (auto reply = system.TakeReply(code)) readReply(std::move(reply), code);
      }
      system.DispatchNotifications();
    }
  } catch (const ZenSocketException&) {
    // The stream ended inside a frame, or announced one beyond the limit: the connection would be closed.
  }
  system.DispatchNotifications();
  system.Stop();  // drops what is left queued
  return 0;
}
