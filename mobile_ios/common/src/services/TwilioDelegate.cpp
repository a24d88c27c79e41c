/*
 * Passes each telephony callback straight to the audio client; a disconnection or failure takes
 * its connection along, while a successful connect hands over none.
 */
#include "TwilioDelegate.h"

#include "AudioClient.h"

void TwilioDelegate::connectionDidConnect(platform::TelephonyConnection&) { m_audioClient.onTwilioConnected(); }

void TwilioDelegate::connectionDidDisconnect(platform::TelephonyConnection& connection) {
  m_audioClient.onTwilioDisconnected(connection);
}

void TwilioDelegate::connectionDidFail(platform::TelephonyConnection& connection,
                                       const platform::TelephonyError& error) {
  m_audioClient.onTwilioFailed(connection, error);
}
