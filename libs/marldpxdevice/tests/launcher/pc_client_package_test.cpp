// The PC-client package: its description, the comparison with the installed
// client, and unpacking packages made by the zip, xz and python3 tools,
// hostile ones included; a scan before and after each row shows nothing
// appears outside the install folder.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "beamora/testing/fixture.h"
#include "beamora/testing/log_capture.h"
#include "beamora/testing/process.h"
#include "beamora/testing/temp_dir.h"
#include "marl/base/exception/marl_exception.h"
#include "marl/base/security/package_verifier.h"
#include "marl/quenlo/package/pc_client_package.h"

namespace fs = std::filesystem;
using beamora::testing::ShellOutput;
using beamora::testing::TempDir;
using marl::base::exception::MarlException;
using namespace marl::quenlo;

namespace {

void Put(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

// Starts at -1, so a command whose status is never filled in counts as failed.
int Shell(const std::string& command) {
  int status = -1;
  ShellOutput(command, &status);
  return status;
}

// Lists the paths below root, without root itself. Links to folders are listed but not entered.
// The error_code overloads keep it from throwing: a missing root gives an empty set, and an error
// ends the walk with what was seen so far.
std::set<std::string> Scan(const fs::path& root) {
  std::set<std::string> seen;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::none, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    seen.insert(it->path().string());
  }
  return seen;
}

// Describes a file as the version file would, with its real size and MD5, under a name the caller
// chooses so that backslash forms can be tried. The crc32 field is left at its default.
PcClientFileInfo Listed(const fs::path& file, const std::string& name) {
  PcClientFileInfo info;
  info.name = name;
  info.size = static_cast<int32_t>(fs::file_size(file));
  info.md5 = marl::base::security::PackageVerifier::GetFileMd5(file.string());
  return info;
}

TEST(PcClientVersionFile, ReadingRules) {
  beamora::testing::LogCapture log;
  const auto info = ReadPcClientVersionFile(
      R"({"version":"2.0.1.7","platform":{"linux":[{"name":"a\\b","size":5,"md5":"x","crc32":4294967295},
          {"name":7,"size":"big"}],"mac":[{"name":"m"}]}})",
      "linux");
  EXPECT_EQ(info.version, "2.0.1.7");
  ASSERT_EQ(info.files.size(), 2u);
  // Reading keeps the backslash; turning it into a slash is left to NormalizeEntryName.
  EXPECT_EQ(info.files[0].name, "a\\b");
  EXPECT_EQ(info.files[0].size, 5);
  // The largest 32-bit value, which a signed field could not hold.
  EXPECT_EQ(info.files[0].crc32, 4294967295u);
  // Values of the wrong type fall back to empty and 0, and the entry stays in the list. Both the
  // name and the size are wrong here, hence at least two log lines.
  EXPECT_EQ(info.files[1].name, "");
  EXPECT_EQ(info.files[1].size, 0);
  EXPECT_GE(log.Count("GetJsonValue raise exception"), 2);
  // Valid JSON that merely lacks a file list for the platform gives an empty list. The texts in
  // the loop below throw instead: a top level that is no object, a comment, a cut-off object and
  // no text at all.
  EXPECT_TRUE(ReadPcClientVersionFile("null", "linux").files.empty());
  EXPECT_TRUE(ReadPcClientVersionFile(R"({"version":"1"})", "linux").files.empty());
  EXPECT_TRUE(ReadPcClientVersionFile(R"({"platform":{"linux":{}}})", "linux").files.empty());
  for (const char* bad : {"[1]", "\"x\"", "{\"a\":1 /* c */}", "{", ""}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(ReadPcClientVersionFile(bad, "linux"), MarlException);
  }
}

