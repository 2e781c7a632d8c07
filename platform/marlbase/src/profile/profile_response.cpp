#include "marl/base/profile/profile_response.h"

#include "marl/base/profile/profile.h"

namespace marl::base::profile {
namespace {

namespace store = marl::base::profile;

Response<EmptyData> Written(bool ok) {
  Response<EmptyData> response;
  if (!ok) {
    response.code = kProfileWriteFailed;
    response.message = kProfileWriteFailedText;
  }
  return response;
}

template <typename T>
Response<T> Read(bool user, const std::string& key) {
  Response<T> response;
  T value{};
  if ((user ? store::UserProfileGet(key, value) : store::ProfileGet(key, value))) {
    response.value = std::move(value);
  } else {
    response.code = kProfileNotFound;
    response.message = kProfileNotFoundText;
  }
  return response;
}

}  // namespace

Response<EmptyData> SetStringProfile(const std::string& key, const std::string& value) {
  return Written(store::ProfileSet(key, value));
}
Response<std::string> GetStringProfile(const std::string& key) { return Read<std::string>(false, key); }
Response<EmptyData> SetBoolProfile(const std::string& key, bool value) { return Written(store::ProfileSet(key, value)); }
Response<bool> GetBoolProfile(const std::string& key) { return Read<bool>(false, key); }
Response<EmptyData> SetIntProfile(const std::string& key, int value) { return Written(store::ProfileSet(key, value)); }
Response<int> GetIntProfile(const std::string& key) { return Read<int>(false, key); }
Response<EmptyData> DeleteProfile(const std::string& key) { return Written(store::ProfileDelete(key)); }

Response<EmptyData> SetStringUserProfile(const std::string& key, const std::string& value) {
  return Written(store::UserProfileSet(key, value));
}
Response<std::string> GetStringUserProfile(const std::string& key) { return Read<std::string>(true, key); }
Response<EmptyData> SetBoolUserProfile(const std::string& key, bool value) {
  return Written(store::UserProfileSet(key, value));
}
Response<bool> GetBoolUserProfile(const std::string& key) { return Read<bool>(true, key); }
Response<EmptyData> SetIntUserProfile(const std::string& key, int value) {
  return Written(store::UserProfileSet(key, value));
}
Response<int> GetIntUserProfile(const std::string& key) { return Read<int>(true, key); }
Response<EmptyData> DeleteUserProfile(const std::string& key) { return Written(store::UserProfileDelete(key)); }

}  // namespace marl::base::profile
