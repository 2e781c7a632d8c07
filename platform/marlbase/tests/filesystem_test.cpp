/*
 * Checks path text, file and folder operations, guarded opening and copying, the application's
 * folders, thread names and library loading, mostly against real files. The disk tests build on a
 * fixture that gives each test a folder named after it. Several tests change state of the whole
 * process: environment variables, the umask, the current folder, the application folders and the
 * library search list. They put it back or set it to a neutral value before they end, because
 * later tests run in the same process.
 */
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "beamora/testing/temp_dir.h"
#include "marl/base/filesystem/app_path.h"
#include "marl/base/filesystem/path.h"
#include "marl/base/platform/thread_util.h"

namespace mfs = marl::base::filesystem;
namespace platform = marl::base::platform;

namespace {

// The folder takes the running test's name. That works in a member initialiser because gtest
// builds the fixture while its test is already current.
class TempFolder : public ::testing::Test {
 protected:
  std::string Root() const { return m_root.string(); }
  // The stream is a temporary, so the file is flushed and closed at the end of the statement and
  // its size can be read at once. An existing file is replaced.
  void WriteFile(const std::filesystem::path& path, std::size_t size) {
    std::ofstream(path, std::ios::binary) << std::string(size, 'x');
  }

  beamora::testing::TempDir m_dir{std::string("marl_fs_") +
                                  ::testing::UnitTest::GetInstance()->current_test_info()->name()};
  // Members are initialised in the order they are declared, so this has to stay below m_dir, whose
  // path it copies.
  const std::filesystem::path m_root = m_dir.path;
};

}  // namespace

TEST(Path, ComponentsAndText) {
  struct Case {
    const char* path;
    const char* parent;
    const char* fileName;
    const char* stem;
  };
  // A trailing slash stays in the text but adds no component: "/a/b/" has the name "b" and the
  // parent "/a", where std::filesystem would give an empty name and "/a/b". The stem loses the
  // last extension only, and a leading dot starts a name, not an extension.
  const Case cases[] = {
      {"/a/b/c.txt", "/a/b", "c.txt", "c"},
      {"/a/b/", "/a", "b", "b"},
      {"/", "/", "", ""},
      {"name", "", "name", "name"},
      {"a/b", "a", "b", "b"},
      {"/a/Ünï.log", "/a", "Ünï.log", "Ünï"},
      {"/x/Corvane Pod.app", "/x", "Corvane Pod.app", "Corvane Pod"},
      {"/x/Corvane Pod.app/", "/x", "Corvane Pod.app", "Corvane Pod"},
      {"/x/b.tar.gz", "/x", "b.tar.gz", "b.tar"},
      {"/x/.hidden", "/x", ".hidden", ".hidden"},
  };
  for (const auto& c : cases) {
    const mfs::Path p(c.path);
    EXPECT_EQ(p.GetUtf8String(), c.path);
    EXPECT_EQ(p.GetParentPath().GetUtf8String(), c.parent) << c.path;
    EXPECT_EQ(p.GetFileName(), c.fileName) << c.path;
    EXPECT_EQ(mfs::pathGetFileName(c.path), c.fileName) << c.path;
    EXPECT_EQ(p.GetStem(), c.stem) << c.path;
  }
  mfs::Path p("/work");
  EXPECT_EQ(p.Append("devman").Append("config_file").GetUtf8String(), "/work/devman/config_file");
  EXPECT_EQ(mfs::Path("/w").Append("a/b").GetUtf8String(), "/w/a/b");
  // One separator stands between the parts, whichever side already brings it.
  EXPECT_EQ(mfs::Path("/w/").Append("x").GetUtf8String(), "/w/x");
  EXPECT_EQ(mfs::Path("/w").Append("/x").GetUtf8String(), "/w/x");  // never replaces the path
  EXPECT_EQ(mfs::Path("/w").Append("").GetUtf8String(), "/w");
  // An empty path gets no separator, which would turn a relative name into an absolute one.
  EXPECT_EQ(mfs::Path("").Append("x").GetUtf8String(), "x");
}

