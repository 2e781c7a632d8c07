#include "marl/base/secrets/secrets.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string_view>
#include <vector>

#include "marl/base/filesystem/app_path.h"

namespace marl::base::secrets {

namespace {

// File time stamps move in coarse steps: a file modified this close to the
// moment it was read may change again without a visible change of its stamps.
constexpr auto kSettledFor = std::chrono::seconds(2);

// The last file read and what it held, kept while its identity, size and time
// stamps stay as they were.
struct Kept {
  std::string path;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = -1;
  timespec modified{};
  timespec changed{};
  std::shared_ptr<const nlohmann::json> json;

  bool Matches(const std::string& file, const struct stat& info) const {
    return json && path == file && device == info.st_dev && inode == info.st_ino && size == info.st_size &&
           modified.tv_sec == info.st_mtim.tv_sec && modified.tv_nsec == info.st_mtim.tv_nsec &&
           changed.tv_sec == info.st_ctim.tv_sec && changed.tv_nsec == info.st_ctim.tv_nsec;
  }
};

std::mutex g_mutex;
std::string g_file;  // guarded by g_mutex; empty: the default
Kept g_kept;         // guarded by g_mutex

bool Settled(const struct stat& info) {
  const auto modified = std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
      std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec)));
  return std::chrono::system_clock::now() - modified > kSettledFor;
}

std::mutex g_sensitiveMutex;
std::vector<std::string> g_sensitive;                // guarded by g_sensitiveMutex
void (*g_sensitiveSink)(std::string_view) = nullptr;  // guarded by g_sensitiveMutex

// Caller holds g_sensitiveMutex.
void KeepSensitive(std::string_view text) {
  if (text.empty() || std::find(g_sensitive.begin(), g_sensitive.end(), text) != g_sensitive.end()) return;
  g_sensitive.emplace_back(text);
  if (g_sensitiveSink) g_sensitiveSink(text);
}

std::shared_ptr<const nlohmann::json> Read(const std::string& path, const struct stat& info) {
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_kept.Matches(path, info)) return g_kept.json;
  }
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  auto json = std::make_shared<const nlohmann::json>(nlohmann::json::parse(text.str(), nullptr, false));
  if (json->is_object()) {
    for (const auto& item : json->items()) {
      if (item.value().is_string()) AddSensitiveText(item.value().get_ref<const std::string&>());
    }
  }
  // Stamps taken before the read: a change after them shows as other stamps.
  if (Settled(info)) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_kept = Kept{path, info.st_dev, info.st_ino, info.st_size, info.st_mtim, info.st_ctim, json};
  }
  return json;
}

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
    const auto json = Read(path, info);
    if (!json->is_object()) return false;
    const auto found = json->find(name);
    if (found == json->end() || !found->is_string()) return false;
    value = found->get<std::string>();
    return true;
  } catch (...) {
    return false;
  }
}

void AddSensitiveText(std::string_view text) {
  try {
    std::lock_guard<std::mutex> lock(g_sensitiveMutex);
    KeepSensitive(text);
    if (text.find('\n') == std::string_view::npos) return;
    // A line of a PEM text may be copied alone.
    for (std::size_t at = 0; at < text.size();) {
      std::size_t end = text.find('\n', at);
      if (end == std::string_view::npos) end = text.size();
      std::string_view line = text.substr(at, end - at);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      KeepSensitive(line);
      at = end + 1;
    }
  } catch (...) {
  }
}

void SetSensitiveTextSink(void (*sink)(std::string_view text)) {
  std::lock_guard<std::mutex> lock(g_sensitiveMutex);
  g_sensitiveSink = sink;
  if (!sink) return;
  for (const std::string& text : g_sensitive) sink(text);
}

}  // namespace marl::base::secrets
