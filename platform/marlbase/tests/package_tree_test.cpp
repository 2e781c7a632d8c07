// Signed bundle manifests: written by coreutils' sha256sum, signed by the
// openssl tool.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "beamora/testing/fixture.h"
#include "beamora/testing/package_key.h"
#include "beamora/testing/process.h"
#include "beamora/testing/temp_dir.h"
#include "marl/base/security/package_verifier.h"

namespace {

using marl::base::security::PackageVerifier;
namespace fs = std::filesystem;

// Creates the parent folders first, because an ofstream does not. Opening truncates, so the same
// call both adds a new file and replaces an existing one. The temporary stream is destroyed at the
// end of the statement, which flushes and closes the file before the next step hashes or verifies
// it.
void Put(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

// A bundle of three files with its manifest written by sha256sum.
fs::path MakeBundle(const fs::path& root) {
  Put(root / "Contents/MacOS/companion", std::string(300000, 'x'));
  Put(root / "Contents/Resources/a b.txt", "spaced name");
  Put(root / "Contents/Info.plist", "<plist/>");
  // Starts at -1 so that a command whose status is never filled in cannot pass as success.
  int status = -1;
  // Written beside the tree first, so that find does not list it.
  const std::string aside = root.string() + ".manifest";
  // The cd makes find print relative paths, and sed strips the leading "./" because the manifest
  // reader refuses that form. xargs splits at line feeds alone, so "a b.txt" stays one argument.
  // The finished list is then moved into the tree, where the verifier must not count it or its
  // signature as extra files; the intact row depends on that.
  beamora::testing::ShellOutput("cd '" + root.string() +
                                    "' && find . -type f | sed 's|^\\./||' | sort | xargs -d '\\n' sha256sum > '" +
                                    aside + "' && mv '" + aside + "' Contents/manifest.sha256",
                                &status);
  // A fatal ASSERT is allowed only in functions that return void, so a failed command is recorded
  // here and the path is still returned.
  EXPECT_EQ(status, 0);
  return root / "Contents/manifest.sha256";
}

// The trusted test key and the pinned-key switch are static state of PackageVerifier, not of the
// fixture. SetUp installs both and TearDown undoes both, otherwise a later test in the same
// process would start with this key trusted.
class PackageTreeTest : public ::testing::Test {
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

  beamora::testing::TempDir m_dir{"package_tree"};
  beamora::testing::TestPackageKey m_key;
  beamora::testing::TestPackageKey m_other;
};

TEST_F(PackageTreeTest, AcceptsOnlyATreeItsSignedManifestListsExactly) {
  // One way to alter a correctly signed bundle, with the exact reason the verifier must then give.
  struct Row {
    const char* name;
    // Changes the signed bundle at `root` (manifest at `manifest`).
    std::function<void(const fs::path& root, const fs::path& manifest)> change;
    const char* reason;  // empty: accepted
  };
  // Signs the edited manifest again with the trusted key, so that a refusal can come from its
  // content and not from a stale signature.
  const auto resign = [&](const fs::path& manifest) { EXPECT_TRUE(m_key.Sign(manifest.string())); };
  // Each row breaks one thing. The changed byte keeps the length at 8 characters, so a size
  // comparison would miss it and the digest has to catch it. Opening a fifo for reading would
  // block without a writer, so the file type must be looked at first. A missing signature and a
  // missing manifest give different reasons.
  const Row rows[] = {
      {"intact", [](const fs::path&, const fs::path&) {}, ""},
      {"one byte changed",
       [](const fs::path& root, const fs::path&) { Put(root / "Contents/Info.plist", "<plisT/>"); },
       "digest mismatch: Contents/Info.plist"},
      {"extra file", [](const fs::path& root, const fs::path&) { Put(root / "Contents/MacOS/helper", "x"); },
       "extra file: Contents/MacOS/helper"},
      {"missing file",
       [](const fs::path& root, const fs::path&) { fs::remove(root / "Contents/Resources/a b.txt"); },
       "missing file: Contents/Resources/a b.txt"},
      {"symlink",
       [](const fs::path& root, const fs::path&) { fs::create_symlink("/etc/passwd", root / "Contents/link"); },
       "symlink in tree: Contents/link"},
      {"fifo",
       [](const fs::path& root, const fs::path&) { ASSERT_EQ(::mkfifo((root / "pipe").c_str(), 0600), 0); },
       "not a regular file: pipe"},
      {"manifest lists ../x",
       [&](const fs::path&, const fs::path& manifest) {
         // Sixty-four hex digits make a well-formed digest, which leaves the path as the one thing
         // to refuse.
         std::ofstream(manifest, std::ios::app) << std::string(64, 'a') << "  ../x\n";
         resign(manifest);
       },
       "manifest refused"},
      {"manifest lists an absolute path",
       [&](const fs::path&, const fs::path& manifest) {
         std::ofstream(manifest, std::ios::app) << std::string(64, 'a') << "  /etc/passwd\n";
         resign(manifest);
       },
       "manifest refused"},
      {"manifest changed after signing",
       [](const fs::path&, const fs::path& manifest) {
         // The added line is well formed and its path is acceptable, and it is not signed again,
         // so the signature no longer covers the manifest's bytes.
         std::ofstream(manifest, std::ios::app) << std::string(64, 'a') << "  Contents/extra\n";
       },
       "signature mismatch"},
      {"signed by another key", [&](const fs::path&, const fs::path& manifest) { m_other.Sign(manifest.string()); },
       "signature mismatch"},
      {"no signature",
       [](const fs::path&, const fs::path& manifest) { fs::remove(manifest.string() + ".sig"); },
       "signature check not available"},
      {"no manifest",
       [](const fs::path&, const fs::path& manifest) { fs::remove(manifest); },
       "manifest refused"},
  };
  int index = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Every row gets its own folder, bundle0.app, bundle1.app and so on, so one row's damage
    // cannot reach the next.
    const fs::path root = m_dir.path / ("bundle" + std::to_string(index++) + ".app");
    const fs::path manifest = MakeBundle(root);
    // Signing comes before the change, so each row starts from a bundle that would be accepted.
    ASSERT_TRUE(m_key.Sign(manifest.string()));
    row.change(root, manifest);
    const auto verdict = PackageVerifier::VerifyTree(root.string());
    EXPECT_EQ(verdict.ok, std::string(row.reason).empty());
    EXPECT_EQ(verdict.reason, row.reason);
    // The code tells acceptance from refusal only; which check failed is visible in the reason
    // alone.
    EXPECT_EQ(verdict.code, verdict.ok ? 900200 : 900599);
  }
}

// The bundle is complete and signed, so each refusal here comes from the path handed in or from
// the missing key.
TEST_F(PackageTreeTest, NoKeyOrNoFolderIsRefused) {
  const fs::path root = m_dir.path / "bundle.app";
  ASSERT_TRUE(m_key.Sign(MakeBundle(root).string()));
  EXPECT_FALSE(PackageVerifier::VerifyTree((root / "Contents/Info.plist").string()).ok);
  EXPECT_EQ(PackageVerifier::VerifyTree((root / "Contents/Info.plist").string()).reason, "not a folder");
  // The link leads to a valid bundle and is still refused: the root itself must be a real folder.
  fs::create_directory_symlink(root, m_dir.path / "linked.app");
  EXPECT_EQ(PackageVerifier::VerifyTree((m_dir.path / "linked.app").string()).reason, "not a folder");
  // With the pinned keys ignored, dropping the test key leaves none to check against. The answer
  // is the same as for a missing signature file.
  PackageVerifier::AddTrustedKeyForTesting("");
  EXPECT_EQ(PackageVerifier::VerifyTree(root.string()).reason, "signature check not available");
}

TEST(PackageTreeManifest, ReadsTheSha256sumFormAndRefusesUnsafePaths) {
  // Upper-case digits on input; the lookup below expects them back in lower case.
  const std::string digest(64, 'A');
  // Covers both separators sha256sum writes, two spaces for text mode and space plus asterisk for
  // binary mode. The asterisk is not part of the path, and the empty last line is skipped.
  const auto entries = PackageVerifier::ReadTreeManifest(digest + "  a/b c\n" + digest + " *bin/x\n\n");
  ASSERT_TRUE(entries);
  EXPECT_EQ(entries->size(), 2u);
  EXPECT_EQ(entries->at("a/b c"), std::string(64, 'a'));
  EXPECT_TRUE(entries->count("bin/x"));
  // One bad line is enough to refuse the whole text. Besides paths that are absolute, not
  // normalized or hold a backslash, the list covers an empty path, a single separating space, a
  // digest of 63 digits, a digit outside hex, a path listed twice, and the leading backslash with
  // which sha256sum marks an escaped name.
  const std::string refused[] = {
      digest + "  ../x",  digest + "  a/../x", digest + "  /abs", digest + "  a//b", digest + "  ./a",
      digest + "  a\\b",  digest + "  ",       digest + " x",     std::string(63, 'a') + "  x",
      "\\" + digest + "  a\\nb", digest + "  a\n" + digest + "  a", std::string(64, 'g') + "  x",
  };
  for (const auto& text : refused) EXPECT_FALSE(PackageVerifier::ReadTreeManifest(text)) << text;
}

}  // namespace
