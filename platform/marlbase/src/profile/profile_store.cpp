#include "marl/base/profile/profile_store.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <charconv>
#include <cmath>
#include <filesystem>
#include <limits>
#include <optional>

#include "marl/base/log/log_manager.h"
#include "marl/base/profile/profile_list.h"
#include "profile_database.h"

namespace marl::base::profile {
namespace {

constexpr const char* kLogTag = "marl.base.profile";
constexpr const char* kOverridesFile = "profile.db";
constexpr const char* kUserFile = "user_profile.db";
constexpr const char* kFactoryList = "factory_profile.txt";
constexpr const char* kOemList = "oem_profile.txt";

std::shared_ptr<log::Logger> Logger() { return log::LogManager::GetCommonLogger(kLogTag); }

bool EqualAsciiNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

template <typename T>
bool ParseWhole(std::string_view text, T& out) {
  T parsed{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), parsed);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return false;
  out = parsed;
  return true;
}

// The conversions documented in profile_store.h.
bool Convert(const StoredValue& stored, std::string& out) {
  if (const auto* text = std::get_if<std::string>(&stored)) {
    out = *text;
  } else if (const auto* integer = std::get_if<int64_t>(&stored)) {
    out = std::to_string(*integer);
  } else {
    out = fmt::format("{}", std::get<double>(stored));
  }
  return true;
}

bool Convert(const StoredValue& stored, int64_t& out) {
  if (const auto* integer = std::get_if<int64_t>(&stored)) {
    out = *integer;
    return true;
  }
  if (const auto* real = std::get_if<double>(&stored)) {
    // 2^63 is exactly representable; every double below it in magnitude with
    // no fraction fits.
    if (!std::isfinite(*real) || std::trunc(*real) != *real || *real < -9223372036854775808.0 ||
        *real >= 9223372036854775808.0) {
      return false;
    }
    out = static_cast<int64_t>(*real);
    return true;
  }
  return ParseWhole(std::get<std::string>(stored), out);
}

bool Convert(const StoredValue& stored, int& out) {
  int64_t wide = 0;
  if (!Convert(stored, wide) || wide < std::numeric_limits<int>::min() || wide > std::numeric_limits<int>::max()) {
    return false;
  }
  out = static_cast<int>(wide);
  return true;
}

bool Convert(const StoredValue& stored, double& out) {
  if (const auto* integer = std::get_if<int64_t>(&stored)) {
    out = static_cast<double>(*integer);
    return true;
  }
  if (const auto* real = std::get_if<double>(&stored)) {
    out = *real;
    return true;
  }
  return ParseWhole(std::get<std::string>(stored), out);
}

bool Convert(const StoredValue& stored, bool& out) {
  if (const auto* integer = std::get_if<int64_t>(&stored)) {
    out = *integer != 0;
    return true;
  }
  if (const auto* real = std::get_if<double>(&stored)) {
    out = *real != 0.0;
    return true;
  }
  const auto& text = std::get<std::string>(stored);
  if (EqualAsciiNoCase(text, "true")) {
    out = true;
    return true;
  }
  if (EqualAsciiNoCase(text, "false")) {
    out = false;
    return true;
  }
  int64_t integer = 0;
  if (!ParseWhole(text, integer)) return false;
  out = integer != 0;
  return true;
}

template <typename T>
constexpr const char* TypeName() {
  if constexpr (std::is_same_v<T, std::string>) return "text";
  else if constexpr (std::is_same_v<T, bool>) return "bool";
  else if constexpr (std::is_same_v<T, int>) return "int";
  else if constexpr (std::is_same_v<T, int64_t>) return "int64";
  else return "double";
}

bool MakeOwnerFolder(const std::string& folder, std::string& error) {
  std::error_code ec;
  // A folder made here is the store's own: owner-only. An existing folder is
  // left as its owner set it.
  if (std::filesystem::create_directories(folder, ec)) ::chmod(folder.c_str(), S_IRWXU);
  if (ec) {
    error = "create " + folder + ": " + ec.message();
    return false;
  }
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    error = folder + " is not a folder";
    return false;
  }
  return true;
}

}  // namespace

// A read-only layer of defaults, loaded from its list.
struct FactoryLayer {
  std::map<std::string, StoredValue> values;
};

