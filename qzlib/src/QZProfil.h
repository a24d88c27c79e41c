#pragma once

#include "QZReadableProfil.h"

// The logged-in user's own profile, loaded with call 3 "get-profile": a reply of 9 items also gives the user id.
class QZProfil : public QZReadableProfil {
 public:
  ~QZProfil() override;

  // Unless loaded, loads the own profile.
  void Load();

  void read(const QZReply& reply) override;
};