TEST(Path, IsDirectoryOnlyForFolders) {
  // The process id keeps test programs that run at the same time out of each other's folder.
  const auto root = std::filesystem::temp_directory_path() / ("marl_isdir_" + std::to_string(::getpid()));
  std::filesystem::create_directories(root / "dir");
  std::ofstream(root / "file") << "x";
  // The question is about what the link leads to, so a link to a folder counts as a folder.
  std::filesystem::create_directory_symlink(root / "dir", root / "link");
  EXPECT_TRUE(mfs::Path((root / "dir").string()).IsDirectory());
  EXPECT_TRUE(mfs::Path((root / "link").string()).IsDirectory());
  EXPECT_FALSE(mfs::Path((root / "file").string()).IsDirectory());
  EXPECT_FALSE(mfs::Path((root / "missing").string()).IsDirectory());
  EXPECT_FALSE(mfs::Path("").IsDirectory());
  std::filesystem::remove_all(root);
}

TEST(Path, ProgramPathIsThisExecutable) {
  const mfs::Path program = mfs::Path::GetProgramPath();
  EXPECT_TRUE(program.Exists());
  // This is the name of the built test program; renaming the build target means changing it here.
  EXPECT_EQ(program.GetFileName(), "marlbase_tests");
  EXPECT_TRUE(program.GetParentPath().Exists());
  EXPECT_EQ(program.GetFileSize(), static_cast<std::int64_t>(std::filesystem::file_size(program.Native())));
}

TEST_F(TempFolder, MakeDirectoryExistsSizeAndRemove) {
  mfs::Path deep = mfs::Path(Root()).Append("x/y/z");
  EXPECT_FALSE(deep.Exists());
  // The parents x and x/y are missing too and are made on the way.
  EXPECT_TRUE(deep.MakeDirectory());
  EXPECT_TRUE(deep.Exists());
  EXPECT_TRUE(deep.MakeDirectory());  // already there
  EXPECT_EQ(deep.GetFileSize(), 0);   // a folder has no file size

  // Append works on a copy, so deep still names the folder in the checks below.
  const mfs::Path file = mfs::Path(deep).Append("data.bin");
  WriteFile(file.Native(), 1234);
  EXPECT_EQ(file.GetFileSize(), 1234);
  EXPECT_EQ(mfs::pathFileSizeI64(file.GetUtf8String()), 1234);
  EXPECT_FALSE(mfs::Path(file).Append("sub").MakeDirectory());  // below a file

  EXPECT_FALSE(mfs::pathRemoveFile(deep.GetUtf8String()));  // never a folder
  EXPECT_TRUE(deep.Exists());
  EXPECT_TRUE(mfs::pathRemoveFile(file.GetUtf8String()));
  EXPECT_FALSE(file.Exists());
  // A missing file is a failure for pathRemoveFile, whereas the member RemoveFile reports success
  // when nothing is there.
  EXPECT_FALSE(mfs::pathRemoveFile(file.GetUtf8String()));
  EXPECT_FALSE(mfs::pathRemoveFile(""));
  // A size of 0 can mean a missing file, a folder or an empty file; a caller who must tell them
  // apart has to ask separately.
  EXPECT_EQ(mfs::pathFileSizeI64(file.GetUtf8String()), 0);

  EXPECT_TRUE(mfs::pathCreateDirectory(Root() + "/p/q"));
  EXPECT_TRUE(mfs::Path(Root() + "/p/q").Exists());
  EXPECT_FALSE(mfs::Path().Exists());
  EXPECT_FALSE(mfs::Path().MakeDirectory());
}

TEST_F(TempFolder, RemoveDirTakesTheWholeTreeAndNeverAFile) {
  const mfs::Path top = mfs::Path(Root()).Append("log/hid");
  ASSERT_TRUE(mfs::Path(top).Append("a/b").MakeDirectory());
  WriteFile(mfs::Path(top).Append("a/b/dev.log").Native(), 10);
  WriteFile(mfs::Path(top).Append("top.log").Native(), 10);
  const mfs::Path file = mfs::Path(Root()).Append("plain.bin");
  WriteFile(file.Native(), 3);

  // RemoveDir on a regular file must fail and leave the file in place.
  EXPECT_FALSE(file.RemoveDir());
  EXPECT_TRUE(file.Exists());
  EXPECT_TRUE(top.RemoveDir());
  EXPECT_FALSE(top.Exists());
  // Only the named folder goes; its parent stays, although it is now empty.
  EXPECT_TRUE(mfs::Path(Root()).Append("log").Exists());
  EXPECT_TRUE(top.RemoveDir());  // nothing there: nothing left
  // An empty path names nothing and is refused, unlike a named folder that is already gone.
  EXPECT_FALSE(mfs::Path().RemoveDir());
}