struct ProfileStore::Impl {
  std::mutex mutex;
  std::shared_ptr<ProfileDatabase> overrides;
  std::shared_ptr<ProfileDatabase> user;
  bool overridesFailed = false;
  bool userFailed = false;
  std::string baseFolder;
  std::string oemFolder;
  std::shared_ptr<const FactoryLayer> base;  // null until loaded
  std::shared_ptr<const FactoryLayer> oem;

  struct Layers {
    std::shared_ptr<ProfileDatabase> user;
    std::shared_ptr<ProfileDatabase> overrides;
    std::shared_ptr<const FactoryLayer> oem;
    std::shared_ptr<const FactoryLayer> base;
  };

  static std::shared_ptr<const FactoryLayer> LoadLayer(const std::string& folder, const char* fileName) {
    auto layer = std::make_shared<FactoryLayer>();
    if (folder.empty()) return layer;
    const std::string path = (std::filesystem::path(folder) / fileName).string();
    bool found = false;
    ProfileList list = LoadProfileList(path, &found);
    if (!found) {
      Logger()->Info("no profile defaults at {}", path);
      return layer;
    }
    for (const auto& problem : list.problems) Logger()->Warn("{}: {}", path, problem);
    for (auto& [key, value] : list.values) layer->values.emplace(key, std::move(value));
    Logger()->Info("{} profile defaults loaded from {}", layer->values.size(), path);
    return layer;
  }

  // Opens a writable database that is not open yet; the caller holds `mutex`.
  // After a failure only writes try again (`retry`), so that frequent reads of
  // an unusable folder do not repeat the error line.
  bool EnsureOpen(std::shared_ptr<ProfileDatabase>& db, bool& failed, const std::string& folder, const char* fileName,
                  bool retry) {
    if (db) return true;
    if (failed && !retry) return false;
    std::string error;
    if (!MakeOwnerFolder(folder, error)) {
      failed = true;
      Logger()->Error("profile folder unusable: {}", error);
      return false;
    }
    db = ProfileDatabase::Open((std::filesystem::path(folder) / fileName).string(), error);
    failed = db == nullptr;
    if (failed) Logger()->Error("profile database unusable: {}", error);
    return !failed;
  }

  Layers Snapshot(const std::string& folder, Scope scope) {
    std::lock_guard<std::mutex> lock(mutex);
    if (!base) base = LoadLayer(baseFolder, kFactoryList);
    if (!oem) oem = LoadLayer(oemFolder, kOemList);
    EnsureOpen(overrides, overridesFailed, folder, kOverridesFile, false);
    if (scope == Scope::kUser) EnsureOpen(user, userFailed, folder, kUserFile, false);
    return {scope == Scope::kUser ? user : nullptr, overrides, oem, base};
  }

  std::shared_ptr<ProfileDatabase> Writable(const std::string& folder, Scope scope) {
    std::lock_guard<std::mutex> lock(mutex);
    if (scope == Scope::kUser) {
      EnsureOpen(user, userFailed, folder, kUserFile, true);
      return user;
    }
    EnsureOpen(overrides, overridesFailed, folder, kOverridesFile, true);
    return overrides;
  }

  // The value of the highest layer holding `key`; nullopt when none does or a
  // database failed (the caller then keeps its default rather than seeing a
  // lower layer's value).
  std::optional<StoredValue> Find(const std::string& folder, Scope scope, const std::string& key) {
    const Layers layers = Snapshot(folder, scope);
    for (const auto& db : {layers.user, layers.overrides}) {
      if (!db) continue;
      StoredValue value;
      std::string error;
      switch (db->Get(key, value, error)) {
        case ProfileDatabase::Lookup::kFound: return value;
        case ProfileDatabase::Lookup::kMissing: break;
        case ProfileDatabase::Lookup::kFailed:
          Logger()->Error("profile read of key [{}] failed: {}", key, error);
          return std::nullopt;
      }
    }
    for (const auto& layer : {layers.oem, layers.base}) {
      auto it = layer->values.find(key);
      if (it != layer->values.end()) return it->second;
    }
    return std::nullopt;
  }

  template <typename T>
  bool Get(const std::string& folder, Scope scope, const std::string& key, T& out) {
    const auto stored = Find(folder, scope, key);
    if (!stored) return false;
    if (Convert(*stored, out)) return true;
    std::string text;
    Convert(*stored, text);
    Logger()->Warn("profile value of key [{}] is not a {}: [{}]", key, TypeName<T>(), text);
    return false;
  }

