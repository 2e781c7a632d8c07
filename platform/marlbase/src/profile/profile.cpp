/*
 * Gives the whole process one profile store, with free functions to read, write and list settings
 * in a machine scope and a user scope. Each call fetches the current store through Store(), which
 * builds it on first use from the folder and factory paths held in Global. A successful write is
 * then announced through the ProfileManager service. Changing the folder drops the store, so the
 * next call builds a new one, while changing a factory path updates the existing store in place.
 */
#include "marl/base/profile/profile.h"
#include "marl/base/profile/profile_manager.h"


#include <filesystem>
#include <memory>
#include <mutex>

#include "marl/base/filesystem/app_path.h"

namespace {

std::string DefaultProfileFolder() {
  return marl::base::filesystem::GetAppWorkPath().Append("profile").GetUtf8String();
}

// The mutex guards all the other fields. The paths live here as well as in the store, so they can
// be set before a store exists and carry over to the next one.
struct Global {
  std::mutex mutex;
  std::string folder;  // empty: the default
  // The build and the installation put factory_profile.txt beside the framework.
  std::string baseFactory = marl::base::filesystem::GetFrameworkLibraryFolder();
  std::string oemFactory;
  std::shared_ptr<marl::base::profile::ProfileStore> store;
};

Global& State() {
  static Global* global = new Global();  // never destroyed: usable from static destructors
  return *global;
}

// Returns a shared_ptr copy, so the mutex is held only while the store is looked up or built, not
// while the caller reads or writes through it.
std::shared_ptr<marl::base::profile::ProfileStore> Store() {
  Global& g = State();
  std::lock_guard<std::mutex> lock(g.mutex);
  if (!g.store) {
    // The folder is resolved here and not earlier, so a SetProfileFolder call made before the
    // first access avoids the default altogether.
    g.store = std::make_shared<marl::base::profile::ProfileStore>(
        g.folder.empty() ? DefaultProfileFolder() : g.folder, g.baseFactory, g.oemFactory);
  }
  return g.store;
}

}  // namespace

