#include "marl/base/secrets/secrets.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>

#include "marl/base/filesystem/app_path.h"

namespace marl::base::secrets {

namespace {
std::mutex g_mutex;
std::string g_file;  // guarded by g_mutex; empty: the default
}  // namespace

void SetSecretsFile(const std::string& path) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_file = path;
}

std::string GetSecretsFile() {
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!g_file.empty()) return g_file;
  }
  return filesystem::GetAppWorkPath().GetUtf8String() + "/secrets.json";
}

bool GetSecret(const std::string& name, std::string& value) {
  try {
    const std::string path = GetSecretsFile();
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    // A secret others could read is no secret; one others could write is not ours.
    if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0 || info.st_uid != ::geteuid()) return false;
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    const auto json = nlohmann::json::parse(text.str(), nullptr, false);
    if (!json.is_object()) return false;
    const auto found = json.find(name);
    if (found == json.end() || !found->is_string()) return false;
    value = found->get<std::string>();
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace marl::base::secrets
