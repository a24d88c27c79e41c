/*
 * Loads, copies out, clears and replaces one user's profile under a single lock, so these steps
 * never interleave between threads.
 */
#include "QZUser.h"

#include <utility>

QZUser::QZUser(uint32_t id, std::string login, uint8_t present) : id(id), login(std::move(login)), present(present) {}

QZUser::~QZUser() = default;

QZReadableProfil QZUser::GetProfile() {
  std::lock_guard<std::mutex> guard(profileLock);
  profile.Load(static_cast<int32_t>(id));
  // The copy is made before the guard lets go.
  return profile;
}

void QZUser::ClearProfile() {
  std::lock_guard<std::mutex> guard(profileLock);
  profile.Clear();
}

void QZUser::SetProfile(const QZReadableProfil& source) {
  std::lock_guard<std::mutex> guard(profileLock);
  profile = source;
}
