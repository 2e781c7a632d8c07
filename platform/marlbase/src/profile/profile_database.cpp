#include "profile_database.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "marl/base/log/log_manager.h"

namespace marl::base::profile {
namespace {

constexpr int kBusyTimeoutMs = 5000;

// Resets the statement and clears its bindings when the call is done with it.
class StatementUse {
 public:
  explicit StatementUse(sqlite3_stmt* stmt) : m_stmt(stmt) {}
  ~StatementUse() {
    sqlite3_reset(m_stmt);
    sqlite3_clear_bindings(m_stmt);
  }
  StatementUse(const StatementUse&) = delete;
  StatementUse& operator=(const StatementUse&) = delete;

 private:
  sqlite3_stmt* m_stmt;
};

bool BindText(sqlite3_stmt* stmt, int index, const std::string& text) {
  return sqlite3_bind_text64(stmt, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8) == SQLITE_OK;
}

bool BindValue(sqlite3_stmt* stmt, int index, const StoredValue& value) {
  if (const auto* text = std::get_if<std::string>(&value)) return BindText(stmt, index, *text);
  if (const auto* integer = std::get_if<int64_t>(&value)) return sqlite3_bind_int64(stmt, index, *integer) == SQLITE_OK;
  return sqlite3_bind_double(stmt, index, std::get<double>(value)) == SQLITE_OK;
}

std::string ColumnText(sqlite3_stmt* stmt, int column) {
  const auto* data = sqlite3_column_text(stmt, column);
  const int size = sqlite3_column_bytes(stmt, column);
  return data ? std::string(reinterpret_cast<const char*>(data), static_cast<std::size_t>(size)) : std::string();
}

// False for NULL, which this store never writes.
bool ColumnValue(sqlite3_stmt* stmt, int column, StoredValue& value) {
  switch (sqlite3_column_type(stmt, column)) {
    case SQLITE_INTEGER: value = static_cast<int64_t>(sqlite3_column_int64(stmt, column)); return true;
    case SQLITE_FLOAT: value = sqlite3_column_double(stmt, column); return true;
    case SQLITE_NULL: return false;
    default: value = ColumnText(stmt, column); return true;
  }
}

// Makes the file owner-only before SQLite opens it, so that no other user can
// read it even for a moment; SQLite gives its WAL and shm files this mode too.
bool CreateOwnerOnly(const std::string& path, std::string& error) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, S_IRUSR | S_IWUSR);
  if (fd < 0) {
    error = "open " + path + ": " + std::strerror(errno);
    return false;
  }
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (!ok) error = path + " is not a regular file";
  if (ok && (st.st_mode & 0777) != (S_IRUSR | S_IWUSR) && ::fchmod(fd, S_IRUSR | S_IWUSR) != 0) {
    error = "chmod " + path + ": " + std::strerror(errno);
    ok = false;
  }
  ::close(fd);
  return ok;
}

}  // namespace

std::unique_ptr<ProfileDatabase> ProfileDatabase::Open(const std::string& path, std::string& error) {
  if (!CreateOwnerOnly(path, error)) return nullptr;
  sqlite3* db = nullptr;
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX | SQLITE_OPEN_NOFOLLOW;
  if (sqlite3_open_v2(path.c_str(), &db, flags, nullptr) != SQLITE_OK) {
    error = "open " + path + ": " + (db ? sqlite3_errmsg(db) : "out of memory");
    sqlite3_close(db);
    return nullptr;
  }
  std::unique_ptr<ProfileDatabase> database(new ProfileDatabase(db));
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  sqlite3_extended_result_codes(db, 1);

  // Fixed statements only; no outside text reaches these.
  sqlite3_stmt* mode = nullptr;
  std::string journal;
  if (sqlite3_prepare_v2(db, "PRAGMA journal_mode=WAL", -1, &mode, nullptr) == SQLITE_OK &&
      sqlite3_step(mode) == SQLITE_ROW) {
    journal = ColumnText(mode, 0);
  }
  sqlite3_finalize(mode);
  if (journal != "wal") {
    // Still usable and durable with the rollback journal; only concurrent
    // readers lose.
    marl::base::log::LogManager::GetCommonLogger("marl.base.profile")
        ->Warn("WAL mode refused for {} ({}), journal mode [{}]", path, database->LastError(), journal);
  }
  const char* setup =
      "PRAGMA synchronous=FULL;"
      "CREATE TABLE IF NOT EXISTS profile(key TEXT PRIMARY KEY NOT NULL, value) WITHOUT ROWID;";
  if (sqlite3_exec(db, setup, nullptr, nullptr, nullptr) != SQLITE_OK || !database->Prepare(error)) {
    if (error.empty()) error = "set up " + path + ": " + database->LastError();
    return nullptr;
  }
  return database;
}

