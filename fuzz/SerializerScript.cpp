/*
 * Treats a byte stream as a script: each step is an operation code byte followed by that
 * operation's operand, if it has one. Reading a medium runs the script and collects the values
 * met; writing turns a list of values into the same form, and the seeds are built that way. A
 * value keeps its operand either as a 64-bit number or as text, and a message uses both, for its
 * id and its body.
 */
#include "SerializerScript.h"

#include "CtrlDatagramPacket.h"
#include "MCUMessageRegistry.h"
#include "MCUMute.h"
#include "MCUSetVideo.h"

#include <bit>

namespace serializer_script {

namespace {

// Stands for every id no class has, which the registry reads as no message.
constexpr uint32_t kUnregisteredId = 0xFFFFFFFF;

// The body of a control message as it writes itself.
std::string bodyOf(MCUMsg& message) {
  // The packet writes straight into this buffer, so the buffer gets its full size first and must
  // not be resized while the packet is in use.
  std::vector<uint8_t> buffer(computeCtrlPacketSize(message));
  CtrlDatagramPacket packet(buffer.data(), static_cast<uint32_t>(buffer.size()));
  packet.rewind();  // writes start after the header byte
  message.serialize(packet);
  // The header byte is left out; the id is not added here, as writeValue puts it before the body.
  return std::string(buffer.begin() + 1, buffer.begin() + packet.getLength());
}

// An exception from the medium passes through to read, so a value cut short never joins the list.
Value readValue(Serializer& medium, Operation operation) {
  Value value{operation, 0, {}};
  switch (operation) {
    case Operation::UChar: {
      uint8_t number;
      medium.readUChar(number);
      value.number = number;
      break;
    }
    case Operation::Char: {
      char character;
      medium.readChar(character);
      // Going through uint8_t prevents sign extension: a char of -1 is kept as 255, not as 64 set
      // bits.
      value.number = static_cast<uint8_t>(character);
      break;
    }
    case Operation::Bool: {
      bool flag;
      medium.readBool(flag);
      value.number = flag;
      break;
    }
    case Operation::U16: {
      uint16_t number;
      medium.readU16(number);
      value.number = number;
      break;
    }
    case Operation::U32: {
      uint32_t number;
      medium.readU32(number);
      value.number = number;
      break;
    }
    case Operation::I32: {
      int32_t number;
      medium.readI32(number);
      value.number = static_cast<uint32_t>(number);
      break;
    }
    case Operation::U64:
      medium.readU64(value.number);
      break;
    case Operation::Float: {
      float number;
      medium.readFloat(number);
      // Keeping the bits makes comparison exact, even for NaN, which is unequal to itself as a
      // float. 3.25f is kept as 0x40500000.
      value.number = std::bit_cast<uint32_t>(number);
      break;
    }
    case Operation::String:
      medium.readString(value.text);
      break;
    case Operation::Message: {
      std::shared_ptr<MCUMsg> message;
      readMessage(medium, message);
      // Every unknown id becomes the same number with an empty text. A known message is serialized
      // again, so the text is what the message writes, not a copy of the input.
      value.number = message ? message->getId() : kUnregisteredId;
      if (message) value.text = bodyOf(*message);
      break;
    }
    default:
      break;
  }
  return value;
}

void writeValue(Serializer& medium, const Value& value) {
  medium.writeUChar(static_cast<uint8_t>(value.operation));
  switch (value.operation) {
    case Operation::UChar:
      medium.writeUChar(static_cast<uint8_t>(value.number));
      break;
    case Operation::Char:
      medium.writeChar(static_cast<char>(value.number));
      break;
    case Operation::Bool:
      medium.writeBool(value.number != 0);
      break;
    case Operation::U16:
      medium.writeU16(static_cast<uint16_t>(value.number));
      break;
    case Operation::U32:
      medium.writeU32(static_cast<uint32_t>(value.number));
      break;
    case Operation::I32:
      // Narrows first, then restores the sign: 0xFFFFFFFE becomes -2.
      medium.writeI32(static_cast<int32_t>(static_cast<uint32_t>(value.number)));
      break;
    case Operation::U64:
      medium.writeU64(value.number);
      break;
    case Operation::Float:
      medium.writeFloat(std::bit_cast<float>(static_cast<uint32_t>(value.number)));
      break;
    case Operation::String:
      medium.writeString(value.text);
      break;
    case Operation::Message:
      medium.writeU32(static_cast<uint32_t>(value.number));
      // No length precedes the body, so it must be exactly what the message with this id reads; a
      // surplus byte would be taken for the next operation's code.
      medium.writeBytes(value.text.data(), value.text.size());
      break;
    default:
      fuzz_support::fail("only values are written", __FILE__, __LINE__);
  }
}

}  // namespace

// Input that runs out ends the script normally, and the values completed before that are returned.
std::vector<Value> read(Serializer& medium) {
  std::vector<Value> values;
  try {
    // The limit is what ends a script that rewinds, since it would otherwise run over the same
    // bytes forever.
    for (size_t step = 0; step < kMaxOperations; ++step) {
      uint8_t code;
      medium.readUChar(code);
      // The remainder gives every byte a meaning, so no code is refused; codes below Count, such
      // as those writeValue writes, stay unchanged.
      const auto operation = static_cast<Operation>(code % static_cast<uint8_t>(Operation::Count));
      if (operation == Operation::Skip) {
        uint32_t count;
        medium.readU32(count);
        medium.skip(count);
      } else if (operation == Operation::Rewind) {
        medium.rewind();
      } else {
        values.push_back(readValue(medium, operation));
      }
    }
  } catch (const SerializerException&) {
  }
  return values;
}

void write(Serializer& medium, const std::vector<Value>& values) {
  for (const Value& value : values) writeValue(medium, value);
}

std::vector<fuzz_support::Seed> seedScripts() {
  // Written into a control datagram, whose bytes after the header byte are the script.
  std::vector<uint8_t> buffer(4096);
  CtrlDatagramPacket medium(buffer.data(), static_cast<uint32_t>(buffer.size()));
  // Scripts share one buffer: each starts by rewinding and is copied out before the next
  // overwrites it.
  const auto script = [&](const char* name, auto&& writeScript) {
    medium.rewind();
    writeScript();
    return fuzz_support::Seed{name, fuzz_support::Bytes(buffer.begin() + 1, buffer.begin() + medium.getLength())};
  };
  const auto code = [](Operation operation) { return static_cast<uint8_t>(operation); };

  return {
      script("every_value",
             [&] {
               write(medium, {{Operation::UChar, 200, {}},
                              {Operation::Char, 'z', {}},
                              {Operation::Bool, 1, {}},
                              {Operation::U16, 0xBEEF, {}},
                              {Operation::U32, 0xDEADBEEF, {}},
                              {Operation::I32, static_cast<uint32_t>(-2), {}},
                              {Operation::U64, 0x0123456789ABCDEF, {}},
                              {Operation::Float, std::bit_cast<uint32_t>(3.25f), {}},
                              {Operation::String, 0, "participant"},
                              {Operation::String, 0, ""}});
             }),
      // Longer than the 256-byte pieces that strings are read in.
      script("long_string",
             [&] {
               // 700 characters take three pieces: 256, 256 and 188.
               write(medium, {{Operation::String, 0, std::string(700, 's')}});
             }),
      script("skip_and_rewind",
             [&] {
               // The skip jumps over the two 0xFF bytes, so each pass takes three steps and yields
               // one value, 7, until the operation limit is reached.
               medium.writeUChar(code(Operation::Skip)).writeU32(2).writeU16(0xFFFF);
               medium.writeUChar(code(Operation::U32)).writeU32(7);
               medium.writeUChar(code(Operation::Rewind));
             }),
      script("control_messages",
             [&] {
               // The unregistered id in the middle has no body, so the next operation's code
               // follows it directly and the video message must still be read.
               MCUMute mute(true);
               mute.setSeq(41);
               MCUSetVideo video(3, "camera");
               video.setSeq(42);
               write(medium, {{Operation::Message, mute.getId(), bodyOf(mute)},
                              {Operation::Message, kUnregisteredId, {}},
                              {Operation::Message, video.getId(), bodyOf(video)}});
             }),
      // A string count beyond what remains.
      script("short_string", [&] { medium.writeUChar(code(Operation::String)).writeU32(1000).writeU32(0); }),
  };
}

}  // namespace serializer_script
