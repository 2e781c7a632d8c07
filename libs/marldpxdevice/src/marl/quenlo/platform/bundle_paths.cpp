#include "marl/quenlo/platform/bundle_paths.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include <pugixml.hpp>

#include "beamora/os/autostart.h"
#include "marl/base/exception/marl_exception.h"
#include "marl/base/filesystem/path.h"
#include "marl/base/log/log_manager.h"

namespace marl::quenlo {
namespace {

namespace fs = std::filesystem;
using marl::base::exception::MarlException;
using marl::base::filesystem::Path;

std::string& BasePath() {
  static std::string base;
  return base;
}

std::string Under(std::initializer_list<const char*> components) {
  Path path(BasePath());
  for (const char* component : components) path.Append(component);
  return path.GetUtf8String();
}

std::string Trim(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

bool Inside(const fs::path& root, const fs::path& path) {
  auto r = root.begin();
  auto p = path.begin();
  for (; r != root.end(); ++r, ++p) {
    if (p == path.end() || *r != *p) return false;
  }
  return true;
}

}  // namespace

void SetAppSupportBasePath(const std::string& path) { BasePath() = path; }
std::string GetAppSupportBasePath() { return BasePath(); }

std::string GetLauncherAppPath() { return Under({"Quenlo", "Quenlo.app"}); }
std::string GetLegacyLauncherAppPath() { return Under({"Corvane Wireless Pellarc", "app", "Corvane Pellarc.app"}); }
std::string GetLegacyLogDir() { return Under({"Corvane Wireless Pellarc", "log"}); }
std::string GetPcClientDir() { return Under({"Corvane Wireless Pellarc", "app"}); }
std::string GetPcClientAppPath() {
  return Under({"Corvane Wireless Pellarc", "app", "Corvane Wireless Pellarc.app"});
}
std::string GetPcClientVersionsDir() { return Under({"Corvane Pod"}); }
std::string GetVersionedPcClientAppPath(const std::string& folder) {
  return Path(folder).Append("Corvane Pod.app").GetUtf8String();
}

std::string BundleExecutable(const std::string& path) {
  Path bundle(path);
  if (!bundle.IsDirectory()) return path;
  return Path(path).Append("Contents").Append("MacOS").Append(bundle.GetStem()).GetUtf8String();
}

// The value after "execute =", without the blanks and carriage return around
// it: a line end of a CR LF file is no part of the program's name.
std::string ParseAutorunValue(const std::string& configText) {
  std::istringstream in(configText);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("execute", 0) != 0) continue;
    const auto equals = line.find('=');
    if (equals == std::string::npos || Trim(line.substr(0, equals)) != "execute") return {};
    return Trim(line.substr(equals + 1));
  }
  return {};
}

std::string GetAutorunAppPath(const std::string& volumePath) {
  std::ifstream in(fs::path(volumePath) / "config", std::ios::binary);
  if (!in) throw MarlException("autorun file open failed", 900599);
  std::ostringstream text;
  text << in.rdbuf();
  const std::string value = ParseAutorunValue(text.str());
  if (value.empty()) return Path(volumePath).Append("").GetUtf8String();

  const fs::path relative(value);
  bool refused = relative.is_absolute() || value.find('\\') != std::string::npos;
  for (const auto& component : relative) refused = refused || component == "..";
  const fs::path candidate = fs::path(volumePath) / relative;
  if (!refused) {
    // A link inside the volume may still point out of it.
    std::error_code ec;
    const fs::path root = fs::canonical(volumePath, ec);
    const fs::path real = ec ? fs::path() : fs::weakly_canonical(candidate, ec);
    refused = ec || !Inside(root, real);
  }
  if (refused) {
    marl::base::log::LogManager::GetCommonLogger("marl.dpxdevice")
        ->Warn("autorun path refused: volume:{}, value:{}", volumePath, value);
    throw MarlException("autorun path refused", 900599);
  }
  return candidate.string();
}

std::string GetBundleVersion(const std::string& bundlePath) {
  const fs::path plist = fs::path(bundlePath) / "Contents" / "Info.plist";
  pugi::xml_document document;
  if (!document.load_file(plist.c_str())) return {};  // binary plists are no XML
  const pugi::xml_node dict = document.child("plist").child("dict");
  for (pugi::xml_node key = dict.child("key"); key; key = key.next_sibling("key")) {
    if (std::string(key.child_value()) != "CFBundleShortVersionString") continue;
    const pugi::xml_node value = key.next_sibling();
    return std::string(value.name()) == "string" ? std::string(value.child_value()) : std::string();
  }
  return {};
}

bool SetAutoStart(const AutoStartInfo& info) {
  if (info.path.empty()) return false;
  const std::string executable = BundleExecutable(info.path);
  if (info.enable) {
    if (!beamora::os::HasAutostartEntry(info.name, executable)) {
      std::vector<std::string> args;
      std::istringstream words(info.args);
      for (std::string word; words >> word;) args.push_back(word);
      beamora::os::AddAutostartEntry(info.name, executable, args);
    }
  } else {
    beamora::os::RemoveAutostartEntry(info.name, executable);
  }
  return true;
}

void MakeTreeExecutable(const std::string& folder) {
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return;
  ::chmod(folder.c_str(), 0755);
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (::lstat(it->path().c_str(), &info) != 0) continue;
    if (S_ISDIR(info.st_mode) || S_ISREG(info.st_mode)) ::chmod(it->path().c_str(), 0755);
  }
}

std::string GetPlatformName() { return "linux"; }
std::string GetLoaderMutexName() { return "daemon_loader"; }

}  // namespace marl::quenlo
