/*
 * Finds out which addresses of a target can be reached by opening a short-lived socket to each
 * one, and keeps a process-wide verdict on whether IPv4 and IPv6 work. tryToConnect builds a
 * record per address, starts them all, waits for the stream ones and closes every descriptor, so
 * callers receive results and never an open socket. checkNetworkCompatibility turns such results
 * into three atomic flags, which chooseIPv6 then consults to pick a family. findProbe and
 * applyProbeAddresses copy what a caller needs out of the finished list.
 */
#include "ZenConnectProbe.h"

#include "ZenException.h"
#include "ZenHelpers.h"
#include "ZenLog.h"
#include "ZenSocket.h"
#include "ZenSocketException.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <vector>

#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

namespace {

// Bounds one pass of the wait, not the whole check: three probes that answer one at a time can
// take up to three passes, so nearly 3 seconds.
constexpr int kCompatibilityTimeoutMs = 1000;

// The network compatibility state; only checkNetworkCompatibility and the reset hook write it.
std::atomic<bool> networkChecked{false};
// Both start false, which means "not known yet" until networkChecked is true; chooseIPv6 therefore
// tests that flag first.
std::atomic<bool> ipv4Available{false};
std::atomic<bool> ipv6Available{false};

void markSucceeded(ZenConnectProbe& probe) {
  probe.succeeded = true;
  // Must come before the close: the system can name the local address only while the descriptor is
  // open.
  ZenSocket::readLocalAddress(probe.descriptor, probe.localAddress, probe.localPort);
  probe.close();
}

// Takes the error as a value because logging and closing may change errno. The port is passed in
// since the record keeps it only inside the socket address.
void markRefused(ZenConnectProbe& probe, int errorNumber, uint16_t port) {
  probe.failed = true;
  ZENLOG(ZEN_LOG_ERROR, "Error %d when connecting to %s:%hu: %s", errorNumber, probe.targetText.c_str(), port,
         ZenSocketException(errorNumber).what());
  probe.close();
}

// Starts the probe's connection; a connection that cannot complete at once is left pending.
void startProbe(ZenConnectProbe& probe, uint16_t port, bool stream) {
  const int family = probe.ipv6 ? AF_INET6 : AF_INET;
  // Non-blocking from the start, so that connect returns at once and all probes of a target run
  // side by side.
  probe.descriptor = stream ? socket(family, SOCK_STREAM | SOCK_NONBLOCK, IPPROTO_TCP)
                            : socket(family, SOCK_DGRAM | SOCK_NONBLOCK, IPPROTO_UDP);
  // A family the system does not support fails here. It counts as a refusal of this one address,
  // and the other probes go on.
  if (probe.descriptor < 0) {
    markRefused(probe, errno, port);
    return;
  }
  if (connect(probe.descriptor, reinterpret_cast<const sockaddr*>(&probe.target), probe.targetLength) == 0) {
    markSucceeded(probe);
  } else if (errno != EINPROGRESS && errno != EWOULDBLOCK) {
    // A pending connection gets neither flag and keeps its descriptor, which is how waitForProbes
    // recognises it.
    markRefused(probe, errno, port);
  }
}

// Waits for the pending stream probes, in at most one pass per probe of up to timeoutMs each, never past the
// deadline; a cut of the cancellation ends the wait. poll rather than select, so that descriptors of any number can
// be waited for.
void waitForProbes(ZenConnectProbeList& probes, uint16_t port, int timeoutMs, const ZenCancellation* cancellation,
                   std::chrono::steady_clock::time_point deadline) {
  using Clock = std::chrono::steady_clock;
  const int passMs = std::max(timeoutMs, 0);  // poll would wait forever on a negative time-out
  std::vector<pollfd> waits;
  std::vector<ZenConnectProbe*> waiting;
  // As many passes as probes are enough: a pass that does not return settles at least one of them,
  // since poll reported an entry ready.
  for (size_t pass = 0; pass < probes.size(); ++pass) {
    waits.clear();
    waiting.clear();
    for (ZenConnectProbe& probe : probes) {
      if (probe.succeeded || probe.failed || probe.descriptor < 0) continue;
      waits.push_back(pollfd{probe.descriptor, POLLOUT, 0});
      waiting.push_back(&probe);
    }
    if (waits.empty()) return;
    const Clock::time_point now = Clock::now();
    if (now >= deadline) return;
    // Rounded up, so that 0.4 ms left becomes a wait of 1 ms and not a poll that returns at once.
    const int64_t leftMs = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
    // The smaller value is taken in 64 bits before the cast: a distant deadline may not fit an
    // int, but passMs does.
    const int waitMs = static_cast<int>(std::min<int64_t>(passMs, leftMs));
    // Last, so that the probes' entries keep the indexes of their records.
    if (cancellation) waits.push_back(pollfd{cancellation->getDescriptor(), POLLIN, 0});
    const int ready = poll(waits.data(), waits.size(), waitMs);
    // A pass in which nothing happened ends the whole wait. The probes still pending keep both
    // flags false and so count as timed out.
    if (ready == 0) return;
    if (ready < 0) throw ZenSocketException("Unable to call select");
    if (cancellation) {
      if (waits.back().revents != 0) return;
      // Removes the cancellation's entry again, so that the loop below visits only entries with a
      // probe at the same index in waiting.
      waits.pop_back();
    }
    for (size_t i = 0; i < waits.size(); ++i) {
      if (waits[i].revents == 0) continue;
      ZenConnectProbe& probe = *waiting[i];
      // A refused connection also becomes writable: only one without a pending error has connected.
      int pendingError = 0;
      socklen_t length = sizeof(pendingError);
      const bool connected =
          (waits[i].revents & POLLOUT) != 0 &&
          getsockopt(probe.descriptor, SOL_SOCKET, SO_ERROR, &pendingError, &length) == 0 && pendingError == 0;
      if (connected) {
        markSucceeded(probe);
      } else {
        probe.failed = true;
        ZENLOG(ZEN_LOG_ERROR, "Error connecting to %s:%hu", probe.targetText.c_str(), port);
        probe.close();
      }
    }
  }
}

// The result points into the list and is valid only as long as the list lives. List order makes it
// the target's first reachable address of the family, not the quickest to answer.
const ZenConnectProbe* firstSucceeded(const ZenConnectProbeList& probes, bool ipv6) {
  for (const ZenConnectProbe& probe : probes) {
    if (probe.succeeded && probe.ipv6 == ipv6) return &probe;
  }
  return nullptr;
}

}  // namespace

