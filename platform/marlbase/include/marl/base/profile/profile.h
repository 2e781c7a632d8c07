#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "marl/base/marlbase_export.h"
#include "marl/base/profile/profile_store.h"

// The process-wide profile store. Every function is thread-safe and may be
// called from any thread or executor; none throws. The store is made at first
// use in the profile folder (below) with the factory and OEM folders set so
// far; conversions and file layout are those of ProfileStore.
namespace marl::base::profile {

// Readers: the caller presets its default; the value is filled, and true
// answered, only when the key holds a value of a convertible type.
MARLBASE_EXPORT bool ProfileGet(const std::string& key, std::string& value);
MARLBASE_EXPORT bool ProfileGet(const std::string& key, bool& value);
MARLBASE_EXPORT bool ProfileGet(const std::string& key, int& value);
MARLBASE_EXPORT bool ProfileGet(const std::string& key, int64_t& value);
MARLBASE_EXPORT bool ProfileGet(const std::string& key, double& value);

// Writers: the overrides layer; true once the value is on disk.
MARLBASE_EXPORT bool ProfileSet(const std::string& key, const std::string& value);
MARLBASE_EXPORT bool ProfileSet(const std::string& key, const char* value);
MARLBASE_EXPORT bool ProfileSet(const std::string& key, bool value);
MARLBASE_EXPORT bool ProfileSet(const std::string& key, int value);
MARLBASE_EXPORT bool ProfileSet(const std::string& key, int64_t value);
MARLBASE_EXPORT bool ProfileSet(const std::string& key, double value);

// Removes an override; the OEM or factory value, if any, shows again.
MARLBASE_EXPORT bool ProfileDelete(const std::string& key);

// The user layer: reads fall back to the machine chain when the user layer
// lacks the key; writes go to the user layer only.
MARLBASE_EXPORT bool UserProfileGet(const std::string& key, std::string& value);
MARLBASE_EXPORT bool UserProfileGet(const std::string& key, bool& value);
MARLBASE_EXPORT bool UserProfileGet(const std::string& key, int& value);
MARLBASE_EXPORT bool UserProfileGet(const std::string& key, int64_t& value);
MARLBASE_EXPORT bool UserProfileGet(const std::string& key, double& value);

MARLBASE_EXPORT bool UserProfileSet(const std::string& key, const std::string& value);
MARLBASE_EXPORT bool UserProfileSet(const std::string& key, const char* value);
MARLBASE_EXPORT bool UserProfileSet(const std::string& key, bool value);
MARLBASE_EXPORT bool UserProfileSet(const std::string& key, int value);
MARLBASE_EXPORT bool UserProfileSet(const std::string& key, int64_t value);
MARLBASE_EXPORT bool UserProfileSet(const std::string& key, double value);

MARLBASE_EXPORT bool UserProfileDelete(const std::string& key);

// Every machine-wide entry (overrides over OEM over factory) as key and text,
// sorted by key.
MARLBASE_EXPORT std::map<std::string, std::string> ProfileListGet();

// The shipped entries only (OEM over factory), for values that must not come
// from anything the program or a user wrote.
MARLBASE_EXPORT std::map<std::string, std::string> ProfileListGetDefaults();

// Folder of the writable databases. Until set: "profile" in the application's
// work path (filesystem::GetAppWorkPath) as it is when the store is first used.
// Setting it closes the current store; the next call opens the new folder.
MARLBASE_EXPORT void SetProfileFolder(const std::string& folder);
MARLBASE_EXPORT std::string GetProfileFolder();

// Folder holding the factory defaults ("factory_profile.txt"). Until set, the
// folder of libmarlbase.so itself, beside which the framework's list lies.
// Call before the first read; a later call takes effect at the next read.
MARLBASE_EXPORT void SetBaseFactoryPath(const std::string& path);
// Folder holding the OEM's defaults ("oem_profile.txt"); none until set.
MARLBASE_EXPORT void SetOemFactoryPath(const std::string& path);

MARLBASE_EXPORT std::string GetBaseFactoryPath();
MARLBASE_EXPORT std::string GetOemFactoryPath();

}  // namespace marl::base::profile

// The same operations under the framework's shorter name, the one the factory
// folders and the response forms (profile_response.h) are usually called by.
namespace marl {
namespace profile = base::profile;
}  // namespace marl