TEST(PcClientVersionFile, NamesAndVersions) {
  using namespace std::string_literals;
  struct Row {
    // A std::string and not a char pointer, because some rows hold a NUL in the middle that would
    // otherwise end the name early.
    std::string name;
    const char* normal;  // nullptr: refused
  } rows[] = {{"Contents\\MacOS\\client", "Contents/MacOS/client"}, {"a/./b", "a/./b"}, {"../x", nullptr},
              {"/abs", nullptr}, {"a/../../b", nullptr}, {"..\\x", nullptr}, {"", nullptr}, {"a/..", nullptr},
              {"d/..\0/..\0/f"s, nullptr}, {"f\0"s, nullptr}, {"a\x01/b", nullptr}, {"a\tb", nullptr},
              {"a\nb", nullptr}, {"a\x7f", nullptr}, {"Ünï cöde/~f-1.txt", "Ünï cöde/~f-1.txt"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.name));
    // The function rewrites its argument in place, so each row works on a copy.
    std::string name = row.name;
    // Any ".." part is refused, even in "a/..", which would not leave the folder, while a single
    // dot passes unchanged. Control characters are refused, but blanks and UTF-8 letters are fine.
    EXPECT_EQ(NormalizeEntryName(name), row.normal != nullptr);
    if (row.normal) {
      EXPECT_EQ(name, row.normal);
    }
  }
  EXPECT_TRUE(IsPcClientVersion("2.0.1.7"));
  // The last text has four parts made of digits and is refused all the same, so the right shape
  // alone is not enough.
  for (const char* bad : {"2.0.1", "1.2.3.4.5", "x1.2.3.4", "../../x", "1.2.3.4/..", "11111111111111111111.1.1.1111111111"}) {
    EXPECT_FALSE(IsPcClientVersion(bad)) << bad;
  }
}

TEST(PcClientCompare, FirstDifferingEntryDecides) {
  TempDir dir("pcclient_compare");
  Put(dir.path / "Contents/MacOS/client", "binary");
  Put(dir.path / "b.txt", "bee");
  const auto client = Listed(dir.path / "Contents/MacOS/client", "Contents\\MacOS\\client");
  const auto b = Listed(dir.path / "b.txt", "b.txt");
  // False means no difference. The first entry is listed with backslashes and is still found on
  // disk.
  EXPECT_FALSE(ComparePcClientFiles({client, b}, dir.path.string()));
  EXPECT_FALSE(ComparePcClientFiles({}, dir.path.string()));
  auto upper = client;
  for (auto& c : upper.md5) c = static_cast<char>(std::toupper(c));
  EXPECT_TRUE(ComparePcClientFiles({upper}, dir.path.string())) << "md5 case counts";
  auto sized = b;
  sized.size += 1;
  // The content and MD5 of b.txt still match, so the size alone makes the difference.
  EXPECT_TRUE(ComparePcClientFiles({client, sized}, dir.path.string()));
  beamora::testing::LogCapture log;
  PcClientFileInfo missing{"gone", 1, "x", 0};
  EXPECT_TRUE(ComparePcClientFiles({missing, upper}, dir.path.string()));
  EXPECT_EQ(log.Count("dst no exist:"), 1);
  // The second entry differs as well, by its upper-case MD5, and would have been logged had the
  // comparison gone on.
  EXPECT_EQ(log.Count("md5 diff"), 0) << "stops at the first difference";
  PcClientFileInfo outside{"../compare_outside", 0, "", 0};
  // A name that climbs out of the folder counts as a difference.
  EXPECT_TRUE(ComparePcClientFiles({outside}, dir.path.string()));
}

