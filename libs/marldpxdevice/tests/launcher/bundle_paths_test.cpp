/*
 * Checks the launcher's Linux path and bundle helpers against real files in temporary folders:
 * path building, the volume's start-up file, the version in a property list, the autostart entry,
 * file modes of a tree, and the loader mutex between two processes. The helpers read process-wide
 * state, namely the support base path and the XDG variables, so the tests that change it put it
 * back at their end. The mutex test relies on a forked child that takes the mutex before the
 * parent goes on.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "beamora/testing/fixture.h"
#include "beamora/testing/process.h"
#include "beamora/testing/temp_dir.h"
#include "marl/base/exception/marl_exception.h"
#include "marl/base/ipc/ipc_channel.h"
#include "marl/quenlo/platform/bundle_paths.h"
#include "other_daemon.h"

namespace fs = std::filesystem;
using beamora::testing::ReadFile;
using beamora::testing::TempDir;
using marl::base::exception::MarlException;

namespace {

// Uses lstat, so a link reports its own mode and not its target's. The mask drops the file type
// and keeps the permission bits; a path that can't be read gives 0.
mode_t Mode(const fs::path& path) {
  struct stat info {};
  ::lstat(path.c_str(), &info);
  return info.st_mode & 07777;
}

// The program takes the bundle's name without its extension: Quenlo.app gets
// Contents/MacOS/Quenlo.
void MakeBundle(const fs::path& bundle) {
  fs::create_directories(bundle / "Contents" / "MacOS");
  std::ofstream(bundle / "Contents" / "MacOS" / bundle.stem()) << "#!/bin/sh\n";
}

TEST(LauncherPaths, BuiltUnderTheBaseAndRelativeBeforeIt) {
  marl::quenlo::SetAppSupportBasePath("");
  EXPECT_EQ(marl::quenlo::GetLauncherAppPath(), "Quenlo/Quenlo.app");
  marl::quenlo::SetAppSupportBasePath("/base");
  EXPECT_EQ(marl::quenlo::GetLauncherAppPath(), "/base/Quenlo/Quenlo.app");
  EXPECT_EQ(marl::quenlo::GetLegacyLauncherAppPath(), "/base/Corvane Wireless Pellarc/app/Corvane Pellarc.app");
  EXPECT_EQ(marl::quenlo::GetLegacyLogDir(), "/base/Corvane Wireless Pellarc/log");
  EXPECT_EQ(marl::quenlo::GetPcClientDir(), "/base/Corvane Wireless Pellarc/app");
  EXPECT_EQ(marl::quenlo::GetPcClientAppPath(), "/base/Corvane Wireless Pellarc/app/Corvane Wireless Pellarc.app");
  EXPECT_EQ(marl::quenlo::GetPcClientVersionsDir(), "/base/Corvane Pod");
  EXPECT_EQ(marl::quenlo::GetVersionedPcClientAppPath("/base/Corvane Pod/2.0.1.7"),
            "/base/Corvane Pod/2.0.1.7/Corvane Pod.app");
  EXPECT_EQ(marl::quenlo::GetPlatformName(), "linux");
  EXPECT_EQ(marl::quenlo::GetLoaderMutexName(), "daemon_loader");
  // The base path would outlive this test, so it is cleared for the tests that run after it.
  marl::quenlo::SetAppSupportBasePath("");
}

// The start-up file's rows: what the volume's "config" says, and the program
// it yields or the refusal.
TEST(LauncherAutorun, StartUpFileRows) {
  TempDir dir("autorun_rows");
  const fs::path volume = dir.path / "Corvane Pod";
  fs::create_directories(volume);
  MakeBundle(volume / "Q.app");
  // The folder outside the volume really exists, so the rows that reach for it are refused for
  // where they lead and not because nothing is there.
  fs::create_directories(dir.path / "outside.app");
  fs::create_symlink(dir.path / "outside.app", volume / "link.app");
  struct Row {
    const char* config;
    const char* expected;  // relative to the volume; nullptr: refused
  } rows[] = {
      {"execute = Q.app\n", "Q.app"},
      {"execute=Q.app\n", "Q.app"},
      {"# execute=bad.app\r\nexecute=Q.app\r\nexecute=Other.app\r\n", "Q.app"},
      {"execute = /bin/sh\n", nullptr},
      {"execute = ../outside.app\n", nullptr},
      {"execute = sub/../../outside.app\n", nullptr},
      {"execute = ..\\outside.app\n", nullptr},
      {"execute = link.app\n", nullptr},
      {"nothing here\n", ""},
  };
  // The third row covers three rules at once: a commented line is skipped, the carriage return is
  // not part of the name, and the first of two execute lines wins.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.config);
    std::ofstream(volume / "config", std::ios::trunc | std::ios::binary) << row.config;
    if (row.expected == nullptr) {
      try {
        marl::quenlo::GetAutorunAppPath(volume.string());
        // Reached only when the call returned; without it a missing refusal would pass unnoticed.
        ADD_FAILURE() << "not refused";
      } catch (const MarlException& e) {
        EXPECT_EQ(e.Code(), 900599);
        EXPECT_STREQ(e.what(), "autorun path refused");
      }
    } else {
      const std::string path = marl::quenlo::GetAutorunAppPath(volume.string());
      // An empty expectation means the volume folder itself. Joining an empty path would add a
      // trailing slash, which lexically_normal keeps, and the comparison would fail.
      const fs::path expected = *row.expected ? volume / row.expected : volume;
      EXPECT_EQ(fs::path(path).lexically_normal(), expected.lexically_normal());
    }
  }
  fs::remove(volume / "config");
  try {
    marl::quenlo::GetAutorunAppPath(volume.string());
    ADD_FAILURE() << "no config must throw";
  } catch (const MarlException& e) {
    // A missing file shares its code with a refused path, so only the message tells the two apart.
    EXPECT_EQ(e.Code(), 900599);
    EXPECT_STREQ(e.what(), "autorun file open failed");
  }
}

TEST(LauncherBundle, VersionFromXmlPlistOnly) {
  TempDir dir("bundle_version");
  const fs::path bundle = dir.path / "Quenlo.app";
  fs::create_directories(bundle / "Contents");
  // The bundle has no Info.plist yet; that gives an empty version, not an exception.
  EXPECT_EQ(marl::quenlo::GetBundleVersion(bundle.string()), "");
  std::ofstream(bundle / "Contents" / "Info.plist", std::ios::trunc)
      << R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0"><dict>
  <key>CFBundleVersion</key><string>99</string>
  <key>CFBundleShortVersionString</key><string>1.4.2.7</string>
</dict></plist>
)";
  // The 99 under CFBundleVersion is a decoy: the short version string is the one that counts,
  // although it comes second.
  EXPECT_EQ(marl::quenlo::GetBundleVersion(bundle.string()), "1.4.2.7");
  // The same content as a binary property list, written by an independent tool.
  const std::string converted = beamora::testing::ShellOutput(
      "python3 -c 'import plistlib,sys; d=plistlib.load(open(sys.argv[1],\"rb\")); "
      "open(sys.argv[1],\"wb\").write(plistlib.dumps(d, fmt=plistlib.FMT_BINARY))' '" +
      (bundle / "Contents" / "Info.plist").string() + "' && echo ok");
  ASSERT_NE(converted.find("ok"), std::string::npos);
  // Finding the magic at position 0 proves the conversion took place, so the empty version below
  // comes from the binary form and not from a failed rewrite.
  EXPECT_EQ(ReadFile(bundle / "Contents" / "Info.plist").rfind("bplist00", 0), 0u);
  EXPECT_EQ(marl::quenlo::GetBundleVersion(bundle.string()), "");
}

TEST(LauncherBundle, AutostartEntryValidAndIdempotent) {
  TempDir dir("bundle_autostart");
  const char* old = std::getenv("XDG_CONFIG_HOME");
  const std::string saved = old ? old : "";
  ::setenv("XDG_CONFIG_HOME", dir.path.c_str(), 1);
  const fs::path bundle = dir.path / "apps" / "Quenlo.app";
  MakeBundle(bundle);
  const fs::path legacy = dir.path / "apps" / "Corvane Pellarc.app";
  const fs::path entry = dir.path / "autostart" / "StartLoad.desktop";

  EXPECT_FALSE(marl::quenlo::SetAutoStart({"StartLoad", "", "daemon", true}));
  EXPECT_TRUE(marl::quenlo::SetAutoStart({"StartLoad", bundle.string(), "daemon", true}));
  ASSERT_TRUE(fs::exists(entry));
  EXPECT_EQ(Mode(entry), 0644u);
  const std::string text = ReadFile(entry);
  // The entry names the program inside the bundle, not the bundle folder, and quotes program and
  // argument separately.
  EXPECT_NE(text.find("Exec=\"" + (bundle / "Contents/MacOS/Quenlo").string() + "\" \"daemon\"\n"), std::string::npos)
      << text;
  if (::system("command -v desktop-file-validate >/dev/null 2>&1") != 0) {
    BEAMORA_FIXTURE_UNAVAILABLE("desktop-file-validate missing");
  } else {
    // Error output is merged in, so a mere warning from the validator fails the comparison too.
    EXPECT_EQ(beamora::testing::ShellOutput("desktop-file-validate '" + entry.string() + "' 2>&1; echo rc=$?"), "rc=0\n");
  }
  // Enabling again, and removing another program's entry, change nothing.
  const auto written = fs::last_write_time(entry);
  EXPECT_TRUE(marl::quenlo::SetAutoStart({"StartLoad", bundle.string(), "daemon", true}));
  // The entry has the same name but belongs to the other bundle, so the removal reports success
  // and leaves the file in place.
  EXPECT_TRUE(marl::quenlo::SetAutoStart({"StartLoad", legacy.string(), "daemon", false}));
  EXPECT_EQ(ReadFile(entry), text);
  // The unchanged time shows that the file was not even rewritten with equal text.
  EXPECT_EQ(fs::last_write_time(entry), written);
  EXPECT_TRUE(marl::quenlo::SetAutoStart({"StartLoad", bundle.string(), "daemon", false}));
  EXPECT_FALSE(fs::exists(entry));
  if (old) {
    ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
  } else {
    ::unsetenv("XDG_CONFIG_HOME");
  }
}

TEST(LauncherBundle, TreeExecutableLeavesLinksAlone) {
  TempDir dir("bundle_tree");
  const fs::path tree = dir.path / "tree";
  fs::create_directories(tree / "Contents" / "MacOS");
  std::ofstream(tree / "Contents" / "MacOS" / "prog") << "x";
  // The targets of both links lie outside the tree with modes 0600 and 0700, so a chmod that
  // followed a link, or a walk that entered one, would show up as 0755.
  std::ofstream(dir.path / "target") << "x";
  ::chmod((dir.path / "target").c_str(), 0600);
  fs::create_symlink(dir.path / "target", tree / "link");
  fs::create_directories(dir.path / "outdir");
  ::chmod((dir.path / "outdir").c_str(), 0700);
  fs::create_directory_symlink(dir.path / "outdir", tree / "dirlink");
  std::ofstream(dir.path / "outdir" / "inner") << "x";
  ::chmod((dir.path / "outdir" / "inner").c_str(), 0600);
  ::chmod((tree / "Contents" / "MacOS" / "prog").c_str(), 0600);

  marl::quenlo::MakeTreeExecutable(tree.string());
  // Folders and plain files alike end at 0755; prog started at 0600.
  EXPECT_EQ(Mode(tree), 0755u);
  EXPECT_EQ(Mode(tree / "Contents" / "MacOS"), 0755u);
  EXPECT_EQ(Mode(tree / "Contents" / "MacOS" / "prog"), 0755u);
  EXPECT_EQ(Mode(dir.path / "target"), 0600u);
  EXPECT_EQ(Mode(dir.path / "outdir"), 0700u);
  EXPECT_EQ(Mode(dir.path / "outdir" / "inner"), 0600u);
}

// The loader mutex between processes: a child holding it makes this process
// see it as another's; once the child ends it is free again.
TEST(LauncherLoaderMutex, SecondHolderRefusedAcrossProcesses) {
  TempDir dir("loader_mutex");
  ::chmod(dir.path.c_str(), 0700);
  const char* old = std::getenv("XDG_RUNTIME_DIR");
  const std::string saved = old ? old : "";
  ::setenv("XDG_RUNTIME_DIR", dir.path.c_str(), 1);
  using marl::base::ipc::IpcMutex;
  EXPECT_FALSE(IpcMutex::HeldByOther("daemon_loader"));

  // The constructor forks and waits for the child's answer, so the mutex is settled when it
  // returns. The child inherits XDG_RUNTIME_DIR, which therefore has to be set before this line.
  quenlo_test::OtherDaemon other;
  ASSERT_TRUE(other.holds());
  EXPECT_TRUE(IpcMutex::HeldByOther("daemon_loader"));
  IpcMutex second;
  EXPECT_FALSE(second.Create("daemon_loader"));
  // A refused Create leaves the object without ownership but still usable: the same object
  // succeeds further down.
  EXPECT_FALSE(second.IsOwner());
  other.Release();
  // Release has waited for the child to end, so the mutex can be checked at once, with no polling.
  EXPECT_FALSE(IpcMutex::HeldByOther("daemon_loader"));
  EXPECT_TRUE(second.Create("daemon_loader"));
  EXPECT_FALSE(IpcMutex::HeldByOther("daemon_loader")) << "this process's own";
  // The folder for the mutex is made below the runtime folder and is open to its owner alone.
  EXPECT_EQ(Mode(dir.path / "marl"), 0700u);
  second.Close();
  if (old) {
    ::setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
  } else {
    ::unsetenv("XDG_RUNTIME_DIR");
  }
}

}  // namespace
