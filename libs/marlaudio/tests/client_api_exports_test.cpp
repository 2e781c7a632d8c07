// The exported surface of the library's client APIs: AudioApi, DeviceApi,
// UltrasonicAlgorithmApi, the exported functions, the registrations, the test
// hook and the device and ultrasonic IPC clients, exactly the checked-in list.
#include <fstream>
#include <regex>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "beamora/testing/exports.h"

namespace {

TEST(AudioApiExports, TheLibraryExportsExactlyTheListedClientApi) {
  std::ifstream listed(MARLAUDIO_EXPORTED_API);
  ASSERT_TRUE(listed) << MARLAUDIO_EXPORTED_API;
  std::set<std::string> expected;
  for (std::string line; std::getline(listed, line);) {
    if (!line.empty()) expected.insert(line);
  }
  const std::regex ours(
      R"(^marl::audio::(AudioApi::|detail::SetSyncCallLimit|[A-Z][A-Za-z0-9_]*\()|)"
      R"(^marl::audio_device::(DeviceApi::|Device_IpcClient::|DeviceSignals_IpcClient::|)"
      R"([A-Z][A-Za-z0-9_]*(\[abi:cxx11\])?\()|)"
      R"(^marl::ultrasonic_algorithm::(UltrasonicAlgorithmApi::|UltrasonicAlgorithm_IpcClient::|)"
      R"(UltrasonicAlgorithmSignals_IpcClient::|[A-Z][A-Za-z0-9_]*\())");
  std::set<std::string> exported;
  for (const auto& symbol : beamora::testing::ExportedSymbols(MARLAUDIO_LIBRARY)) {
    if (symbol.kind == 'T' && std::regex_search(symbol.name, ours)) exported.insert(symbol.name);
  }
  // Audio: 183 methods, 120 functions, 4 registrations, the hook; device: 58
  // methods, 35 functions, 2 registrations; ultrasonic: 10 methods, 10
  // functions, 2 registrations. IPC clients: device 33 requests, ultrasonic
  // 8, each with its constructor, destructor and SetSignals; each subscriber
  // its handler table.
  EXPECT_EQ(expected.size(), 183u + 120u + 4u + 1u + 58u + 35u + 2u + 10u + 10u + 2u + (33u + 3u + 1u) + (8u + 3u + 1u));
  EXPECT_EQ(exported, expected);
}

}  // namespace
