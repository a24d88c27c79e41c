/*
 * Turns the progress callbacks into plain texts, so that a test can compare the order and the
 * values of a transfer's callbacks with one list.
 */
#pragma once

#include "WebClient.h"

#include <string>
#include <vector>

// Records the web-service client's progress delegate calls as short texts, in order.
class RecordingProgressDelegate : public WebClientProgressDelegate {
 public:
  void onUrl(const std::string& address) override { calls.push_back("onUrl " + address); }
  void onError(const std::string& error) override { calls.push_back("onError " + error); }
  void progressBegin() override { calls.push_back("progressBegin"); }
  // std::to_string prints six decimals: 0.5 becomes "progressUpdate 0.500000".
  void progressUpdate(float progress) override { calls.push_back("progressUpdate " + std::to_string(progress)); }
  void progressEnd() override { calls.push_back("progressEnd"); }

  std::vector<std::string> calls;
};