// Gives each test its own folder tree: versions and download folders below "home", and an
// "outside" folder that must stay empty. The helpers build real packages with outside tools, so
// the unpacker is not tested against its own writer.
class PackageUnpack : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"zip", "xz", "python3"}) {
      if (Shell(std::string("command -v ") + tool + " >/dev/null") != 0) {
        BEAMORA_FIXTURE_UNAVAILABLE(std::string(tool) + " missing");
      }
    }
    m_versions = m_dir.path / "home" / "Corvane Pod";
    // Only the path is set; the install folder itself is left for the tests or the unpacker to
    // make.
    m_install = m_versions / "2.0.1.7";
    m_download = m_dir.path / "home" / "Launcher";
    fs::create_directories(m_download);
    fs::create_directories(m_dir.path / "outside");
  }

  // A zip of `tree` by the zip tool (links stored as links), then xz.
  fs::path PackTree(const fs::path& tree, const std::string& xzOptions = "") {
    const fs::path zip = m_dir.path / "pkg.zip";
    // The zip tool adds to an archive that already exists, so a leftover would bring an earlier
    // row's entries along.
    fs::remove(zip);
    // Packing from inside the tree keeps the entry names relative to it.
    EXPECT_EQ(Shell("cd '" + tree.string() + "' && zip -qry -X '" + zip.string() + "' ."), 0);
    return Xz(zip, xzOptions);
  }
  // A zip written by python's zipfile with entries named exactly as given.
  fs::path PackNames(const std::vector<std::pair<std::string, std::string>>& entries) {
    const fs::path script = m_dir.path / "names.py";
    std::string py = "import zipfile,sys\nz=zipfile.ZipFile(sys.argv[1],'w',zipfile.ZIP_DEFLATED)\n";
    for (const auto& [name, content] : entries) py += "z.writestr(" + Quote(name) + "," + Quote(content) + ")\n";
    py += "z.close()\n";
    Put(script, py);
    const fs::path zip = m_dir.path / "names.zip";
    fs::remove(zip);
    EXPECT_EQ(Shell("python3 '" + script.string() + "' '" + zip.string() + "'"), 0);
    return Xz(zip, "");
  }
  fs::path Xz(const fs::path& zip, const std::string& options) {
    const fs::path xz = zip.string() + ".xz";
    fs::remove(xz);
    // -k keeps the zip and puts the result beside it, with .xz added to the name.
    EXPECT_EQ(Shell("xz -k -f " + options + " '" + zip.string() + "'"), 0);
    return xz;
  }
  // Makes a Python string literal: ..\escape.txt becomes '..\\escape.txt'. Just backslash and
  // quote are escaped, so the text must not contain a line break.
  static std::string Quote(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
      if (c == '\\' || c == '\'') out += '\\';
      out += c;
    }
    return out + "'";
  }

  TempDir m_dir{"pcclient_unpack"};
  fs::path m_versions, m_install, m_download;
};

// Also a stream that carries no integrity check of its own: the zip's CRCs
// and the listed MD5s still judge the content.
TEST_F(PackageUnpack, GoodPackageIsInstalledCheckedAndOpened) {
  for (const char* xzOptions : {"", "--check=none"}) {
  SCOPED_TRACE(xzOptions);
  // The second pass must not find what the first one installed.
  fs::remove_all(m_install);
  const fs::path tree = m_dir.path / "tree";
  Put(tree / "Corvane Pod.app/Contents/MacOS/Corvane Pod", "#!/bin/sh\necho pod\n");
  Put(tree / "Corvane Pod.app/Contents/Info.plist", "<plist/>");
  Put(tree / "temp", "an entry named temp");
  // The list mixes backslash and slash names on purpose; both have to match the zip's entries,
  // which use slashes.
  const std::vector<PcClientFileInfo> files = {
      Listed(tree / "Corvane Pod.app/Contents/MacOS/Corvane Pod", "Corvane Pod.app\\Contents\\MacOS\\Corvane Pod"),
      Listed(tree / "Corvane Pod.app/Contents/Info.plist", "Corvane Pod.app/Contents/Info.plist"),
      Listed(tree / "temp", "temp")};
  const fs::path package = PackTree(tree, xzOptions);
  // A file that the new package lacks shows whether the old folder is replaced or merely written
  // over.
  Put(m_install / "old.txt", "the old client");
  EXPECT_EQ(UnpackPcClientPackage(package.string(), m_install.string(), files, m_download.string()), 900200);
  EXPECT_FALSE(fs::exists(m_install / "old.txt"));
  EXPECT_EQ(beamora::testing::ReadFile(m_install / "temp"), "an entry named temp");
  struct stat info {};
  ASSERT_EQ(::stat((m_install / "Corvane Pod.app/Contents/MacOS/Corvane Pod").c_str(), &info), 0);
  // Put sets no execute bit on the packed file, so this mode comes from the unpacking.
  EXPECT_EQ(info.st_mode & 07777, 0755u);
  EXPECT_TRUE(fs::is_empty(m_download)) << "no temporary file left";
  // The staging folder sits beside the install folder under a hidden name and must be gone after
  // success.
  EXPECT_EQ(Scan(m_versions).count((m_versions / ".2.0.1.7.staging").string()), 0u);
  EXPECT_FALSE(ComparePcClientFiles(files, m_install.string()));
  // The installed tree equals the packed one, as diff sees it.
  EXPECT_EQ(Shell("diff -r '" + tree.string() + "' '" + m_install.string() + "'"), 0);
  }
}

