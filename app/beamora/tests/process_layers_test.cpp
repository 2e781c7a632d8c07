// The application's libraries loaded into one process hold each platform
// layer's process-wide state once: a second copy of a layer would keep its
// own display name, error handlers or log sink beside the first.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <link.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "beamora/testing/exports.h"

namespace {

struct LoadedObject {
  std::string path;
  uintptr_t base = 0;
};

std::vector<LoadedObject> LoadedObjects() {
  std::vector<LoadedObject> objects;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* out) {
        std::string path = info->dlpi_name != nullptr ? info->dlpi_name : "";
        if (path.empty()) path = std::filesystem::read_symlink("/proc/self/exe").string();
        static_cast<std::vector<LoadedObject>*>(out)->push_back({path, info->dlpi_addr});
        return 0;
      },
      &objects);
  return objects;
}

// Objects of the system (Qt, OpenSSL, the C library) hold none of our layers.
bool IsSystemObject(const std::string& path) {
  return path.starts_with("/usr/") || path.starts_with("/lib") || path.find("linux-vdso") != std::string::npos;
}

// One variable of each layer's process-wide state, as nm names it.
struct LayerState {
  const char* layer;
  const char* symbol;
};
constexpr LayerState kLayerStates[] = {
    {"os", "beamora::os::(anonymous namespace)::g_display_name"},
    {"os", "beamora::os::(anonymous namespace)::g_handlers_once"},
    {"os", "beamora::os::(anonymous namespace)::g_server"},
    {"admwrap", "admwrap::(anonymous namespace)::g_callback"},
    {"admwrap", "admwrap::(anonymous namespace)::TheTable()::table"},
    {"rtckit", "rtc::(anonymous namespace)::State()::state"},
    {"crashkit", "crashkit::(anonymous namespace)::g_installed"},
    {"rtp", "rtp::(anonymous namespace)::InitLibrary()::ok"},
    {"marlbase", "marl::base::threading::(anonymous namespace)::g_installed"},
};

class ProcessLayersTest : public ::testing::Test {
 protected:
  // Every staged library, loaded with all its symbols bound: a layer that
  // does not export what a library uses fails here.
  static void SetUpTestSuite() {
    std::vector<std::string> libraries;
    for (const auto& entry : std::filesystem::directory_iterator(BEAMORA_STAGED_LIBRARIES)) {
      if (entry.is_regular_file() && entry.path().extension() == ".so") libraries.push_back(entry.path());
    }
    std::sort(libraries.begin(), libraries.end());
    for (const auto& library : libraries) {
      void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
      if (handle == nullptr) {
        s_failures->push_back(dlerror());
      } else {
        s_staged->push_back(library);
      }
    }
  }

  static inline auto* s_staged = new std::vector<std::string>();
  static inline auto* s_failures = new std::vector<std::string>();
};

TEST_F(ProcessLayersTest, EveryStagedLibraryLoads) {
  EXPECT_TRUE(s_failures->empty()) << s_failures->size() << " failed, first: "
                                   << (s_failures->empty() ? "" : s_failures->front());
  // The product's libraries and the three layers of their own, at least.
  const std::set<std::string> expected = {"libbeamora_os.so", "librtckit.so",   "libadmwrap.so", "libmarlbase.so",
                                          "libmarlui.so",     "libuibusiness.so", "libremoteinput.so",
                                          "libcapturemodule.so", "libzrtc.so"};
  std::set<std::string> staged;
  for (const auto& path : *s_staged) staged.insert(std::filesystem::path(path).filename());
  for (const auto& name : expected) EXPECT_TRUE(staged.count(name)) << name << " is not staged";
}

// By file name: the same library from two folders is two copies as well.
TEST_F(ProcessLayersTest, NoLibraryIsLoadedTwice) {
  std::map<std::string, std::vector<std::string>> byName;
  for (const auto& object : LoadedObjects()) {
    if (!IsSystemObject(object.path)) byName[std::filesystem::path(object.path).filename()].push_back(object.path);
  }
  for (const auto& [name, paths] : byName) {
    EXPECT_EQ(paths.size(), 1u) << name << " is loaded from " << paths.front() << " and " << paths.back();
  }
}

TEST_F(ProcessLayersTest, EachLayerStateExistsOnce) {
  std::map<std::string, std::map<uintptr_t, std::string>> copies;  // symbol -> address -> holder
  for (const auto& object : LoadedObjects()) {
    if (IsSystemObject(object.path)) continue;
    for (const auto& symbol : beamora::testing::DefinedSymbols(object.path)) {
      for (const auto& state : kLayerStates) {
        if (symbol.name == state.symbol) copies[state.symbol][object.base + symbol.address] = object.path;
      }
    }
  }
  for (const auto& state : kLayerStates) {
    const auto& found = copies[state.symbol];
    std::string holders;
    for (const auto& [address, path] : found) holders += " " + std::filesystem::path(path).filename().string();
    EXPECT_EQ(found.size(), 1u) << state.layer << ": " << state.symbol << " exists " << found.size()
                                << " times, in" << holders;
  }
}

// The layers of their own export their API only: what their code uses of
// other libraries (fmt, libyuv, the C++ library's templates aside) stays inside.
TEST_F(ProcessLayersTest, LayerLibrariesExportOnlyTheirNamespaces) {
  const struct {
    const char* library;
    const char* names;
  } layers[] = {
      {"libbeamora_os.so", "beamora::os"},
      {"librtckit.so", "rtc|webrtc"},
      {"libadmwrap.so", "admwrap"},
  };
  for (const auto& layer : layers) {
    const std::regex ours(std::string(R"(^((typeinfo|typeinfo name|vtable) for )?()") + layer.names + ")::");
    int count = 0;
    std::vector<std::string> foreign;
    for (const auto& symbol : beamora::testing::ExportedSymbols(std::string(BEAMORA_STAGED_LIBRARIES) + "/" + layer.library)) {
      // Weak and unique symbols are the compiler's instances of templates.
      if (symbol.kind == 'W' || symbol.kind == 'V' || symbol.kind == 'u' || symbol.name.starts_with("_")) continue;
      if (std::regex_search(symbol.name, ours)) {
        ++count;
      } else {
        foreign.push_back(symbol.name);
      }
    }
    EXPECT_GT(count, 0) << layer.library;
    EXPECT_TRUE(foreign.empty()) << layer.library << ": " << foreign.size()
                                 << " foreign, first: " << (foreign.empty() ? "" : foreign.front());
  }
}

}  // namespace