ZenConnectProbe::~ZenConnectProbe() { close(); }

// May be called repeatedly: the descriptor becomes -1, so a later call, or the destructor, cannot
// close a number the system has since given to another file.
void ZenConnectProbe::close() {
  if (descriptor < 0) return;
  ::close(descriptor);
  descriptor = -1;
}

ZenConnectProbeList ZenSocket::tryToConnect(const ZenInet& target, uint16_t port, bool stream, int timeoutMs,
                                            const ZenCancellation* cancellation,
                                            std::chrono::steady_clock::time_point deadline) {
  ZenConnectProbeList probes;
  for (bool ipv6 : {false, true}) {
    const size_t count = ipv6 ? target.getIPv6Count() : target.getIPv4Count();
    for (size_t i = 0; i < count; ++i) {
      // The record cannot be copied or moved, so it is made in place. A std::list never relocates
      // its elements, which keeps references and pointers to them valid.
      ZenConnectProbe& probe = probes.emplace_back();
      const int index = static_cast<int>(i);
      probe.ipv6 = ipv6;
      probe.targetText = ipv6 ? target.getIPv6String(index) : target.getIPv4String(index);
      probe.targetLength = static_cast<socklen_t>(target.toSockAddress(probe.target, port, ipv6, index));
    }
  }
  // Cut before it began: no probe goes out.
  if (cancellation && cancellation->isCancelled()) return probes;
  for (ZenConnectProbe& probe : probes) startProbe(probe, port, stream);
  // A datagram connect only selects a route: there is nothing to wait for.
  if (stream) waitForProbes(probes, port, timeoutMs, cancellation, deadline);
  // Drops the attempts still pending; the flags and addresses already recorded stay readable.
  for (ZenConnectProbe& probe : probes) probe.close();
  return probes;
}

