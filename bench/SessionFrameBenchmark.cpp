// Encoding and decoding of one session frame, a contact-list reply of 200 rows, by the typed message protocol
// and by the core library, beside a memcpy of the same bytes. Bytes/s count the whole frame; items are frames.
// The decode rows also report what the decoded values take for each byte of the frame (decoded_per_frame_byte),
// for the contact list and for frames of one-byte items, the worst case that the decode budget bounds.
#include "DecodedBytes.h"
#include "MemcpyFloor.h"
#include "ZenBool.h"
#include "ZenCollection.h"
#include "ZenFrameException.h"
#include "ZenInet.h"
#include "ZenInt4.h"
#include "ZenMessage.h"
#include "ZenString.h"
#include "ZenText.h"
#include "bttp/message_base.h"
#include "bttp/types.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace types = bttp::types;

constexpr int kRows = 200;
constexpr std::uint8_t kCallNamespace = 4;
constexpr std::uint8_t kGetContactsMethod = 12;

const char* const kGivenNames[] = {"Camille", "Zoé", "Jean-Baptiste", "Amélie", "Nicolas", "Françoise", "Hugo",
                                   "Léa"};
const char* const kFamilyNames[] = {"Laurent", "Müller", "Da Silva", "Lefèvre", "Nguyen", "Moreau", "O'Brien"};
const char* const kStatuses[] = {"Available", "In consultation until 14:30, back for the afternoon round",
                                 "On call: emergencies only", "Away"};

// The fields of one row, shared by both codecs' builders.
struct Contact {
  std::uint32_t id;
  std::string name;
  std::string login;
  std::string status;
  bool online;
  bool favourite;
  std::uint32_t address;
  std::uint32_t groups[3];
  std::string phone;
  std::uint32_t presence;
};

std::vector<Contact> contacts() {
  std::vector<Contact> rows;
  for (int index = 0; index < kRows; ++index) {
    const auto row = static_cast<std::uint32_t>(index);
    const std::string given = kGivenNames[index % std::size(kGivenNames)];
    const std::string family = kFamilyNames[index % std::size(kFamilyNames)];
    rows.push_back({100000 + row, "Dr " + given + " " + family, "user" + std::to_string(4000 + index) + "@clinic.example",
                    kStatuses[index % std::size(kStatuses)], index % 3 == 0, index % 7 == 0, 0x0A000000u + row,
                    {row % 5, 10 + row % 3, 20 + row % 11}, "+33 1 44 55 " + std::to_string(1000 + index), row % 4});
  }
  return rows;
}

std::shared_ptr<types::tuple> typedResults(const std::vector<Contact>& rows) {
  auto list = types::tuple::create();
  list->reserve(rows.size());
  for (const Contact& contact : rows) {
    auto groups = std::make_shared<types::array>(types::Object::Type::uint32);
    for (std::uint32_t group : contact.groups) groups->add(group);
    auto phone = types::tuple::create();
    phone->add(std::make_shared<types::string>(contact.phone));
    phone->add(contact.presence);

    auto row = types::tuple::create();
    row->add(contact.id);
    row->add(std::make_shared<types::string>(contact.name));
    row->add(std::make_shared<types::string>(contact.login));
    row->add(std::make_shared<types::big_string>(contact.status));
    row->add(std::make_shared<types::boolean>(contact.online));
    row->add(std::make_shared<types::boolean>(contact.favourite));
    row->add(std::make_shared<types::inet4>(boost::asio::ip::address_v4(contact.address)));
    row->add(std::move(groups));
    row->add(std::move(phone));
    list->add(std::move(row));
  }
  auto results = types::tuple::create();
  results->add(static_cast<std::uint32_t>(rows.size()));
  results->add(std::move(list));
  return results;
}

template <typename Collection>
std::unique_ptr<Collection> coreCollection(Collection* collection, std::vector<std::unique_ptr<ZenMsgType>> items) {
  std::unique_ptr<Collection> owner(collection);
  for (std::uint32_t index = 0; index < items.size(); ++index) owner->set(index, std::move(items[index]));
  return owner;
}

