/*
 * Starts a separate child program that crashes in a chosen way and checks what it leaves on disk.
 * RunChild gives the child its own data folder and returns its wait status, its log and that
 * folder; the tests then list the dump folders with Files, load a dump with Read and split it with
 * Streams. Secrets must be written before the child starts, because the child learns them from
 * files. Handler processes are found by the pids in the child's log and must be gone in the end.
 * The last test needs no child: it calls the recorder in the test process itself.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "beamora/testing/command.h"
#include "beamora/testing/fixture.h"
#include "beamora/testing/process.h"
#include "beamora/testing/wait.h"
#include "uibusiness/crash/crash_recorder.h"

namespace {

namespace fs = std::filesystem;
using beamora::testing::SpawnLogged;
using beamora::testing::WaitForExit;

// The child gets this text both as an argument and in an environment variable, so one search of
// the dump shows whether either of them was captured.
constexpr const char* kMarker = "MarkerNotInDump7f3c";

// Reads the whole file as bytes. A file that cannot be opened gives an empty string instead of an
// error, and Gone depends on that.
std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// "command -v" is built into the shell, hence the detour through sh; it exits with 0 when the tool
// is on the path.
bool HaveTool(const char* tool) {
  return beamora::testing::RunCommand({"sh", "-c", std::string("command -v ") + tool}).exitCode == 0;
}

// Streams of a minidump by type, read independently of the writer.
std::map<std::uint32_t, std::string> Streams(const std::string& dump) {
  std::map<std::uint32_t, std::string> streams;
  // Copies four bytes instead of casting the pointer, since offsets in a dump need not be aligned.
  // A read that would pass the end gives 0. The value is taken in the byte order of the host.
  auto u32 = [&](std::size_t at) {
    std::uint32_t v = 0;
    if (at + 4 <= dump.size()) std::memcpy(&v, dump.data() + at, 4);
    return v;
  };
  // Anything shorter than the 32-byte header or without the signature gives an empty map, so the
  // caller's check for a certain stream fails instead of reading garbage.
  if (dump.size() < 32 || dump.compare(0, 4, "MDMP") != 0) return streams;
  const std::uint32_t count = u32(8), dir = u32(12);
  for (std::uint32_t i = 0; i < count; ++i) {
    // Directory entries are 12 bytes long: type, size and file offset, four bytes apiece. With the
    // directory at 32, entry 2 starts at 32 + 12 * 2 = 56.
    const std::size_t e = dir + 12u * i;
    const std::uint32_t type = u32(e), size = u32(e + 4), rva = u32(e + 8);
    // One operand is widened before the addition so that two large 32-bit values do not wrap on a
    // 64-bit host and pass the check. Entries reaching past the end are left out, and of two
    // entries with the same type the later one stays.
    if (static_cast<std::size_t>(rva) + size <= dump.size()) streams[type] = dump.substr(rva, size);
  }
  return streams;
}

// Collects the word after each "handler" in the child's log: "handler 41 handler 57" gives 41 and
// 57. The word must start with a number, or std::stol throws.
std::vector<pid_t> HandlerPids(const std::string& output) {
  std::vector<pid_t> pids;
  std::istringstream in(output);
  std::string word;
  while (in >> word) {
    if (word == "handler" && in >> word) pids.push_back(static_cast<pid_t>(std::stol(word)));
  }
  return pids;
}

// A process counts as gone when its stat file is missing or its state is Z or X, so a zombie that
// nobody has reaped yet does not hold up the wait.
bool Gone(pid_t pid) {
  const std::string stat = Read("/proc/" + std::to_string(pid) + "/stat");
  if (stat.empty()) return true;
  // The process name stands in parentheses and may itself hold spaces or a closing one, so the
  // last one is taken. In "12 (a) b) Z 1" the state letter is two characters after it.
  const auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && (stat[close + 2] == 'Z' || stat[close + 2] == 'X');
}

// The error code keeps a missing folder from throwing; it gives an empty list. An empty result
// therefore means "no files" as well as "no folder". The order of the paths is not defined.
std::vector<fs::path> Files(const fs::path& dir) {
  std::vector<fs::path> files;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) files.push_back(e.path());
  return files;
}

struct ChildRun {
  // The raw wait status, to be read with WIFEXITED, WIFSIGNALED and their companions.
  int status = -1;
  std::string output;
  fs::path data;  // the child's application-data folder
};

// Starts the child with its log and data below `home` and waits up to 60 seconds for it. The
// checks inside are EXPECT because ASSERT cannot be used in a function that returns a value; after
// a failure the code runs on and the caller's own ASSERT on the status has to stop the test.
ChildRun RunChild(const fs::path& child, const std::string& mode, const fs::path& home,
                  const std::vector<std::string>& extraEnv = {}) {
  ChildRun run;
  fs::create_directories(home);
  const fs::path log = home / ("child-" + mode + ".log");
  // The sanitizer options switch off the sanitizers' own signal handlers. With those in place a
  // crash would end in a sanitizer report instead of reaching the recorder and ending the child by
  // the signal the tests expect.
  std::vector<std::string> env{"XDG_DATA_HOME=" + home.string(), std::string("CRASH_CHILD_MARKER=") + kMarker,
                               "ASAN_OPTIONS=handle_segv=0:handle_abort=0:handle_sigbus=0:handle_sigfpe=0:"
                               "handle_sigill=0:detect_leaks=0:allow_user_segv_handler=1",
                               "TSAN_OPTIONS=handle_segv=0:handle_abort=0:handle_sigbus=0:handle_sigfpe=0:"
                               "handle_sigill=0:allow_user_segv_handler=1",
                               "QT_QPA_PLATFORM=offscreen"};
  env.insert(env.end(), extraEnv.begin(), extraEnv.end());
  const pid_t pid = SpawnLogged({child.string(), mode, kMarker}, log.string(), env);
  EXPECT_GT(pid, 0);
  EXPECT_TRUE(WaitForExit(pid, std::chrono::seconds(60), &run.status));
  run.output = Read(log);
  run.data = home / child.filename();  // no organisation: <data>/<application name>
  return run;
}

class CrashRecording : public ::testing::Test {
 protected:
  void SetUp() override {
    // lldb and file judge the dump, and openssl makes the encrypted key; they are looked for
    // before each test of this fixture.
    for (const char* tool : {"lldb", "file", "openssl"}) {
      if (!HaveTool(tool)) BEAMORA_FIXTURE_UNAVAILABLE(std::string(tool) + " is not installed");
    }
  }
  QTemporaryDir tmp;
};

// The secrets a child learns from files (never from its arguments or
// environment): a pass phrase in the secrets file, the encrypted client key
// it opens, an upload token. `lines` are the key's lines, each of which a
// dump may hold alone.
struct ChildSecrets {
  std::string passphrase, pem, token;
  std::vector<std::string> lines;
};

// Writes the secrets below `folder` and returns them, so that the test can search the dump for the
// same texts.
ChildSecrets WriteSecrets(const fs::path& folder) {
  ChildSecrets s;
  // The pid and the clock make the texts differ from run to run, so a hit in the dump cannot come
  // from an older run or from text built into the program.
  const std::string salt = std::to_string(::getpid()) + "x" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
  s.passphrase = "PhraseOfTheKey-" + salt;
  s.token = "UploadTokenValue-" + salt;
  fs::create_directories(folder);
  const auto key = beamora::testing::RunCommand({"openssl", "genpkey", "-algorithm", "EC", "-pkeyopt",
                                                 "ec_paramgen_curve:P-256", "-aes-128-cbc", "-pass",
                                                 "pass:" + s.passphrase});
  EXPECT_EQ(key.exitCode, 0) << key.output;
  s.pem = key.output;
  std::istringstream in(s.pem);
  // Drops the "-----BEGIN" and "-----END" lines, which are the same in any such key, and lines
  // under 16 characters, whose text says too little to prove a leak. The full base64 lines remain.
  for (std::string line; std::getline(in, line);) {
    if (line.size() >= 16 && line.rfind("-----", 0) != 0) s.lines.push_back(line);
  }
  EXPECT_FALSE(s.lines.empty()) << s.pem;
  std::ofstream(folder / "client.key", std::ios::binary) << s.pem;
  std::ofstream(folder / "token", std::ios::binary) << s.token;
  std::ofstream(folder / "secrets.json", std::ios::binary)
      << "{\"connection.client_key_passphrase\":\"" << s.passphrase << "\"}";
  fs::permissions(folder / "secrets.json", fs::perms::owner_read | fs::perms::owner_write);
  return s;
}

TEST_F(CrashRecording, EachCrashLeavesOneReadableDumpWithoutArgumentsOrEnvironment) {
  struct Case {
    const char* mode;
    int signal;
    const char* function;  // what lldb's backtrace must name
    bool secrets = false;  // the child holds secrets in the clear (secrets-segv)
  };
  // The mode is the child's first argument and also names its folder. Crashes on the main path, on
  // another stack and by abort are told apart by the signal and by the function that must show up
  // in the backtrace.
  const Case cases[] = {
      {"segv", SIGSEGV, "CrashChildFaultHere"},
      {"abort", SIGABRT, "abort"},
      {"thread-segv", SIGSEGV, "CrashChildFaultHere"},
      {"overflow", SIGSEGV, "CrashChildRecurse"},
      {"register-segv", SIGSEGV, "CrashChildFaultHere"},
      {"kill-handler", SIGSEGV, "CrashChildFaultHere"},
      {"secrets-segv", SIGSEGV, "CrashChildFaultHere", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    // One home for each mode, so that the count of exactly one pending dump below sees this run's
    // files and no others.
    const fs::path home = fs::path(tmp.path().toStdString()) / c.mode;
    fs::create_directories(home);
    ChildSecrets secrets;
    std::vector<std::string> env;
    if (c.secrets) {
      secrets = WriteSecrets(home / "secrets");
      env.push_back("CRASH_CHILD_SECRETS=" + (home / "secrets").string());
    }
    const ChildRun run = RunChild(UIBUSINESS_CRASH_CHILD, c.mode, home, env);
    // WTERMSIG has a meaning only after WIFSIGNALED, hence the ASSERT. The child must still die of
    // its own signal: recording the crash may not turn it into a normal exit.
    ASSERT_TRUE(WIFSIGNALED(run.status)) << run.output;
    EXPECT_EQ(WTERMSIG(run.status), c.signal) << run.output;
    EXPECT_EQ(run.output.find("crash recording not available"), std::string::npos) << run.output;

    const fs::path dump = run.data / "trace" / "dump";
    // A finished dump lies in "pending" and nothing may stay behind in "new".
    EXPECT_TRUE(Files(dump / "new").empty());
    const auto pending = Files(dump / "pending");
    ASSERT_EQ(pending.size(), 1u) << run.output;
    EXPECT_EQ(pending[0].extension(), ".dmp");
    struct stat st {};
    ASSERT_EQ(::stat(pending[0].c_str(), &st), 0);
    // The mask strips the file type bits and leaves the permissions: the dump is for its owner
    // alone, and so is the folder around it, with 0700.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(::stat(dump.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    EXPECT_NE(beamora::testing::RunCommand({"file", "-b", pending[0].string()}).output.find("Mini DuMP crash report"),
              std::string::npos);
    const std::string bytes = Read(pending[0]);
    EXPECT_EQ(bytes.find(kMarker), std::string::npos);
    if (c.secrets) {
      // The copies were taken: the control text beside them is there.
      EXPECT_NE(bytes.find("ControlTextOnTheStack"), std::string::npos);
      EXPECT_EQ(bytes.find(secrets.passphrase), std::string::npos) << "the pass phrase";
      EXPECT_EQ(bytes.find(secrets.token), std::string::npos) << "the token";
      for (const std::string& line : secrets.lines) EXPECT_EQ(bytes.find(line), std::string::npos) << line;
    }
    const auto streams = Streams(bytes);
    // Checked first because at() throws when the stream is missing.
    ASSERT_TRUE(streams.count(0x42454d01));
    EXPECT_NE(streams.at(0x42454d01).find("format=minidump\n"), std::string::npos);

    const std::string lldb = beamora::testing::RunCommand({"lldb", "--batch", "--core", pending[0].string(),
                                                           UIBUSINESS_CRASH_CHILD, "-o", "thread list", "-o", "bt"},
                                                          {}, std::chrono::seconds(60))
                                 .output;
    EXPECT_NE(lldb.find(c.function), std::string::npos) << lldb;
    // A second thread must be in the dump in each mode, so a dump of just the crashing thread
    // fails here.
    EXPECT_NE(lldb.find("thread #2"), std::string::npos) << lldb;

    const auto handlers = HandlerPids(run.output);
    ASSERT_FALSE(handlers.empty()) << run.output;
    // In this mode the log must name two handler pids, where the other modes need at least one;
    // both must be gone in the loop below.
    if (std::string(c.mode) == "kill-handler") {
      EXPECT_EQ(handlers.size(), 2u) << run.output;
    }
    for (pid_t h : handlers) {
      // The handler may outlive the child by a moment, so its end is polled for up to 10 seconds.
      EXPECT_TRUE(beamora::testing::WaitUntil([&] { return Gone(h); }, std::chrono::seconds(10))) << h;
    }
  }
}

TEST_F(CrashRecording, NoDumpForANormalExitOrWithoutTheHandler) {
  const fs::path home = fs::path(tmp.path().toStdString());
  const ChildRun normal = RunChild(UIBUSINESS_CRASH_CHILD, "exit", home / "exit");
  ASSERT_TRUE(WIFEXITED(normal.status)) << normal.output;
  EXPECT_EQ(WEXITSTATUS(normal.status), 0);
  EXPECT_TRUE(Files(normal.data / "trace/dump/pending").empty());
  for (pid_t h : HandlerPids(normal.output)) {
    EXPECT_TRUE(beamora::testing::WaitUntil([&] { return Gone(h); }, std::chrono::seconds(10))) << h;
  }

  // The child alone in a bin folder: no "lib" with the handler beside it, so
  // the handler is looked for in the folder above.
  const fs::path bin = home / "bare" / "bin";
  fs::create_directories(bin);
  const fs::path copy = bin / fs::path(UIBUSINESS_CRASH_CHILD).filename();
  fs::copy_file(UIBUSINESS_CRASH_CHILD, copy);
  // RunChild derives the data folder from the file name of the program, which the copy keeps.
  // Without a handler the crash must still end the child with SIGSEGV, leave no dump, and the dump
  // folder must exist all the same.
  const ChildRun bare = RunChild(copy, "segv", home / "bare");
  ASSERT_TRUE(WIFSIGNALED(bare.status)) << bare.output;
  EXPECT_EQ(WTERMSIG(bare.status), SIGSEGV);
  EXPECT_EQ(bare.output.find("crash recording not available"), std::string::npos) << bare.output;
  EXPECT_TRUE(Files(bare.data / "trace/dump/pending").empty());
  EXPECT_TRUE(fs::is_directory(bare.data / "trace/dump"));
}

TEST(CrashRecorderFolders, DumpFileFolderIsPendingOnlyWhenItExists) {
  QTemporaryDir tmp;
  const QByteArray old = qgetenv("XDG_DATA_HOME");
  // Has to come before the first path is asked for: QStandardPaths reads the variable when called,
  // and `dump` must be worked out from the same value that the recorder sees.
  qputenv("XDG_DATA_HOME", tmp.path().toLocal8Bit());
  const QString dump = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + "/trace/dump";
  CrashRecorder* recorder = CrashRecorder::GetInstance();
  EXPECT_EQ(recorder, CrashRecorder::GetInstance());
  EXPECT_EQ(recorder->GetDumpFileQDir().absolutePath(), dump);
  EXPECT_FALSE(QFileInfo::exists(dump + "/pending"));
  // mkdir creates just the last level, so this succeeds only if the "dump" folder is already there
  // after the recorder's calls above.
  ASSERT_TRUE(QDir().mkdir(dump + "/pending"));
  EXPECT_EQ(recorder->GetDumpFileQDir().absolutePath(), dump + "/pending");
  EXPECT_TRUE(recorder->GetHandlerIPCPipeName().isEmpty());
  // With no handler started, these calls must return and leave the folder answer as it was.
  recorder->UninitModule();
  recorder->ReBindEvent();
  recorder->exitProcess();
  recorder->StartProcdump();
  EXPECT_EQ(recorder->GetDumpFileQDir().absolutePath(), dump + "/pending");
  qputenv("XDG_DATA_HOME", old);
}

}  // namespace
