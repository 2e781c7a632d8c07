// Package checks (signatures made by the openssl tool), safe file names,
// path containment, file resize and sequence ids.
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "beamora/testing/fixture.h"
#include "beamora/testing/package_key.h"
#include "beamora/testing/temp_dir.h"
#include "marl/base/algorithm/snow_flake.h"
#include "marl/base/filesystem/path.h"
#include "marl/base/security/package_verifier.h"

namespace {

using marl::base::security::PackageExpectation;
using marl::base::security::PackageVerifier;
namespace fs = std::filesystem;

// Runs each test with one trusted key and a second key that is never trusted. The trust settings
// are static in PackageVerifier, so TearDown has to clear them whatever the test did, including
// the test that removes the key itself.
class PackageVerifierTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!m_key.Ready() || !m_other.Ready()) BEAMORA_FIXTURE_UNAVAILABLE("openssl could not make an Ed25519 key");
    ASSERT_TRUE(PackageVerifier::AddTrustedKeyForTesting(m_key.PublicPem()));
    PackageVerifier::IgnorePinnedKeysForTesting(true);
  }
  void TearDown() override {
    PackageVerifier::AddTrustedKeyForTesting("");
    PackageVerifier::IgnorePinnedKeysForTesting(false);
  }
  // Truncates an existing file of that name and has it closed on return, so the caller can sign,
  // append to or verify the path at once.
  std::string Write(const std::string& name, const std::string& content) {
    const auto path = (m_dir.path / name).string();
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  beamora::testing::TempDir m_dir{"package_verifier"};
  beamora::testing::TestPackageKey m_key;
  beamora::testing::TestPackageKey m_other;
};

TEST_F(PackageVerifierTest, AcceptsOnlyAnIntactFileSignedByATrustedKey) {
  const std::string content(100000, 'p');
  // A well-formed digest of 32 digits that is not the content's, so the row using it fails on
  // comparison and not on format.
  const std::string md5 = "3b8ecc9c98ed5d41e1b3d9e59bc6e5f5";
  // Computed directly with zlib, starting from 0, so the expected checksum does not depend on the
  // code under test.
  const auto crc = static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(content.data()), content.size()));
  struct Row {
    const char* name;
    // The answer may differ from the argument: the symbolic link row returns the link's path
    // instead of the file's.
    std::function<std::string(const std::string&)> prepare;  // answers the path to verify
    PackageExpectation expect;
    const char* reason;  // empty: accepted
  };
  auto plain = [&](const std::string& path) { return path; };
  // Builds a prepare step that signs with the given key. The inner lambda holds a reference to the
  // key, which is fine for the fixture members passed here because they outlive the rows. The
  // signature lands beside the file, at the path plus ".sig".
  auto signedBy = [&](const beamora::testing::TestPackageKey& key) {
    return [&key](const std::string& path) {
      EXPECT_TRUE(key.Sign(path));
      return path;
    };
  };
  // The probe file has the same bytes as every package below, so its digest serves all rows. It
  // comes from the verifier's own helper, so the rows show that the two agree, not that the digest
  // itself is right.
  const std::string realMd5 = PackageVerifier::GetFileMd5(Write("probe", content));
  ASSERT_EQ(realMd5.size(), 32u);
  std::string upper = realMd5;
  // The cast to unsigned char is needed because toupper is undefined for negative values other
  // than EOF.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const int64_t size = static_cast<int64_t>(content.size());
  // An omitted value is not compared: nullopt skips the crc32 and an empty expectation leaves the
  // signature check alone. The rows with a wrong size, md5 or crc32 are properly signed, so their
  // reason comes from that one comparison. Matching size and md5 do not make up for a missing
  // signature.
  const Row rows[] = {
      {"good", signedBy(m_key), {size, realMd5, crc, ""}, ""},
      {"upper-case md5", signedBy(m_key), {size, upper, std::nullopt, ""}, ""},
      {"signature alone", signedBy(m_key), {}, ""},
      {"wrong md5", signedBy(m_key), {size, md5, std::nullopt, ""}, "md5 mismatch"},
      {"wrong size", signedBy(m_key), {size + 1, realMd5, std::nullopt, ""}, "size mismatch"},
      {"wrong crc", signedBy(m_key), {size, realMd5, crc + 1, ""}, "crc32 mismatch"},
      {"no signature", plain, {size, realMd5, std::nullopt, ""}, "signature missing"},
      {"other key", signedBy(m_other), {}, "bad signature"},
      {"65-byte signature",
       [&](const std::string& path) {
         EXPECT_TRUE(m_key.Sign(path));
         // An Ed25519 signature is 64 bytes long; one appended byte makes 65, which is refused for
         // its size before its content matters.
         std::ofstream(path + ".sig", std::ios::binary | std::ios::app) << 'x';
         return path;
       },
       {},
       "signature size"},
      {"changed after signing",
       [&](const std::string& path) {
         EXPECT_TRUE(m_key.Sign(path));
         // Appends after signing, so the signature is intact but belongs to the shorter content.
         // No size is expected in this row, so the signature alone has to notice.
         std::ofstream(path, std::ios::binary | std::ios::app) << 'x';
         return path;
       },
       {},
       "bad signature"},
      {"symbolic link",
       [&](const std::string& path) {
         EXPECT_TRUE(m_key.Sign(path));
         const std::string link = path + ".link";
         fs::create_symlink(path, link);
         // Gives the link a valid signature under its own name, otherwise the row could fail for a
         // missing signature instead of for being a link.
         fs::copy_file(path + ".sig", link + ".sig");
         return link;
       },
       {},
       "not a regular file"},
  };
  int n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The counter gives pkg0, pkg1 and so on, so a signature or link left by one row is never
    // found by another.
    const std::string path = row.prepare(Write("pkg" + std::to_string(n++), content));
    const auto verdict = PackageVerifier::Verify(path, row.expect);
    EXPECT_EQ(verdict.reason, row.reason);
    EXPECT_EQ(verdict.ok, std::string(row.reason).empty());
    EXPECT_EQ(verdict.code, verdict.ok ? 900200 : 900599);
  }

  // No key at all: nothing passes.
  PackageVerifier::AddTrustedKeyForTesting("");
  // The file is signed with the key that was trusted until the line above, so the lost trust is
  // the one reason left to refuse it.
  const std::string path = signedBy(m_key)(Write("nokeys", content));
  EXPECT_EQ(PackageVerifier::Verify(path, {}).reason, "signature check not available");
  EXPECT_FALSE(PackageVerifier::AddTrustedKeyForTesting("not a key"));
}