std::unique_ptr<ZenList> coreList(std::vector<std::unique_ptr<ZenMsgType>> items) {
  const auto count = static_cast<std::uint16_t>(items.size());
  return coreCollection(new ZenList(count), std::move(items));
}

std::unique_ptr<ZenList> coreResults(const std::vector<Contact>& rows) {
  std::vector<std::unique_ptr<ZenMsgType>> list;
  for (const Contact& contact : rows) {
    std::vector<std::unique_ptr<ZenMsgType>> groups;
    for (std::uint32_t group : contact.groups) groups.push_back(std::make_unique<ZenInt4>(group));
    std::vector<std::unique_ptr<ZenMsgType>> phone;
    phone.push_back(std::make_unique<ZenString>(ZenString::fromUtf8(contact.phone)));
    phone.push_back(std::make_unique<ZenInt4>(contact.presence));

    std::vector<std::unique_ptr<ZenMsgType>> row;
    row.push_back(std::make_unique<ZenInt4>(contact.id));
    row.push_back(std::make_unique<ZenString>(ZenString::fromUtf8(contact.name)));
    row.push_back(std::make_unique<ZenString>(ZenString::fromUtf8(contact.login)));
    row.push_back(std::make_unique<ZenText>(contact.status));
    row.push_back(std::make_unique<ZenBool>(contact.online));
    row.push_back(std::make_unique<ZenBool>(contact.favourite));
    row.push_back(std::make_unique<ZenInet>(contact.address));
    row.push_back(coreCollection(new ZenArray(3, ZEN_TYPE_INT4), std::move(groups)));
    row.push_back(coreList(std::move(phone)));
    list.push_back(coreList(std::move(row)));
  }
  std::vector<std::unique_ptr<ZenMsgType>> results;
  results.push_back(std::make_unique<ZenInt4>(static_cast<int32_t>(rows.size())));
  results.push_back(coreList(std::move(list)));
  return coreList(std::move(results));
}

// The reply in both codecs' value trees and as the bytes a receiver gets. Both codecs write the same root bytes;
// the fixture checks it, so that both decode the same frame.
struct ContactListFrame {
  std::shared_ptr<bttp::message_reply> typedReply;
  std::unique_ptr<ZenList> coreRoot;
  std::vector<std::uint8_t> frame;

  ContactListFrame() {
    const std::vector<Contact> rows = contacts();
    auto results = typedResults(rows);
    typedReply = std::make_shared<bttp::message_reply>(0, 0, std::make_shared<types::key>(kCallNamespace, kGetContactsMethod),
                                                       results, nullptr);
    const auto buffer = bttp::message_base::to_buffer(*typedReply);
    frame.assign(buffer->data(), buffer->data() + buffer->capacity());

    coreRoot = coreResults(rows);
    ZenMessage coreFrame(0, kGetContactsMethod, *coreRoot);
    // Length, kind, status and method ahead of the typed root; length, kind and code ahead of the core one.
    if (std::memcmp(frame.data() + 7, coreFrame.getBuffer() + 6, frame.size() - 7) != 0 ||
        coreFrame.getLength() + 4 != frame.size() - 1)
      throw std::logic_error("the two codecs write different contact lists");
  }

  std::span<const std::uint8_t> body() const { return std::span(frame).subspan(4); }
};

const ContactListFrame& contactList() {
  static const ContactListFrame frame;
  return frame;
}

void countFrames(benchmark::State& state, std::size_t frameBytes) {
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * frameBytes));
}

// Decodes once more, counting what the values take against the frame's size; a refused frame counts what it took
// before it was refused.
template <typename Decode>
void reportDecodedRatio(benchmark::State& state, std::size_t frameBytes, Decode&& decode) {
  const DecodedBytes decoded;
  try {
    benchmark::DoNotOptimize(decode());
  } catch (const std::exception&) {
  }
  state.counters["decoded_per_frame_byte"] = static_cast<double>(decoded.count()) / static_cast<double>(frameBytes);
}

