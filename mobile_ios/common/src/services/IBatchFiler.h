#pragma once

#include <cstdint>
#include <vector>

// Files photos into the current offline batch, which is sent later. Called on the main thread.
class IBatchFiler {
 public:
  virtual ~IBatchFiler() = default;

  // False when the photo could not be stored.
  virtual bool addPhotoToCurrentBatch(const std::vector<uint8_t>& jpeg) = 0;
  // Marks the batch with its type's text file.
  virtual bool addTypeTextFileToCurrentBatch() = 0;
};
