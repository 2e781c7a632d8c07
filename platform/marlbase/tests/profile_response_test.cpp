/*
 * Checks the profile calls that answer a value, a code and a message together, comparing all
 * three. Values come from a factory text file and from machine and user writes, and are then read
 * back as text, number and flag. After that the test deletes them layer by layer and finally
 * points the store at an unusable folder. The store folder and the factory path are process-wide
 * settings, so the test saves the factory path first and puts the settings back at its end.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "marl/base/profile/profile.h"
#include "marl/base/profile/profile_response.h"
#include "marl/base/result_code.h"

namespace fs = std::filesystem;

namespace {

// Gives each test a folder named after the process and the test, so parallel runs do not share
// one. Removing it before use clears what an aborted run with the same process number may have
// left.
class ProfileResponse : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    m_root = fs::temp_directory_path() / ("marl_profile_response_" + std::to_string(::getpid()) + "_" + info->name());
    fs::remove_all(m_root);
    fs::create_directories(m_root / "factory");
  }
  void TearDown() override { fs::remove_all(m_root); }

  fs::path m_root;
};

}  // namespace

TEST_F(ProfileResponse, AnswersCodesAndValues) {
  namespace api = marl::profile;
  constexpr int kOk = marl::base::result::kSuccess;
  // Has to be read before the path is changed below, since it is needed for the restore at the
  // end.
  const std::string savedBase = marl::profile::GetBaseFactoryPath();
  std::ofstream(m_root / "factory" / "factory_profile.txt") << "f.flag = true\nf.text = factory\n";
  // The "store" folder does not exist yet; the first write has to create it.
  marl::base::profile::SetProfileFolder((m_root / "store").string());
  api::SetBaseFactoryPath((m_root / "factory").string());

  EXPECT_EQ(api::SetStringProfile("m.text", "").code, kOk);
  EXPECT_EQ(api::SetBoolProfile("m.flag", false).code, kOk);
  EXPECT_EQ(api::SetIntProfile("m.int", -12).code, kOk);
  EXPECT_EQ(api::SetStringUserProfile("u.text", "mine").code, kOk);
  EXPECT_EQ(api::SetBoolUserProfile("u.flag", true).code, kOk);
  // The same key as the machine value -12, so the rows can tell which layer answered.
  EXPECT_EQ(api::SetIntUserProfile("m.int", 99).code, kOk);

  // The text is read twice, through the machine call and through the user call; number and flag
  // are read through the machine calls only.
  struct Row {
    const char* key;
    marl::Response<std::string> text, userText;
    marl::Response<int> number;
    marl::Response<bool> flag;
  };
  // A missing key answers the type's plain value, which by itself looks like a stored one; only
  // the code tells them apart.
  const marl::Response<std::string> noText{"", api::kProfileNotFound, api::kProfileNotFoundText};
  const marl::Response<int> noInt{0, api::kProfileNotFound, api::kProfileNotFoundText};
  const marl::Response<bool> noBool{false, api::kProfileNotFound, api::kProfileNotFoundText};
  // A value that exists but does not convert answers exactly like a missing one: "true" is a flag
  // but no number, and "factory" is neither. The stored false reads as text "0" and number 0, and
  // -12 reads as true because it is not zero. Text u.text is invisible to the machine calls.
  const Row rows[] = {
      {"m.text", {"", kOk, ""}, {"", kOk, ""}, noInt, noBool},  // an empty stored text is a value
      {"m.flag", {"0", kOk, ""}, {"0", kOk, ""}, {0, kOk, ""}, {false, kOk, ""}},
      {"m.int", {"-12", kOk, ""}, {"99", kOk, ""}, {-12, kOk, ""}, {true, kOk, ""}},
      {"f.flag", {"true", kOk, ""}, {"true", kOk, ""}, noInt, {true, kOk, ""}},
      {"f.text", {"factory", kOk, ""}, {"factory", kOk, ""}, noInt, noBool},
      {"u.text", noText, {"mine", kOk, ""}, noInt, noBool},
      {"absent", noText, noText, noInt, noBool},
  };
  // Generic, so one comparison serves the text, number and flag answers.
  auto same = [](const auto& got, const auto& want) {
    return got.value == want.value && got.code == want.code && got.message == want.message;
  };
  for (const Row& row : rows) {
    EXPECT_TRUE(same(api::GetStringProfile(row.key), row.text)) << row.key;
    EXPECT_TRUE(same(api::GetStringUserProfile(row.key), row.userText)) << row.key;
    EXPECT_TRUE(same(api::GetIntProfile(row.key), row.number)) << row.key;
    EXPECT_TRUE(same(api::GetBoolProfile(row.key), row.flag)) << row.key;
  }
  EXPECT_EQ(api::GetIntUserProfile("m.int").value, 99);
  EXPECT_TRUE(api::GetBoolUserProfile("u.flag").value);

  // Removing the user's 99 uncovers the machine's -12. No factory line has this key, so the next
  // delete leaves nothing to find.
  EXPECT_EQ(api::DeleteUserProfile("m.int").code, kOk);
  EXPECT_EQ(api::GetIntUserProfile("m.int").value, -12);
  EXPECT_EQ(api::DeleteProfile("m.int").code, kOk);
  EXPECT_EQ(api::GetIntProfile("m.int").code, api::kProfileNotFound);
  EXPECT_EQ(api::DeleteProfile("m.int").code, kOk);  // nothing left to delete

  // Writes to an unusable folder answer the write failure.
  std::ofstream((m_root / "blocked").string()) << "a file";
  // A regular file stands where the folder should be, so the store cannot be opened there.
  marl::base::profile::SetProfileFolder((m_root / "blocked").string());
  const auto failed = api::SetIntProfile("k", 1);
  EXPECT_EQ(failed.code, api::kProfileWriteFailed);
  EXPECT_EQ(failed.message, api::kProfileWriteFailedText);
  // Deleting a missing key succeeded above; here it fails, because the store itself cannot be
  // reached.
  EXPECT_EQ(api::DeleteUserProfile("k").code, api::kProfileWriteFailed);
  // The factory text is not kept in the store, so it can still be read.
  EXPECT_EQ(api::GetStringProfile("f.text").value, "factory");

  // Both settings would otherwise keep pointing into the folder that TearDown removes.
  marl::base::profile::SetProfileFolder("");
  api::SetBaseFactoryPath(savedBase);
}
