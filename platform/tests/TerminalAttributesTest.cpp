/*
 * Switches a pseudo-terminal to raw input and back, reading its settings from the system before
 * and after each step. A descriptor that is no terminal must be refused and left alone.
 */
#include "TerminalAttributes.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

namespace {

// Both ends of a pseudo-terminal, closed on destruction.
struct PseudoTerminal {
  PseudoTerminal() { EXPECT_EQ(openpty(&controller, &terminal, nullptr, nullptr, nullptr), 0); }
  ~PseudoTerminal() {
    close(terminal);
    close(controller);
  }
  termios attributes() const {
    termios current{};
    EXPECT_EQ(tcgetattr(terminal, &current), 0);
    return current;
  }
  int controller = -1;
  int terminal = -1;
};

TEST(TerminalAttributes, SwitchesATerminalToRawAndRestoresIt) {
  PseudoTerminal pty;
  const termios before = pty.attributes();
  // Both flags have to be on at first, or the checks after the switch would pass without anything
  // having changed.
  ASSERT_TRUE(before.c_lflag & ICANON);
  ASSERT_TRUE(before.c_lflag & ECHO);

  platform::TerminalAttributes attributes(pty.terminal);
  ASSERT_TRUE(attributes.switchToRaw());
  const termios raw = pty.attributes();
  EXPECT_FALSE(raw.c_lflag & ICANON);
  EXPECT_FALSE(raw.c_lflag & ECHO);
  // With these two values a read waits for one byte and has no time limit.
  EXPECT_EQ(raw.c_cc[VMIN], 1);
  EXPECT_EQ(raw.c_cc[VTIME], 0);
  EXPECT_EQ(raw.c_lflag & ISIG, before.c_lflag & ISIG) << "only canonical input and echo change";

  attributes.restore();
  const termios after = pty.attributes();
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_cc[VMIN], before.c_cc[VMIN]);

  // A second restore has nothing saved and leaves a later change alone.
  termios changed = after;
  // Echo is turned off by hand here; a restore that wrote the saved settings again would turn it
  // back on.
  changed.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  ASSERT_EQ(tcsetattr(pty.terminal, TCSANOW, &changed), 0);
  attributes.restore();
  EXPECT_FALSE(pty.attributes().c_lflag & ECHO);
}

TEST(TerminalAttributes, ANonTerminalIsLeftAloneSilently) {
  const int nothing = open("/dev/null", O_RDONLY);
  ASSERT_GE(nothing, 0);
  platform::TerminalAttributes attributes(nothing);
  EXPECT_FALSE(attributes.switchToRaw());
  attributes.restore();
  close(nothing);
}

}  // namespace
