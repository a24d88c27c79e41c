#pragma once

#include "ZenSocket.h"
#include "ZenSocketBase.h"

#include <cstdint>
#include <memory>

#include <sys/socket.h>

// A listening TCP socket that hands out the connections it accepts.
class ZenServerSocket : public ZenSocketBase {
 public:
  // Listens on the wildcard address and the port (0: one the system chooses) with a backlog of 128.
  explicit ZenServerSocket(uint16_t port);
  // Closes a socket the owner left open, and logs that it did.
  ~ZenServerSocket() override;

  // Listens on the address and port with a backlog of 128.
  void bind(const ZenInet& address, uint16_t port) override;
  void close() override;
  // Blocks until a client connects; the connected socket belongs to the caller.
  virtual std::unique_ptr<ZenSocket> accept();
  // Whether a client is waiting to be accepted within the time.
  virtual bool waitForClient(int seconds, int milliseconds);
  virtual void listen(const ZenInet& address, uint16_t port, int backlog);

 protected:
  // Accepts the next connection and returns its descriptor, filling in the peer's address. The first
  // connection after a wildcard bind also teaches this socket its specific local address.
  int acceptDescriptor(sockaddr_storage& peer);
  // Hands the accepted descriptor to the socket, which owns it from then on, with this socket's local
  // address, blocking mode (of the descriptor too) and family, the peer's address, and the state.
  void attachAccepted(ZenSocket& socket, int accepted, const sockaddr_storage& peer, uint32_t acceptedState);
};
