#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "marl/base/marlbase_export.h"

namespace marl::base::profile {

// Which chain of layers a call reads and which database it writes.
//   kMachine: reads overrides -> OEM -> factory; writes the overrides.
//   kUser:    reads user -> overrides -> OEM -> factory; writes the user layer.
enum class Scope { kMachine, kUser };

// The profile store: two writable SQLite databases in one folder over two
// read-only layers of defaults.
//
// Files:
//   <folder>/profile.db                 overrides (machine-wide values written by the program)
//   <folder>/user_profile.db            the user layer
//   <base factory folder>/factory_profile.txt   factory defaults (see profile_list.h)
//   <OEM factory folder>/oem_profile.txt        the OEM's defaults
// A folder the store creates gets mode 0700; the databases get mode 0600 (a
// wider mode is narrowed at open; their WAL and shared-memory files take the
// same mode). The databases run in WAL mode with full synchronisation, so a
// write that answers true is on disk. The default lists are read once, at the
// first read after their folder was set; a missing list is an empty layer.
//
// Reads stop at the first layer holding the key. A read fills `value` only
// when that layer's value converts to the requested type and answers whether
// it did; otherwise `value` keeps the caller's preset. Conversions:
//   text:   a stored text as it is; an integer (and a bool, stored as 1 or 0)
//           as its decimal text; a double in its shortest exact form.
//   bool:   an integer or double other than 0 is true; the texts "true" and
//           "false" (any case) and decimal integer texts.
//   int, 64-bit: an integer in range; a double with no fraction in range; a
//           text that is wholly a decimal integer in range.
//   double: an integer or a double; a text that is wholly a decimal number.
// A value that does not convert is logged as a warning on "marl.base.profile".
//
// Keys and values are bound as statement parameters and stored byte for byte.
// Every method is thread-safe; several stores (also in other processes) may
// use the same folder. When a database cannot be opened, writes to it answer
// false with an error line and reads skip it; the next write tries again.
class MARLBASE_EXPORT ProfileStore {
 public:
  explicit ProfileStore(std::string folder, std::string baseFactoryFolder = {},
                        std::string oemFactoryFolder = {});
  ~ProfileStore();
  ProfileStore(const ProfileStore&) = delete;
  ProfileStore& operator=(const ProfileStore&) = delete;

  const std::string& Folder() const { return m_strFolder; }

  // Replace a defaults layer; the list is read at the next read. An empty
  // folder leaves the layer empty.
  void SetBaseFactoryPath(const std::string& folder);
  void SetOemFactoryPath(const std::string& folder);

  bool Get(Scope scope, const std::string& key, std::string& value);
  bool Get(Scope scope, const std::string& key, bool& value);
  bool Get(Scope scope, const std::string& key, int& value);
  bool Get(Scope scope, const std::string& key, int64_t& value);
  bool Get(Scope scope, const std::string& key, double& value);

  // Answer true once the value is durably stored.
  bool Set(Scope scope, const std::string& key, const std::string& value);
  bool Set(Scope scope, const std::string& key, const char* value);
  bool Set(Scope scope, const std::string& key, bool value);
  bool Set(Scope scope, const std::string& key, int value);
  bool Set(Scope scope, const std::string& key, int64_t value);
  bool Set(Scope scope, const std::string& key, double value);

  // Removes the key from the scope's writable database, so that a lower layer
  // shows again. True when the database answered, whether or not it held the key.
  bool Delete(Scope scope, const std::string& key);

  // Every key of the machine chain with the value of its highest layer, as
  // text (see the conversions above), sorted by key.
  std::map<std::string, std::string> List();

  // The same for the shipped layers only (OEM over factory): values that
  // neither the program nor the user can change.
  std::map<std::string, std::string> ListDefaults();

 private:
  std::map<std::string, std::string> ListLayers(bool withOverrides);
  struct Impl;
  std::string m_strFolder;
  std::unique_ptr<Impl> m_impl;
};

}  // namespace marl::base::profile
