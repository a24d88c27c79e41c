#pragma once

#include "TelephonySdk.h"

class AudioClient;

// Given to the telephony device and its connections: hands each callback, on the main thread, to the audio client,
// which owns this object and outlives it.
class TwilioDelegate : public platform::TelephonyDelegate {
 public:
  explicit TwilioDelegate(AudioClient& audioClient) : m_audioClient(audioClient) {}

  void connectionDidConnect(platform::TelephonyConnection& connection) override;
  void connectionDidDisconnect(platform::TelephonyConnection& connection) override;
  void connectionDidFail(platform::TelephonyConnection& connection, const platform::TelephonyError& error) override;

 private:
  AudioClient& m_audioClient;
};
