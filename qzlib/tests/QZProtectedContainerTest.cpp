/*
 * Checks the map and list whose iterators carry the container's lock: while such an iterator
 * lives, its thread may go on using the container and other threads wait. An iterator filled by
 * assignment refers to its container without holding the lock. Destroying a container detaches its
 * iterators of both kinds, after which their use throws. Blocking is shown by running one
 * operation on a second thread and seeing that it finishes only once the iterators are gone.
 */
#include "QZProtectedList.h"
#include "QZProtectedMap.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace {

using namespace std::chrono_literals;
using testing::ElementsAre;
using testing::StrEq;
using testing::ThrowsMessage;

struct Item {
  explicit Item(int number) : number(number) {}
  int number;
};

using ItemPointer = std::shared_ptr<Item>;
using Map = QZProtectedMap<unsigned int, ItemPointer>;
using List = QZProtectedList<ItemPointer>;

// Long enough for a thread that is not blocked to finish its one operation; only shows that it has not.
constexpr auto stillBlocked = 100ms;
// An upper limit for operations that should finish; a test that passes does not wait this long.
constexpr auto bounded = 10s;

// Matches the whole text, so another runtime error does not pass for the refusal.
auto throwsInvalidParent() { return ThrowsMessage<std::runtime_error>(StrEq("Invalid parent reference")); }

// Starts `touch` on another thread, checks that it waits while the caller's iterators live, then calls
// `release` and checks that it completes.
void expectOtherThreadWaits(const std::function<void()>& touch, const std::function<void()>& release) {
  std::promise<void> started;
  auto other = std::async(std::launch::async, [&] {
    started.set_value();
    touch();
  });
  // The time is measured only once the thread runs; otherwise a slow thread start could look like
  // a blocked operation.
  started.get_future().wait();
  EXPECT_EQ(other.wait_for(stillBlocked), std::future_status::timeout);
  release();
  ASSERT_EQ(other.wait_for(bounded), std::future_status::ready);
  // Passes on an exception thrown by the touched operation, which would otherwise go unnoticed in
  // the future.
  other.get();
}

std::vector<unsigned int> keysOf(Map& map) {
  std::vector<unsigned int> keys;
  // The end iterator is made once and kept, so the lock is held over the whole walk and no other
  // thread can change the map between two steps.
  const Map::iterator end = map.end();
  for (Map::iterator it = map.begin(); it != end; ++it) keys.push_back(it->first);
  return keys;
}

Map mapOf(const std::vector<unsigned int>& keys) {
  Map map;
  for (unsigned int key : keys) map.insert(key, std::make_shared<Item>(static_cast<int>(key)));
  return map;
}

}  // namespace

TEST(QZProtectedMap, EmptyMap) {
  Map map;
  EXPECT_TRUE(map.empty());
  EXPECT_TRUE(map.begin() == map.end());
  EXPECT_TRUE(map.find(7) == map.end());
  EXPECT_TRUE(keysOf(map).empty());
  // The constant view selects the const begin and end, which have to agree on an empty map as
  // well.
  const Map& view = map;
  EXPECT_TRUE(view.begin() == view.end());
}

TEST(QZProtectedMap, OrdersByKey) {
  Map numbers = mapOf({30, 2, 4294967295u, 100000});
  // 4294967295 comes last because keys compare as unsigned; read as signed it would be -1 and come
  // first.
  EXPECT_THAT(keysOf(numbers), ElementsAre(2, 30, 100000, 4294967295u));

  QZProtectedMap<std::string, ItemPointer> names;
  for (const char* name : {"b", "a", "B", "\xC3\xA9", "ab"}) names.insert(name, std::make_shared<Item>(0));
  std::vector<std::string> order;
  const auto end = names.end();
  for (auto it = names.begin(); it != end; ++it) order.push_back(it->first);
  // Order goes by unsigned byte value: B is 0x42, a is 0x61, b is 0x62, and the last name starts
  // with 0xC3. A prefix comes before the longer name, so "a" precedes "ab".
  EXPECT_THAT(order, ElementsAre("B", "a", "ab", "b", "\xC3\xA9"));
}

TEST(QZProtectedMap, FindAndInsert) {
  Map map = mapOf({1, 2});
  Map::iterator found = map.find(2);
  ASSERT_TRUE(found != map.end());
  EXPECT_EQ(found->first, 2u);
  EXPECT_EQ((*found).second->number, 2);
  EXPECT_TRUE(map.find(3) == map.end());

  // A key already present: the value is replaced, the old one released, the count unchanged.
  std::weak_ptr<Item> old = found->second;
  const ItemPointer replacement = std::make_shared<Item>(20);
  Map::iterator placed = map.insert(2, replacement);
  EXPECT_EQ(placed->first, 2u);
  EXPECT_EQ(placed->second, replacement);
  EXPECT_TRUE(old.expired());
  EXPECT_THAT(keysOf(map), ElementsAre(1, 2));
  EXPECT_FALSE(map.empty());

  map.clear();
  EXPECT_TRUE(map.empty());
  // The local pointer is the one owner left, although "placed" is still alive.
  EXPECT_EQ(replacement.use_count(), 1);
}

