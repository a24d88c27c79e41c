/*
 * Appends each requested address, repeats included, then asks for a redraw; nothing is fetched.
 */
#include "WebView.h"

namespace ui {

void WebView::loadUrl(std::string url) {
  requireMain("WebView::loadUrl");
  urls.push_back(std::move(url));
  setNeedsDisplay();
}

}  // namespace ui
