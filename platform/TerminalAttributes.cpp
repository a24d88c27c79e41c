/*
 * Keeps one copy of the terminal's attributes as found and changes another, so that restore puts
 * back every setting, not just the ones changed here.
 */
#include "TerminalAttributes.h"

namespace platform {

bool TerminalAttributes::switchToRaw() {
  termios current{};
  if (tcgetattr(descriptor, &current) != 0) return false;
  saved = current;
  termios raw = current;
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  return tcsetattr(descriptor, TCSANOW, &raw) == 0;
}

void TerminalAttributes::restore() {
  if (!saved) return;
  tcsetattr(descriptor, TCSANOW, &*saved);
  saved.reset();
}

}  // namespace platform
