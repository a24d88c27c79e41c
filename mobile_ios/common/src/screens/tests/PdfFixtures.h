#pragma once

#include "JpegCodec.h"
#include "PdfBytes.h"
#include "RgbImage.h"

#include <zlib.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

// PDF documents written by hand for the tests of received documents: pages with resources, and images, in
// streams that may be compressed; and the hostile pages whose cost sits in one drawing step.
namespace pdf_fixtures {

// Set to a document's path, the tests' program acts as a program that a test kills while its helper renders the
// document's first page.
inline constexpr const char* kHelperParentVariable = "VISIO_PDF_HELPER_PARENT";

// A Flate stream of the prefix, the body repeated `times` times and the suffix, compressed as it goes.
inline std::string flate(const std::string& prefix, const std::string& body = "", size_t times = 0,
                         const std::string& suffix = "") {
  z_stream stream{};
  if (deflateInit(&stream, Z_BEST_SPEED) != Z_OK) throw std::runtime_error("deflateInit");
  std::string out;
  char buffer[1 << 16];
  const auto feed = [&](const std::string& bytes, int flush) {
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream.avail_in = static_cast<uInt>(bytes.size());
    do {
      stream.next_out = reinterpret_cast<Bytef*>(buffer);
      stream.avail_out = sizeof buffer;
      deflate(&stream, flush);
      out.append(buffer, sizeof buffer - stream.avail_out);
    } while (stream.avail_out == 0);
  };
  feed(prefix, Z_NO_FLUSH);
  for (size_t round = 0; round < times; ++round) feed(body, Z_NO_FLUSH);
  feed(suffix, Z_FINISH);
  deflateEnd(&stream);
  return out;
}

struct Page {
  Page(std::string content, std::string mediaBox = "[0 0 595 842]", std::string resources = "", bool compressed = false)
      : content(std::move(content)),
        mediaBox(std::move(mediaBox)),
        resources(std::move(resources)),
        compressed(compressed) {}

  std::string content;
  std::string mediaBox;
  // "/XObject << /Im1 3 0 R >>" and the like; a Helvetica font /F1 is always there.
  std::string resources;
  // The content is a Flate stream already.
  bool compressed;
};

// Objects 1 and 2 are the catalog and the page tree, the extra objects follow from 3, then each page and its
// content.
inline std::string document(const std::vector<Page>& pages, const std::vector<std::string>& extra = {}) {
  std::vector<std::string> objects{"<< /Type /Catalog /Pages 2 0 R >>"};
  const size_t first = 3 + extra.size();
  std::string kids;
  for (size_t page = 0; page < pages.size(); ++page) kids += std::to_string(first + 2 * page) + " 0 R ";
  objects.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages.size()) + " >>");
  objects.insert(objects.end(), extra.begin(), extra.end());
  for (size_t page = 0; page < pages.size(); ++page) {
    const Page& shown = pages[page];
    objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox " + shown.mediaBox +
                      " /Resources << /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> " +
                      shown.resources + " >> /Contents " + std::to_string(first + 2 * page + 1) + " 0 R >>");
    objects.push_back("<< /Length " + std::to_string(shown.content.size()) +
                      (shown.compressed ? " /Filter /FlateDecode" : "") + " >>\nstream\n" + shown.content +
                      "\nendstream");
  }
  return testing_support::pdfOfObjects(objects);
}

// An image XObject of width x height samples, given as the stream's (already compressed) bytes.
inline std::string imageObject(int width, int height, const char* colourSpace, int bits, const std::string& flated) {
  return "<< /Type /XObject /Subtype /Image /Width " + std::to_string(width) + " /Height " + std::to_string(height) +
         " /ColorSpace " + colourSpace + " /BitsPerComponent " + std::to_string(bits) +
         " /Filter /FlateDecode /Length " + std::to_string(flated.size()) + " >>\nstream\n" + flated + "\nendstream";
}

// A form XObject the size of an A4 page, its content given as the stream's (already compressed) bytes.
inline std::string formObject(const std::string& flated) {
  return "<< /Type /XObject /Subtype /Form /BBox [0 0 595 842] /Filter /FlateDecode /Length " +
         std::to_string(flated.size()) + " >>\nstream\n" + flated + "\nendstream";
}

// A photo of width x height pixels as a camera writes it, a JPEG image XObject: red, green growing to the right and
// blue downwards, so that its centre is (255, 128, 128) or so.
inline std::string photoObject(int width, int height) {
  std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 3);
  uint8_t* pixel = pixels.data();
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      *pixel++ = 255;
      *pixel++ = static_cast<uint8_t>(x * 255 / width);
      *pixel++ = static_cast<uint8_t>(y * 255 / height);
    }
  }
  const auto image = platform::RgbImage::adopt(std::move(pixels), width, height, static_cast<size_t>(width) * 3);
  if (!image) throw std::runtime_error("photo too large");
  const std::vector<uint8_t> jpeg = platform::JpegCodec::encode(*image);
  return "<< /Type /XObject /Subtype /Image /Width " + std::to_string(width) + " /Height " + std::to_string(height) +
         " /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /DCTDecode /Length " + std::to_string(jpeg.size()) +
         " >>\nstream\n" + std::string(jpeg.begin(), jpeg.end()) + "\nendstream";
}

