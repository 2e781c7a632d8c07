#include "admwrap/stable_id.h"

#include <map>
#include <mutex>
#include <unordered_map>

namespace admwrap {

namespace {

struct Table {
  std::mutex mutex;
  std::unordered_map<std::string, uint32_t> byName;
  std::map<uint32_t, std::string> byId;
};

Table& TheTable() {
  static auto* table = new Table;
  return *table;
}

uint32_t Fnv1a31(const std::string& text) {
  uint32_t hash = 2166136261u;
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 16777619u;
  }
  hash &= 0x7fffffffu;
  return hash == 0 ? 1 : hash;
}

}  // namespace

uint32_t StableDeviceId(const std::string& name) {
  Table& table = TheTable();
  std::lock_guard<std::mutex> lock(table.mutex);
  auto known = table.byName.find(name);
  if (known != table.byName.end()) return known->second;
  uint32_t id = Fnv1a31(name);
  while (table.byId.count(id) != 0) {
    id = (id + 1) & 0x7fffffffu;
    if (id == 0) id = 1;
  }
  table.byName.emplace(name, id);
  table.byId.emplace(id, name);
  return id;
}

std::string ListedDeviceName(const std::string& name, const char* description) {
  if (name == kShareDeviceName) return kShareDeviceName;
  std::string text = description && *description ? description : name;
  if (text.size() > 127) {
    std::size_t cut = 127;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    text.resize(cut);
  }
  return text;
}

std::string StableDeviceName(uint32_t id) {
  Table& table = TheTable();
  std::lock_guard<std::mutex> lock(table.mutex);
  auto it = table.byId.find(id);
  return it == table.byId.end() ? std::string() : it->second;
}

}  // namespace admwrap
