#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// PDF files written by hand, for the tests and seeds of the PDF renderer: a catalog, its page tree and one page
// object with its content stream per page, a cross-reference table and a trailer.
namespace testing_support {

struct PdfPage {
  // The content stream, e.g. "1 0 0 rg 100 700 200 100 re f" (a red rectangle).
  std::string content;
  // As written in the page object: A4 by default; odd boxes make odd pages.
  std::string mediaBox = "[0 0 595 842]";
};

// The objects numbered from 1 (the first the catalog), their cross-reference table and the trailer.
inline std::string pdfOfObjects(const std::vector<std::string>& objects) {
  std::string pdf = "%PDF-1.4\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const size_t xref = pdf.size();
  pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (size_t offset : offsets) {
    char line[32];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
    pdf += line;
  }
  pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

inline std::string pdfBytes(const std::vector<PdfPage>& pages) {
  std::vector<std::string> objects;
  std::string kids;
  objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
  for (size_t page = 0; page < pages.size(); ++page) kids += std::to_string(3 + 2 * page) + " 0 R ";
  objects.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages.size()) + " >>");
  for (size_t page = 0; page < pages.size(); ++page) {
    objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox " + pages[page].mediaBox + " /Contents " +
                      std::to_string(4 + 2 * page) + " 0 R >>");
    objects.push_back("<< /Length " + std::to_string(pages[page].content.size()) + " >>\nstream\n" +
                      pages[page].content + "\nendstream");
  }
  return pdfOfObjects(objects);
}

// A4 pages, one content stream each.
inline std::string pdfWithPages(const std::vector<std::string>& contents) {
  std::vector<PdfPage> pages;
  for (const auto& content : contents) pages.push_back({content});
  return pdfBytes(pages);
}

}  // namespace testing_support
