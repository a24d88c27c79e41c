#pragma once

#include "Button.h"
#include "ViewController.h"
#include "WebView.h"

#include <memory>
#include <string>

// A web page the web service asks the application to display; closing it asks for a confirmation.
class UrlViewController : public ui::ViewController {
 public:
  UrlViewController();

  void viewDidLoad() override;

  // Loads http and https addresses; a text without a scheme is taken as an http address.
  void setUrl(const std::string& text);
  void onReject();

  std::shared_ptr<ui::WebView> vWebView;
  std::shared_ptr<ui::Button> reject;
};