TEST_F(TempFolder, ModeListingTimesRenameRemovalAndFolderCopy) {
  const mfs::Path deep = mfs::Path(Root()).Append("dump/adm/1_2");
  // The fixed mask makes the outcome independent of the caller's. A folder made with the usual
  // mode 0777 would come out as 0755 under it, so the loop below notices if 0700 reached only the
  // last folder and not its new parents.
  const mode_t oldMask = ::umask(022);
  ASSERT_TRUE(deep.MakeDirectory(0700));
  ::umask(oldMask);
  for (const auto& folder : {deep, deep.GetParentPath(), deep.GetParentPath().GetParentPath()}) {
    EXPECT_EQ(std::filesystem::status(folder.Native()).permissions(), std::filesystem::perms::owner_all)
        << folder.GetUtf8String();
  }
  EXPECT_TRUE(deep.MakeDirectory(0700));  // there already
  EXPECT_EQ(std::filesystem::status(mfs::Path(Root()).Native()).permissions() & std::filesystem::perms::group_read,
            std::filesystem::perms::group_read);  // an existing parent keeps its mode

  const mfs::Path a = mfs::Path(deep).Append("a");
  WriteFile(a.Native(), 5);
  const mfs::Path sub = mfs::Path(deep).Append("sub");
  ASSERT_TRUE(sub.MakeDirectory());
  WriteFile(mfs::Path(sub).Append("b").Native(), 3);
  auto children = deep.GetChildren();
  std::vector<std::string> names;
  for (const auto& child : children) names.push_back(child.GetFileName());
  // Folder entries come in no set order, so the names are sorted before they are compared.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a", "sub"}));
  EXPECT_TRUE(sub.IsDirectory());
  EXPECT_FALSE(a.IsDirectory());
  // A file and a missing folder both give an empty list, the same answer as an empty folder.
  EXPECT_TRUE(a.GetChildren().empty());
  EXPECT_TRUE(mfs::Path(Root()).Append("missing").GetChildren().empty());

  // Two hours lie far beyond the time resolution of a file system, so the order against sub does
  // not depend on how fast the test runs.
  const auto older = std::filesystem::file_time_type::clock::now() - std::chrono::hours(2);
  std::filesystem::last_write_time(a.Native(), older);
  // The value counts nanoseconds from the file clock's own epoch, which C++ leaves to the library.
  // Such values can be compared with each other but should not be taken for Unix time.
  EXPECT_EQ(a.GetLastWriteTime(),
            std::chrono::duration_cast<std::chrono::nanoseconds>(older.time_since_epoch()).count());
  EXPECT_LT(a.GetLastWriteTime(), sub.GetLastWriteTime());
  EXPECT_EQ(mfs::Path(Root()).Append("missing").GetLastWriteTime(), 0);

  const mfs::Path copy = mfs::Path(Root()).Append("export/dump");
  // The source is the folder adm, and its contents land directly in the new name: 1_2 appears
  // under export/dump, without an adm between. The missing parent export is made as well.
  ASSERT_TRUE(mfs::Path::CopyFileByPath(deep.GetParentPath(), copy));
  EXPECT_EQ(mfs::Path(copy).Append("1_2/sub/b").GetFileSize(), 3);
  EXPECT_EQ(mfs::Path(copy).Append("1_2/a").GetFileSize(), 5);
  EXPECT_TRUE(mfs::Path::CopyFileByPath(deep.GetParentPath(), copy));  // over the first copy
  EXPECT_FALSE(mfs::Path::CopyFileByPath(mfs::Path(Root()).Append("missing"), copy));

  const mfs::Path renamed = mfs::Path(deep).Append("a_copy");
  WriteFile(renamed.Native(), 1);
  EXPECT_TRUE(a.Rename(renamed));  // over the existing file
  EXPECT_FALSE(a.Exists());
  // Five bytes are the content of a; the replaced file had one.
  EXPECT_EQ(renamed.GetFileSize(), 5);
  // The source is gone after the first rename, so repeating it has to fail.
  EXPECT_FALSE(a.Rename(renamed));
  EXPECT_FALSE(sub.RemoveFile());
  EXPECT_TRUE(sub.Exists());
  EXPECT_TRUE(renamed.RemoveFile());
  EXPECT_FALSE(renamed.Exists());
  EXPECT_TRUE(renamed.RemoveFile());  // nothing there
}

