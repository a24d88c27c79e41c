// call_peer: the other side of a call for the tests, a conference client facade of its own process (the facade and
// the session-server client are process-wide), driven by lines on standard input and telling on standard output.
//
//   call_peer --port PORT --folder DATA --login LOGIN --password PASSWORD
//
// DATA holds "RootCertificate.crt", the CA of the session server on 127.0.0.1:PORT. Once logged in it prints
// "contact <login> <e-mail>" for each contact, then "logged in". Commands: "call <login>", "answer" (joins the
// session of the incoming call), "hangup", "quit". It prints "incoming <login> <e-mail>" for an incoming call,
// "ready" when a session it created may be joined, "ended" when a call ends, and a line for each command's
// result. Exit status: 0 after "quit" or the end of its input, 1 when it cannot log in, 2 for a bad command line.
#include "VisioClient.h"
#include "VisioFormat.h"
#include "VisioMessage.h"

#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

// The next line of standard input, waiting at most the time-out; none without one, "quit" at its end.
std::optional<std::string> readCommand(int timeoutMs) {
  static std::string pending;
  while (true) {
    const size_t end = pending.find('\n');
    if (end != std::string::npos) {
      std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      return line;
    }
    pollfd input{STDIN_FILENO, POLLIN, 0};
    if (::poll(&input, 1, timeoutMs) <= 0) return std::nullopt;
    char buffer[256];
    const ssize_t count = ::read(STDIN_FILENO, buffer, sizeof(buffer));
    if (count <= 0) return std::string("quit");
    pending.append(buffer, static_cast<size_t>(count));
  }
}

void tell(const std::shared_ptr<VisioMessage>& message) {
  if (message->type == kIncomingCall) {
    const VisioContact& caller = static_cast<const ContactMessage&>(*message).contact;
    say("incoming " + caller.login + " " + caller.email);
  } else if (message->type == kSessionReady) {
    say("ready");
  } else if (message->type == kCallEnded) {
    say("ended");
  }
}

// The session's media as the application asks for them, then the join on the session server.
bool answer(VisioClient& client) {
  client.setVideoInputFormat(visio_format::kYV12);
  client.setVideoOutputFormat(12);
  client.setAudioInputFormat(visio_format::kPcm);
  client.setAudioOutputFormat(visio_format::kPcm);
  client.setAudioInputRate(16000);
  client.setAudioOutputRate(16000);
  return client.joinQZLib();
}

}  // namespace

int main(int argc, char** argv) {
  std::map<std::string, std::string> options;
  for (int index = 1; index + 1 < argc; index += 2) options[argv[index]] = argv[index + 1];
  for (const char* needed : {"--port", "--folder", "--login", "--password"}) {
    if (!options.count(needed) || argc != 9) {
      std::fprintf(stderr, "usage: call_peer --port PORT --folder DATA --login LOGIN --password PASSWORD\n");
      return 2;
    }
  }
  const int port = std::atoi(options["--port"].c_str());
  if (port <= 0 || port > 65535) return 2;

  VisioClient& client = *VisioClient::getInstance();
  client.init();
  client.setDirectory(options["--folder"]);
  client.setServer("127.0.0.1", static_cast<uint16_t>(port));
  client.setStunPort(0);
  client.setLocalMediaPort(0);
  std::vector<VisioContact> contacts;
  if (!client.connect() || !client.login(options["--login"], options["--password"]) || !client.getContacts(contacts)) {
    say("login failed");
    VisioClient::destroyInstance();
    return 1;
  }
  for (const VisioContact& contact : contacts) say("contact " + contact.login + " " + contact.email);
  say("logged in");

  while (true) {
    while (const std::shared_ptr<VisioMessage> message = client.getMessage()) tell(message);
    const std::optional<std::string> command = readCommand(10);
    if (!command) continue;
    if (*command == "quit") break;
    if (command->starts_with("call ")) {
      say(client.callUser(command->substr(5)) ? "called" : "call failed");
    } else if (*command == "answer") {
      say(answer(client) ? "joined" : "join failed");
    } else if (*command == "hangup") {
      say(client.hangUp(false) ? "hung up" : "hang-up failed");
    } else {
      say("unknown command " + *command);
    }
  }
  client.disconnect(false);
  client.stopQZLib();
  VisioClient::destroyInstance();
  say("bye");
  return 0;
}
