#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

namespace Wendrift {

// What a session has learned from the server's catalog of the types that are not built in
// (enums, domains, composites, ranges and arrays of those): enough to decode their binary forms
// by what they are made of. Filled on the connection's executor before a statement's rows are
// read, and only read while they are decoded there.
struct PGTypeEntry {
  enum class Kind { other, domain, enumeration, composite, range, multirange, array };
  Kind kind = Kind::other;
  // A domain's base type, a range's subtype, a multirange's range type, an array's element type.
  std::uint32_t target = 0;
  // A composite's field types, in field order.
  std::vector<std::uint32_t> fields;
};

class PGTypeCatalog {
 public:
  const PGTypeEntry* find(std::uint32_t oid) const {
    const auto it = m_entries.find(oid);
    return it == m_entries.end() ? nullptr : &it->second;
  }
  bool contains(std::uint32_t oid) const { return m_entries.count(oid) > 0; }
  void insert(std::uint32_t oid, PGTypeEntry entry) { m_entries[oid] = std::move(entry); }

 private:
  std::unordered_map<std::uint32_t, PGTypeEntry> m_entries;
};

}  // namespace Wendrift
