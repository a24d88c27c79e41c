#include "PdfDocument.h"

#include <gtest/gtest.h>

namespace {

// Every test finds the PDF renderer helper where the build put it.
class PdfHelperEnvironment : public testing::Environment {
 public:
  void SetUp() override { PdfDocument::setHelperProgram(VISIO_PDF_HELPER); }
};

const auto* const kEnvironment = testing::AddGlobalTestEnvironment(new PdfHelperEnvironment);

}  // namespace
