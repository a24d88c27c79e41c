#pragma once

#include "ZenDate.h"
#include "ZenString.h"

#include <cstdint>
#include <memory>

class QZReply;

// A user's profile as the session server keeps it, loaded once: call 28 "get-user-profile" for any user by id
// (QZProfil loads the own one with call 3). An answered call marks it loaded, whatever the reply held; a call
// that got no reply or failed on the transport leaves it unloaded, so the next access asks again.
class QZReadableProfil {
 public:
  // The call codes of the two loads.
  static constexpr uint8_t kGetProfile = 3;
  static constexpr uint8_t kGetUserProfile = 28;

  QZReadableProfil() = default;
  virtual ~QZReadableProfil();

  // Unless loaded, keeps the id and loads that user's profile.
  void Load(int32_t id);
  // Back to the empty, unloaded profile.
  void Clear();

  const ZenString& getLastName() const { return lastName; }
  const ZenString& getFirstName() const { return firstName; }
  const ZenDate& getDate() const { return date; }
  const ZenString& getEmail() const { return email; }
  const ZenString& getPhoneNumber() const { return phonenumber; }
  const ZenString& getDescription() const { return description; }
  const ZenString& getFunction() const { return function; }
  int32_t getUserId() const { return userId; }
  bool isLoaded() const { return loaded; }

  // Reads an answered reply to this profile's call into the members: they change only when the reply echoes
  // the call with status 0 and its items fit.
  virtual void read(const QZReply& reply);

 protected:
  // Sends the call with its one argument and takes the reply (Algorithms of both loads); the reader copies
  // the reply's items when it echoes the code with status 0.
  void loadWith(uint8_t code, std::unique_ptr<ZenMsgType> argument);
  // Copies items 0 to 6 when the reply's list holds count items and they read; false otherwise.
  bool copyItems(const QZReply& reply, uint16_t count);

  ZenString lastName;
  ZenString firstName;
  ZenDate date{0, 0, 0};
  ZenString email;
  ZenString phonenumber;
  ZenString description;
  ZenString function;
  int32_t userId = -1;
  bool loaded = false;
};
