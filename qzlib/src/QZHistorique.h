#pragma once

#include "ZenListener.h"

// The holder of the session server's history. This client neither asks for the history nor records any, so
// the holder stays empty and raises no event; it is kept so that listeners have the object to register with.
class QZHistorique : public ZenListenable<unsigned char> {
 public:
  QZHistorique() = default;
  virtual ~QZHistorique();
  QZHistorique(const QZHistorique&) = delete;
  QZHistorique& operator=(const QZHistorique&) = delete;
};
