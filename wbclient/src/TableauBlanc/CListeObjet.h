#pragma once

#include <cstdint>
#include <list>
#include <mutex>

class CObjetBase;

// A document's drawing objects in document order, with the recursive lock that whoever reads or changes the list
// holds: its operations do not lock. The list holds one reference on each object it is given.
class CListeObjet {
 public:
  using Objects = std::list<CObjetBase*>;

  CListeObjet();
  ~CListeObjet();

  CListeObjet(const CListeObjet&) = delete;
  CListeObjet& operator=(const CListeObjet&) = delete;

  std::recursive_mutex& getMutex();

  void pushFront(CObjetBase* object);
  void pushBack(CObjetBase* object);
  // The first object from the front with the id, or null.
  CObjetBase* findById(uint64_t objectId) const;
  // Every occurrence of the object; it is not released.
  void remove(CObjetBase* object);
  void resetAccess();
  // Releases every object, then empties the list.
  void releaseAll();
  // Empties the list without releasing anything.
  void clear();

  const Objects& getObjects() const;
  bool isEmpty() const;

 private:
  std::recursive_mutex m_mutex;
  Objects m_objects;
};
