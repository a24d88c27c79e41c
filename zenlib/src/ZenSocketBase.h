#pragma once

#include "ZenInet.h"

#include <cstdint>
#include <string>

// What every socket has: the descriptor, a state, the bound address and the address family. It creates
// descriptors of the family the network allows and binds them.
class ZenSocketBase {
 public:
  // Socket states. 5 is listening for a server socket, and for a stream socket accepted by a TLS listening
  // socket whose handshake is still pending.
  enum State : uint32_t {
    StateNone = 0,
    StateCreated = 1,
    StateBinding = 2,
    StateBound = 3,
    StateConnecting = 4,
    StateListening = 5,
    StateHandshakePending = 5,
    StateConnected = 6,
    StateClosed = 7,
  };

  ZenSocketBase(const ZenSocketBase&) = delete;
  ZenSocketBase& operator=(const ZenSocketBase&) = delete;
  virtual ~ZenSocketBase();

  // Binds the descriptor; a wildcard address or port 0 is replaced by what the system chose.
  virtual void bind(const ZenInet& address, uint16_t port);
  virtual void close() = 0;
  // Does nothing here.
  virtual void connect(const ZenInet& address, uint16_t port);

  // Refused with code 22 (EINVAL) without descriptor, 10001 before binding and 10002 once closed.
  ZenInet getLocalAddress() const;
  bool isBlocking() const { return blocking; }
  // Sets the blocking field and the descriptor's mode together: a TLS socket accepted on a non-blocking listening
  // socket, whose handshake ran in steps, then reads and writes as a blocking one. Throws ZenSocketException with
  // code 22 (EINVAL) without descriptor, and when the system refuses the mode.
  void setBlocking(bool blocks);
  // The system socket, -1 when there is none; what the socket event managers wait on.
  int getDescriptor() const { return descriptor; }

  // Loads the address and port a descriptor is bound to.
  static void readLocalAddress(int descriptor, ZenInet& address, uint16_t& port);

  // Waits for the descriptor to become readable (or writable) within seconds + milliseconds; an error or a
  // hang-up counts as ready. Works for descriptors of any number.
  static bool waitDescriptor(int descriptor, bool writable, int seconds, int milliseconds);

 protected:
  explicit ZenSocketBase(bool ipv6);

  // Creates a TCP (stream) or UDP descriptor of the family the network compatibility state allows; the
  // IPv6 field follows that choice. The state is left to the caller.
  void createDescriptor(bool stream);
  // Refuses an address the socket cannot use, and switches the family where the network and the address
  // call for it.
  void checkAddress(const ZenInet& address);

  // Throws a ZenSocketException with the message and the line for the error number.
  [[noreturn]] static void throwSocketError(int errorNumber, const std::string& message);

  uint32_t state = StateNone;
  int descriptor = -1;
  // When false, a read or write that would block returns 0 instead of failing.
  bool blocking = true;
  bool ipv6;
  ZenInet localAddress;
  uint16_t localPort = 0;
};

// Clears O_NONBLOCK when blocking is set, and sets it otherwise.
void setDescriptorBlocking(int descriptor, bool blocking);