// Restores an environment variable when the test ends, so that later tests in
// the same process see the real one.
class ScopedEnv {
 public:
  explicit ScopedEnv(const char* name) : m_name(name) {
    // The value is copied because a later setenv may invalidate the pointer that getenv returned.
    if (const char* value = std::getenv(name)) m_value = value;
  }
  ~ScopedEnv() {
    if (m_value) {
      ::setenv(m_name, m_value->c_str(), 1);
    } else {
      ::unsetenv(m_name);
    }
  }

 private:
  // Only the pointer is kept, so the name must outlive the object, as a string literal does.
  const char* m_name;
  // Empty optional means the variable was not set, which differs from a variable set to an empty
  // text: the destructor removes it in the first case and writes it back in the second.
  std::optional<std::string> m_value;
};

// Transferred files are written only into regular files: never through a
// link someone placed under the name, never into a FIFO or device.
TEST_F(TempFolder, TransferFilesAreNeverWrittenThroughWhatLiesUnderTheirName) {
  const auto victim = m_root / "victim";
  std::ofstream(victim) << "keep";
  std::filesystem::create_symlink(victim, m_root / "link");
  // Opening a FIFO for writing normally waits for a reader, and none ever comes here. The open has
  // to give up by itself, or the test would hang.
  ASSERT_EQ(::mkfifo((m_root / "fifo").c_str(), 0600), 0);
  std::ofstream(m_root / "partial") << "abc";
  struct Row {
    const char* name;
    int flags;
    bool opens;
    const char* content;  // after writing "Z" at the end
  };
  // The rows run in order and build on each other: the first "partial" row turns "abc" into
  // "abcZ", the second empties the file and leaves "Z". "fresh" is created by O_CREAT, while
  // "missing" lacks that flag and must not appear.
  const Row rows[] = {
      {"link", O_WRONLY | O_CREAT, false, nullptr},
      {"fifo", O_WRONLY | O_CREAT, false, nullptr},
      {"partial", O_RDWR | O_CREAT, true, "abcZ"},
      {"partial", O_WRONLY | O_CREAT | O_TRUNC, true, "Z"},
      {"fresh", O_WRONLY | O_CREAT, true, "Z"},
      {"missing", O_WRONLY, false, nullptr},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.name) + " " + std::to_string(row.flags));
    const std::string path = (m_root / row.name).string();
    const int fd = mfs::OpenRegularFile(path, row.flags);
    ASSERT_EQ(fd >= 0, row.opens);
    // Refused rows carry no expected content, so they stop before the null pointer is used.
    if (fd < 0) continue;
    // A new descriptor starts at offset 0, where the write would give "Zbc" instead of "abcZ".
    ASSERT_EQ(::lseek(fd, 0, SEEK_END) >= 0 && ::write(fd, "Z", 1) == 1, true);
    ::close(fd);
    std::ifstream in(path);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), row.content);
  }
  // Nor is what a link points at cut.
  EXPECT_FALSE(mfs::ResizeFile((m_root / "link").string(), 0));
  EXPECT_TRUE(mfs::ResizeFile((m_root / "partial").string(), 1));
  EXPECT_EQ(std::filesystem::file_size(m_root / "partial"), 1u);
  // A copy replaces the link itself, not what it points at.
  const auto source = m_root / "source";
  std::ofstream(source) << "package";
  ASSERT_TRUE(mfs::CopyToNewFile(source.string(), (m_root / "link").string()));
  EXPECT_FALSE(std::filesystem::is_symlink(m_root / "link"));
  // Both files are read: the name now holds the new content, and the file it once pointed at keeps
  // its own.
  std::ifstream copied(m_root / "link"), kept(victim);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(copied)), {}), "package");
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(kept)), {}), "keep");
  // A source that is not a regular file is refused without waiting for data, and no target is left
  // behind.
  EXPECT_FALSE(mfs::CopyToNewFile((m_root / "fifo").string(), (m_root / "x").string()));
  EXPECT_FALSE(std::filesystem::exists(m_root / "x"));
}

