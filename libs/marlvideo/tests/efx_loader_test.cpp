// The effect plug-in loader against real plug-ins opened with the system's
// dynamic loader: the handshake, the entry points it resolves, the registry,
// and the rules that keep any other file from loading.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "beamora/testing/process.h"
#include "beamora/testing/temp_dir.h"
#include "efx_test_support.h"
#include "videoefx/plugin_file.h"
#include "videoefx/time_record_manager.h"
#include "videoefx/video_effect_lib.h"
#include "videoefx/video_effect_log_output.h"

namespace marlvideo_efx_test {
namespace {

namespace fs = std::filesystem;
using videoefx::VideoEffectLib;
using videoefx::VideoEffectLibData;
using videoefx::VideoEffectLibManager;

using CallLogFunc = const char* (*)();
using ClearFunc = void (*)();

std::string CallsOf(const VideoEffectLib& lib) {
  auto calls = reinterpret_cast<CallLogFunc>(lib.GetFunc("EfxTestCallLog"));
  return calls ? std::string(calls()) : std::string("<no call log>");
}

void ClearCalls(const VideoEffectLib& lib) {
  if (auto clear = reinterpret_cast<ClearFunc>(lib.GetFunc("EfxTestClearCallLog"))) clear();
}

// Loads, hands the log function and inits as the registry does, and reports
// how far the library got and what it was called with.
struct LoadCase {
  const char* plugin;
  int load;           // Load's result
  int init;           // Init's result (when loaded)
  const char* calls;  // the plug-in's calls, in order
};

class PluginLoad : public ::testing::TestWithParam<LoadCase> {};

TEST_P(PluginLoad, ResultAndCalls) {
  const LoadCase& c = GetParam();
  EfxLogLines log;
  VideoEffectLib lib(c.plugin);
  ASSERT_EQ(lib.Load(), c.load) << c.plugin;
  if (c.load == 0) {
    EXPECT_EQ(lib.Load(), 0) << "a second Load changes nothing";
    lib.SetLogOutput(&videoefx::EffectPluginLog);
    EXPECT_EQ(lib.Init("init-text", "start-text"), c.init);
    if (c.init != 0) lib.Uninit();
  }
  if (c.load != -1) {
    // A library loaded before in this process shares its log: compare the end.
    const std::string calls = CallsOf(lib);
    const std::string expected = c.calls;
    EXPECT_TRUE(calls.size() >= expected.size() && calls.compare(calls.size() - expected.size(), expected.size(), expected) == 0)
        << calls;
    if (expected.empty()) {
      EXPECT_EQ(calls.find("ModuleInit"), std::string::npos) << calls;
    }
  }
  ClearCalls(lib);
  lib.Unload();
  EXPECT_FALSE(lib.IsOpen());
  if (c.load == 0 && c.init == 0) {
    EXPECT_TRUE(log.Contains("plug-in init (init-text)")) << "plug-in lines reach the sink";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Plugins, PluginLoad,
    ::testing::Values(LoadCase{"efx_pass", 0, 0, "ModuleGetEncryptData,ModuleSetLogOutput,ModuleInit"},
                      LoadCase{"efx_no_challenge", -3, 0, ""},
                      LoadCase{"efx_bad_answer", -4, 0, "ModuleGetEncryptData"},
                      LoadCase{"efx_init_fail", 0, -7,
                               "ModuleGetEncryptData,ModuleSetLogOutput,ModuleInit,ModuleUninit"},
                      LoadCase{"efx_missing", -1, 0, ""}, LoadCase{"efx_mismatch", -1, 0, ""}),
    [](const auto& info) { return std::string(info.param.plugin); });

// Names that could leave the plug-in folder, or are not names at all, are
// refused before any file is opened: "../evil" would otherwise reach the
// marker library beside the test program.
TEST(PluginTrust, NamesOutsideTheFolderNeverOpen) {
  beamora::testing::TempDir dir("efx_names");
  const fs::path marker = dir.path / "marker";
  ::setenv("EFX_EVIL_MARKER", marker.c_str(), 1);
  EfxLogLines log;
  for (const char* name : {"../evil", "../efx_pass", "/opt/evil", "a/b", "", "efx pass", ".hidden", "-x", "efx..pass",
                           "efx_pass\n"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(videoefx::IsValidPluginName(name));
    VideoEffectLib lib(name);
    EXPECT_EQ(lib.Load(), -1);
    EXPECT_TRUE(log.Contains(std::string("effect library rejected: ") + name));
  }
  EXPECT_TRUE(videoefx::IsValidPluginName("efx_pass"));
  EXPECT_TRUE(videoefx::IsValidPluginName("a.b-c_1"));
  EXPECT_FALSE(videoefx::IsValidPluginName(std::string(65, 'a')));
  EXPECT_FALSE(fs::exists(marker)) << "the marker library's code ran";
  ::unsetenv("EFX_EVIL_MARKER");
}

// Files in the folder that are not what the build put there are refused.
TEST(PluginTrust, FilesThatFailTheChecksAreRefused) {
  const fs::path folder = PluginFolder();
  const std::string tag = std::to_string(::getpid());
  const fs::path writable = folder / ("efx_tmp_gw_" + tag + ".so");
  const fs::path unlisted = folder / ("efx_tmp_copy_" + tag + ".so");
  const fs::path link = folder / ("efx_tmp_link_" + tag + ".so");
  const fs::path notFile = folder / ("efx_tmp_dir_" + tag + ".so");
  fs::copy_file(folder / "efx_pass.so", writable, fs::copy_options::overwrite_existing);
  fs::permissions(writable, fs::perms::group_write, fs::perm_options::add);
  fs::copy_file(folder / "efx_pass.so", unlisted, fs::copy_options::overwrite_existing);
  fs::permissions(unlisted, fs::perms::group_write | fs::perms::others_write, fs::perm_options::remove);
  fs::remove(link);
  fs::create_symlink("efx_pass.so", link);
  fs::create_directory(notFile);
  struct Case {
    fs::path file;
    const char* reason;
  };
  EfxLogLines log;
  for (const Case& c : {Case{writable, "writable by group or others"}, Case{unlisted, "is not in the manifest"},
                        Case{link, "cannot be opened"}, Case{notFile, "is not a regular file"},
                        Case{folder / "efx_mismatch.so", "does not match the manifest"}}) {
    SCOPED_TRACE(c.file.string());
    VideoEffectLib lib(c.file.stem().string());
    EXPECT_EQ(lib.Load(), -1);
    EXPECT_TRUE(log.Contains(c.reason));
  }
  for (const auto& path : {writable, unlisted, link, notFile}) fs::remove(path);
}

// The loader opens only the checked file, so the library search path of the
// environment cannot bring in another one. Runs in a child started with
// LD_LIBRARY_PATH naming the marker library's folder.
TEST(PluginTrust, LibrarySearchPathChangesNothing) {
  if (const char* child = std::getenv("EFX_SEARCH_PATH_CHILD")) {
    VideoEffectLib evil("evil");
    std::ofstream(child) << evil.Load();
    return;
  }
  beamora::testing::TempDir dir("efx_search_path");
  const fs::path result = dir.path / "result";
  const fs::path marker = dir.path / "marker";
  const std::string self = (videoefx::ApplicationFolder() / "marlvideo_efx_tests").string();
  const pid_t pid = beamora::testing::SpawnLogged(
      {self, "--gtest_filter=PluginTrust.LibrarySearchPathChangesNothing"}, (dir.path / "out").string(),
      {"EFX_SEARCH_PATH_CHILD=" + result.string(), "EFX_EVIL_MARKER=" + marker.string(),
       "LD_LIBRARY_PATH=" + videoefx::ApplicationFolder().string()});
  ASSERT_GT(pid, 0);
  int status = 0;
  ASSERT_TRUE(beamora::testing::WaitForExit(pid, std::chrono::seconds(60), &status));
  EXPECT_EQ(beamora::testing::ReadFile(result), "-1");
  EXPECT_FALSE(fs::exists(marker));
}

// A library opened again while loaded elsewhere, then released, must not
// leave its name behind for the next file: each load is the file checked.
TEST(PluginTrust, ReleasedDescriptorNeverAliasesTheNextLibrary) {
  VideoEffectLibManager::Instance().LoadLibs({{"zz_alias_pass", "efx_pass", "", ""}});
  ASSERT_TRUE(VideoEffectLibManager::Instance().IsRegistered("zz_alias_pass"));
  for (int i = 0; i < 3; ++i) {
    VideoEffectLib again("efx_pass");
    ASSERT_EQ(again.Load(), 0);
    again.Unload();
    VideoEffectLib other("efx_no_challenge");
    EXPECT_EQ(other.Load(), -3) << "the earlier library answered in its place";
    other.Unload();
  }
}

// The registry: what loads is registered under its effect name, what fails
// stays unknown, and the survivors answer for their effects.
TEST(PluginRegistry, LoadsWhatPassesAndAnswersForIt) {
  EfxLogLines log;
  auto& manager = VideoEffectLibManager::Instance();
  const std::vector<VideoEffectLibData> libs{
      {"reg_b", "efx_pass", "", "first-start"},
      {"", "efx_pass", "", ""},
      {"reg_nolib", "", "", ""},
      {"reg_bad", "efx_bad_answer", "", ""},
      {"reg_init_fail", "efx_init_fail", "", ""},
      {"reg_a", "efx_ai", "", "ai-start"},
      {"reg_b", "efx_both_process", "", "both-start"},
      {"reg_nocreate", "efx_no_create", "", ""},
  };
  EXPECT_EQ(manager.LoadLibs(libs), 0);
  EXPECT_TRUE(log.Contains("Video Effect Lib Manager Load Libs Failed For name empty, Index(1)"));
  EXPECT_TRUE(log.Contains("Video Effect Lib Manager Load Libs Failed For lib name empty, Index(2), name(reg_nolib)"));
  EXPECT_TRUE(log.Contains("Lib name(efx_init_fail) Failed For ModuleInit Failed"));
  for (const char* name : {"reg_a", "reg_b", "reg_nocreate"}) EXPECT_TRUE(manager.IsRegistered(name)) << name;
  for (const char* name : {"reg_bad", "reg_init_fail", "reg_nolib"}) {
    EXPECT_FALSE(manager.IsRegistered(name)) << name;
    EXPECT_EQ(manager.IsEffectSupport(name, "any"), -1) << name;
  }
  EXPECT_EQ(manager.IsEffectSupport("reg_a", "face"), 0);
  EXPECT_EQ(manager.IsEffectSupport("reg_a", "unsupported"), 1);

  // The later entry under one name wins: reg_b is efx_both_process, which
  // only ever receives ProcessEx.
  std::string start;
  auto handle = manager.CreateInstance("reg_b", start);
  ASSERT_TRUE(handle);
  EXPECT_EQ(start, "both-start");
  I420TestFrame frame(16, 8);
  void* delivered = nullptr;
  auto onResult = [](void* data, void* out) { *static_cast<void**>(data) = out; };
  EXPECT_EQ(handle->Process(&frame, onResult, &delivered), 0);
  EXPECT_EQ(delivered, &frame);
  EXPECT_EQ(handle->Process(nullptr, onResult, &delivered), -1);
  auto calls = reinterpret_cast<CallLogFunc>(manager.GetFuncByName("EfxTestCallLog"));
  ASSERT_NE(calls, nullptr);
  // reg_a sorts first, so the look-up answers efx_ai's function.
  EXPECT_TRUE(log.Contains("Get Func By Name(EfxTestCallLog) succeed lib_name(efx_ai)."));
  EXPECT_NE(manager.GetFuncByName("CreateMaskToGray"), nullptr);
  EXPECT_EQ(manager.GetFuncByName("CreateFaceDetect"), nullptr);
  EXPECT_EQ(manager.GetFuncByName(""), nullptr);

  // A start configuration set later reaches only instances made afterwards.
  EXPECT_EQ(manager.SetEffectConfig("reg_a", "ai-second"), 0);
  EXPECT_EQ(manager.SetEffectConfig("reg_unknown", "x"), -1);
  auto second = manager.CreateInstance("reg_a", start);
  ASSERT_TRUE(second);
  EXPECT_EQ(start, "ai-second");
  EXPECT_EQ(second->SetParam("p"), 0);
  EXPECT_EQ(second->SetParam("refuse"), -9);
  EXPECT_EQ(second->SetConfig("refuse"), -9);

  // Without ModuleCreateInstance the instance is null; the plug-in's Start
  // refuses a null instance, so no handle results.
  EXPECT_FALSE(manager.CreateInstance("reg_nocreate", start));
  EXPECT_TRUE(log.Contains("Video Effect Raw Alloc, Handle is Null"));
  EXPECT_FALSE(manager.CreateInstance("reg_unknown", start));

  handle.reset();
  second.reset();
  manager.QuitAllLibs();
  const std::string aiCalls = calls();
  EXPECT_NE(aiCalls.find("ModuleDestoryInstance"), std::string::npos) << aiCalls;
  EXPECT_NE(aiCalls.find("ModuleQuit"), std::string::npos) << aiCalls;
}

// The invert plug-in borrows an output frame through the host's request
// function and writes 255 - Y into it.
TEST(PluginHandle, BorrowedOutputFrame) {
  VideoEffectLib lib("efx_invert");
  ASSERT_EQ(lib.Load(), 0);
  ASSERT_EQ(lib.Init("", "go"), 0);
  std::string start;
  auto handle = lib.CreateInstance("invert", start);
  ASSERT_TRUE(handle);
  I420TestFrame in(33, 17);
  in.FillPattern();
  I420TestFrame out(33, 17);
  struct Lend {
    I420TestFrame* frame;
    void* result = nullptr;
  } lend{&out};
  handle->SetRequestFrameBufCallback(
      [](void* data, int w, int h, void** y, void** u, void** v, int* sy, int* suv) -> void* {
        auto* frame = static_cast<Lend*>(data)->frame;
        if (w != frame->GetWidth() || h != frame->GetHeight()) return nullptr;
        *y = frame->GetDataY();
        *u = frame->GetDataU();
        *v = frame->GetDataV();
        *sy = frame->GetStrideY();
        *suv = frame->GetStrideUV();
        return frame;
      },
      &lend);
  ASSERT_EQ(handle->Process(&in, [](void* data, void* o) { static_cast<Lend*>(data)->result = o; }, &lend), 0);
  EXPECT_EQ(lend.result, &out);
  for (int i = 0; i < 33 * 17; ++i) ASSERT_EQ(out.GetDataY()[i], 255 - in.GetDataY()[i]) << i;
  for (int i = 0; i < 17 * 9; ++i) ASSERT_EQ(out.GetDataU()[i], in.GetDataU()[i]) << i;
  handle->SetRequestFrameBufCallback(nullptr, nullptr);
  handle->Stop();
  handle.reset();
  lib.Unload();
}

TEST(EfxLogSink, LongLinesAreCutAndLengthsCountTheTerminator) {
  EfxLogLines log;
  const std::string longLine(5000, 'x');
  videoefx::VideoEffectLogOutput::Instance().Print(2, "%s", longLine.c_str());
  videoefx::VideoEffectLogOutput::Instance().Print(2, "%s", "");
  videoefx::VideoEffectLogOutput::Instance().Output(3, "raw", 3);
  const auto lengths = log.Lengths();
  ASSERT_EQ(lengths.size(), 3U);
  EXPECT_EQ(lengths[0], 4095);
  EXPECT_EQ(log.Lines()[0], std::string(4094, 'x'));
  EXPECT_EQ(lengths[1], 1);
  EXPECT_EQ(lengths[2], 3) << "plug-in lines pass unchanged";
}

TEST(EfxTimeRecords, PrintListsEachHandler) {
  EfxLogLines log;
  auto& records = videoefx::TimeRecordManager::Instance();
  int first = 0;
  int second = 0;
  records.SetGroupName(&first, "direct_out");
  records.SetGroupName(&second, "direct_in");
  records.SetTime(&second, 1234);
  records.Print("VideoEfxManager Uninit");
  EXPECT_TRUE(log.Contains("Time record func name (VideoEfxManager Uninit) begin"));
  EXPECT_EQ(log.Count("group_name(direct_out) time(0)"), 1);
  EXPECT_EQ(log.Count("group_name(direct_in) time(1234)"), 1);
  EXPECT_TRUE(log.Contains("Time record func name (VideoEfxManager Uninit) end"));
  records.Remove(&first);
  records.Remove(&second);
  EXPECT_TRUE(records.Snapshot().empty());
}

// Neither the host library nor the plug-ins leak plug-in entry names into
// each other: the host exports none of them, and every plug-in binds its own
// symbols to itself.
TEST(EfxSymbols, HostExportsNoPluginNamesAndPluginsAreSymbolic) {
  int status = 0;
  const std::string host = beamora::testing::ShellOutput(
      std::string("readelf --dyn-syms -W '") + MARLVIDEO_LIBRARY + "' | awk '$7 != \"UND\" {print $8}'", &status);
  ASSERT_EQ(status, 0);
  ASSERT_FALSE(host.empty());
  for (const char* name : {"ModuleInit", "ModuleGetEncryptData", "ModuleSetLogOutput", "ModuleUninit", "ModuleQuit",
                           "ModuleIsEfxSupported", "ModuleCreateInstance", "ModuleDestoryInstance", "Start", "Stop",
                           "SetConfig", "SetParam", "SetRequestFrameBufCallback", "SetRequestExBufCallback",
                           "Process", "ProcessEx"}) {
    EXPECT_EQ(("\n" + host).find("\n" + std::string(name) + "\n"), std::string::npos) << name;
  }
  for (const auto& entry : fs::directory_iterator(PluginFolder())) {
    if (entry.path().extension() != ".so" || entry.path().filename().string().rfind("efx_tmp_", 0) == 0) continue;
    const std::string dynamic =
        beamora::testing::ShellOutput("readelf -d -W '" + entry.path().string() + "'", &status);
    EXPECT_NE(dynamic.find("SYMBOLIC"), std::string::npos) << entry.path();
  }
}

}  // namespace
}  // namespace marlvideo_efx_test
