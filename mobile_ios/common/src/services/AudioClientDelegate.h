#pragma once

// Told when the audio road of a call has started or stopped; always called on the main thread.
class AudioClientDelegate {
 public:
  virtual ~AudioClientDelegate() = default;
  virtual void onAudioStarted() = 0;
  virtual void onAudioStopped() = 0;
};
