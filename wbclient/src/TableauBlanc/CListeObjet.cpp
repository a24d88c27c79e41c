/*
 * Keeps raw object pointers in order and looks them up by a linear scan, so the order of insertion
 * decides which object wins when two share an id. Dropping a pointer and releasing its reference
 * are separate steps, left to the caller except in releaseAll.
 */
#include "CListeObjet.h"

#include "CObjetBase.h"

CListeObjet::CListeObjet() = default;

CListeObjet::~CListeObjet() = default;

std::recursive_mutex& CListeObjet::getMutex() { return m_mutex; }

void CListeObjet::pushFront(CObjetBase* object) { m_objects.push_front(object); }

void CListeObjet::pushBack(CObjetBase* object) { m_objects.push_back(object); }

CObjetBase* CListeObjet::findById(uint64_t objectId) const {
  for (CObjetBase* object : m_objects)
    if (object->getObjectId() == objectId) return object;
  return nullptr;
}

void CListeObjet::remove(CObjetBase* object) {
  if (object) m_objects.remove(object);
}

void CListeObjet::resetAccess() {
  for (CObjetBase* object : m_objects) object->setAccess(0);
}

void CListeObjet::releaseAll() {
  Objects objects;
  // The list is already empty when the first release runs, so a release that comes back to this
  // list cannot disturb the loop.
  objects.swap(m_objects);
  for (CObjetBase* object : objects) object->release();
}

void CListeObjet::clear() { m_objects.clear(); }

const CListeObjet::Objects& CListeObjet::getObjects() const { return m_objects; }

bool CListeObjet::isEmpty() const { return m_objects.empty(); }