TEST(QZProtectedMap, ErasesWhileWalking) {
  Map map = mapOf({1, 2, 3, 4, 5, 6, 7, 8});
  std::vector<unsigned int> visited;
  const Map::iterator end = map.end();
  Map::iterator it;
  // Assigned, so this iterator holds no lock of its own; "end" above keeps the map locked during
  // the walk.
  it = map.begin();
  while (it != end) {
    visited.push_back(it->first);
    if (it->first % 2 == 1 || it->first == 8) {
      // The step comes before the erase: it++ moves on and hands back the old position, so the
      // walker never stands on the removed element. For key 8, the last one, it has already
      // reached the end.
      map.erase(it++);
    } else {
      ++it;
    }
  }
  EXPECT_THAT(visited, ElementsAre(1, 2, 3, 4, 5, 6, 7, 8));
  EXPECT_THAT(keysOf(map), ElementsAre(2, 4, 6));
}

TEST(QZProtectedMap, EraseRefusesPositionsItDoesNotHold) {
  Map map = mapOf({1, 2});
  Map other = mapOf({1});

  // A key that is not there gives the end position, and erasing the end does nothing. Positions of
  // another map, or of none, throw instead, and both maps stay as they were.
  map.erase(map.find(5));
  map.erase(map.end());
  EXPECT_THAT([&] { map.erase(other.begin()); }, throwsInvalidParent());
  EXPECT_THAT([&] { map.erase(Map::iterator()); }, throwsInvalidParent());
  EXPECT_THAT(keysOf(map), ElementsAre(1, 2));
  EXPECT_THAT(keysOf(other), ElementsAre(1));
}

TEST(QZProtectedMap, HolderThreadUsesTheMapWithoutBlocking) {
  Map map = mapOf({1, 2, 3});
  // Holds the lock for the rest of the test; the calls below would hang if the lock could not be
  // taken again by the thread that has it.
  const Map::iterator held = map.end();
  map.insert(4, std::make_shared<Item>(4));
  map.erase(map.find(1));
  EXPECT_TRUE(map.find(2) != held);
  EXPECT_FALSE(map.empty());

  // Nested walks of the same map.
  int pairs = 0;
  const Map::iterator end = map.end();
  for (Map::iterator outer = map.begin(); outer != end; ++outer) {
    for (Map::iterator inner = map.begin(); inner != end; ++inner) ++pairs;
  }
  // Key 4 was added and key 1 erased, so 2, 3 and 4 remain: 3 x 3 = 9 pairs.
  EXPECT_EQ(pairs, 9);
}

