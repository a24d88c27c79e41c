/*
 * Turns a document's callbacks into a list of names that a test can compare with the calls it
 * expects. Each override drops its message and appends its own name to one shared vector, so the
 * list shows which callbacks ran and in what order, but nothing of what the messages held. The
 * vector only grows here; a test has to empty it between steps to see each step alone.
 */
#pragma once

#include "WhiteBoardMessageListener.h"

#include <string>
#include <vector>

namespace wb_test {

// Keeps the name of every operation it is told, in order.
class RecordingMessageListener : public WhiteBoardMessageListener {
 public:
  // No lock guards it, so callbacks must not run on one thread while another reads it.
  std::vector<std::string> calls;

  // Tests match these strings by exact text, so a renamed callback needs its string changed as
  // well.
  void onAskDiaporama(CMsgAskDiaporama&) override { calls.push_back("onAskDiaporama"); }
  void onBrush(CMsgBrush&) override { calls.push_back("onBrush"); }
  void onCameraPhoto(CMsgCameraPhoto&) override { calls.push_back("onCameraPhoto"); }
  void onChangePage(CMsgChangePage&) override { calls.push_back("onChangePage"); }
  void onChgNiveau(CMsgChgNiveau&) override { calls.push_back("onChgNiveau"); }
  void onChgAcces(CMsgChgAcces&) override { calls.push_back("onChgAcces"); }
  void onCreate(CMsgCreate&) override { calls.push_back("onCreate"); }
  void onDelete(CMsgDelete&) override { calls.push_back("onDelete"); }
  void onFont(CMsgFont&) override { calls.push_back("onFont"); }
  void onMove(CMsgMove&) override { calls.push_back("onMove"); }
  void onMultiDelete(CMsgMultiDelete&) override { calls.push_back("onMultiDelete"); }
  void onMultiMove(CMsgMultiMove&) override { calls.push_back("onMultiMove"); }
  void onMultiRescale(CMsgMultiRescale&) override { calls.push_back("onMultiRescale"); }
  void onPen(CMsgPen&) override { calls.push_back("onPen"); }
  void onRescale(CMsgRescale&) override { calls.push_back("onRescale"); }
  void onSendDiaporama(CMsgSendDiaporama&) override { calls.push_back("onSendDiaporama"); }
  void onTxt(CMsgTxt&) override { calls.push_back("onTxt"); }
  void onAddChar(CMsgAddChar&) override { calls.push_back("onAddChar"); }
  void onAddString(CMsgAddString&) override { calls.push_back("onAddString"); }
  void onRemoveChar(CMsgRemoveChar&) override { calls.push_back("onRemoveChar"); }
  void onRemoveString(CMsgRemoveString&) override { calls.push_back("onRemoveString"); }
  void onScroll(CMsgScroll&) override { calls.push_back("onScroll"); }
  void onWbRename(CMsgWbRename&) override { calls.push_back("onWbRename"); }
};

}  // namespace wb_test
