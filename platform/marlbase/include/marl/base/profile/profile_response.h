#pragma once

#include <string>

#include "marl/base/marlbase_export.h"
#include "marl/base/profile/profile.h"
#include "marl/response.h"

// The profile store's operations in the response form: each answers code
// 900200 on success, otherwise one of the codes below with its text as the
// message. They run on the process-wide store of profile.h (same layers,
// conversions and threading); none throws.
namespace marl::base::profile {

inline constexpr int kProfileNotFound = 902901;  // "profile key not found"
inline constexpr int kProfileWriteFailed = 902902;  // "profile write failed"
inline constexpr const char* kProfileNotFoundText = "profile key not found";
inline constexpr const char* kProfileWriteFailedText = "profile write failed";

// Machine-wide: reads overrides -> OEM -> factory, writes the overrides. A get
// answers kProfileNotFound when no layer holds the key or its value does not
// convert to the type asked for; the value is then value-initialised.
MARLBASE_EXPORT Response<EmptyData> SetStringProfile(const std::string& key, const std::string& value);
MARLBASE_EXPORT Response<std::string> GetStringProfile(const std::string& key);
MARLBASE_EXPORT Response<EmptyData> SetBoolProfile(const std::string& key, bool value);
MARLBASE_EXPORT Response<bool> GetBoolProfile(const std::string& key);
MARLBASE_EXPORT Response<EmptyData> SetIntProfile(const std::string& key, int value);
MARLBASE_EXPORT Response<int> GetIntProfile(const std::string& key);
// Success also when no override held the key.
MARLBASE_EXPORT Response<EmptyData> DeleteProfile(const std::string& key);

// The user layer, falling back to the machine-wide layers on reads.
MARLBASE_EXPORT Response<EmptyData> SetStringUserProfile(const std::string& key, const std::string& value);
MARLBASE_EXPORT Response<std::string> GetStringUserProfile(const std::string& key);
MARLBASE_EXPORT Response<EmptyData> SetBoolUserProfile(const std::string& key, bool value);
MARLBASE_EXPORT Response<bool> GetBoolUserProfile(const std::string& key);
MARLBASE_EXPORT Response<EmptyData> SetIntUserProfile(const std::string& key, int value);
MARLBASE_EXPORT Response<int> GetIntUserProfile(const std::string& key);
MARLBASE_EXPORT Response<EmptyData> DeleteUserProfile(const std::string& key);

}  // namespace marl::base::profile
