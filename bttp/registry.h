#pragma once

#include <boost/multi_index/member.hpp>
#include <boost/multi_index/ordered_index.hpp>
#include <boost/multi_index/tag.hpp>
#include <boost/multi_index_container.hpp>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>

namespace bttp {

class UnregisteredNamespace : public std::invalid_argument {
 public:
  UnregisteredNamespace();
};

class UnregisteredKey : public std::invalid_argument {
 public:
  UnregisteredKey();
};

struct by_id {};
struct by_name {};

struct key_info {
  std::uint16_t id;
  std::string name;
  std::string description;
};

using key_container = boost::multi_index_container<
    key_info,
    boost::multi_index::indexed_by<
        boost::multi_index::ordered_unique<boost::multi_index::tag<by_id>,
                                           boost::multi_index::member<key_info, std::uint16_t, &key_info::id>>,
        boost::multi_index::ordered_unique<boost::multi_index::tag<by_name>,
                                           boost::multi_index::member<key_info, std::string, &key_info::name>>>>;

struct namespace_info {
  std::uint8_t id;
  std::string name;
  std::string description;
  key_container keys;
};

using namespace_container = boost::multi_index_container<
    namespace_info, boost::multi_index::indexed_by<
                        boost::multi_index::ordered_unique<
                            boost::multi_index::tag<by_id>,
                            boost::multi_index::member<namespace_info, std::uint8_t, &namespace_info::id>>,
                        boost::multi_index::ordered_unique<
                            boost::multi_index::tag<by_name>,
                            boost::multi_index::member<namespace_info, std::string, &namespace_info::name>>>>;

// The names of the protocol's namespaces and keys, fixed in the program. Only used to render keys as text:
// parsing and dispatch compare the numeric ids.
class registry {
 public:
  // Built on the first call (thread-safe) and never changed afterwards, so lookups need no lock.
  static const registry& instance();

  // Throws UnregisteredNamespace, then UnregisteredKey, for an id pair the table lacks.
  std::pair<const namespace_info&, const key_info&> find(std::uint8_t ns, std::uint16_t id) const;

  // "<namespace name>.<key name>"; throws as find does.
  std::string key_name(std::uint8_t ns, std::uint16_t id) const;

  const namespace_container& namespaces() const { return m_namespaces; }

 private:
  registry();

  namespace_container m_namespaces;
};

}  // namespace bttp
