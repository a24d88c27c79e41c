/*
 * Checks the shared table of protocol names: how many namespaces and keys it holds, how a pair of
 * numeric ids turns into dotted text, and which ids are refused. The tests read the one object
 * that instance() returns and do not change it, so they can run in any order. Lookups go by
 * number, through key_name() and find(), or by name, through an index over the namespaces and a
 * second one over the keys inside each.
 */
#include "bttp/registry.h"

#include <gtest/gtest.h>

#include <future>
#include <vector>

namespace {

using bttp::registry;

TEST(Registry, HoldsEightNamespacesAndTheirKeys) {
  const auto& spaces = registry::instance().namespaces();
  ASSERT_EQ(spaces.size(), 8u);
  // Indexed by namespace id, so namespace 4 must hold 33 keys. The eight counts add up to the 107
  // checked at the end.
  const std::size_t expected[] = {7, 4, 2, 14, 33, 20, 18, 9};
  std::size_t total = 0;
  for (const auto& space : spaces.get<bttp::by_id>()) {
    // This has to stop the test and not just record a failure, because the id indexes the
    // eight-element array on the next line.
    ASSERT_LT(space.id, 8);
    EXPECT_EQ(space.keys.size(), expected[space.id]) << space.name;
    total += space.keys.size();
  }
  EXPECT_EQ(total, 107u);
}

// The odd spellings, the underscore and the asterisk belong to the registered names, so correcting
// one in the registry breaks this test.
TEST(Registry, NamesKeysExactly) {
  const struct {
    std::uint8_t ns;
    std::uint16_t id;
    const char* name;
  } cases[] = {
      {4, 0, "qz-call.connect"},
      {4, 35, "qz-call.change-status"},
      {4, 23, "qz-call.get-sesion-users"},
      {6, 12, "qz-error.already_connected"},
      {3, 11, "error.already-connected"},
      {0, 1, "property.message-type"},
      {0, 0, "property.version"},
      {1, 3, "messagetype.stun"},
      {2, 1, "method.get-key-informations"},
      {5, 3, "qz-notify.contact*disconnected"},
      {5, 18, "qz-notify.user-netork-type-changed"},
      {5, 21, "qz-notify.service-stopped"},
      {6, 17, "qz-error.bad-argument-value"},
      {7, 6, "qz-stun.syn"},
      {7, 8, "qz-stun.ack"},
  };
  for (const auto& entry : cases) EXPECT_EQ(registry::instance().key_name(entry.ns, entry.id), entry.name);
}

TEST(Registry, KeepsDescriptions) {
  const auto [space, key] = registry::instance().find(4, 0);
  EXPECT_EQ(space.description, "A namespace for RPC API of zentavia visioconference call service");
  EXPECT_EQ(key.description, "connects to visionference call service using login and hashed password key");
  EXPECT_EQ(registry::instance().find(6, 1).second.description, "");
  EXPECT_EQ(registry::instance().find(6, 13).second.description, "Functionality not implemented");
  EXPECT_EQ(registry::instance().find(0, 6).second.description, "Error code and/or error description");
}

TEST(Registry, IndexesNamesWithinEachNamespace) {
  const auto& by_name = registry::instance().namespaces().get<bttp::by_name>();
  const auto call = by_name.find("qz-call");
  ASSERT_NE(call, by_name.end());
  EXPECT_EQ(call->id, 4);
  const auto& keys = call->keys.get<bttp::by_name>();
  // The inner index holds the key's name without the namespace prefix that key_name() puts before
  // it.
  ASSERT_NE(keys.find("get-stun-location"), keys.end());
  EXPECT_EQ(keys.find("get-stun-location")->id, 24);
}

TEST(Registry, RefusesUnregisteredIds) {
  // Ids have gaps, so a key count is no upper bound: namespace 5 has 20 keys and no id 12 or 16,
  // yet id 21 exists.
  const struct {
    std::uint8_t ns;
    std::uint16_t id;
    const char* text;
  } cases[] = {
      {8, 0, "Unregistered namespace"}, {255, 65535, "Unregistered namespace"},
      {5, 12, "Unregistered key"},      {5, 16, "Unregistered key"},
      {4, 30, "Unregistered key"},      {4, 34, "Unregistered key"},
      {7, 9, "Unregistered key"},
  };
  for (const auto& entry : cases) {
    try {
      registry::instance().key_name(entry.ns, entry.id);
      ADD_FAILURE() << int(entry.ns) << "." << entry.id << " was found";
    } catch (const std::invalid_argument& error) {
      EXPECT_STREQ(error.what(), entry.text);
    }
  }
  EXPECT_THROW(registry::instance().find(9, 1), bttp::UnregisteredNamespace);
  EXPECT_THROW(registry::instance().find(4, 31), bttp::UnregisteredKey);
}

TEST(Registry, IsCreatedOnceForConcurrentCallers) {
  std::vector<std::future<const registry*>> callers;
  // The async policy gives each call its own thread; the default policy could run them one by one
  // inside get().
  for (int index = 0; index < 8; ++index)
    callers.push_back(std::async(std::launch::async, [] { return &registry::instance(); }));
  for (auto& caller : callers) EXPECT_EQ(caller.get(), &registry::instance());
}

}  // namespace
