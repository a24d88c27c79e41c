#pragma once

#include "View.h"

#include <string>
#include <vector>

namespace ui {

// Shows web pages; here it records the addresses it is asked to load.
class WebView : public View {
 public:
  using View::View;

  void loadUrl(std::string url);
  const std::vector<std::string>& loadedUrls() const { return urls; }
  std::string currentUrl() const { return urls.empty() ? std::string() : urls.back(); }

 private:
  std::vector<std::string> urls;
};

}  // namespace ui