// Each row unpacks a package that must be refused: the install folder stays
// as it was, no staging or temporary file is left and nothing appears
// outside the install folder.
TEST_F(PackageUnpack, RefusedPackagesLeaveNothingBehind) {
  const fs::path escapeTarget = m_dir.path / "outside";
  const fs::path linkTree = m_dir.path / "linktree";
  Put(linkTree / "a.txt", "a");
  // The link points to an existing folder outside, so following it during unpacking would have a
  // visible effect.
  fs::create_directory_symlink(escapeTarget, linkTree / "evil");
  const fs::path goodTree = m_dir.path / "goodtree";
  Put(goodTree / "file.bin", std::string(200000, 'z'));
  const std::vector<PcClientFileInfo> goodFiles = {Listed(goodTree / "file.bin", "file.bin")};

  struct Row {
    std::string name;
    // Packages are built inside the loop and not here, because the rows share file names such as
    // pkg.zip and names.zip and would overwrite one another.
    std::function<fs::path()> make;
    std::vector<PcClientFileInfo> files;
    UnpackLimits limits;
  };
  UnpackLimits lowMemory;
  // 8 MiB, against the 64 MiB dictionary that the row using it asks xz for.
  lowMemory.memoryLimit = 8 << 20;
  UnpackLimits lowCap;
  // 1000 bytes, against a file of 200000.
  lowCap.maxTotal = 1000;
  std::vector<Row> rows = {
      {"dot-dot", [&] { return PackNames({{"../escape.txt", "x"}}); }, {}, {}},
      {"absolute", [&] { return PackNames({{"/tmp/escape.txt", "x"}}); }, {}, {}},
      {"nested dot-dot", [&] { return PackNames({{"a/../../escape.txt", "x"}}); }, {}, {}},
      {"backslash dot-dot", [&] { return PackNames({{"..\\escape.txt", "x"}}); }, {}, {}},
      {"symlink entry", [&] { return PackTree(linkTree); }, {}, {}},
      {"unlisted file", [&] { return PackNames({{"extra.txt", "x"}}); }, {}, {}},
      {"listed but wrong md5", [&] { return PackTree(goodTree); },
       {PcClientFileInfo{"file.bin", 200000, "00000000000000000000000000000000", 0}}, {}},
      {"corrupt byte", [&] {
         const fs::path zip = m_dir.path / "corrupt.zip";
         fs::remove(zip);
         // -0 stores the data uncompressed. The local header takes 30 bytes plus 8 for the name,
         // so offset 1000 falls well inside the run of z bytes and not in a header.
         EXPECT_EQ(Shell("cd '" + goodTree.string() + "' && zip -q0 -X '" + zip.string() + "' file.bin"), 0);
         // Flip one stored byte in the middle of the data.
         EXPECT_EQ(Shell("printf 'Q' | dd of='" + zip.string() + "' bs=1 seek=1000 conv=notrunc status=none"), 0);
         // Compressed only after the change, so the xz stream itself is intact and the damage is
         // left for the zip's CRC and the MD5 to find.
         return Xz(zip, "");
       }, goodFiles, {}},
      {"truncated xz", [&] {
         const fs::path xz = PackTree(goodTree);
         // Half the stream is missing, so decompression starts normally and then runs out of
         // input.
         fs::resize_file(xz, fs::file_size(xz) / 2);
         return xz;
       }, goodFiles, {}},
      {"empty file", [&] {
         Put(m_dir.path / "empty.xz", "");
         return m_dir.path / "empty.xz";
       }, goodFiles, {}},
      {"dictionary above the memory limit", [&] { return PackTree(goodTree, "--lzma2=dict=64MiB"); }, goodFiles,
       lowMemory},
      {"total above the cap", [&] { return PackTree(goodTree); }, goodFiles, lowCap},
      {"NUL bytes climbing out", [&] {
         // Written as "..\x01", then the byte turned into NUL in both headers.
         const fs::path zip = m_dir.path / "nul.zip";
         const fs::path script = m_dir.path / "nul.py";
         // zipfile cuts a name at a NUL, so a placeholder byte is written and replaced afterwards.
         // The replacement has the same length, which keeps the lengths and offsets in the headers
         // valid.
         Put(script,
             "import zipfile,sys\nz=zipfile.ZipFile(sys.argv[1],'w',zipfile.ZIP_STORED)\n"
             "z.writestr('d/..\\x01/..\\x01/escape.txt','x')\nz.close()\n"
             "b=open(sys.argv[1],'rb').read().replace(b'..\\x01/',b'..\\x00/')\nopen(sys.argv[1],'wb').write(b)\n");
         EXPECT_EQ(Shell("python3 '" + script.string() + "' '" + zip.string() + "'"), 0);
         return Xz(zip, "");
       }, {}, {}},
  };
  for (Row& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove_all(m_install);
    // An earlier client is in place before each row, so the test also shows that a refusal leaves
    // it alone.
    Put(m_install / "old.txt", "old");
    const fs::path package = row.make();
    // Taken after the package was built, so the files of the package itself do not count as a
    // change.
    const auto before = Scan(m_dir.path);
    const int code = UnpackPcClientPackage(package.string(), m_install.string(), row.files, m_download.string(),
                                           row.limits);
    EXPECT_EQ(code, 900599);
    EXPECT_EQ(Scan(m_dir.path), before) << "nothing made, nothing removed";
    // The scan compares names only, so the content is checked separately.
    EXPECT_EQ(beamora::testing::ReadFile(m_install / "old.txt"), "old");
    EXPECT_TRUE(fs::is_empty(escapeTarget));
    // This target of the absolute-name row lies outside the scanned folder.
    EXPECT_FALSE(fs::exists("/tmp/escape.txt"));
  }
}

