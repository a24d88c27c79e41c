/*
 * Keeps the client in force in one atomic pointer, starting at the real adapter, so lookups and
 * swaps may cross threads.
 */
#include "IVisioClient.h"

#include "VisioClientAdapter.h"

#include <atomic>

namespace {

VisioClientAdapter realClient;
std::atomic<IVisioClient*> clientInForce{&realClient};

}  // namespace

IVisioClient& visioClient() { return *clientInForce.load(std::memory_order_acquire); }

void setVisioClient(IVisioClient* client) {
  clientInForce.store(client ? client : &realClient, std::memory_order_release);
}
