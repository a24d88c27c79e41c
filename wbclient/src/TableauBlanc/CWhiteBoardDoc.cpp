/*
 * A dying document withdraws itself from the dispatcher that owns it.
 */
#include "CWhiteBoardDoc.h"

#include "CWhiteBoardDispatcher.h"

CWhiteBoardDoc::CWhiteBoardDoc() = default;

CWhiteBoardDoc::~CWhiteBoardDoc() {
  if (m_owner) m_owner->disown(this);
}
