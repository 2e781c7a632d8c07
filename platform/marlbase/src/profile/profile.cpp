#include "marl/base/profile/profile.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>

namespace {

// The work folder's default, as the filesystem layer computes it.
std::string DefaultProfileFolder() {
  std::filesystem::path data;
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && std::filesystem::path(xdg).is_absolute()) {
    data = xdg;
  } else {
    const char* home = std::getenv("HOME");
    if (!home || !*home) {
      const passwd* entry = ::getpwuid(::getuid());
      home = entry ? entry->pw_dir : "/tmp";
    }
    data = std::filesystem::path(home) / ".local" / "share";
  }
  return (data / "Beamora" / "profile").string();
}

struct Global {
  std::mutex mutex;
  std::string folder;  // empty: the default
  std::string baseFactory = MARLBASE_SOURCE_DIR "/factory";
  std::string oemFactory;
  std::shared_ptr<marl::base::profile::ProfileStore> store;
};

Global& State() {
  static Global* global = new Global();  // never destroyed: usable from static destructors
  return *global;
}

std::shared_ptr<marl::base::profile::ProfileStore> Store() {
  Global& g = State();
  std::lock_guard<std::mutex> lock(g.mutex);
  if (!g.store) {
    g.store = std::make_shared<marl::base::profile::ProfileStore>(
        g.folder.empty() ? DefaultProfileFolder() : g.folder, g.baseFactory, g.oemFactory);
  }
  return g.store;
}

}  // namespace

namespace marl::base::profile {

bool ProfileGet(const std::string& key, std::string& value) { return Store()->Get(Scope::kMachine, key, value); }
bool ProfileGet(const std::string& key, bool& value) { return Store()->Get(Scope::kMachine, key, value); }
bool ProfileGet(const std::string& key, int& value) { return Store()->Get(Scope::kMachine, key, value); }
bool ProfileGet(const std::string& key, int64_t& value) { return Store()->Get(Scope::kMachine, key, value); }
bool ProfileGet(const std::string& key, double& value) { return Store()->Get(Scope::kMachine, key, value); }

bool ProfileSet(const std::string& key, const std::string& value) { return Store()->Set(Scope::kMachine, key, value); }
bool ProfileSet(const std::string& key, const char* value) { return Store()->Set(Scope::kMachine, key, value); }
bool ProfileSet(const std::string& key, bool value) { return Store()->Set(Scope::kMachine, key, value); }
bool ProfileSet(const std::string& key, int value) { return Store()->Set(Scope::kMachine, key, value); }
bool ProfileSet(const std::string& key, int64_t value) { return Store()->Set(Scope::kMachine, key, value); }
bool ProfileSet(const std::string& key, double value) { return Store()->Set(Scope::kMachine, key, value); }

bool ProfileDelete(const std::string& key) { return Store()->Delete(Scope::kMachine, key); }

bool UserProfileGet(const std::string& key, std::string& value) { return Store()->Get(Scope::kUser, key, value); }
bool UserProfileGet(const std::string& key, bool& value) { return Store()->Get(Scope::kUser, key, value); }
bool UserProfileGet(const std::string& key, int& value) { return Store()->Get(Scope::kUser, key, value); }
bool UserProfileGet(const std::string& key, int64_t& value) { return Store()->Get(Scope::kUser, key, value); }
bool UserProfileGet(const std::string& key, double& value) { return Store()->Get(Scope::kUser, key, value); }

bool UserProfileSet(const std::string& key, const std::string& value) { return Store()->Set(Scope::kUser, key, value); }
bool UserProfileSet(const std::string& key, const char* value) { return Store()->Set(Scope::kUser, key, value); }
bool UserProfileSet(const std::string& key, bool value) { return Store()->Set(Scope::kUser, key, value); }
bool UserProfileSet(const std::string& key, int value) { return Store()->Set(Scope::kUser, key, value); }
bool UserProfileSet(const std::string& key, int64_t value) { return Store()->Set(Scope::kUser, key, value); }
bool UserProfileSet(const std::string& key, double value) { return Store()->Set(Scope::kUser, key, value); }

bool UserProfileDelete(const std::string& key) { return Store()->Delete(Scope::kUser, key); }

std::map<std::string, std::string> ProfileListGet() { return Store()->List(); }

void SetProfileFolder(const std::string& folder) {
  Global& g = State();
  std::lock_guard<std::mutex> lock(g.mutex);
  g.folder = folder;
  g.store.reset();  // calls in flight finish on the store they hold
}

std::string GetProfileFolder() {
  Global& g = State();
  std::lock_guard<std::mutex> lock(g.mutex);
  return g.folder.empty() ? DefaultProfileFolder() : g.folder;
}

}  // namespace marl::base::profile

namespace marl::profile {

void SetBaseFactoryPath(const std::string& path) {
  auto& g = State();
  std::lock_guard<std::mutex> lock(g.mutex);
  g.baseFactory = path;
  if (g.store) g.store->SetBaseFactoryPath(path);
}

void SetOemFactoryPath(const std::string& path) {
  auto& g = State();
  std::lock_guard<std::mutex> lock(g.mutex);
  g.oemFactory = path;
  if (g.store) g.store->SetOemFactoryPath(path);
}

std::string GetBaseFactoryPath() {
  auto& g = State();
  std::lock_guard<std::mutex> lock(g.mutex);
  return g.baseFactory;
}

std::string GetOemFactoryPath() {
  auto& g = State();
  std::lock_guard<std::mutex> lock(g.mutex);
  return g.oemFactory;
}

}  // namespace marl::profile