// A notification whose root is an array of 65535 booleans (element type 3 in both codecs), its length field first.
std::vector<std::uint8_t> booleanArrayFrame() {
  const std::uint8_t header[] = {0, 0, 0, 0, 2, 9, 9, 0xFF, 0xFF, 3};
  std::vector<std::uint8_t> frame(sizeof header + 65535, 1);
  std::memcpy(frame.data(), header, sizeof header);
  const auto length = static_cast<std::uint32_t>(frame.size() - 4);
  std::memcpy(frame.data(), &length, sizeof length);
  return frame;
}

// A notification body just under the frame limit: 255 arrays of 65535 booleans, whose values would take some
// 35 times its size without the decode budget.
std::vector<std::uint8_t> nearLimitBody() {
  std::vector<std::uint8_t> body{2, 9, 8, 0xFF, 0x00};
  for (int array = 0; array < 255; ++array) {
    body.insert(body.end(), {9, 0xFF, 0xFF, 3});
    body.insert(body.end(), 65535, 1);
  }
  return body;
}

void ContactListMemcpy(benchmark::State& state) { memcpyFloor(state, contactList().frame); }
BENCHMARK(ContactListMemcpy);

void ContactListBttpEncode(benchmark::State& state) {
  const auto& reply = *contactList().typedReply;
  for (auto _ : state) benchmark::DoNotOptimize(bttp::message_base::to_buffer(reply));
  countFrames(state, contactList().frame.size());
}
BENCHMARK(ContactListBttpEncode);

void ContactListBttpDecode(benchmark::State& state) {
  const auto& frame = contactList().frame;
  for (auto _ : state) benchmark::DoNotOptimize(bttp::message_base::from_bytes(frame, true));
  countFrames(state, frame.size());
  reportDecodedRatio(state, frame.size(), [&] { return bttp::message_base::from_bytes(frame, true); });
}
BENCHMARK(ContactListBttpDecode);

void ContactListCoreEncode(benchmark::State& state) {
  const ZenList& root = *contactList().coreRoot;
  for (auto _ : state) {
    ZenMessage message(0, kGetContactsMethod, root);
    benchmark::DoNotOptimize(message.getBuffer());
  }
  countFrames(state, contactList().frame.size());
}
BENCHMARK(ContactListCoreEncode);

void ContactListCoreDecode(benchmark::State& state) {
  const auto body = contactList().body();
  for (auto _ : state) benchmark::DoNotOptimize(ZenMessage::parseRoot(body));
  countFrames(state, contactList().frame.size());
  reportDecodedRatio(state, contactList().frame.size(), [&] { return ZenMessage::parseRoot(body); });
}
BENCHMARK(ContactListCoreDecode);

void BooleanArrayBttpDecode(benchmark::State& state) {
  const auto frame = booleanArrayFrame();
  for (auto _ : state) benchmark::DoNotOptimize(bttp::message_base::from_bytes(frame, true));
  countFrames(state, frame.size());
  reportDecodedRatio(state, frame.size(), [&] { return bttp::message_base::from_bytes(frame, true); });
}
BENCHMARK(BooleanArrayBttpDecode);

void BooleanArrayCoreDecode(benchmark::State& state) {
  const auto frame = booleanArrayFrame();
  const auto body = std::span(frame).subspan(4);
  for (auto _ : state) benchmark::DoNotOptimize(ZenMessage::parseRoot(body));
  countFrames(state, frame.size());
  reportDecodedRatio(state, frame.size(), [&] { return ZenMessage::parseRoot(body); });
}
BENCHMARK(BooleanArrayCoreDecode);

// Refused once its values reach the default budget: the row shows how soon, and what it took by then.
void NearLimitCoreDecodeRefused(benchmark::State& state) {
  const auto body = nearLimitBody();
  for (auto _ : state) {
    try {
      benchmark::DoNotOptimize(ZenMessage::parseRoot(body));
      state.SkipWithError("a frame beyond the decode budget was decoded");
      break;
    } catch (const ZenFrameException&) {
    }
  }
  countFrames(state, body.size() + 4);
  reportDecodedRatio(state, body.size() + 4, [&] { return ZenMessage::parseRoot(body); });
}
BENCHMARK(NearLimitCoreDecodeRefused)->Unit(benchmark::kMillisecond);

}  // namespace