TEST(AppPath, DefaultsSettersAndConcurrentReads) {
  // Both guards stand before the first setenv, so they record the real values and restore them on
  // each way out.
  const ScopedEnv home("HOME");
  const ScopedEnv data("XDG_DATA_HOME");
  // From the defaults: a test that ran before may have left a folder set.
  mfs::SetAppWorkPath("");
  // An empty text clears the folder set earlier and brings the default back.
  mfs::SetAppAssetsPath("");
  ::setenv("XDG_DATA_HOME", "/srv/data", 1);
  EXPECT_EQ(mfs::GetAppWorkPath().GetUtf8String(), "/srv/data/Beamora");
  ::setenv("XDG_DATA_HOME", "relative", 1);  // not absolute: ignored
  ::setenv("HOME", "/home/someone", 1);
  // Without a usable XDG_DATA_HOME the default is built from HOME and .local/share, as the XDG
  // convention has it.
  EXPECT_EQ(mfs::GetAppWorkPath().GetUtf8String(), "/home/someone/.local/share/Beamora");
  ::unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(mfs::GetAppWorkPath().GetUtf8String(), "/home/someone/.local/share/Beamora");
  // The default assets folder is "data" beside the executable and does not depend on the current
  // folder.
  EXPECT_EQ(mfs::GetAppAssetsPath().GetUtf8String(),
            mfs::Path::GetProgramPath().GetParentPath().Append("data").GetUtf8String());

  std::vector<std::thread> threads;
  // Several readers may set the flag at once, hence the atomic.
  std::atomic<bool> torn{false};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &torn] {
      for (int i = 0; i < 500; ++i) {
        // Thread 0 writes and the other three read. The two values have the same length, so a mix
        // of them would look like a valid text and only a full comparison finds it.
        if (t == 0) {
          mfs::SetAppWorkPath(i % 2 ? "/one/work" : "/two/work");
        } else {
          const auto text = mfs::GetAppWorkPath().GetUtf8String();
          // The default is allowed too, since a reader can run before the first write.
          if (text != "/one/work" && text != "/two/work" && text != "/home/someone/.local/share/Beamora") torn = true;
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_FALSE(torn);

  mfs::SetAppWorkPath("/var/lib/app/marl");
  mfs::SetAppAssetsPath("/opt/app/data");
  EXPECT_EQ(mfs::GetAppWorkPath().GetUtf8String(), "/var/lib/app/marl");
  EXPECT_EQ(mfs::GetAppAssetsPath().Append("marl").GetUtf8String(), "/opt/app/data/marl");
  EXPECT_EQ(mfs::GetAppAssetsPath().GetUtf8String(), "/opt/app/data");  // the getter hands out a copy
  mfs::SetAppWorkPath("");
  EXPECT_EQ(mfs::GetAppWorkPath().GetUtf8String(), "/home/someone/.local/share/Beamora");
  mfs::SetAppAssetsPath("");
}

TEST(ThreadUtil, NamesAreCutToFifteenBytesAndIdsDiffer) {
  struct Case {
    std::string name;
    std::string shown;
  };
  // Linux keeps 16 bytes for a thread name, the closing zero included. In the accented row 14
  // letters and a two-byte character make 16 bytes; a cut at 15 would split that character, so the
  // name ends at 14.
  const Case cases[] = {
      {"worker", "worker"},
      {"marl.audio_net_receiver", "marl.audio_net_"},
      {"exactly15chars!", "exactly15chars!"},
      {"abcdefghijklmn\xc3\xa9xyz", "abcdefghijklmn"},  // no half character at the cut
      {"", ""},
  };
  for (const auto& c : cases) {
    std::string shown;
    std::uint64_t id = 0;
    // Each name is set in a thread of its own, so the main thread keeps its name. The join comes
    // before shown and id are read, which makes the captures by reference sound.
    std::thread([&] {
      platform::SetThreadName(c.name);
      char buffer[64] = {};
      pthread_getname_np(pthread_self(), buffer, sizeof(buffer));
      shown = buffer;
      id = platform::GetThreadId();
    }).join();
    EXPECT_EQ(shown, c.shown);
    EXPECT_NE(id, 0u);
    // The main thread is alive throughout, so the kernel cannot have given its id to the worker.
    EXPECT_NE(id, platform::GetThreadId());
  }
  EXPECT_EQ(platform::GetThreadId(), static_cast<std::uint64_t>(::getpid()));  // gtest runs on the main thread
  EXPECT_EQ(marl::base::threading::GetThreadId(), platform::GetThreadId());
}

#include "beamora/testing/log_capture.h"
#include "marl/base/filesystem/library.h"

namespace {

// A library file for the loader: the plain test library under another name.
std::string PutLibrary(const std::filesystem::path& folder, const std::string& name,
                       std::filesystem::perms folderPerms) {
  std::filesystem::create_directories(folder);
  std::filesystem::copy_file(MARL_TEST_PLAIN_LIBRARY, folder / ("lib" + name + ".so"),
                             std::filesystem::copy_options::overwrite_existing);
  // The mode is set after the copy and replaces the bits outright, so the umask has no part in the
  // result.
  std::filesystem::permissions(folder, folderPerms);
  return (folder / ("lib" + name + ".so")).string();
}

TEST_F(TempFolder, LibraryLoadsByNameOnlyFromTrustedAbsoluteFolders) {
  using std::filesystem::perms;
  beamora::testing::LogCapture log;
  // This lets everyone write to the folder; the other set is 0755, where only the owner can.
  const auto open = perms::owner_all | perms::group_all | perms::others_all;
  const auto closed = perms::owner_all | perms::group_read | perms::group_exec | perms::others_read |
                      perms::others_exec;
  // The same library goes into both folders, so a different outcome can come only from the
  // folder's mode.
  const std::string planted = PutLibrary(m_root / "open", "marl_planted", open);
  const std::string good = PutLibrary(m_root / "good", "marl_good", closed);

  // Not in any folder searched: neither the current folder nor a bare name.
  ASSERT_EQ(::chdir((m_root / "good").c_str()), 0);
  // The current folder holds the library, yet with an empty search list the load must fail.
  mfs::Library::SetSearchFolders({});
  mfs::Library before("marl_good");
  EXPECT_FALSE(before.Load());
  EXPECT_EQ(before.GetFunction("MarlPlainLibraryAnswer"), nullptr);

  // The first entry is relative and would lead to the library from the current folder. LoadedPath
  // below has to show the absolute entry instead.
  mfs::Library::SetSearchFolders({"good", (m_root / "open").string(), (m_root / "good").string()});
  mfs::Library refused("marl_planted");
  EXPECT_FALSE(refused.Load());
  EXPECT_EQ(log.Count({"Library folder refused", (m_root / "open").string()}), 1);
  mfs::Library loaded("marl_good");
  ASSERT_TRUE(loaded.Load());
  EXPECT_EQ(loaded.LoadedPath(), good);
  // GetFunction hands out an untyped address; the cast must match the real signature, or the call
  // is undefined.
  auto* answer = reinterpret_cast<int (*)()>(loaded.GetFunction("MarlPlainLibraryAnswer"));
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer(), 42);
  EXPECT_EQ(loaded.GetFunction("NoSuchEntryPoint"), nullptr);
  // A second object for the name reaches the same loaded library.
  mfs::Library again("marl_good");
  ASSERT_TRUE(again.Load());
  EXPECT_EQ(again.GetFunction("MarlPlainLibraryAnswer"), loaded.GetFunction("MarlPlainLibraryAnswer"));
  EXPECT_TRUE(before.Load());  // looks again after a failure

  // A name with a folder part, relative or absolute, is refused even while the search list still
  // contains the right folder.
  for (const char* name : {"", "../good/marl_good", "/tmp/marl_good"}) EXPECT_FALSE(mfs::Library(name).Load()) << name;
  mfs::Library::SetSearchFolders({});
  // The process leaves the temporary folder, so later tests do not start in a folder that may be
  // gone.
  ASSERT_EQ(::chdir("/"), 0);
  std::filesystem::permissions(m_root / "open", closed);
}

}  // namespace
