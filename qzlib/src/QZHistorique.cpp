/*
 * Empties the second list, then the first, each from its back.
 */
#include "QZHistorique.h"

QZHistorique::~QZHistorique() {
  releaseFromLast(secondHistory);
  releaseFromLast(firstHistory);
}

void QZHistorique::releaseFromLast(History& history) {
  while (!history.empty()) history.pop_back();
}
