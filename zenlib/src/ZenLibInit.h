#pragma once

#include <cstdint>

// The library's counted start-up and shut-down. Every component that needs the library calls initialise
// once when it is made and uninitialise once when it goes. The first start switches the terminal of
// standard input to key-by-key reads and logs the banner; the first start that asks for OpenSSL starts it.
// The last stop releases the logger, the pass-phrase registry and the default TLS context and puts the
// terminal back. OpenSSL itself stays loaded, so the library can start again.
class ZenLibInit {
 public:
  static void initialise(bool withSsl);
  // An uninitialise without a matching initialise is logged and ignored.
  static void uninitialise();

  static int32_t getUseCount();
  static bool isSslStarted();
};
