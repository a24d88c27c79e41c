// A batch's "emails.txt" and a photo's sidecar as the device holds them, with the user's login, through the checks
// that decide whether the batch is sent and the two addresses of its requests. Nothing is sent. An address is
// refused, or keeps its command and the request's own values, and nothing a query cannot carry follows its
// endpoint.
#include "BatchRequests.h"
#include "FuzzSupport.h"
#include "Helpers.h"

#include <cctype>
#include <string>
#include <string_view>

namespace {

constexpr std::string_view kUploadUrl = "https://service.example/upload.php";
constexpr std::string_view kBatch = "1565000000000";
constexpr std::string_view kPhoto = "1565000000123.jpg";
constexpr std::string_view kDigest = "0123456789abcdef0123456789abcdef";

// The input is three texts separated by zero bytes: the e-mail text, the sidecar and the login.
struct Texts {
  std::string emails;
  std::string sidecar;
  std::string login;
};

Texts split(std::string_view input) {
  Texts texts;
  std::string* parts[] = {&texts.emails, &texts.sidecar, &texts.login};
  size_t part = 0;
  for (const char c : input) {
    if (c == '\0' && part < 2) {
      ++part;
      continue;
    }
    *parts[part] += c;
  }
  return texts;
}

// What a request's query may hold as it is, stated apart from the code under test.
bool carriable(std::string_view text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= ' ' || byte >= 0x7f || c == '#') return false;
  }
  return true;
}

void checkAddress(const std::optional<std::string>& address, const std::string& expectedStart,
                  const std::string& stored) {
  FUZZ_REQUIRE(address.has_value());
  FUZZ_REQUIRE(address->starts_with(expectedStart));
  const std::string_view query = std::string_view(*address).substr(kUploadUrl.size());
  FUZZ_REQUIRE(carriable(query));
  // The stored text follows whole, or not at all.
  const std::string_view rest = std::string_view(*address).substr(expectedStart.size());
  FUZZ_REQUIRE(rest.empty() || rest == stored);
}

fuzz_support::Bytes bytesOf(std::string_view text) { return fuzz_support::Bytes(text.begin(), text.end()); }

}  // namespace

std::vector<fuzz_support::Seed> fuzz_support::seeds() {
  using namespace std::string_literals;
  return {{"one-address", bytesOf("&lat=48.1&long=2.3&time=1565000000000&user=dr&alt=0&a=5&emails[]=a%40b.fr\0"
                                  "&lat=48.1&long=2.3&time=1565000000000&user=dr&alt=0&a=5\0dr"s)},
          {"two-addresses", bytesOf("&email=a%40b.fr&email=c%40d.fr&server=brevalo&code=ABCDG&nocode=1\0\0a&b"s)},
          {"empty", bytesOf("\0\0"s)},
          {"fragment", bytesOf("&email=a%40b.fr#&user=other\0&lat=1 2\0user name"s)},
          {"no-recipient", bytesOf("&lat=48.1&long=2.3\0\xc3\xa9\0dr"s)}};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Texts texts = split(std::string_view(reinterpret_cast<const char*>(data), size));
  const std::string uploadUrl(kUploadUrl), batch(kBatch), photo(kPhoto), digest(kDigest);

  // The batch's fate is read from its e-mail text alone; it never throws.
  static_cast<void>(BatchRequests::namesRecipient(texts.emails));

  const std::string userValue = urlEncode(texts.login);
  checkAddress(BatchRequests::uploadAddress(uploadUrl, batch, photo, texts.login, digest, texts.sidecar),
               uploadUrl + "?cmd=upload&batch=" + batch + "&filename=" + photo + "&user=" + userValue +
                   "&md5=" + digest,
               texts.sidecar);
  checkAddress(BatchRequests::emailAddress(uploadUrl, texts.login, batch, texts.emails),
               uploadUrl + "?cmd=email_batch&user=" + userValue + "&batch=" + batch, texts.emails);

  // A login is a value: it never adds a parameter of its own.
  FUZZ_REQUIRE(userValue.find_first_of("&=#?") == std::string::npos);

  // Names from the device or the service: a batch name is digits only, and anything else is refused.
  FUZZ_REQUIRE(!BatchRequests::uploadAddress(uploadUrl, texts.login, photo, "dr", digest, "") ||
               BatchRequests::isBatchName(texts.login));
  const std::optional<std::string> other = BatchRequests::emailAddress(texts.sidecar, "dr", batch, "");
  std::string scheme = texts.sidecar.substr(0, 8);
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  FUZZ_REQUIRE(!other || (texts.sidecar.size() > 8 && scheme == "https://" && carriable(*other)));
  return 0;
}
