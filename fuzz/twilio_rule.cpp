// Profile descriptions come from the session server: any text goes through the telephony rule. Besides never
// failing, the rule must give its answer only for a whole token, whatever else the text holds: no "twilio", no
// flag; a token "twilio=1" cut off by a separator always gives the flag; the four separators are alike.
#include "FuzzSupport.h"
#include "VisioClientPrivate.h"

#include <algorithm>
#include <string>

namespace {

fuzz_support::Bytes bytesOf(const std::string& text) { return fuzz_support::Bytes(text.begin(), text.end()); }

}  // namespace

std::vector<fuzz_support::Seed> fuzz_support::seeds() {
  return {{"semicolons", bytesOf("lang=fr;twilio=true;room=2")},
          {"tab-and-line", bytesOf("lang=fr;\ttwilio=1\n")},
          {"spaced", bytesOf("twilio = true")},
          {"two-signs", bytesOf("twilio=1=2,twilio=yes")},
          {"empty-tokens", bytesOf(";;,\r\n\ttwilio=0;;")}};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string description(reinterpret_cast<const char*>(data), size);
  const bool reachable = VisioClientPrivate::reachableThroughTelephony(description);
  if (description.find("twilio") == std::string::npos) FUZZ_REQUIRE(!reachable);
  FUZZ_REQUIRE(VisioClientPrivate::reachableThroughTelephony(description + ";twilio=1"));
  FUZZ_REQUIRE(VisioClientPrivate::reachableThroughTelephony("twilio=true\n" + description));

  std::string commas = description;
  std::replace(commas.begin(), commas.end(), ';', ',');
  std::replace(commas.begin(), commas.end(), '\t', '\r');
  FUZZ_REQUIRE(VisioClientPrivate::reachableThroughTelephony(commas) == reachable);
  return 0;
}
