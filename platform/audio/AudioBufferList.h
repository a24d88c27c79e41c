#pragma once

#include <cstdint>
#include <vector>

namespace platform {

// One run of samples the client owns: its channel count, the bytes it holds, and where they are.
struct AudioBuffer {
  uint32_t numberChannels = 1;
  uint32_t dataByteSize = 0;
  void* data = nullptr;
};

struct AudioBufferList {
  std::vector<AudioBuffer> buffers;
};

// Where a slice sits in the stream: the index of its first frame since the device started.
struct AudioTimeStamp {
  double sampleTime = 0;
};

using AudioUnitRenderActionFlags = uint32_t;

}  // namespace platform
