// Event tracking as the application finds it in the loaded libmarldevman.so:
// the module's registration, and every row of the vocabulary table exported
// with its value before any module has started. The test reads the objects
// through the dynamic linker only, so it holds no copy of its own.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <map>
#include <typeindex>
#include <set>
#include <string>
#include <vector>

#include "beamora/testing/module_fakes/library_module.h"
#include "marl/event_track/event_track.h"

namespace marl::event_track::test {
namespace {

struct Row {
  std::string group, name, value;
};

const std::vector<Row>& Rows() {
  static const std::vector<Row> rows = {
#define MARL_BURIED_POINT(group, name, value) {#group, #name, value},
#include "marl/event_track/buried_point_vocabulary.def"
#undef MARL_BURIED_POINT
  };
  return rows;
}

// The Itanium name of marl::event_track::<group>::<name>, a std::string.
std::string Mangled(const Row& row) {
  // Each part of the name is its length followed by its text: BuriedPointScenes and p2p give
  // 17BuriedPointScenes3p2p. The B5cxx11 in the tail is the tag of libstdc++'s newer std::string;
  // a library built with the older string would export the name without it, and dlsym would find
  // nothing.
  auto part = [](const std::string& s) { return std::to_string(s.size()) + s; };
  return "_ZN4marl11event_track" + part(row.group) + part(row.name) + "B5cxx11E";
}

bool ValidUtf8(const std::string& s) {
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    // The top bits of the lead byte give the length of the sequence, and 0 marks a byte that
    // cannot lead one, such as 0x80. For 0xe6, c >> 4 is 14, so n is 3 and two bytes of the form
    // 10xxxxxx must follow.
    const size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (size_t k = 1; k < n; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) >> 6) != 2) return false;
    }
    i += n;
  }
  return true;
}

TEST(EventVocabulary, GroupsAsThePlatformSpellsThem) {
  std::map<std::string, std::set<std::string>> names;
  std::map<std::string, std::string> value;
  for (const auto& row : Rows()) {
    EXPECT_TRUE(names[row.group].insert(row.name).second) << row.group << "::" << row.name;
    EXPECT_TRUE(ValidUtf8(row.value)) << row.name;
    value[row.group + "::" + row.name] = row.value;
  }
  EXPECT_EQ(names["BuriedPointScenes"].size(), 16u);
  EXPECT_EQ(names["BuriedPointKeyId"].size(), 34u);
  EXPECT_EQ(names["BuriedPointAttributesKey"].size(), 16u);
  EXPECT_EQ(names["BuriedPointAttributesValue"].size(), 45u);
  // Looking up a missing group above adds it as an empty set, so its own size check fails; this
  // count catches a fifth group in the table.
  EXPECT_EQ(names.size(), 4u);
  EXPECT_EQ(value["BuriedPointScenes::p2p"], "P2P");
  EXPECT_EQ(value["BuriedPointKeyId::useVideoAiFunction"], "UseVideoAIFunction");
  EXPECT_EQ(value["BuriedPointAttributesValue::barrageEmojiTypeOk"], "OK");
  EXPECT_EQ(value["BuriedPointAttributesValue::notLoginJoinMeeting"], "\u672a\u767b\u5f55\u52a0\u5165\u4f1a\u8bae");
  // Every other value that is not a boolean is a Chinese text.
  for (const auto& row : Rows()) {
    if (row.group != "BuriedPointAttributesValue" || row.name.rfind("bool", 0) == 0 || row.value == "OK") continue;
    // From 0xe0 on, a lead byte opens a sequence of three or more bytes, as Chinese characters
    // have; ASCII and two-byte letters stay below. An empty value gives 0 here and fails.
    EXPECT_GE(static_cast<unsigned char>(row.value[0]), 0xe0u) << row.name;
  }
}

TEST(EventVocabulary, ExportedWithTheirValuesOnceTheLibraryIsLoaded) {
  // The library's static objects are constructed before dlopen returns, so the strings can be read
  // at once. RTLD_LOCAL keeps its symbols out of the global scope, so they are looked up through
  // the handle.
  void* library = dlopen(BEAMORA_MARLDEVMAN_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  for (const auto& row : Rows()) {
    const auto* object = static_cast<const std::string*>(dlsym(library, Mangled(row).c_str()));
    ASSERT_NE(object, nullptr) << row.group << "::" << row.name;
    EXPECT_EQ(*object, row.value) << row.group << "::" << row.name;
  }
  dlclose(library);
}

TEST(EventTrackLibrary, RegisteredForItsElevenAppTypes) {
  std::string error;
  const auto modules = beamora::testing::ComponentModulesOf(BEAMORA_MARLDEVMAN_LIBRARY, &error);
  ASSERT_TRUE(error.empty()) << error;
  int entries = 0;
  for (const auto& entry : modules.modules) {
    if (entry.type != std::type_index(typeid(EventTrack))) continue;
    ++entries;
    EXPECT_EQ(entry.appTypes, (std::set<std::string>{"zm", "ovo", "zmt", "zmr", "ovoPhone", "whiteBoard", "castScreen",
                                                     "osd", "hardware", "", "zmk"}));
    for (const char* other : {"agent", "zmrSlave", "castScreenSlave", "assist"}) EXPECT_EQ(entry.appTypes.count(other), 0u);
  }
  // Without this count a library lacking the entry would pass, as the checks in the loop would
  // never run; a second entry fails as well.
  EXPECT_EQ(entries, 1);
}

}  // namespace
}  // namespace marl::event_track::test