  bool Set(const std::string& folder, Scope scope, const std::string& key, const StoredValue& value) {
    auto db = Writable(folder, scope);
    if (!db) return false;
    std::string error;
    if (db->Set(key, value, error)) return true;
    Logger()->Error("profile write of key [{}] failed: {}", key, error);
    return false;
  }
};

ProfileStore::ProfileStore(std::string folder, std::string baseFactoryFolder, std::string oemFactoryFolder)
    : m_strFolder(std::move(folder)), m_impl(std::make_unique<Impl>()) {
  m_impl->baseFolder = std::move(baseFactoryFolder);
  m_impl->oemFolder = std::move(oemFactoryFolder);
  std::lock_guard<std::mutex> lock(m_impl->mutex);
  m_impl->EnsureOpen(m_impl->overrides, m_impl->overridesFailed, m_strFolder, kOverridesFile, true);
}

ProfileStore::~ProfileStore() = default;

void ProfileStore::SetBaseFactoryPath(const std::string& folder) {
  std::lock_guard<std::mutex> lock(m_impl->mutex);
  m_impl->baseFolder = folder;
  m_impl->base.reset();
}

void ProfileStore::SetOemFactoryPath(const std::string& folder) {
  std::lock_guard<std::mutex> lock(m_impl->mutex);
  m_impl->oemFolder = folder;
  m_impl->oem.reset();
}

bool ProfileStore::Get(Scope scope, const std::string& key, std::string& value) {
  return m_impl->Get(m_strFolder, scope, key, value);
}
bool ProfileStore::Get(Scope scope, const std::string& key, bool& value) {
  return m_impl->Get(m_strFolder, scope, key, value);
}
bool ProfileStore::Get(Scope scope, const std::string& key, int& value) {
  return m_impl->Get(m_strFolder, scope, key, value);
}
bool ProfileStore::Get(Scope scope, const std::string& key, int64_t& value) {
  return m_impl->Get(m_strFolder, scope, key, value);
}
bool ProfileStore::Get(Scope scope, const std::string& key, double& value) {
  return m_impl->Get(m_strFolder, scope, key, value);
}

bool ProfileStore::Set(Scope scope, const std::string& key, const std::string& value) {
  return m_impl->Set(m_strFolder, scope, key, StoredValue(value));
}
bool ProfileStore::Set(Scope scope, const std::string& key, const char* value) {
  return Set(scope, key, std::string(value ? value : ""));
}
bool ProfileStore::Set(Scope scope, const std::string& key, bool value) {
  return m_impl->Set(m_strFolder, scope, key, StoredValue(static_cast<int64_t>(value ? 1 : 0)));
}
bool ProfileStore::Set(Scope scope, const std::string& key, int value) {
  return m_impl->Set(m_strFolder, scope, key, StoredValue(static_cast<int64_t>(value)));
}
bool ProfileStore::Set(Scope scope, const std::string& key, int64_t value) {
  return m_impl->Set(m_strFolder, scope, key, StoredValue(value));
}
bool ProfileStore::Set(Scope scope, const std::string& key, double value) {
  return m_impl->Set(m_strFolder, scope, key, StoredValue(value));
}

bool ProfileStore::Delete(Scope scope, const std::string& key) {
  auto db = m_impl->Writable(m_strFolder, scope);
  if (!db) return false;
  std::string error;
  if (db->Delete(key, error)) return true;
  Logger()->Error("profile delete of key [{}] failed: {}", key, error);
  return false;
}

std::map<std::string, std::string> ProfileStore::List() { return ListLayers(true); }

std::map<std::string, std::string> ProfileStore::ListDefaults() { return ListLayers(false); }

std::map<std::string, std::string> ProfileStore::ListLayers(bool withOverrides) {
  const Impl::Layers layers = m_impl->Snapshot(m_strFolder, Scope::kMachine);
  std::map<std::string, StoredValue> merged;
  if (withOverrides && layers.overrides) {
    std::string error;
    if (!layers.overrides->List(merged, error)) Logger()->Error("profile list failed: {}", error);
  }
  // emplace keeps a higher layer's value.
  for (const auto& layer : {layers.oem, layers.base}) {
    for (const auto& [key, value] : layer->values) merged.emplace(key, value);
  }
  std::map<std::string, std::string> out;
  for (const auto& [key, value] : merged) Convert(value, out[key]);
  return out;
}

}  // namespace marl::base::profile