TEST(QZProtectedMap, OtherThreadWaitsWhileAnIteratorLives) {
  Map map = mapOf({1, 2});
  const auto find = [&] { EXPECT_EQ(map.find(2)->second->number, 2); };

  struct Case {
    const char* name;
    std::function<Map::iterator()> make;
  };
  const Case cases[] = {
      {"end", [&] { return map.end(); }},
      {"find", [&] { return map.find(1); }},
      {"insert", [&] { return map.insert(3, std::make_shared<Item>(3)); }},
      // Copies share the hold, so the lock outlives the iterator they were made from.
      {"copy",
       [&] {
         const Map::iterator original = map.begin();
         Map::iterator copy(original);
         return copy;
       }},
      {"postfix increment",
       [&] {
         Map::iterator it = map.begin();
         // The local iterator dies on return, so only the copy made by the increment can keep the
         // lock.
         return it++;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The optional lets the hold be ended at a chosen moment, by reset, while the other thread is
    // already waiting.
    std::optional<Map::iterator> held(c.make());
    expectOtherThreadWaits(find, [&] { held.reset(); });
  }

  const Map& view = map;
  std::optional<Map::const_iterator> constant(view.begin());
  expectOtherThreadWaits(find, [&] { constant.reset(); });
}

TEST(QZProtectedMap, AssignedIteratorHoldsNoLock) {
  Map map = mapOf({1, 2});
  Map::iterator walker;
  // The temporary gives up its lock at the end of this statement, and the assignment passes on the
  // position but not the hold. The insert from the other thread can therefore finish while the
  // walker still stands on key 1.
  walker = map.begin();
  auto other = std::async(std::launch::async, [&] { map.insert(3, std::make_shared<Item>(3)); });
  ASSERT_EQ(other.wait_for(bounded), std::future_status::ready);
  EXPECT_EQ(walker->first, 1u);
  ++walker;
  EXPECT_EQ(walker->first, 2u);
}

TEST(QZProtectedMap, DetachedIteratorRefusesEveryOperation) {
  Map map = mapOf({1});
  Map::iterator detached;
  Map::iterator attached = map.begin();

  EXPECT_THAT([&] { (void)(detached == attached); }, throwsInvalidParent());
  EXPECT_THAT([&] { (void)(detached != attached); }, throwsInvalidParent());
  EXPECT_THAT([&] { (void)*detached; }, throwsInvalidParent());
  EXPECT_THAT([&] { (void)detached->first; }, throwsInvalidParent());
  EXPECT_THAT([&] { ++detached; }, throwsInvalidParent());
  EXPECT_THAT([&] { detached++; }, throwsInvalidParent());
  // Assigning a detached iterator to itself is refused too; there is no shortcut for
  // self-assignment.
  EXPECT_THAT([&] { detached = detached; }, throwsInvalidParent());

  // Assigning from a detached iterator leaves the target detached and releases its lock.
  EXPECT_THAT([&] { attached = detached; }, throwsInvalidParent());
  EXPECT_THAT([&] { (void)*attached; }, throwsInvalidParent());
  // Only "attached" held the lock, so a clear that finishes on another thread proves that the
  // failed assignment let go of it.
  auto other = std::async(std::launch::async, [&] { map.clear(); });
  ASSERT_EQ(other.wait_for(bounded), std::future_status::ready);
  EXPECT_TRUE(map.empty());
}

// Every iterator with a parent is detached by the destruction, copies and assigned iterators included, and
// the holds of the destroying thread are released with the container.
TEST(QZProtectedMap, IteratorsOutlivingTheMapRefuseEveryOperation) {
  auto map = std::make_unique<Map>(mapOf({1, 2}));
  // This thread holds the lock through several iterators when it destroys the map. Since they are
  // its own, the destruction does not wait for them.
  Map::iterator held = map->begin();
  Map::iterator copy(held);
  Map::iterator assigned;
  assigned = map->find(2);
  // Gives one more iterator that came from an increment, so that every way of obtaining one is
  // among those checked below.
  Map::iterator before = assigned++;

  // An iterator that moved to another map is that map's only.
  Map survivor = mapOf({9});
  Map::iterator moved = map->begin();
  moved = survivor.begin();

  map.reset();

  for (Map::iterator* it : {&held, &copy, &assigned, &before}) {
    EXPECT_THAT([&] { (void)(*it == *it); }, throwsInvalidParent());
    EXPECT_THAT([&] { (void)**it; }, throwsInvalidParent());
    EXPECT_THAT([&] { (void)(*it)->second; }, throwsInvalidParent());
    EXPECT_THAT([&] { ++*it; }, throwsInvalidParent());
    EXPECT_THAT([&] { (*it)++; }, throwsInvalidParent());
    // The source is detached, so the assignment throws and cuts "moved" off from the surviving
    // map, as the check after the loop confirms.
    EXPECT_THAT([&] { moved = *it; }, throwsInvalidParent());
  }
  EXPECT_THAT([&] { (void)*moved; }, throwsInvalidParent());

  // The surviving map itself is unharmed and still hands out working iterators.
  Map::iterator fresh = survivor.begin();
  EXPECT_EQ(fresh->first, 9u);
}

TEST(QZProtectedMap, DestructionWaitsForAnotherThreadsIterator) {
  auto map = std::make_unique<Map>(mapOf({1, 2}));
  std::promise<void> ready;
  std::promise<void> release;
  std::promise<void> destroyed;

  auto holder = std::async(std::launch::async, [&] {
    // Declared outside the block and filled by assignment, so it outlives "held" without locking.
    // It is the iterator that gets detached while another thread owns it.
    Map::iterator walker;
    {
      const Map::iterator held = map->begin();
      walker = map->find(2);
      ready.set_value();
      // Leaving the block after this ends the hold and lets the destruction go on.
      release.get_future().wait();
    }
    // The walker is used only after the map is gone for certain; the main thread gives this signal
    // once the destroyer has finished.
    destroyed.get_future().wait();
    EXPECT_THAT([&] { (void)*walker; }, throwsInvalidParent());
    EXPECT_THAT([&] { ++walker; }, throwsInvalidParent());
  });
  ready.get_future().wait();

  auto destroyer = std::async(std::launch::async, [&] { map.reset(); });
  // The destroyer must still be waiting here, because "held" lives in the other thread.
  EXPECT_EQ(destroyer.wait_for(stillBlocked), std::future_status::timeout);
  release.set_value();
  ASSERT_EQ(destroyer.wait_for(bounded), std::future_status::ready);
  destroyed.set_value();
  ASSERT_EQ(holder.wait_for(bounded), std::future_status::ready);
  holder.get();
}

TEST(QZProtectedMap, CopySharesTheObjectsButNotTheLockNorTheIterators) {
  Map source = mapOf({1, 2});
  const Map::iterator held = source.begin();
  auto copy = std::make_unique<Map>(source);

  // The pointers are equal, so the copy shares the items and does not clone them.
  EXPECT_EQ(copy->find(1)->second, source.find(1)->second);
  EXPECT_EQ(copy->find(2)->second, source.find(2)->second);

  // Another thread uses the copy while this one holds the source's lock.
  auto other = std::async(std::launch::async, [&] { copy->insert(3, std::make_shared<Item>(3)); });
  ASSERT_EQ(other.wait_for(bounded), std::future_status::ready);
  EXPECT_THAT(keysOf(*copy), ElementsAre(1, 2, 3));
  EXPECT_THAT(keysOf(source), ElementsAre(1, 2));

  // Destroying the copy detaches only the copy's iterators; "held" belongs to the source and goes
  // on working.
  copy.reset();
  EXPECT_EQ(held->first, 1u);
  EXPECT_TRUE(held != source.end());
}

TEST(QZProtectedMap, ConstantIteratorsGiveConstantElements) {
  // Checked at compile time: a constant iterator gives a const element and a plain one does not.
  // The constness is that of the map's entry, while the item behind the pointer can still be
  // changed.
  static_assert(std::is_const_v<std::remove_reference_t<decltype(*std::declval<Map::const_iterator>())>>);
  static_assert(!std::is_const_v<std::remove_reference_t<decltype(*std::declval<Map::iterator>())>>);

  Map map = mapOf({1, 2});
  const Map& view = map;
  std::vector<int> numbers;
  const Map::const_iterator end = view.end();
  for (Map::const_iterator it = view.begin(); it != end; ++it) numbers.push_back(it->second->number);
  EXPECT_THAT(numbers, ElementsAre(1, 2));
}

TEST(QZProtectedList, KeepsOrderAndRemovesByObject) {
  const ItemPointer first = std::make_shared<Item>(1);
  const ItemPointer second = std::make_shared<Item>(2);
  // Has the same number as the first item but is another object, which tells removal by pointer
  // from removal by content.
  const ItemPointer lookalike = std::make_shared<Item>(1);
  List list;
  for (const ItemPointer& item : {first, second, first, lookalike}) list.push_back(item);

  const auto numbersOf = [](List& walked) {
    std::vector<Item*> items;
    const List::iterator end = walked.end();
    for (List::iterator it = walked.begin(); it != end; ++it) items.push_back(it->get());
    return items;
  };
  EXPECT_THAT(numbersOf(list), ElementsAre(first.get(), second.get(), first.get(), lookalike.get()));

  // Takes out both places where "first" stands, at the front and in the middle, and leaves the
  // lookalike. The use count of 1 below shows that no reference stayed behind.
  list.remove(first);
  EXPECT_THAT(numbersOf(list), ElementsAre(second.get(), lookalike.get()));
  EXPECT_EQ(first.use_count(), 1);

  // The argument refers to an element inside the list being changed, so the removal has to cope
  // with its own argument going away.
  list.remove(*list.begin());
  EXPECT_THAT(numbersOf(list), ElementsAre(lookalike.get()));

  list.clear();
  EXPECT_TRUE(list.begin() == list.end());
  EXPECT_EQ(lookalike.use_count(), 1);
}

TEST(QZProtectedList, IteratorsLockAndAreDetachedByDestruction) {
  auto list = std::make_unique<List>();
  list->push_back(std::make_shared<Item>(1));

  std::optional<List::iterator> held(list->begin());
  // The first star opens the optional and the second reads the iterator, which gives the shared
  // pointer.
  EXPECT_EQ((**held)->number, 1);
  expectOtherThreadWaits([&] { list->push_back(std::make_shared<Item>(2)); }, [&] { held.reset(); });

  // Copied after the push above, so it holds items 1 and 2 and keeps them alive when the original
  // list goes.
  List copy(*list);
  List::iterator it = list->begin();
  list.reset();
  EXPECT_THAT([&] { (void)*it; }, throwsInvalidParent());
  EXPECT_THAT([&] { ++it; }, throwsInvalidParent());
  // The temporary iterator starts at item 1 and is moved to item 2 before it is read. The copy
  // still works although the list it came from is destroyed.
  EXPECT_EQ((*++copy.begin())->number, 2);
}