namespace marl::base::profile {

// The heap-allocated shared_ptr keeps one reference forever, so the service outlives static
// destructors that still write settings.
std::shared_ptr<ProfileService> ProfileManager::GetService() {
  static auto* service = new std::shared_ptr<ProfileService>(std::make_shared<ProfileService>());  // never destroyed
  return *service;
}

namespace {
// Passes the store's result through and announces the change only if it was true. The Global mutex
// is already free by then, so a handler that reads a setting does not block on it.
bool Notify(bool stored, const char* scope, const std::string& key) {
  if (stored) ProfileManager::GetService()->onProfileChanged(std::string(scope), key);
  return stored;
}
}  // namespace

// The type of the value argument picks the overload; all of them read the machine scope, as the
// UserProfileGet family does the user scope.
bool ProfileGet(const std::string& key, std::string& value) { return Store()->Get(Scope::kMachine, key, value); }
bool ProfileGet(const std::string& key, bool& value) { return Store()->Get(Scope::kMachine, key, value); }
bool ProfileGet(const std::string& key, int& value) { return Store()->Get(Scope::kMachine, key, value); }
bool ProfileGet(const std::string& key, int64_t& value) { return Store()->Get(Scope::kMachine, key, value); }
bool ProfileGet(const std::string& key, double& value) { return Store()->Get(Scope::kMachine, key, value); }

bool ProfileSet(const std::string& key, const std::string& value) { return Notify(Store()->Set(Scope::kMachine, key, value), "machine", key); }
// Needed for string literals: without this overload a const char* would convert to bool in
// preference to std::string, and the text would be stored as a flag.
bool ProfileSet(const std::string& key, const char* value) { return Notify(Store()->Set(Scope::kMachine, key, value), "machine", key); }
bool ProfileSet(const std::string& key, bool value) { return Notify(Store()->Set(Scope::kMachine, key, value), "machine", key); }
bool ProfileSet(const std::string& key, int value) { return Notify(Store()->Set(Scope::kMachine, key, value), "machine", key); }
bool ProfileSet(const std::string& key, int64_t value) { return Notify(Store()->Set(Scope::kMachine, key, value), "machine", key); }
bool ProfileSet(const std::string& key, double value) { return Notify(Store()->Set(Scope::kMachine, key, value), "machine", key); }

bool ProfileDelete(const std::string& key) { return Store()->Delete(Scope::kMachine, key); }

bool UserProfileGet(const std::string& key, std::string& value) { return Store()->Get(Scope::kUser, key, value); }
bool UserProfileGet(const std::string& key, bool& value) { return Store()->Get(Scope::kUser, key, value); }
bool UserProfileGet(const std::string& key, int& value) { return Store()->Get(Scope::kUser, key, value); }
bool UserProfileGet(const std::string& key, int64_t& value) { return Store()->Get(Scope::kUser, key, value); }
bool UserProfileGet(const std::string& key, double& value) { return Store()->Get(Scope::kUser, key, value); }

bool UserProfileSet(const std::string& key, const std::string& value) { return Notify(Store()->Set(Scope::kUser, key, value), "user", key); }
// Keeps literals away from the bool overload, as in ProfileSet.
bool UserProfileSet(const std::string& key, const char* value) { return Notify(Store()->Set(Scope::kUser, key, value), "user", key); }
bool UserProfileSet(const std::string& key, bool value) { return Notify(Store()->Set(Scope::kUser, key, value), "user", key); }
bool UserProfileSet(const std::string& key, int value) { return Notify(Store()->Set(Scope::kUser, key, value), "user", key); }
bool UserProfileSet(const std::string& key, int64_t value) { return Notify(Store()->Set(Scope::kUser, key, value), "user", key); }
bool UserProfileSet(const std::string& key, double value) { return Notify(Store()->Set(Scope::kUser, key, value), "user", key); }

bool UserProfileDelete(const std::string& key) { return Store()->Delete(Scope::kUser, key); }

std::map<std::string, std::string> ProfileListGet() { return Store()->List(); }

std::map<std::string, std::string> ProfileListGetDefaults() { return Store()->ListDefaults(); }

// An empty folder returns to the default. The factory paths in Global are untouched and go into
// the next store.
void SetProfileFolder(const std::string& folder) {
  Global& g = State();
  std::lock_guard<std::mutex> lock(g.mutex);
  g.folder = folder;
  g.store.reset();  // calls in flight finish on the store they hold
}

std::string GetProfileFolder() {
  Global& g = State();
  std::lock_guard<std::mutex> lock(g.mutex);
  // An existing store is asked for the folder it uses. Otherwise the answer is the folder the
  // first access would choose, and no store is created just for the question.
  if (g.store) return g.store->Folder();
  return g.folder.empty() ? DefaultProfileFolder() : g.folder;
}

void SetBaseFactoryPath(const std::string& path) {
  auto& g = State();
  std::lock_guard<std::mutex> lock(g.mutex);
  g.baseFactory = path;
  // Without a store the path simply waits in Global until Store() builds one.
  if (g.store) g.store->SetBaseFactoryPath(path);
}

void SetOemFactoryPath(const std::string& path) {
  auto& g = State();
  std::lock_guard<std::mutex> lock(g.mutex);
  g.oemFactory = path;
  if (g.store) g.store->SetOemFactoryPath(path);
}

// Answers from Global, so it works before any store exists; until a path is set, this is the
// framework library's folder.
std::string GetBaseFactoryPath() {
  auto& g = State();
  std::lock_guard<std::mutex> lock(g.mutex);
  return g.baseFactory;
}

std::string GetOemFactoryPath() {
  auto& g = State();
  std::lock_guard<std::mutex> lock(g.mutex);
  // Empty until SetOemFactoryPath has been called.
  return g.oemFactory;
}

}  // namespace marl::base::profile
