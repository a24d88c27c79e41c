#include "PdfPageRenderer.h"

#include "PopplerGlobals.h"

#include <PDFDoc.h>
#include <SplashOutputDev.h>
#include <splash/SplashBitmap.h>

#include <algorithm>
#include <cmath>

namespace platform {

namespace {

struct RenderDeadline {
  std::chrono::steady_clock::time_point deadline;
  bool passed = false;

  static bool check(void* data) {
    auto* self = static_cast<RenderDeadline*>(data);
    self->passed = self->passed || std::chrono::steady_clock::now() >= self->deadline;
    return self->passed;
  }
};

}  // namespace

PdfPageRenderer::PdfPageRenderer() = default;

PdfPageRenderer::~PdfPageRenderer() {
  m_outputDev.reset();
  m_document.reset();
}

bool PdfPageRenderer::open(const std::string& path) {
  ensurePopplerGlobals();
  auto document = std::make_unique<PDFDoc>(std::make_unique<GooString>(path));
  if (!document->isOk()) return false;
  m_outputDev.reset();
  m_document = std::move(document);
  m_pagesCount = std::max(0, m_document->getNumPages());
  return true;
}

PdfPageBoxes PdfPageRenderer::boxes(int page) const {
  if (!m_document || page < 1 || page > m_pagesCount) return {};
  Page* found = m_document->getPage(page);
  if (!found) return {};
  const PDFRectangle* media = found->getMediaBox();
  return {media->x2 - media->x1, media->y2 - media->y1, found->getCropWidth(), found->getCropHeight()};
}

PdfRendering PdfPageRenderer::render(int page, int rotation, double resolution,
                                     std::chrono::steady_clock::time_point deadline) {
  if (!m_document || page < 1 || page > m_pagesCount || !m_document->getPage(page)) return {};
  if (!m_outputDev) {
    SplashColor white = {255, 255, 255};
    // This poppler's global parameters no longer hold an overprint-preview setting; off is what they gave.
    m_outputDev =
        std::make_unique<SplashOutputDev>(splashModeRGB8, 1, false, white, true, splashThinLineDefault, false);
    m_outputDev->startDoc(m_document.get());
  }
  RenderDeadline check{deadline};
  m_document->displayPage(m_outputDev.get(), page, resolution, resolution, rotation, false, true, true,
                          &RenderDeadline::check, &check);
  if (check.passed) return {PdfRenderStatus::kOverTime, 0, 0, 0, {}};
  SplashBitmap* bitmap = m_outputDev->getBitmap();
  if (!bitmap || !bitmap->getDataPtr() || !sizeFits(boxes(page), resolution, bitmap->getWidth(), bitmap->getHeight())) {
    return {};
  }
  const size_t bytes = static_cast<size_t>(bitmap->getRowSize()) * static_cast<size_t>(bitmap->getHeight());
  return {PdfRenderStatus::kRendered,
          bitmap->getWidth(),
          bitmap->getHeight(),
          bitmap->getRowSize(),
          {bitmap->getDataPtr(), bytes}};
}

bool PdfPageRenderer::sizeFits(const PdfPageBoxes& boxes, double resolution, int width, int height) {
  const double expectedWidth = boxes.cropWidth * resolution / 72;
  const double expectedHeight = boxes.cropHeight * resolution / 72;
  const auto near = [](int size, double expected) { return std::abs(static_cast<double>(size) - expected) <= 2; };
  return (near(width, expectedWidth) && near(height, expectedHeight)) ||
         (near(width, expectedHeight) && near(height, expectedWidth));
}

}  // namespace platform