// The function answers the name unchanged or an empty string; it never repairs a name, so callers
// have to treat empty as refused.
TEST(SafeFileName, KeepsPlainNamesOnly) {
  // The name with an embedded NUL is built with an explicit length of 3, since a plain literal
  // would end at "a". The limit is counted in bytes: 255 pass and 256 do not. Bytes outside ASCII
  // are kept as they are.
  const std::pair<std::string, std::string> cases[] = {
      {"a.bin", "a.bin"},     {"\xE6\x96\x87.bin", "\xE6\x96\x87.bin"},
      {"", ""},               {".", ""},
      {"..", ""},             {".hidden", ""},
      {"a/b", ""},            {"a\\b", ""},
      {std::string("a\0b", 3), ""}, {std::string(255, 'n'), std::string(255, 'n')},
      {std::string(256, 'n'), ""},
  };
  for (const auto& [name, expected] : cases) {
    EXPECT_EQ(marl::base::filesystem::SafeFileName(name), expected) << name;
  }
}

TEST(PathInside, ResolvesDotsAndLinksBeforeComparing) {
  beamora::testing::TempDir dir("path_inside");
  const auto work = dir.path / "work";
  fs::create_directories(work);
  fs::create_directories(dir.path / "outside");
  // A link that sits inside the work folder but leads out of it, so a comparison of the written
  // path alone would call its content inside.
  fs::create_directory_symlink(dir.path / "outside", work / "escape");
  // None of the leaf files exist, so paths have to resolve without them. The folder does not count
  // as inside itself, and "workshop" begins with the same letters as "work", which catches a bare
  // string prefix test.
  const std::pair<fs::path, bool> cases[] = {
      {work / "a.pkg", true},           {work / "sub" / ".." / "a.pkg", true},
      {work / ".." / "a.pkg", false},   {work / "escape" / "a.pkg", false},
      {work, false},                    {dir.path / "workshop" / "a", false},
  };
  for (const auto& [path, inside] : cases) {
    EXPECT_EQ(marl::base::filesystem::PathInside(work.string(), path.string()), inside) << path;
  }
}

TEST(ResizeFile, CutsAndRefusesWhatIsNoFile) {
  beamora::testing::TempDir dir("resize_file");
  const auto file = (dir.path / "f").string();
  std::ofstream(file) << "0123456789";
  // Keeps the first 4 of 10 bytes.
  EXPECT_TRUE(marl::base::filesystem::ResizeFile(file, 4));
  EXPECT_EQ(fs::file_size(file), 4u);
  // A missing file and a folder are both refused, even for length 0.
  EXPECT_FALSE(marl::base::filesystem::ResizeFile((dir.path / "none").string(), 0));
  EXPECT_FALSE(marl::base::filesystem::ResizeFile(dir.path.string(), 0));
}

TEST(SnowFlake, IdsAreUniqueAndIncreasingAcrossThreads) {
  // Sized before the threads start and not resized later, so the references they hold stay valid.
  // Each thread appends to its own list, so no lock is needed.
  std::vector<std::vector<int64_t>> ids(4);
  std::vector<std::thread> threads;
  for (auto& list : ids) {
    threads.emplace_back([&list] {
      for (int i = 0; i < 10000; ++i) list.push_back(marl::base::algorithm::snow_flake::GenerateSeqId());
    });
  }
  for (auto& thread : threads) thread.join();
  std::set<int64_t> all;
  // Sorted with a positive first element means that every id in the list is positive. is_sorted
  // accepts equal neighbours, so duplicates are left to the set.
  for (const auto& list : ids) {
    EXPECT_TRUE(std::is_sorted(list.begin(), list.end()));
    EXPECT_GT(list.front(), 0);
    all.insert(list.begin(), list.end());
  }
  // Four lists of 10000 ids; a duplicate within a thread or between threads would make the set
  // smaller.
  EXPECT_EQ(all.size(), 40000u);
}

}  // namespace
