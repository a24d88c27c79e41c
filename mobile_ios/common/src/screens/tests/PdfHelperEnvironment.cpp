#include "HelperProcess.h"
#include "PdfDocument.h"
#include "PdfFixtures.h"
#include "PdfHelperMessages.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// The program a test kills outright: it starts the helper on the document, has it render the first page with
// a minute's budget, writes the helper's process id, and waits for its end. It runs no test.
[[noreturn]] void actAsHelperParent(const std::string& document) {
  const auto minute = std::chrono::seconds(60);
  const int file = open(document.c_str(), O_RDONLY | O_CLOEXEC);
  auto helper = HelperProcess::start(VISIO_PDF_HELPER, {std::to_string(getpid()), "60", "1000000000"}, -1, file);
  const HelperProcess::Bounds bounds{minute, std::chrono::steady_clock::now() + minute};
  platform::pdf_helper::OpenReply opened;
  const platform::pdf_helper::RenderRequest request{1, 0, 144, 60'000'000};
  if (helper && helper->receive(&opened, sizeof opened, bounds) == HelperProcess::Transfer::kDone && opened.opened &&
      helper->send(&request, sizeof request, bounds) == HelperProcess::Transfer::kDone) {
    std::printf("%d\n", static_cast<int>(helper->pid()));
    std::fflush(stdout);
  }
  for (;;) pause();
}

// Every test finds the PDF renderer helper where the build put it. Made before the tests run: the program started
// as a helper's parent runs none.
class PdfHelperEnvironment : public testing::Environment {
 public:
  PdfHelperEnvironment() {
    if (const char* document = std::getenv(pdf_fixtures::kHelperParentVariable)) actAsHelperParent(document);
  }
  void SetUp() override { PdfDocument::setHelperProgram(VISIO_PDF_HELPER); }
};

const auto* const kEnvironment = testing::AddGlobalTestEnvironment(new PdfHelperEnvironment);

}  // namespace