// The xz stage writes no more than a zip of the listed files can hold: a
// small package that expands to 16 MiB of zeros stops there, not after
// filling the download folder.
TEST_F(PackageUnpack, XzStageStopsAtTheArchiveSizeTheListAllows) {
  const fs::path zeros = m_dir.path / "zeros.xz";
  ASSERT_EQ(Shell("head -c 16777216 /dev/zero | xz -c > '" + zeros.string() + "'"), 0);
  // 16 MiB of zeros fit in less than 16 KiB, so the size of the package says nothing about what it
  // expands to.
  ASSERT_LT(fs::file_size(zeros), 16u * 1024);
  const fs::path out = m_dir.path / "zeros.out";
  UnpackLimits limits;
  limits.maxDecompressed = 16u << 20;
  DecompressXzFile(zeros.string(), out.string(), limits);
  EXPECT_EQ(fs::file_size(out), 16u << 20) << "a stream of exactly the cap passes";
  limits.maxDecompressed = 1u << 20;
  EXPECT_THROW(DecompressXzFile(zeros.string(), out.string(), limits), MarlException);
  // file_size throws for a missing file, so the partial output is still there after the exception,
  // and it has not grown past the cap.
  EXPECT_LE(fs::file_size(out), 1u << 20);

  // One file of 1000 bytes is all the list names. The call below passes no limits of its own, so
  // the stop has to follow from the list.
  Put(m_dir.path / "small.bin", std::string(1000, 's'));
  const std::vector<PcClientFileInfo> files = {Listed(m_dir.path / "small.bin", "Contents/small.bin")};
  beamora::testing::LogCapture log;
  EXPECT_EQ(UnpackPcClientPackage(zeros.string(), m_install.string(), files, m_download.string()), 900599);
  // The code is the same for other refusals; the log line shows that the size was the reason.
  EXPECT_EQ(log.Count("package larger than allowed"), 1);
  EXPECT_TRUE(fs::is_empty(m_download));
}

