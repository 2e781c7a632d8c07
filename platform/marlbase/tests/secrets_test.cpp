/*
 * Checks that GetSecret answers from what the chosen secrets file holds at that moment, with no
 * call needed to announce a change. SetSecretsFile keeps its choice outside the fixture, so each
 * test sets its own file in a temporary directory and the fixture resets the choice afterwards.
 * The table cases write a file, ask once, change it and ask again.
 */
#include "marl/base/secrets/secrets.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "beamora/testing/temp_dir.h"

namespace {

namespace secrets = marl::base::secrets;

// Writes `text` to `path` in place (truncated, not replaced), owner-only.
void Write(const std::string& path, const std::string& text) {
  // The temporary stream closes at the end of this statement, so the text is written out before
  // the mode is set.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  // Replaces the whole mode with 0600, which also takes away a group bit left by an earlier case.
  std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

// Moves the modification time an hour back: the file reads as long settled.
void Age(const std::string& path) {
  const timespec stamps[2] = {{0, UTIME_OMIT}, {time(nullptr) - 3600, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), stamps, 0), 0);
}

std::string Value(const std::string& name = "push.sign_key") {
  std::string value;
  return secrets::GetSecret(name, value) ? value : "<none>";
}

class SecretsFile : public ::testing::Test {
 public:
  // A destructor body runs before the members go, so the choice is reset while m_dir still exists.
  ~SecretsFile() override { secrets::SetSecretsFile(""); }

  beamora::testing::TempDir m_dir{"marl_secrets"};
  const std::string m_file = (m_dir.path / "secrets.json").string();
};

// Every change of the file between two questions shows in the second answer,
// whether the first read was of a fresh file or of a long settled one.
TEST_F(SecretsFile, EveryChangeShowsInTheNextAnswer) {
  secrets::SetSecretsFile(m_file);
  struct Case {
    const char* name;
    std::function<void(SecretsFile&)> change;
    std::string expected;
  };
  const std::string other = (m_dir.path / "other.json").string();
  const std::vector<Case> cases = {
      {"rewritten in place, same size", [](SecretsFile& t) { Write(t.m_file, R"({"push.sign_key":"bbbbbbb"})"); }, "bbbbbbb"},
      {"rewritten in place, longer", [](SecretsFile& t) { Write(t.m_file, R"({"push.sign_key":"bbbbbbbbb"})"); },
       "bbbbbbbbb"},
      {"replaced by another file of the same size and age",
       [&other](SecretsFile& t) {
         Write(other, R"({"push.sign_key":"ccccccc"})");
         Age(other);
         std::filesystem::rename(other, t.m_file);
       },
       "ccccccc"},
      {"made readable by the group",
       [](SecretsFile& t) {
         // Adding the bit turns 0600 into 0640. The content stays as it was, so the mode alone
         // makes the secret unavailable.
         std::filesystem::permissions(t.m_file, std::filesystem::perms::group_read, std::filesystem::perm_options::add);
       },
       "<none>"},
      {"removed", [](SecretsFile& t) { std::filesystem::remove(t.m_file); }, "<none>"},
  };
  for (const bool settled : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (settled ? ", settled before" : ", fresh before"));
      Write(m_file, R"({"push.sign_key":"aaaaaaa","push.nonce_suffix":":00000001"})");
      if (settled) Age(m_file);
      // Needed as more than a sanity check: it makes the reader see the old content first, so that
      // a missed change would show as a stale answer below.
      ASSERT_EQ(Value(), "aaaaaaa");
      ASSERT_EQ(Value("push.nonce_suffix"), ":00000001");
      c.change(*this);
      EXPECT_EQ(Value(), c.expected);
    }
  }
}

TEST_F(SecretsFile, AnotherFileNameIsReadAfresh) {
  const std::string second = (m_dir.path / "second.json").string();
  Write(m_file, R"({"push.sign_key":"aaaaaaa"})");
  Age(m_file);
  // As long as the first file and about as old, so the name and the content are what tell them
  // apart.
  Write(second, R"({"push.sign_key":"ddddddd"})");
  Age(second);
  secrets::SetSecretsFile(m_file);
  EXPECT_EQ(Value(), "aaaaaaa");
  secrets::SetSecretsFile(second);
  EXPECT_EQ(Value(), "ddddddd");
  secrets::SetSecretsFile(m_file);
  EXPECT_EQ(Value(), "aaaaaaa");
}

}  // namespace
