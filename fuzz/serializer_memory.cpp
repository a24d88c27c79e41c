// Serializer reads over memory: a received control datagram, whose bytes after the header byte are read as a
// script (SerializerScript.h). The values read, written to a datagram and read back, must come back the same.
#include "CtrlDatagramPacket.h"
#include "FakeSerializer.h"
#include "FuzzSupport.h"
#include "ReceivedPacket.h"
#include "SerializerScript.h"

std::vector<fuzz_support::Seed> fuzz_support::seeds() {
  std::vector<Seed> seeds = serializer_script::seedScripts();
  for (Seed& seed : seeds) seed.bytes.insert(seed.bytes.begin(), 0x10);  // a control datagram of version 1
  return seeds;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_support::ReceivedBytes bytes(data, size);
  MultiplexDatagramPacket received(bytes.data(), bytes.capacity());
  received.setLength(bytes.size());
  std::optional<CtrlDatagramPacket> packet = fuzz_support::packetOf<CtrlDatagramPacket>(received);
  if (!packet) return 0;  // empty
  packet->rewind();
  const std::vector<serializer_script::Value> values = serializer_script::read(*packet);

  FakeSerializer counter;
  serializer_script::write(counter, values);
  fuzz_support::Bytes written(1 + counter.getCount());
  CtrlDatagramPacket output(written.data(), static_cast<uint32_t>(written.size()));
  output.rewind();  // writes start after the header byte
  serializer_script::write(output, values);
  FUZZ_REQUIRE(output.getLength() == written.size());
  output.rewind();
  FUZZ_REQUIRE(serializer_script::read(output) == values);
  return 0;
}
