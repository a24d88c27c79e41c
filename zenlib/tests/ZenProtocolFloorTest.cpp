// The open protocol kinds against servers that no one here wrote: OpenSSL's own s_server, offering one version.

#include "SocketTestSupport.h"
#include "TestSupport.h"
#include "TlsSocketTestSupport.h"
#include "TlsTestSupport.h"
#include "ZenSSLContext.h"

#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

using namespace testing_support;

constexpr const char* kOpenssl = "/usr/bin/openssl";

// "openssl s_server" on a loopback port the system chooses, until destroyed.
class OpensslServer {
 public:
  explicit OpensslServer(const std::vector<std::string>& options) {
    std::vector<std::string> arguments = {kOpenssl,  "s_server",
                                          "-accept", "127.0.0.1:0",
                                          "-cert",   serverFiles().certificate.string(),
                                          "-key",    serverFiles().key.string()};
    arguments.insert(arguments.end(), options.begin(), options.end());
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);

    // Its input stays open and silent while it runs: at the end of its input it would close the connection.
    int input[2];
    int output[2];
    if (::pipe(input) != 0) return;
    if (::pipe(output) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, output[0]);
    posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    posix_spawn_file_actions_addclose(&actions, input[1]);
    const bool spawned = posix_spawn(&process, kOpenssl, &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    ::close(output[1]);
    ::close(input[0]);
    serverInput = input[1];
    // The read end stays open while the server runs: what it prints later must not end it by SIGPIPE.
    serverOutput = output[0];
    if (spawned) serverPort = readAcceptLine(serverOutput);
  }

  ~OpensslServer() {
    if (process > 0) {
      ::kill(process, SIGTERM);
      ::waitpid(process, nullptr, 0);
    }
    if (serverOutput >= 0) ::close(serverOutput);
    if (serverInput >= 0) ::close(serverInput);
  }

  // The port it listens on; none when it could not start.
  std::optional<uint16_t> port() const { return serverPort; }

 private:
  // Waits, bounded, for the line "ACCEPT 127.0.0.1:<port>".
  static std::optional<uint16_t> readAcceptLine(int descriptor) {
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + testing_support::patience();
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd ready{descriptor, POLLIN, 0};
      if (::poll(&ready, 1, 100) <= 0) continue;
      char buffer[256];
      const ssize_t got = ::read(descriptor, buffer, sizeof buffer);
      if (got <= 0) return std::nullopt;
      text.append(buffer, static_cast<size_t>(got));
      const size_t at = text.find("ACCEPT 127.0.0.1:");
      const size_t end = at == std::string::npos ? at : text.find('\n', at);
      if (end != std::string::npos) return static_cast<uint16_t>(std::stoi(text.substr(at + 17, end - at - 17)));
    }
    return std::nullopt;
  }

  pid_t process = 0;
  int serverInput = -1;
  int serverOutput = -1;
  std::optional<uint16_t> serverPort;
};

bool opensslPresent() { return ::access(kOpenssl, X_OK) == 0; }

// The version a kind-5 client agrees with the server, or none when the handshake is refused.
std::optional<int> tlsVersionAgreed(uint16_t port) {
  ContextHolder context = makeContext(ZEN_PROTOCOL_TLS);
  try {
    ZenSSLSocket client(loopbackV4(), port, context.get(), false);
    return SSL_version(SocketFields::sslOf(client));
  } catch (const ZenSocketException&) {
    return std::nullopt;
  }
}

// The version a kind-8 context agrees with a DTLS server over a connected UDP socket, or none when refused.
std::optional<int> dtlsVersionAgreed(uint16_t port) {
  ContextHolder context = makeContext(ZEN_PROTOCOL_DTLS);
  const int descriptor = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in server{};
  server.sin_family = AF_INET;
  server.sin_port = htons(port);
  server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const timeval patience{5, 0};  // a server that never answers ends the handshake, as a refusal
  ::setsockopt(descriptor, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
  ::connect(descriptor, reinterpret_cast<sockaddr*>(&server), sizeof server);

  SSL* connection = SSL_new(context->getContext());
  BIO* datagrams = BIO_new_dgram(descriptor, BIO_NOCLOSE);
  BIO_ctrl(datagrams, BIO_CTRL_DGRAM_SET_CONNECTED, 0, &server);
  SSL_set_bio(connection, datagrams, datagrams);
  const bool agreed = SSL_connect(connection) == 1;
  const int version = SSL_version(connection);
  SSL_free(connection);
  ::close(descriptor);
  if (!agreed) return std::nullopt;
  return version;
}

// An openssl server started with each row's options, and the version a client of the kind under test agrees with it.
struct ServerVersion {
  const char* name;
  std::vector<std::string> options;
  std::optional<int> agreed;
};

void expectVersionsAgreed(const std::vector<ServerVersion>& cases, std::optional<int> (*versionAgreed)(uint16_t)) {
  for (const ServerVersion& row : cases) {
    SCOPED_TRACE(row.name);
    OpensslServer server(row.options);
    ASSERT_TRUE(server.port());
    EXPECT_EQ(versionAgreed(*server.port()), row.agreed);
  }
}

TEST(ZenProtocolFloor, OpenTlsKindRefusesServersBelowTlsOneTwoAndTalksToTheOthers) {
  if (!opensslPresent()) GTEST_SKIP() << "no openssl command";
  // Old versions need a plain-RSA suite and security level 0 on the server's side.
  expectVersionsAgreed(
      {
          {"TLS 1.0, plain RSA", {"-tls1", "-cipher", "AES128-SHA@SECLEVEL=0"}, std::nullopt},
          {"TLS 1.1, plain RSA", {"-tls1_1", "-cipher", "AES128-SHA@SECLEVEL=0"}, std::nullopt},
          {"TLS 1.2", {"-tls1_2"}, TLS1_2_VERSION},
          {"TLS 1.3", {"-tls1_3"}, TLS1_3_VERSION},
      },
      tlsVersionAgreed);
}

TEST(ZenProtocolFloor, OpenDtlsKindRefusesDtlsOneZeroAndTalksDtlsOneTwo) {
  if (!opensslPresent()) GTEST_SKIP() << "no openssl command";
  expectVersionsAgreed(
      {
          {"DTLS 1.0", {"-dtls1", "-cipher", "AES128-SHA@SECLEVEL=0"}, std::nullopt},
          {"DTLS 1.2", {"-dtls1_2"}, DTLS1_2_VERSION},
      },
      dtlsVersionAgreed);
}

}  // namespace
