#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

struct sqlite3;
struct sqlite3_stmt;

namespace marl::base::profile {

// A value as a layer holds it: text, integer (bools are 1 or 0) or double.
using StoredValue = std::variant<std::string, int64_t, double>;

// One writable key-value database file. Thread-safe: one connection whose
// statements are used under a mutex.
class ProfileDatabase {
 public:
  // Creates the file with mode 0600 (narrowing a wider mode), opens it in WAL
  // mode with full synchronisation and makes the table. Null with `error`
  // filled on failure.
  static std::unique_ptr<ProfileDatabase> Open(const std::string& path, std::string& error);
  ~ProfileDatabase();
  ProfileDatabase(const ProfileDatabase&) = delete;
  ProfileDatabase& operator=(const ProfileDatabase&) = delete;

  enum class Lookup { kFound, kMissing, kFailed };
  Lookup Get(const std::string& key, StoredValue& value, std::string& error);
  // Committed and synced when it answers true.
  bool Set(const std::string& key, const StoredValue& value, std::string& error);
  bool Delete(const std::string& key, std::string& error);
  bool List(std::map<std::string, StoredValue>& out, std::string& error);

 private:
  explicit ProfileDatabase(sqlite3* db) : m_db(db) {}
  bool Prepare(std::string& error);
  std::string LastError() const;

  std::mutex m_mutex;
  sqlite3* m_db = nullptr;
  sqlite3_stmt* m_get = nullptr;
  sqlite3_stmt* m_set = nullptr;
  sqlite3_stmt* m_delete = nullptr;
  sqlite3_stmt* m_list = nullptr;
};

}  // namespace marl::base::profile