ProfileDatabase::~ProfileDatabase() {
  for (sqlite3_stmt* stmt : {m_get, m_set, m_delete, m_list}) sqlite3_finalize(stmt);
  sqlite3_close(m_db);
}

bool ProfileDatabase::Prepare(std::string& error) {
  const struct {
    const char* sql;
    sqlite3_stmt** stmt;
  } statements[] = {
      {"SELECT value FROM profile WHERE key = ?1", &m_get},
      {"INSERT INTO profile(key, value) VALUES(?1, ?2) ON CONFLICT(key) DO UPDATE SET value = excluded.value", &m_set},
      {"DELETE FROM profile WHERE key = ?1", &m_delete},
      {"SELECT key, value FROM profile ORDER BY key", &m_list},
  };
  for (const auto& s : statements) {
    if (sqlite3_prepare_v3(m_db, s.sql, -1, SQLITE_PREPARE_PERSISTENT, s.stmt, nullptr) != SQLITE_OK) {
      error = std::string("prepare: ") + LastError();
      return false;
    }
  }
  return true;
}

std::string ProfileDatabase::LastError() const { return sqlite3_errmsg(m_db); }

ProfileDatabase::Lookup ProfileDatabase::Get(const std::string& key, StoredValue& value, std::string& error) {
  std::lock_guard<std::mutex> lock(m_mutex);
  StatementUse use(m_get);
  if (!BindText(m_get, 1, key)) {
    error = LastError();
    return Lookup::kFailed;
  }
  switch (sqlite3_step(m_get)) {
    case SQLITE_ROW: return ColumnValue(m_get, 0, value) ? Lookup::kFound : Lookup::kMissing;
    case SQLITE_DONE: return Lookup::kMissing;
    default: error = LastError(); return Lookup::kFailed;
  }
}

bool ProfileDatabase::Set(const std::string& key, const StoredValue& value, std::string& error) {
  std::lock_guard<std::mutex> lock(m_mutex);
  StatementUse use(m_set);
  if (!BindText(m_set, 1, key) || !BindValue(m_set, 2, value) || sqlite3_step(m_set) != SQLITE_DONE) {
    error = LastError();
    return false;
  }
  return true;
}

bool ProfileDatabase::Delete(const std::string& key, std::string& error) {
  std::lock_guard<std::mutex> lock(m_mutex);
  StatementUse use(m_delete);
  if (!BindText(m_delete, 1, key) || sqlite3_step(m_delete) != SQLITE_DONE) {
    error = LastError();
    return false;
  }
  return true;
}

bool ProfileDatabase::List(std::map<std::string, StoredValue>& out, std::string& error) {
  std::lock_guard<std::mutex> lock(m_mutex);
  StatementUse use(m_list);
  int rc;
  while ((rc = sqlite3_step(m_list)) == SQLITE_ROW) {
    StoredValue value;
    if (ColumnValue(m_list, 1, value)) out[ColumnText(m_list, 0)] = std::move(value);
  }
  if (rc != SQLITE_DONE) {
    error = LastError();
    return false;
  }
  return true;
}

}  // namespace marl::base::profile