// A document a sender may well send, which must show whole.
struct ValidDocument {
  const char* name;
  std::vector<Page> pages;
  std::vector<std::string> extra;
};

// A page with a red square of 100 points at its centre.
inline Page centredSquare(double width, double height) {
  return Page{"1 0 0 rg " + std::to_string(width / 2 - 50) + " " + std::to_string(height / 2 - 50) + " 100 100 re f",
              "[0 0 " + std::to_string(width) + " " + std::to_string(height) + "]"};
}

// A photo's page: the photo at 72 dpi, one point a pixel, as photos are put into documents.
inline ValidDocument photoPage(const char* name, int width, int height) {
  const std::string size = std::to_string(width) + " " + std::to_string(height);
  return {name,
          {Page{"q " + std::to_string(width) + " 0 0 " + std::to_string(height) + " 0 0 cm /Im1 Do Q",
                "[0 0 " + size + "]", "/XObject << /Im1 3 0 R >>"}},
          {photoObject(width, height)}};
}

// Sheets, photo pages, a long document and one of many objects; each page shows red at its centre. Made once.
inline const std::vector<ValidDocument>& validDocuments() {
  static const std::vector<ValidDocument> documents = [] {
    std::vector<std::string> many;
    many.reserve(1'000'100);
    for (int object = 0; object < 1'000'100; ++object) many.emplace_back("0");
    return std::vector<ValidDocument>{
        {"an A0 sheet", {centredSquare(2384, 3370)}, {}},
        {"an A1 sheet", {centredSquare(1684, 2384)}, {}},
        photoPage("the page of a 12 MP photo", 4000, 3000),
        photoPage("the page of a 24 MP photo", 6000, 4000),
        {"60 A4 pages", std::vector<Page>(60, centredSquare(595, 842)), {}},
        {"1 000 100 objects", {centredSquare(595, 842)}, std::move(many)},
    };
  }();
  return documents;
}

// A page whose cost sits in one drawing step: seconds of rendering in a release build, and more.
struct HostilePage {
  const char* name;
  Page page;
  std::vector<std::string> extra;
};

// Glyphs that clip: each is added to the clipping path the string leaves. Forty thousand of them took some 4 s of
// processor time, about a page's budget: the string holds four times as many.
inline HostilePage longStringOperand() {
  return {"one long string operand",
          {"BT /F1 12 Tf 7 Tr -7 Tc 10 400 Td (" + std::string(160'000, 'W') + ") Tj ET 0 0 595 842 re f"},
          {}};
}

// A dash pattern of tiny dashes along long lines, stroked at once: the path is cut into millions of pieces, some
// 20 s of one drawing step in an optimised build (three times round the page took 5 s, about a page's budget).
inline HostilePage longArrayOperand() {
  std::string dashes;
  for (int dash = 0; dash < 15'000; ++dash) dashes += "0.01 ";
  std::string path;
  for (int round = 0; round < 12; ++round) path += "0 0 m 595 842 l 0 842 l 595 0 l ";
  return {"one long array operand", {"[" + dashes + "] 0 d 10 w " + path + "S"}, {}};
}

// Half a gigabyte of spaces between two drawing operators, in a stream of a few megabytes, drawn four times (a form
// the page draws at each Do): once costs some 2 to 4 s of processor time, so that the page outlasts twice a test's
// budget on a machine several times as fast.
inline HostilePage whitespaceRun() {
  return {"a whitespace run",
          {"/Fm1 Do /Fm1 Do /Fm1 Do /Fm1 Do", "[0 0 595 842]", "/XObject << /Fm1 3 0 R >>"},
          {formObject(flate("0 0 m\n", std::string(1 << 20, ' '), 512, "\n10 10 l S"))}};
}

// An image of 30 000 x 30 000 samples drawn over the page four times: once costs some 2 to 4 s of processor time.
inline HostilePage hugeImage() {
  const std::string zeros(30'000 / 8 * 100, '\0');
  const std::string draw = "q 595 0 0 842 0 0 cm /Im1 Do Q ";
  return {"a huge image",
          {draw + draw + draw + draw, "[0 0 595 842]", "/XObject << /Im1 3 0 R >>"},
          {imageObject(30'000, 30'000, "/DeviceGray", 1, flate("", zeros, 300))}};
}

// A damaged file, with no cross-reference table, whose second object is numbered 33 333 332: rebuilding the table, the
// library grows it to 33 554 432 entries, more than a gigabyte, and the allocation fails at the renderer's default
// bound. What the library does after such a failure frees the table twice.
inline std::string crossReferencePastTheMemory() {
  return "%PDF-1.4\n1 0 obj\n<< /Type /Catalog >>\nendobj\n33333332 0 obj\n<< >>\nendobj\n%%EOF\n";
}

}  // namespace pdf_fixtures
