#pragma once

#include <optional>

#include <termios.h>

// The attributes of a terminal that a console program reads keys from: switched to key-by-key reads without
// echo while the program runs, and put back afterwards. A descriptor that is not a terminal (a service, a
// test run, a pipe) is no error: nothing is switched and nothing is restored.
namespace platform {

class TerminalAttributes {
 public:
  // Standard input unless told otherwise.
  explicit TerminalAttributes(int descriptor = 0) : descriptor(descriptor) {}
  TerminalAttributes(const TerminalAttributes&) = delete;
  TerminalAttributes& operator=(const TerminalAttributes&) = delete;

  // Saves the current attributes, then applies them at once without canonical input and echo, with reads
  // that return after one byte and never time out. False when the descriptor is not a terminal.
  bool switchToRaw();

  // Applies the saved attributes at once and forgets them; nothing when none are saved.
  void restore();

 private:
  int descriptor;
  std::optional<termios> saved;
};

}  // namespace platform
