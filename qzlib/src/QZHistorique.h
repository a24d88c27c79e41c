#pragma once

#include "ZenListener.h"

#include <memory>
#include <vector>

// The holder of the session server's history: two lists of records held in shared ownership. This client
// neither asks for the history nor records any, so the lists stay empty and no event is raised; the holder is
// kept so that listeners have the object to register with.
class QZHistorique : public ZenListenable<unsigned char> {
 public:
  using History = std::vector<std::shared_ptr<void>>;

  QZHistorique() = default;
  // Releases the records of each list from the last to the first.
  virtual ~QZHistorique();
  QZHistorique(const QZHistorique&) = delete;
  QZHistorique& operator=(const QZHistorique&) = delete;

  History& GetFirstHistory() { return firstHistory; }
  const History& GetFirstHistory() const { return firstHistory; }
  History& GetSecondHistory() { return secondHistory; }
  const History& GetSecondHistory() const { return secondHistory; }

 private:
  static void releaseFromLast(History& history);

  History firstHistory;
  History secondHistory;
};
