/*
 * Exercises the profile store from its single layers up to the process-wide functions. A machine
 * read takes the stored override, then the OEM list, then the factory list; a user read looks at
 * the user's own value first and then follows the machine chain. Further tests cover typed
 * conversion, literal storage, file modes, failing folders, concurrent stores, the list parser and
 * change announcements. Most tests build ProfileStore objects on a private folder, while those of
 * the process-wide functions change shared settings and must restore them, since another test
 * reads the default factory path.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "marl/base/filesystem/app_path.h"
#include "marl/base/profile/profile.h"
#include "marl/base/profile/profile_list.h"
#include "marl/base/profile/profile_store.h"
#include "marl/base/profile/profile_manager.h"
#include "marl/base/threading/thread_pool_executor.h"
#include "beamora/testing/drain.h"
#include "beamora/testing/temp_profile.h"

namespace fs = std::filesystem;
using marl::base::profile::ProfileStore;
using marl::base::profile::Scope;

namespace {

// A private folder per test with a factory and an OEM list beside the store.
class ProfileFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // Suite and test name are both part of the folder. The suites below are aliases of this one
    // fixture, and the process number keeps parallel runs apart.
    m_root = fs::temp_directory_path() /
             ("marl_profile_" + std::to_string(::getpid()) + "_" + info->test_suite_name() + "_" + info->name());
    fs::remove_all(m_root);
    fs::create_directories(m_root / "factory");
    fs::create_directories(m_root / "oem");
  }
  void TearDown() override { fs::remove_all(m_root); }

  // Only names the folder. SetUp does not create it, so the store has to do so on first use, and
  // some tests put a plain file there instead.
  std::string Store() const { return (m_root / "store").string(); }
  std::string Factory() const { return (m_root / "factory").string(); }
  std::string Oem() const { return (m_root / "oem").string(); }

  // The file name decides which layer a list feeds: factory_profile.txt or oem_profile.txt in the
  // folder given to the store.
  void WriteList(const std::string& folder, const std::string& name, const std::string& text) const {
    std::ofstream(fs::path(folder) / name, std::ios::binary) << text;
  }

  fs::path m_root;
};

// Turns the store's bool and out-parameter into an optional. On a failed read it also checks that
// the value still equals the preset, because callers rely on their defaults surviving. The check
// shows something only if the preset differs from what a faulty read would leave behind, so many
// calls pass an unusual one.
template <typename T>
std::optional<T> Read(ProfileStore& store, Scope scope, const std::string& key, T preset = T{}) {
  T value = preset;
  if (store.Get(scope, key, value)) return value;
  EXPECT_EQ(value, preset) << key << ": a failed read changed the caller's value";
  return std::nullopt;
}

unsigned Mode(const fs::path& path) {
  // Zeroed first, so a failed stat yields mode 0, which matches none of the expected modes.
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  // Keeps the read, write and execute bits of owner, group and others, and drops the file type.
  return st.st_mode & 0777;
}

}  // namespace

using ProfileLayers = ProfileFolder;

TEST_F(ProfileLayers, HighestLayerHoldingTheKeyWins) {
  // One key with the value each layer holds for it, and what the two scopes must read. Empty
  // optionals mean that the layer lacks the key.
  struct Row {
    const char* key;
    std::optional<std::string> factory, oem, overrides, user;
    std::optional<std::string> machine, forUser;  // expected reads; nullopt: absent
  };
  // Together the rows show that a gap in the middle does not stop the search:
  // k.override_over_factory has no OEM value, and k.user_over_factory reads "u" for the user but
  // "f" for the machine.
  const Row rows[] = {
      {"k.none", {}, {}, {}, {}, {}, {}},
      {"k.factory", "f", {}, {}, {}, "f", "f"},
      {"k.oem_only", {}, "o", {}, {}, "o", "o"},
      {"k.oem_over_factory", "f", "o", {}, {}, "o", "o"},
      {"k.override_over_both", "f", "o", "w", {}, "w", "w"},
      {"k.override_over_factory", "f", {}, "w", {}, "w", "w"},
      {"k.user_over_all", "f", "o", "w", "u", "w", "u"},
      {"k.user_only", {}, {}, {}, "u", {}, "u"},
      {"k.user_over_factory", "f", {}, {}, "u", "f", "u"},
  };
  std::string factory, oem;
  // Both list files are built from the table, so the files and the expected reads cannot drift
  // apart. Keys without a shipped value appear in neither file.
  for (const Row& row : rows) {
    if (row.factory) factory += std::string(row.key) + " = " + *row.factory + "\n";
    if (row.oem) oem += std::string(row.key) + " = " + *row.oem + "\n";
  }
  WriteList(Factory(), "factory_profile.txt", factory);
  WriteList(Oem(), "oem_profile.txt", oem);

  ProfileStore store(Store(), Factory(), Oem());
  // All writes are done before the first read, so each key is read with the other keys' values
  // present as well.
  for (const Row& row : rows) {
    if (row.overrides) {
      ASSERT_TRUE(store.Set(Scope::kMachine, row.key, *row.overrides));
    }
    if (row.user) {
      ASSERT_TRUE(store.Set(Scope::kUser, row.key, *row.user));
    }
  }
  for (const Row& row : rows) {
    EXPECT_EQ(Read<std::string>(store, Scope::kMachine, row.key, "preset"), row.machine) << row.key;
    EXPECT_EQ(Read<std::string>(store, Scope::kUser, row.key, "preset"), row.forUser) << row.key;
  }

  // The machine list merges the layers the same way and leaves the user layer out.
  std::map<std::string, std::string> expected;
  // k.user_only has no machine value and must therefore be missing from the list, while
  // k.user_over_all appears with "w", not "u".
  for (const Row& row : rows) {
    if (row.machine) expected[row.key] = *row.machine;
  }
  EXPECT_EQ(store.List(), expected);

  // The defaults list holds the shipped layers only: OEM over factory.
  std::map<std::string, std::string> shipped;
  // Overrides do not count here: k.user_over_all is listed with its OEM value "o", although a
  // machine read gives "w".
  for (const Row& row : rows) {
    if (row.oem) shipped[row.key] = *row.oem;
    else if (row.factory) shipped[row.key] = *row.factory;
  }
  EXPECT_EQ(store.ListDefaults(), shipped);

  // Deleting an override uncovers the OEM value; deleting a user value the machine one.
  ASSERT_TRUE(store.Delete(Scope::kMachine, "k.override_over_both"));
  EXPECT_EQ(Read<std::string>(store, Scope::kMachine, "k.override_over_both"), "o");
  ASSERT_TRUE(store.Delete(Scope::kUser, "k.user_over_all"));
  EXPECT_EQ(Read<std::string>(store, Scope::kUser, "k.user_over_all"), "w");
  // Deleting a key that was never stored succeeds, since the wanted state already holds.
  EXPECT_TRUE(store.Delete(Scope::kMachine, "k.never_stored"));
}

// The OEM folder serves here as a second factory folder: it gets a file with the factory name, and
// the store is built without an OEM layer. The read before the switch matters, because it would
// expose a list that is loaded once and kept. An empty path removes the layer altogether.
TEST_F(ProfileLayers, FactoryFolderChangeTakesEffectAtNextRead) {
  WriteList(Factory(), "factory_profile.txt", "k = first\n");
  WriteList(Oem(), "factory_profile.txt", "k = second\n");
  ProfileStore store(Store(), Factory());
  EXPECT_EQ(Read<std::string>(store, Scope::kMachine, "k"), "first");
  store.SetBaseFactoryPath(Oem());
  EXPECT_EQ(Read<std::string>(store, Scope::kMachine, "k"), "second");
  store.SetBaseFactoryPath("");
  EXPECT_EQ(Read<std::string>(store, Scope::kMachine, "k"), std::nullopt);
}

using ProfileConversions = ProfileFolder;

TEST_F(ProfileConversions, TypedReadsOfEveryStoredForm) {
  using Stored = std::variant<std::string, bool, int, int64_t, double>;
  // A value as it was written, and what each typed read must answer; an empty optional means that
  // the read fails.
  struct Row {
    Stored stored;
    std::optional<std::string> asText;
    std::optional<bool> asBool;
    std::optional<int> asInt;
    std::optional<int64_t> asInt64;
    std::optional<double> asDouble;
  };
  // Largest 64-bit value. As a double it rounds to 2^63, both in the expected literal and in the
  // read, so the two still compare equal.
  constexpr int64_t kBig = std::numeric_limits<int64_t>::max();
  // Texts convert only as a whole: " 42" and "12abc" are no numbers, and "4.5e2" is a double but
  // neither an integer nor a flag. Numbers convert only without loss: 2.0 reads as 2, 1.5 does not
  // read as an integer, and 2^31 is one too large for int. Any stored number other than zero is
  // true. Texts are wrapped in std::string because a bare literal could convert to the bool
  // alternative of the variant.
  const Row rows[] = {
      {std::string("hello"), "hello", {}, {}, {}, {}},
      {std::string(""), "", {}, {}, {}, {}},
      {std::string("42"), "42", true, 42, 42, 42.0},
      {std::string("-7"), "-7", true, -7, -7, -7.0},
      {std::string("0"), "0", false, 0, 0, 0.0},
      {std::string("TRUE"), "TRUE", true, {}, {}, {}},
      {std::string("false"), "false", false, {}, {}, {}},
      {std::string(" 42"), " 42", {}, {}, {}, {}},
      {std::string("12abc"), "12abc", {}, {}, {}, {}},
      {std::string("4.5e2"), "4.5e2", {}, {}, {}, 450.0},
      {std::string("9223372036854775807"), "9223372036854775807", true, {}, kBig, 9223372036854775807.0},
      {true, "1", true, 1, 1, 1.0},
      {false, "0", false, 0, 0, 0.0},
      {123, "123", true, 123, 123, 123.0},
      {std::numeric_limits<int>::min(), "-2147483648", true, std::numeric_limits<int>::min(),
       std::numeric_limits<int>::min(), -2147483648.0},
      {kBig, "9223372036854775807", true, {}, kBig, 9223372036854775807.0},
      {int64_t{1} << 31, "2147483648", true, {}, int64_t{1} << 31, 2147483648.0},
      {1.5, "1.5", true, {}, {}, 1.5},
      {2.0, "2", true, 2, 2, 2.0},
      {-0.25, "-0.25", true, {}, {}, -0.25},
      {0.0, "0", false, 0, 0, 0.0},
      {1e300, "1e+300", true, {}, {}, 1e300},
  };
  ProfileStore store(Store());
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const std::string key = "conv." + std::to_string(i);
    // visit passes the value in its own type, so the matching Set is called and the store sees a
    // bool, an int or a double and not a text.
    ASSERT_TRUE(std::visit([&](const auto& v) { return store.Set(Scope::kMachine, key, v); }, rows[i].stored));
  }
  // Read back by this store and by a new one on the same folder: the stored
  // type survives a reopen.
  for (int pass = 0; pass < 2; ++pass) {
    // Stays empty in the first pass, since constructing a ProfileStore would already open a second
    // reader. In the second pass the first store is still alive beside it.
    std::optional<ProfileStore> reopened;
    if (pass == 1) reopened.emplace(Store());
    ProfileStore& reader = pass == 0 ? store : *reopened;
    for (std::size_t i = 0; i < std::size(rows); ++i) {
      const std::string key = "conv." + std::to_string(i);
      const Row& row = rows[i];
      EXPECT_EQ(Read<std::string>(reader, Scope::kMachine, key, "preset"), row.asText) << key;
      // Read once with each preset: with a single one, a failed read that happened to write the
      // same flag would go unnoticed.
      EXPECT_EQ(Read<bool>(reader, Scope::kMachine, key, true), row.asBool) << key;
      EXPECT_EQ(Read<bool>(reader, Scope::kMachine, key, false), row.asBool) << key;
      // The presets -99 and -99.5 occur in no row, so they cannot be confused with a stored value.
      EXPECT_EQ(Read<int>(reader, Scope::kMachine, key, -99), row.asInt) << key;
      EXPECT_EQ(Read<int64_t>(reader, Scope::kMachine, key, -99), row.asInt64) << key;
      EXPECT_EQ(Read<double>(reader, Scope::kMachine, key, -99.5), row.asDouble) << key;
    }
  }
}

// List files carry no types, so each line is text and converts by the rules for stored texts.
// "Room 1" is no number, so the last read fails and must leave the 5 alone.
TEST_F(ProfileConversions, FactoryTextsConvertLikeStoredTexts) {
  WriteList(Factory(), "factory_profile.txt",
            "media.opengl_enable = true\nucp.port = 8080\nratio = 0.75\nname = Room 1\n");
  ProfileStore store(Store(), Factory());
  EXPECT_EQ(Read<bool>(store, Scope::kMachine, "media.opengl_enable"), true);
  EXPECT_EQ(Read<int>(store, Scope::kMachine, "ucp.port"), 8080);
  EXPECT_EQ(Read<double>(store, Scope::kMachine, "ratio"), 0.75);
  EXPECT_EQ(Read<std::string>(store, Scope::kMachine, "name"), "Room 1");
  EXPECT_EQ(Read<int>(store, Scope::kMachine, "name", 5), std::nullopt);
}

// Both scopes are tried because a user miss goes on through the machine chain before it fails. The
// 64-bit preset 2^40 would be damaged if it passed through an int on the way.
TEST_F(ProfileConversions, MissingKeyLeavesEveryPresetDefault) {
  ProfileStore store(Store());
  for (Scope scope : {Scope::kMachine, Scope::kUser}) {
    EXPECT_EQ(Read<std::string>(store, scope, "absent", "default text"), std::nullopt);
    EXPECT_EQ(Read<bool>(store, scope, "absent", true), std::nullopt);
    EXPECT_EQ(Read<int>(store, scope, "absent", 5), std::nullopt);
    EXPECT_EQ(Read<int64_t>(store, scope, "absent", int64_t{1} << 40), std::nullopt);
    EXPECT_EQ(Read<double>(store, scope, "absent", 2.5), std::nullopt);
  }
}

using ProfileStorage = ProfileFolder;

TEST_F(ProfileStorage, KeysAndValuesAreStoredLiterally) {
  // Quotes, statement separators, parameter marks, format marks, control characters and UTF-8. The
  // NUL text needs its explicit length of 10, otherwise the literal would end after "nul". The
  // empty text is used as a key as well.
  const std::string texts[] = {
      "it's",
      "say \"hi\"",
      "a;b;c",
      "x'); DROP TABLE profile; --",
      "' OR '1'='1",
      "?1 ?2 :name @p $v",
      "%s %d {} \\ \\n",
      "line\nfeed\ttab",
      std::string("nul\0inside", 10),
      "Grüße, 你好",
      "",
  };
  ProfileStore store(Store());
  for (const std::string& text : texts) {
    // Each text serves as both key and value. The user copies get a prefix, so a user read cannot
    // succeed merely by falling back to the machine row.
    ASSERT_TRUE(store.Set(Scope::kMachine, text, text)) << text;
    ASSERT_TRUE(store.Set(Scope::kUser, "user." + text, text)) << text;
  }
  // Reads through a fresh store, so the texts have to come from the files and not from anything
  // the writing store holds.
  ProfileStore reopened(Store());
  for (const std::string& text : texts) {
    EXPECT_EQ(Read<std::string>(reopened, Scope::kMachine, text), text);
    EXPECT_EQ(Read<std::string>(reopened, Scope::kUser, "user." + text), text);
  }
  // A key made of SQL matches only itself: no other row, no wildcard.
  EXPECT_EQ(Read<std::string>(reopened, Scope::kMachine, "' OR '1'='2"), std::nullopt);
  // One of the stored keys starts with a percent sign, but only an exact match may answer.
  EXPECT_EQ(Read<std::string>(reopened, Scope::kMachine, "%"), std::nullopt);
  // The count shows that no two texts were merged into one row and that the user rows stay out of
  // the machine list.
  EXPECT_EQ(reopened.List().size(), std::size(texts));
}

TEST_F(ProfileStorage, WritesAreSeenAtOnceByAnotherStoreAndSurviveAReopen) {
  {
    // Both stores exist before the first write, so the reader has to see changes made after it was
    // set up. The second write of the same key shows that it does not keep the value it read
    // before.
    ProfileStore writer(Store());
    ProfileStore reader(Store());
    ASSERT_TRUE(writer.Set(Scope::kMachine, "general.device_name", "Meeting room"));
    EXPECT_EQ(Read<std::string>(reader, Scope::kMachine, "general.device_name"), "Meeting room");
    ASSERT_TRUE(writer.Set(Scope::kMachine, "general.device_name", "Renamed"));
    EXPECT_EQ(Read<std::string>(reader, Scope::kMachine, "general.device_name"), "Renamed");
    ASSERT_TRUE(writer.Set(Scope::kUser, "general.remote_desktop.use_agent", true));
    // Has to be checked while the stores are open, because SQLite normally removes this file when
    // the last connection closes.
    EXPECT_TRUE(fs::exists(fs::path(Store()) / "profile.db-wal"));  // WAL mode
  }
  ProfileStore reopened(Store());
  EXPECT_EQ(Read<std::string>(reopened, Scope::kMachine, "general.device_name"), "Renamed");
  EXPECT_EQ(Read<bool>(reopened, Scope::kUser, "general.remote_desktop.use_agent"), true);
  // The value was written for the user only, and a machine read does not look there.
  EXPECT_EQ(Read<bool>(reopened, Scope::kMachine, "general.remote_desktop.use_agent"), std::nullopt);
}

TEST_F(ProfileStorage, FilesAreOwnerOnly) {
  const fs::path folder = Store();
  {
    ProfileStore store(folder.string());
    // One write in each scope creates both databases together with their side files.
    ASSERT_TRUE(store.Set(Scope::kMachine, "k", 1));
    ASSERT_TRUE(store.Set(Scope::kUser, "k", 2));
    // Checked inside the block, since closing the stores may remove the -wal and -shm files.
    EXPECT_EQ(Mode(folder), 0700u);
    for (const char* name : {"profile.db", "profile.db-wal", "profile.db-shm", "user_profile.db",
                             "user_profile.db-wal", "user_profile.db-shm"}) {
      EXPECT_EQ(Mode(folder / name), 0600u) << name;
    }
  }
  // A database left readable by others is narrowed when opened.
  fs::remove_all(folder);
  fs::create_directories(folder);
  // SQLite takes an empty file as a new database. The mode is set separately below, because the
  // process umask would otherwise decide it.
  std::ofstream(folder / "profile.db").close();
  ::chmod((folder / "profile.db").c_str(), 0644);
  ProfileStore store(folder.string());
  ASSERT_TRUE(store.Set(Scope::kMachine, "k", 1));
  EXPECT_EQ(Mode(folder / "profile.db"), 0600u);
  // The side file holds the same data as the database, so it must not be more readable.
  EXPECT_EQ(Mode(folder / "profile.db-wal"), 0600u);
}

TEST_F(ProfileStorage, UnusableFolderFailsWritesAndKeepsDefaults) {
  WriteList(Factory(), "factory_profile.txt", "k = factory\n");
  // A plain file at the store's path makes it impossible to create the folder.
  std::ofstream(Store()) << "a file where the folder should be";
  ProfileStore store(Store(), Factory());
  EXPECT_FALSE(store.Set(Scope::kMachine, "k", "x"));
  EXPECT_FALSE(store.Set(Scope::kUser, "k", 1));
  EXPECT_FALSE(store.Delete(Scope::kMachine, "k"));
  // The stored layer is skipped when it cannot be opened, and the lists below it still answer.
  EXPECT_EQ(Read<std::string>(store, Scope::kMachine, "k"), "factory");
  EXPECT_EQ(Read<int>(store, Scope::kUser, "other", 3), std::nullopt);
  // Opening is tried again once the folder is usable.
  fs::remove(Store());
  // The same store object recovers, so an earlier failed open must not be remembered for good.
  EXPECT_TRUE(store.Set(Scope::kMachine, "k", "x"));
  EXPECT_EQ(Read<std::string>(store, Scope::kMachine, "k"), "x");
}

// Mixes threads that share one store with threads on a second store for the same files, so locking
// within a store and between connections is tested at once. A write that fails because the
// database is busy would show up as a false result.
TEST_F(ProfileStorage, ConcurrentWritersFromThreadsAndStores) {
  constexpr int kThreads = 8;
  constexpr int kKeys = 20;
  ProfileStore first(Store());
  ProfileStore second(Store());  // a second connection to the same files
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Odd threads use the second store and even ones the first, four threads each.
      ProfileStore& store = t % 2 ? second : first;
      for (int k = 0; k < kKeys; ++k) {
        const std::string key = "t" + std::to_string(t) + ".k" + std::to_string(k);
        // Threads 0, 3 and 6 write to the user scope, the others to the machine scope. The value t
        // * 1000 + k is different for every key, for example 3007 for thread 3 and key 7, so a
        // mixed-up row would be noticed.
        EXPECT_TRUE(store.Set(t % 3 ? Scope::kMachine : Scope::kUser, key, t * 1000 + k));
        // The one key all threads fight over.
        EXPECT_TRUE(store.Set(Scope::kMachine, "shared", t));
        int back = -1;
        // A user read finds both kinds: the user's own value, or the machine value it falls back
        // to. It must succeed at once, while other threads are still writing.
        EXPECT_TRUE(store.Get(Scope::kUser, key, back));
        EXPECT_EQ(back, t * 1000 + k);
      }
    });
  }
  for (auto& thread : threads) thread.join();

  ProfileStore reopened(Store());
  for (int t = 0; t < kThreads; ++t) {
    for (int k = 0; k < kKeys; ++k) {
      const std::string key = "t" + std::to_string(t) + ".k" + std::to_string(k);
      EXPECT_EQ(Read<int>(reopened, Scope::kUser, key), t * 1000 + k) << key;
    }
  }
  // Which thread wrote last is open, so only the range of thread numbers can be checked.
  const auto shared = Read<int>(reopened, Scope::kMachine, "shared");
  ASSERT_TRUE(shared.has_value());
  EXPECT_GE(*shared, 0);
  EXPECT_LT(*shared, kThreads);
}

TEST(ProfileList, ParsesLinesEscapesAndReportsProblems) {
  // Blanks around key and value are trimmed, along with the carriage return, and the first equals
  // sign separates, so the one inside the url stays in the value. An empty value is legal, an
  // empty key is not.
  const auto list = marl::base::profile::ParseProfileList(
      "# comment\n"
      "\n"
      "  spaced.key \t=  spaced value \r\n"
      "url = http://host/?a=b\n"
      "escaped = a\\nb\\tc\\\\d\n"
      "empty =\n"
      "no equals sign\n"
      "= no key\n"
      "bad.escape = a\\x\n"
      "dup = 1\n"
      "dup = 2\n"
      "last = no line feed");
  // A line with an unknown escape is dropped as a whole. For a repeated key the later value wins,
  // although the repetition is also reported.
  const std::map<std::string, std::string> expected = {
      {"spaced.key", "spaced value"}, {"url", "http://host/?a=b"}, {"escaped", "a\nb\tc\\d"},
      {"empty", ""},                  {"dup", "2"},                {"last", "no line feed"},
  };
  EXPECT_EQ(list.values, expected);
  ASSERT_EQ(list.problems.size(), 4u);
  EXPECT_EQ(list.problems[0].rfind("line 7:", 0), 0u) << list.problems[0];
  EXPECT_EQ(list.problems[1].rfind("line 8:", 0), 0u) << list.problems[1];
  EXPECT_EQ(list.problems[2].rfind("line 9:", 0), 0u) << list.problems[2];
  EXPECT_EQ(list.problems[3].rfind("line 11:", 0), 0u) << list.problems[3];
}

// Uses the process's default factory path, so it depends on other tests restoring that path after
// changing it.
TEST(ProfileList, RepositoryDefaultsAreTheDefaultFactoryLayerAndParseCleanly) {
  bool found = false;
  const auto list = marl::base::profile::LoadProfileList(
      (fs::path(marl::profile::GetBaseFactoryPath()) / "factory_profile.txt").string(), &found);
  EXPECT_TRUE(found) << marl::profile::GetBaseFactoryPath();
  // The streamed part is evaluated only on failure, so front() is not called on an empty list.
  EXPECT_TRUE(list.problems.empty()) << list.problems.front();
}

TEST_F(ProfileFolder, ProcessWideFunctionsUseTheConfiguredFolders) {
  namespace profile = marl::base::profile;
  // Kept for the restore at the end; the calls below replace the path for the whole process.
  const std::string savedBase = marl::profile::GetBaseFactoryPath();
  WriteList(Factory(), "factory_profile.txt", "f.key = 10\nshared = factory\n");
  WriteList(Oem(), "oem_profile.txt", "shared = oem\n");
  // From here on the free functions work on this test's folders, without a store object being
  // passed around.
  profile::SetProfileFolder(Store());
  marl::profile::SetBaseFactoryPath(Factory());
  marl::profile::SetOemFactoryPath(Oem());
  EXPECT_EQ(profile::GetProfileFolder(), Store());

  int number = 0;
  EXPECT_TRUE(profile::ProfileGet("f.key", number));
  EXPECT_EQ(number, 10);
  std::string text = "preset";
  // Neither scope has stored this key yet, so the OEM text wins over the factory one.
  EXPECT_TRUE(profile::ProfileGet("shared", text));
  EXPECT_EQ(text, "oem");

  EXPECT_TRUE(profile::ProfileSet("shared", "override"));  // the C-string form stores a text, not a bool
  EXPECT_TRUE(profile::ProfileSet("flag", true));
  EXPECT_TRUE(profile::ProfileSet("big", int64_t{1} << 40));
  EXPECT_TRUE(profile::ProfileSet("ratio", 0.5));
  EXPECT_TRUE(profile::UserProfileSet("user.only", std::string("mine")));
  // Stored for the user beside the machine's "override" for the same key; the machine list below
  // must not show the 7.
  EXPECT_TRUE(profile::UserProfileSet("shared", 7));

  // Every value is listed as text, whatever type it was stored with: true as "1" and 2^40 as
  // "1099511627776". The factory line appears too, since the list merges the layers.
  const std::map<std::string, std::string> expected = {
      {"big", "1099511627776"}, {"f.key", "10"}, {"flag", "1"}, {"ratio", "0.5"}, {"shared", "override"}};
  EXPECT_EQ(profile::ProfileListGet(), expected);

  text = "preset";
  EXPECT_FALSE(profile::ProfileGet("user.only", text));
  EXPECT_EQ(text, "preset");
  EXPECT_TRUE(profile::UserProfileGet("user.only", text));
  EXPECT_EQ(text, "mine");
  EXPECT_TRUE(profile::UserProfileGet("shared", number));
  EXPECT_EQ(number, 7);
  bool flag = false;
  EXPECT_TRUE(profile::UserProfileGet("flag", flag));  // falls back to the machine chain
  EXPECT_TRUE(flag);

  // Takes away the override only; the user's 7 is still stored until its own delete below. After
  // that, both scopes end at the OEM text.
  EXPECT_TRUE(profile::ProfileDelete("shared"));
  EXPECT_TRUE(profile::ProfileGet("shared", text));
  EXPECT_EQ(text, "oem");
  EXPECT_TRUE(profile::UserProfileDelete("shared"));
  EXPECT_TRUE(profile::UserProfileGet("shared", text));
  EXPECT_EQ(text, "oem");

  // A new folder starts a new store; the old values stay in the old folder.
  profile::SetProfileFolder((m_root / "other").string());
  // The flag was stored in the previous folder, so the new one has no value for it and no list
  // supplies one.
  EXPECT_FALSE(profile::ProfileGet("flag", flag));
  profile::SetProfileFolder(Store());
  // Going back to the first folder finds its values again.
  EXPECT_TRUE(profile::ProfileGet("big", number) == false);  // 2^40 does not fit an int
  int64_t big = 0;
  EXPECT_TRUE(profile::ProfileGet("big", big));
  EXPECT_EQ(big, int64_t{1} << 40);

  // Until a folder is set, the store lives in the application's work path.
  profile::SetProfileFolder("");
  // The folder setting was cleared first, because a set folder takes precedence over the work
  // path. The store then uses "profile" below the work path and creates it on the first write.
  marl::base::filesystem::SetAppWorkPath((m_root / "work").string());
  EXPECT_EQ(profile::GetProfileFolder(), (m_root / "work" / "profile").string());
  EXPECT_TRUE(profile::ProfileSet("k", 1));
  EXPECT_TRUE(fs::exists(m_root / "work" / "profile" / "profile.db"));
  // Clears the work path before TearDown deletes the folder it points into.
  marl::base::filesystem::SetAppWorkPath("");

  // Puts back the remaining process-wide settings; the saved factory path matters to the tests
  // that check the default.
  profile::SetProfileFolder("");
  marl::profile::SetBaseFactoryPath(savedBase);
  marl::profile::SetOemFactoryPath("");
}

// Until the application sets a folder, the factory defaults come from beside
// the loaded libmarlbase.so (as the dynamic loader mapped it), never from a
// folder of the build machine.
TEST(ProfileFactoryFolder, DefaultIsBesideTheLoadedLibrary) {
  // Linux lists the mapped files of the process here, which gives the path the loader really used.
  std::ifstream maps("/proc/self/maps");
  std::string line, library;
  while (std::getline(maps, line)) {
    // The address, permission, offset, device and inode columns contain no slash, so the first one
    // starts the path, even if the path has blanks in it.
    const auto slash = line.find('/');
    if (slash != std::string::npos && fs::path(line.substr(slash)).filename() == "libmarlbase.so") {
      library = line.substr(slash);
      break;
    }
  }
  ASSERT_FALSE(library.empty()) << "libmarlbase.so is not mapped";
  const fs::path folder = fs::path(library).parent_path();
  // canonical resolves links and dots on both sides, so two spellings of the same folder compare
  // equal.
  EXPECT_EQ(fs::canonical(marl::profile::GetBaseFactoryPath()), fs::canonical(folder));
  // The folder alone is not enough: the defaults file has to be installed beside the library.
  EXPECT_TRUE(fs::is_regular_file(folder / "factory_profile.txt"));
}

// Every successful write is announced with its scope and key; a failed one
// is not.
TEST(ProfileService, AnnouncesEachSuccessfulWrite) {
  namespace profile = marl::base::profile;
  beamora::testing::TempProfile temp;
  auto executor = std::make_shared<marl::base::threading::ThreadPoolExecutor>("test.profile", 1);
  // The callback runs through the executor and not in the writing call, so the list is shared
  // between threads.
  std::mutex mutex;
  std::vector<std::string> seen;
  auto service = profile::ProfileManager::GetService();
  // Repeated calls must answer the same service, otherwise a listener connected to one would miss
  // changes announced on another.
  EXPECT_EQ(service, profile::ProfileManager::GetService());
  // The callback holds references to the mutex and the list, so it is disconnected before the two
  // go out of scope.
  auto connection = service->onProfileChanged.Connect(
      [&](const std::string& scope, const std::string& key) {
        std::lock_guard<std::mutex> lock(mutex);
        seen.push_back(scope + " " + key);
      },
      executor, "test.profile.changed");
  EXPECT_TRUE(profile::ProfileSet("a.key", 1));
  EXPECT_TRUE(profile::UserProfileSet("b.key", true));
  EXPECT_TRUE(profile::ProfileDelete("a.key"));
  // Lets the queued callbacks finish; without it the list could be compared before they have run.
  beamora::testing::Drain(executor);
  connection.Disconnect();
  std::lock_guard<std::mutex> lock(mutex);
  EXPECT_EQ(seen, (std::vector<std::string>{"machine a.key", "user b.key"}));
  executor->Stop();
}