void ZenSocket::checkNetworkCompatibility(const ZenInet& target, uint16_t port,
                                          const ZenCancellation* cancellation) {
  // Until the results are in, both families count as available and the state as unchecked, so
  // chooseIPv6 returns the caller's wish unchanged.
  ipv4Available = true;
  ipv6Available = true;
  networkChecked = false;
  const ZenConnectProbeList probes = tryToConnect(target, port, true, kCompatibilityTimeoutMs, cancellation);
  if (cancellation && cancellation->isCancelled()) {
    // What the cut probes found says nothing of the network: the state stays as while a check runs.
    errno = EINTR;
    throw ZenSocketException("Network check cancelled");
  }
  const bool ipv4Works = firstSucceeded(probes, false) != nullptr;
  const bool ipv6Works = firstSucceeded(probes, true) != nullptr;
  ipv6Available = ipv6Works;
  ipv4Available = ipv4Works;
  // Set after the two results: chooseIPv6 reads this flag first and must not act on the
  // provisional values above.
  networkChecked = true;
  const std::string hostPart =
      target.getHost().empty() ? std::string() : formatString("Host = %s, ", target.getHost().c_str());
  ZENLOG(ZEN_LOG_DEBUG, "Check network connectivity: %sIPv6 = %s (%s), IPv4 = %s (%s)", hostPart.c_str(),
         target.hasIPv6() ? target.getIPv6String().c_str() : "Unknown", ipv6Works ? "yes" : "no",
         target.hasIPv4() ? target.getIPv4String().c_str() : "Unknown", ipv4Works ? "yes" : "no");
}

void ZenSocket::checkHostCompatibility(const std::string& host, uint16_t port) {
  checkNetworkCompatibility(ZenInet(host), port);
}

bool ZenSocket::isIPv4Available() { return ipv4Available; }

bool ZenSocket::isIPv6Available() { return ipv6Available; }

bool ZenSocket::isNetworkChecked() { return networkChecked; }

void ZenSocket::resetNetworkCompatibility() {
  // Cleared first. Otherwise chooseIPv6 could see a checked network with both families missing and
  // throw.
  networkChecked = false;
  ipv4Available = false;
  ipv6Available = false;
}

// Keeps the wish when its family works, else switches to the other. With only IPv6 available, a
// wish for IPv4 passes each test and ends at the last line, giving true; with only IPv4 available,
// a wish for IPv6 gives false.
bool ZenSocket::chooseIPv6(bool ipv6) {
  if (!networkChecked) return ipv6;
  if (!ipv4Available && !ipv6Available) throw ZenException("Neither IPv4 nor IPv6 are supported");
  if (ipv6 && !ipv6Available) return false;
  if (ipv4Available || ipv6) return ipv6;
  return true;
}

// Copies the address out, so it outlives the list. Both outputs stay untouched when no probe of
// the family succeeded.
bool ZenSocket::findProbe(const ZenConnectProbeList& probes, bool ipv6, sockaddr_storage& address,
                          socklen_t& length) {
  const ZenConnectProbe* probe = firstSucceeded(probes, ipv6);
  if (!probe) return false;
  address = probe->target;
  length = probe->targetLength;
  return true;
}

// A family without a successful probe keeps the addresses it had. When both succeeded, localPort
// ends as the IPv6 probe's port, because that branch runs last; a caller with a port of its own
// must save it. The result describes localAddress as a whole, not whether a probe was applied.
bool ZenSocket::applyProbeAddresses(const ZenConnectProbeList& probes, ZenInet& localAddress,
                                    uint16_t& localPort) {
  if (const ZenConnectProbe* probe = firstSucceeded(probes, false)) {
    localAddress.setIPv4List(probe->localAddress.getIPv4List());
    localPort = probe->localPort;
  }
  if (const ZenConnectProbe* probe = firstSucceeded(probes, true)) {
    localAddress.setIPv6List(probe->localAddress.getIPv6List());
    localPort = probe->localPort;
  }
  return localAddress.isValid();
}
