#pragma once

#include "CMediaType.h"
#include "CUnknown.h"
#include "ResultCode.h"

#include <mutex>

class CBaseFilter;

// A pin of a filter, with the media type of its stream (all zero until someone fills it).
class CBasePin : public CUnknown {
 public:
  // The name is not kept.
  CBasePin(const char* name, CBaseFilter* filter, std::mutex* filterLock);

  virtual ResultCode Activate();
  virtual ResultCode Deactivate();

  CBaseFilter* getFilter() const { return m_filter; }
  std::mutex* getFilterLock() const { return m_filterLock; }
  CMediaType& mediaType() { return m_mediaType; }
  const CMediaType& mediaType() const { return m_mediaType; }

 private:
  std::mutex* m_filterLock;
  CBaseFilter* m_filter;
  CMediaType m_mediaType;
};