TEST_F(PackageUnpack, EntryCountCap) {
  const fs::path script = m_dir.path / "many.py";
  // 65537 is one more than 65536, and more than the 16-bit entry count of a plain zip can express,
  // so zipfile writes the ZIP64 records as well.
  Put(script,
      "import zipfile,sys\nz=zipfile.ZipFile(sys.argv[1],'w',zipfile.ZIP_STORED)\n"
      "for i in range(65537): z.writestr('f%d' % i, '')\nz.close()\n");
  const fs::path zip = m_dir.path / "many.zip";
  ASSERT_EQ(Shell("python3 '" + script.string() + "' '" + zip.string() + "'"), 0);
  const fs::path target = m_dir.path / "many";
  try {
    ExtractZipFile(zip.string(), target.string());
    ADD_FAILURE() << "65537 entries extracted";
  } catch (const MarlException& e) {
    EXPECT_EQ(e.Code(), 900599);
    EXPECT_NE(std::string(e.what()).find("too many entries"), std::string::npos);
  }
  EXPECT_FALSE(fs::exists(target / "f0")) << "refused before anything is written";
  // An archive without entries extracts nothing and succeeds.
  ASSERT_EQ(Shell("python3 -c \"import zipfile; zipfile.ZipFile('" + (m_dir.path / "none.zip").string() +
                  "','w').close()\""),
            0);
  const fs::path none = m_dir.path / "none";
  ExtractZipFile((m_dir.path / "none.zip").string(), none.string());
  // is_empty throws for a missing path, so this also shows that the target folder is made when
  // there is nothing to put in it.
  EXPECT_TRUE(fs::is_empty(none));
}

TEST_F(PackageUnpack, OldVersionsSweptBesideTheInstallFolderOnly) {
  for (const char* name : {"2.0.1.7", "2.0.1.6", "1.9.0.0", "2.0.1", "notes", "x1.2.3.4", "1.2.3.4.5"}) {
    fs::create_directories(m_versions / name);
  }
  // Gives one old version some content, so the sweep has to remove whole trees and not just empty
  // folders.
  Put(m_versions / "1.9.0.0" / "inner", "x");
  RemoveOldPcClientVersions(m_install.string(), m_versions.string());
  std::set<std::string> left;
  for (const auto& e : fs::directory_iterator(m_versions)) left.insert(e.path().filename().string());
  EXPECT_EQ(left, (std::set<std::string>{"2.0.1.7", "2.0.1", "notes", "x1.2.3.4", "1.2.3.4.5"}));
  EXPECT_THROW(RemoveOldPcClientVersions((m_versions / "../../x").string(), m_versions.string()), MarlException);
  // The name is a proper version, but the folder does not lie directly in the versions folder,
  // which is enough to refuse the sweep.
  EXPECT_THROW(RemoveOldPcClientVersions((m_dir.path / "2.0.1.8").string(), m_versions.string()), MarlException);
  EXPECT_TRUE(fs::exists(m_versions / "2.0.1"));
}

}  // namespace
