/*
 * Holds the vocabulary of the protocol as constant tables and copies it once into a registry
 * indexed by id. The constructor walks the namespace table and the key table each row refers to;
 * after that the shared instance is const and serves lookups only. A lookup goes through the
 * namespace first and then the key, and key_name builds a readable name from the result. The ids
 * are wire values, and message_base.cpp repeats some of them as constants, so the two must agree.
 */
#include "bttp/registry.h"

#include <span>

namespace bttp {

namespace {

// The id is stored explicitly because some tables have gaps, so the position of a row says nothing
// about its id.
struct key_record {
  std::uint16_t id;
  const char* name;
  const char* description;
};

// The span only refers to one of the key tables, which are constants with static storage and so
// outlive each use of it.
struct namespace_record {
  std::uint8_t id;
  const char* name;
  const char* description;
  std::span<const key_record> keys;
};

// The names below are the peer's vocabulary, misspellings included: they must stay exactly as they are.

constexpr key_record property_keys[] = {
    {0, "version", "The version of the bttp protocol"},         {1, "message-type", "A message type"},
    {2, "message-id", "A message unique identifier"},           {3, "method", "A RPC method"},
    {4, "parameters", "A list of parameters for RPC messages"}, {5, "results", "The results of a RPC call"},
    {6, "error", "Error code and/or error description"},
};

// These ids equal the type constants in message_base.cpp and serve as the kind bytes of compact
// frames, so renumbering one would change the wire format.
constexpr key_record message_type_keys[] = {
    {0, "call", "A RPC call"},
    {1, "reply", "A RPC reply to a call"},
    {2, "notification", "A RPC call without reply"},
    {3, "stun", "A STUN message"},
};

// The compact reader gives methods the namespace 4, 5 or 7, so a method of this namespace keeps
// its identity only in the property-list form.
constexpr key_record method_keys[] = {
    {0, "get-namespace-informations", "get informations about one/many/all namespaces"},
    {1, "get-key-informations", "get informations about one/many/all keys in one/many/all namespaces"},
};

// An id has meaning only together with its namespace: "access-denied" is 10 here but 3 in
// call_error_keys.
constexpr key_record error_keys[] = {
    {0, "bad-message-format", ""}, {1, "bad-argument-count", ""},   {2, "bad-argument-type", ""},
    {3, "bad-argument-value", ""}, {4, "bad-version", ""},          {5, "bad-login", ""},
    {6, "bad-password", ""},       {7, "bad-string-format", ""},    {8, "unknown-key", ""},
    {9, "unknown-method", ""},     {10, "access-denied", ""},       {11, "already-connected", ""},
    {12, "already-exist", ""},     {13, "not-yet-implemented", ""},
};

// Ids 30, 31 and 34 are not registered, and looking them up throws UnregisteredKey. The ids
// present are all below 256, so each fits the single method byte of a compact frame.
constexpr key_record call_keys[] = {
    {0, "connect", "connects to visionference call service using login and hashed password key"},
    {1, "disconnect", ""},
    {2, "get-codec-list", ""},
    {3, "get-profile", ""},
    {4, "set-profile", ""},
    {5, "set-password", ""},
    {6, "get-sessions", ""},
    {7, "join-session", ""},
    {8, "exit-session", ""},
    {9, "get-session-services", ""},
    {10, "check-version", ""},
    {11, "sign-cert-request", ""},
    {12, "get-max-videos", ""},
    {13, "get-contact-directories", ""},
    {14, "create-contact-directory", ""},
    {15, "delete-contact-directory", ""},
    {16, "rename-contact-directory", ""},
    {17, "get-contacts", ""},
    {18, "insert-contact", ""},
    {19, "remove-contact", ""},
    {20, "create-session", ""},
    {21, "close-session", ""},
    {22, "set-session-type", ""},
    {23, "get-sesion-users", ""},
    {24, "get-stun-location", ""},
    {25, "get-network-type", ""},
    {26, "add-session-service", ""},
    {27, "remove-session-service", ""},
    {28, "get-user-profile", ""},
    {29, "set-user-profile", ""},
    {32, "get-connected-contacts", ""},
    {33, "get-domain-users", ""},
    {35, "change-status", ""},
};

// Ids 12 and 16 are not registered. The compact reader looks for no entry here: it builds a key
// from whatever byte arrives, so an unknown id shows up only when its name is asked for.
constexpr key_record notify_keys[] = {
    {0, "entering-session", ""},
    {1, "leaving-session", ""},
    {2, "contact-connected", ""},
    {3, "contact*disconnected", ""},
    {4, "ip", ""},
    {5, "ip-port", ""},
    {6, "session-created", ""},
    {7, "session-closed", ""},
    {8, "contact-added", ""},
    {9, "contact-removed", ""},
    {10, "contact-directory-added", ""},
    {11, "contact-directory-removed", ""},
    {13, "user-status-changed", ""},
    {14, "ping", ""},
    {15, "contact-directory-renamed", ""},
    {17, "user-profile-changed", ""},
    {18, "user-netork-type-changed", ""},
    {19, "disconnected", ""},
    {20, "service-started", ""},
    {21, "service-stopped", ""},
};

// These ids are the status byte of a compact reply. Status 0 is read as success and produces no
// error key, while status 5, for example, becomes the key (6, 5), "bad-request".
constexpr key_record call_error_keys[] = {
    {0, "ok", "No error"},
    {1, "timeout", ""},
    {2, "bad-result", "Bad result"},
    {3, "access-denied", "Access denied"},
    {4, "bad-version", "Bad version"},
    {5, "bad-request", "Bad request"},
    {6, "bad-argument-type", "Bad argument type"},
    {7, "bad-argument-count", "Bad argument count"},
    {8, "bad-login-or-password", "Bad login or password"},
    {9, "session-access-denied", "Session access denied"},
    {10, "cant-receive-rdv", ""},
    {11, "unknown", "Unknown error"},
    {12, "already_connected", "Already connected"},
    {13, "not-yet-implemented", "Functionality not implemented"},
    {14, "user-already-exist", "The user already exists"},
    {15, "already-exist", "Object already exists"},
    {16, "bad-string-format", "Bad string format"},
    {17, "bad-argument-value", "Bad argument value"},
};

constexpr key_record stun_keys[] = {
    {0, "bind", ""},          {1, "bind-reply", ""}, {2, "check-in", ""}, {3, "check-out", ""}, {4, "resolve", ""},
    {5, "resolve-reply", ""}, {6, "syn", ""},        {7, "syn-ack", ""},  {8, "ack", ""},
};

// Lookups go by the id in each row, not by its position. A new table takes effect only once it has
// a row here.
constexpr namespace_record namespace_records[] = {
    {0, "property", "A namespace for properties", property_keys},
    {1, "messagetype", "A namespace for messages types", message_type_keys},
    {2, "method", "A namespace for RPC bttp native methods", method_keys},
    {3, "error", "A namespace for RPC errors", error_keys},
    {4, "qz-call", "A namespace for RPC API of zentavia visioconference call service", call_keys},
    {5, "qz-notify", "A namespace for RPC API of zentavia visioconference notifications service", notify_keys},
    {6, "qz-error", "A namespace for errors of zentavia visioconference call service", call_error_keys},
    {7, "qz-stun", "A namespace for STUN resolver service", stun_keys},
};

}  // namespace

// Both exceptions derive from std::invalid_argument, so a caller can catch them together or tell a
// missing namespace from a missing key.
UnregisteredNamespace::UnregisteredNamespace() : std::invalid_argument("Unregistered namespace") {}

UnregisteredKey::UnregisteredKey() : std::invalid_argument("Unregistered key") {}

// Each namespace receives all its keys before it is moved into the container, so only complete
// entries are stored. The names are copied from the tables.
registry::registry() {
  for (const namespace_record& space : namespace_records) {
    namespace_info info{space.id, space.name, space.description, {}};
    for (const key_record& key : space.keys) info.keys.insert(key_info{key.id, key.name, key.description});
    m_namespaces.insert(std::move(info));
  }
}

const registry& registry::instance() {
  // A local static is built on the first call, and the language guarantees that this happens once
  // even with several threads. It also makes the registry usable while other static objects are
  // being initialised.
  static const registry the_registry;
  return the_registry;
}

// Returns references into the registry, not copies, so they stay valid as long as the registry
// does. The namespace is checked first: an unknown one throws UnregisteredNamespace whatever the
// key id is.
std::pair<const namespace_info&, const key_info&> registry::find(std::uint8_t ns, std::uint16_t id) const {
  const auto& spaces = m_namespaces.get<by_id>();
  const auto space = spaces.find(ns);
  if (space == spaces.end()) throw UnregisteredNamespace();
  const auto& keys = space->keys.get<by_id>();
  const auto key = keys.find(id);
  if (key == keys.end()) throw UnregisteredKey();
  return {*space, *key};
}

// For example, (1, 3) gives "messagetype.stun". An unregistered id gives no placeholder name: the
// exceptions of find pass through, so callers that print ids received from a peer must expect
// them.
std::string registry::key_name(std::uint8_t ns, std::uint16_t id) const {
  const auto [space, key] = find(ns, id);
  return space.name + "." + key.name;
}

}  // namespace bttp
