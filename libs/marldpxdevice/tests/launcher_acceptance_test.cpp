// Acceptance of the launcher as the companion program meets it: the
// program's stand-in loads the built library and drives the launcher's
// exported functions.
// - PC client: the started program (the stand-in again) receives every
//   argument unchanged, blanks, quotes, ";" and an empty one included.
// - Volume without pod: in a private mount namespace a tmpfs "Corvane Pod"
//   under the user's volume root carries a start-up file naming a program
//   that would touch a marker; the daemon's watch does not take it for a
//   pod's volume, the start from the volume fails and the program never runs.
// - Connect: the scenario pod through the simulator program; connecting,
//   then connected over the pod's tunnels.
// - Firmware: a signed image from the pod controller reaches the pod's
//   "/tmp/back/DPX5.rom" unchanged and the pod is told to upgrade; a flipped
//   byte stops it before the push, with the trouble light.
// - PC client, hostile packages: installed, swept and started from the new
//   version; hostile entries write nothing outside.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "../../usblink/tests/hid_descriptors.h"
#include "../../usblink/tests/devsim_program.h"
#include "beamora/testing/fixture.h"
#include "beamora/testing/package_key.h"
#include "beamora/testing/room_host.h"
#include "beamora/testing/process.h"
#include "beamora/testing/temp_dir.h"
#include "beamora/testing/wait.h"
#include "marl/base/profile/profile.h"

namespace fs = std::filesystem;

namespace {

struct StubRun {
  int status = -1;  // -1: not started or not ended in time
  std::string log;
};

// Runs `argv` (the stand-in, directly or wrapped) with `env` and the test's
// own runtime, data and config folders under `dir`; its output in `output`.
StubRun RunStub(const std::vector<std::string>& argv, const fs::path& dir, const fs::path& output,
                std::vector<std::string> env, std::chrono::seconds limit) {
  env.push_back("XDG_RUNTIME_DIR=" + dir.string());
  env.push_back("XDG_DATA_HOME=" + (dir / "data").string());
  env.push_back("XDG_CONFIG_HOME=" + (dir / "config").string());
  StubRun run;
  const pid_t stub = beamora::testing::SpawnLogged(argv, output.string(), env);
  if (stub <= 0 || !beamora::testing::WaitForExit(stub, limit, &run.status)) {
    ADD_FAILURE() << "the stand-in did not start or end: " << argv.front();
    run.status = -1;
  }
  run.log = beamora::testing::ReadFile(output);
  return run;
}

TEST(LauncherAcceptance, PcClientStartedThroughTheLibraryGetsItsArgumentsUnchanged) {
  beamora::testing::TempDir dir("companion_stub");
  const fs::path support = dir.path / "support";
  const fs::path bundle = support / "Corvane Wireless Pellarc/app/Corvane Wireless Pellarc.app";
  const fs::path program = bundle / "Contents/MacOS/Corvane Wireless Pellarc";
  fs::create_directories(program.parent_path());
  fs::copy_file(COMPANION_STUB_PROGRAM, program);
  const fs::path record = dir.path / "argv.txt";
  const fs::path output = dir.path / "driver.log";
  const std::vector<std::string> args = {"a b", "\"quoted\"", "x;y", "", "$HOME", "ünï"};
  std::vector<std::string> argv = {COMPANION_STUB_PROGRAM, "--drive", support.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  const StubRun run = RunStub(argv, dir.path, output, {"COMPANION_STUB_RECORD=" + record.string()},
                              std::chrono::seconds(30));
  EXPECT_EQ(run.status, 0) << run.log;
  EXPECT_NE(run.log.find("StartPcClient2 900200"), std::string::npos);
  ASSERT_TRUE(beamora::testing::WaitUntil([&] { return fs::exists(record); }, std::chrono::seconds(10)));
  std::string expected = std::to_string(args.size()) + "\n";
  for (const auto& arg : args) expected += arg + "\n";
  EXPECT_EQ(beamora::testing::ReadFile(record), expected);
}

TEST(LauncherAcceptance, VolumeWithoutPodRunsNothing) {
  if (::geteuid() != 0 || ::system("command -v unshare >/dev/null 2>&1") != 0) {
    BEAMORA_FIXTURE_UNAVAILABLE("a private mount namespace needs root and unshare");
    return;
  }
  beamora::testing::TempDir dir("launcher_volume");
  const fs::path marker = dir.path / "marker";
  const fs::path script = dir.path / "run.sh";
  const fs::path output = dir.path / "stub.log";
  // Inside the namespace: /media is the namespace's own tmpfs, the volume a
  // tmpfs in it; nothing of the host's /media changes.
  std::ofstream(script) << "set -e\n"
                           "mount -t tmpfs none /media\n"
                           "mkdir -p '/media/podtest/Corvane Pod'\n"
                           "mount -t tmpfs none '/media/podtest/Corvane Pod'\n"
                           "cd '/media/podtest/Corvane Pod'\n"
                           "printf 'execute = Q.app\\n' > config\n"
                           "mkdir -p Q.app/Contents/MacOS\n"
                           "printf '#!/bin/sh\\ntouch \"%s\"\\n' '" + marker.string() + "' > Q.app/Contents/MacOS/Q\n"
                           "chmod 755 Q.app/Contents/MacOS/Q\n"
                           "exec \"$@\"\n";
  const StubRun run = RunStub({"unshare", "-m", "--propagation", "private", "sh", script.string(), COMPANION_STUB_PROGRAM,
                               "--volume-start", (dir.path / "support").string(), "1000"},
                              dir.path, output, {"USER=podtest"}, std::chrono::seconds(30));
  const std::string& log = run.log;
  EXPECT_EQ(run.status, 0) << log;
  EXPECT_NE(log.find("volume not on a pod: /media/podtest/Corvane Pod"), std::string::npos) << log;
  EXPECT_NE(log.find("onDeviceAdd 0"), std::string::npos) << log;
  EXPECT_NE(log.find("StartLauncher 902061 exe no exist"), std::string::npos) << log;
  EXPECT_FALSE(fs::exists(marker));
  // The daemon registered its login item in the test's own folder.
  EXPECT_TRUE(fs::exists(dir.path / "config/autostart/StartLoad.desktop"));
}

// The scenario's pod served by the simulator program, reached by the
// stand-in through BEAMORA_DEVICE_SIM: its KM3 face for the HID part, its
// gadget face with its tunnels to the pod's services (pod_host.py), the RPC
// client's TLS trusting the test's PKI through the OEM layer. The gadget
// face keeps a journal of the requests it got ("gadget.journal") and writes
// the files pushed to it into "pushed/".
class PodRig {
 public:
  // `packages`: pod_host.py's --packages object (null: none); its
  // downloads' pod ports lead to their listeners.
  PodRig(const fs::path& dir, const nlohmann::json& packages = nullptr)
      : m_dir(dir), m_host(HostOptions(dir, packages)) {
    nlohmann::json scenario = nlohmann::json::parse(beamora::testing::ReadFile(POD_SCENARIO_FILE));
    scenario["km3"]["bPositionerType"] = false;
    for (auto [podPort, name] : {std::pair{65000, "ctrl"}, {65001, "notify"}, {64304, "hostinfo"}, {64305, "login"}}) {
      scenario["gadget"]["ports"][std::to_string(podPort)] = m_host.Port(name);
    }
    if (!packages.is_null()) {
      for (const auto& d : packages["downloads"]) {
        scenario["gadget"]["ports"][std::to_string(d["podPort"].get<int>())] = m_host.Port("dl-" + d["name"].get<std::string>());
      }
      // A hardware version with the field the upgrade id is read from, and
      // a host that takes the versioned PC-client layout.
      scenario["km3"]["hwVersion"] = kHardware;
      scenario["gadget"]["info"]["hwver"] = kHardware;
      scenario["km3"]["hostConf"] = scenario["km3"]["hostConf"].get<std::string>() + "tmp.dpx.dev.pcucp=1\n";
    }
    fs::create_directories(dir / "pushed");
    scenario["gadget"]["journal"] = (dir / "gadget.journal").string();
    scenario["gadget"]["store"] = (dir / "pushed").string();
    std::ofstream(dir / "scenario.json") << scenario.dump();
    nlohmann::json pod = usblink_test::Pod().ToJson();
    pod["name"] = "pod7";
    pod["serial"] = scenario["km3"]["serial"];  // one pod: its faces share the serial
    pod["hid"][0]["pod"] = {{"scenario", (dir / "scenario.json").string()}, {"reportLen", 1024}};
    std::ofstream(dir / "devices.json") << nlohmann::json{{"devices", {pod}}}.dump();
    m_program = std::make_unique<usblink_test::DevsimProgram>(m_control, (dir / "devices.json").string(),
                                                              (dir / "devsim.log").string());
  }
  bool Ready() const { return m_program->Ready(); }
  beamora::testing::RoomHost& Host() { return m_host; }
  std::string Journal() const { return beamora::testing::ReadFile(m_dir / "gadget.journal"); }
  fs::path Pushed(const std::string& podPath) const {
    std::string name = podPath;
    std::replace(name.begin(), name.end(), '/', '_');
    return m_dir / "pushed" / name;
  }
  // The stand-in's "--connect" face against this pod; `step` "rom", "pc" or empty.
  StubRun Connect(const std::string& step, std::vector<std::string> env = {}) {
    std::vector<std::string> argv = {COMPANION_STUB_PROGRAM, "--connect", (m_dir / "support").string(), "20000"};
    if (!step.empty()) argv.push_back(step);
    env.push_back("BEAMORA_DEVICE_SIM=" + m_control);
    env.push_back("COMPANION_STUB_OEM_FOLDER=" + marl::profile::GetOemFactoryPath());
    return RunStub(argv, m_dir, m_dir / "connect.log", env, std::chrono::seconds(100));
  }

  static constexpr const char* kHardware = "271.32.1.0.3.0.0";

 private:
  static beamora::testing::RoomHost::Options HostOptions(const fs::path& dir, const nlohmann::json& packages) {
    beamora::testing::RoomHost::Options options;
    options.pod = true;
    options.extraArgs = {"--no-display"};
    if (!packages.is_null()) {
      std::ofstream(dir / "packages.json") << packages.dump();
      options.extraArgs.push_back("--packages");
      options.extraArgs.push_back((dir / "packages.json").string());
    }
    return options;
  }

  fs::path m_dir;
  beamora::testing::RoomTrustScope m_trust;  // its OEM layer is handed to the stand-in
  beamora::testing::RoomHost m_host;
  std::string m_control = (m_dir / "control").string();
  std::unique_ptr<usblink_test::DevsimProgram> m_program;
};

TEST(LauncherAcceptance, ConnectLogsInOverThePodsTunnels) {
  beamora::testing::TempDir dir("launcher_connect");
  PodRig rig(dir.path);
  ASSERT_TRUE(rig.Ready()) << beamora::testing::ReadFile(dir.path / "devsim.log");
  const StubRun run = rig.Connect("");
  const std::string& log = run.log;
  EXPECT_EQ(run.status, 0) << log;
  EXPECT_NE(log.find("ConnectToDpxDevice 900200"), std::string::npos) << log;
  // Connecting (2), then connected (4): the pod controller and the room's
  // login both reached through the pod's tunnels.
  const auto connecting = log.find("ConnectionInfo 2 900200");
  const auto connected = log.find("ConnectionInfo 4 900200");
  ASSERT_NE(connecting, std::string::npos) << log;
  ASSERT_NE(connected, std::string::npos) << log << rig.Host().Transcript();
  EXPECT_LT(connecting, connected);
  EXPECT_FALSE(rig.Host().WaitFor("CONN ctrl", std::chrono::seconds(5)).empty()) << rig.Host().Transcript();
  EXPECT_FALSE(rig.Host().WaitFor("CALL clientInfo", std::chrono::seconds(5)).empty()) << rig.Host().Transcript();
}

std::string Sha256(const fs::path& file) {
  int status = -1;
  const std::string out = beamora::testing::ShellOutput("sha256sum < '" + file.string() + "'", &status);
  return status == 0 ? out.substr(0, 64) : "sha256sum failed";
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The lines of `log` beginning with `prefix`, in order.
std::vector<std::string> LinesWith(const std::string& log, const std::string& prefix) {
  std::vector<std::string> out;
  for (const auto& line : Lines(log)) {
    if (line.rfind(prefix, 0) == 0) out.push_back(line);
  }
  return out;
}

int Shell(const std::string& command) {
  int status = -1;
  beamora::testing::ShellOutput(command, &status);
  return status;
}

// One signed package as the pod controller serves it: the package at pod
// port `port`, its signature at `port` + 1 under the version + ".sig".
nlohmann::json Downloads(const std::string& name, int platform, int id, int port, const fs::path& served,
                         const fs::path& signature) {
  return nlohmann::json::array(
      {{{"name", name}, {"platform", platform}, {"id", id}, {"version", PodRig::kHardware}, {"podPort", port},
        {"file", served.string()}, {"stream", true}},
       {{"name", name + "-sig"}, {"platform", platform}, {"id", id},
        {"version", std::string(PodRig::kHardware) + ".sig"}, {"podPort", port + 1},
        {"file", signature.string()}, {"stream", true}}});
}

// Firmware: a signed image the pod controller describes and serves; the
// stand-in asks, accepts and the image goes to the pod. With one byte of the
// served image flipped (the description and signature those of the
// original) nothing is pushed, the task fails and the trouble light comes on.
TEST(LauncherAcceptance, FirmwareUpgradeReachesThePodOnlyWhenItsCheckPasses) {
  beamora::testing::TestPackageKey key;
  if (!key.Ready()) {
    BEAMORA_FIXTURE_UNAVAILABLE("openssl could not make an Ed25519 key");
    return;
  }
  for (const bool tampered : {false, true}) {
    SCOPED_TRACE(tampered ? "tampered" : "intact");
    beamora::testing::TempDir dir(tampered ? "launcher_rom_tampered" : "launcher_rom");
    const fs::path image = dir.path / "rom.img";
    std::string bytes(150000, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 131 + (i >> 9)) & 0xFF);
    std::ofstream(image, std::ios::binary) << bytes;
    ASSERT_TRUE(key.Sign(image.string()));
    fs::path served = image;
    if (tampered) {
      served = dir.path / "rom-tampered.img";
      bytes[70000] = static_cast<char>(bytes[70000] ^ 0x5A);
      std::ofstream(served, std::ios::binary) << bytes;
    }
    std::ofstream(dir.path / "key.pem") << key.PublicPem();
    nlohmann::json packages = {
        {"boot",
         {{"1",
           {{"id", 5}, {"source", 0}, {"describes", image.string()}, {"versionFile", ""}, {"romVersion", "2.5.0"},
            {"error", 0}, {"hardwareVersion", PodRig::kHardware}}}}},
        {"upgradeId", {{"hwUpgradeId", 9}, {"swUpgradeId", 9}, {"ret", 1}}},
        {"downloads", Downloads("rom", 1, 5, 7001, served, image.string() + ".sig")}};
    PodRig rig(dir.path, packages);
    ASSERT_TRUE(rig.Ready()) << beamora::testing::ReadFile(dir.path / "devsim.log");
    const StubRun run = rig.Connect("rom", {"COMPANION_STUB_TRUSTED_KEY=" + (dir.path / "key.pem").string()});
    const std::string& log = run.log;
    EXPECT_EQ(run.status, 0) << log;
    ASSERT_NE(log.find("ConnectionInfo 4 900200"), std::string::npos) << log << rig.Host().Transcript();
    EXPECT_NE(log.find("IsDpxDeviceRomUpgradeNeeded 900200 1"), std::string::npos) << log;
    EXPECT_NE(log.find("UpgradeDpxDeviceRom 900200"), std::string::npos) << log;
    const std::string journal = rig.Journal();
    const auto records = LinesWith(log, "UpgradeInfo 2 ");
    if (!tampered) {
      EXPECT_EQ(records, (std::vector<std::string>{"UpgradeInfo 2 1 900200", "UpgradeInfo 2 2 900200",
                                                   "UpgradeInfo 2 3 900200"}))
          << log;
      ASSERT_TRUE(fs::exists(rig.Pushed("/tmp/back/DPX5.rom"))) << journal;
      EXPECT_EQ(Sha256(rig.Pushed("/tmp/back/DPX5.rom")), Sha256(image));
      EXPECT_NE(journal.find("12 /tmp/back/DPX5.rom\n"), std::string::npos) << journal;
    } else {
      EXPECT_EQ(records, (std::vector<std::string>{"UpgradeInfo 2 1 900200", "UpgradeInfo 2 4 902610"})) << log;
      EXPECT_FALSE(fs::exists(rig.Pushed("/tmp/back/DPX5.rom")));
      EXPECT_EQ(journal.find("20 /tmp/back/DPX5.rom\n"), std::string::npos) << "no push: " << journal;
      EXPECT_EQ(journal.find("\n12 "), std::string::npos) << "no upgrade: " << journal;
      // The trouble light: red, flickering 1500/1500.
      EXPECT_NE(journal.find("10 1 1 1500 1500\n"), std::string::npos) << journal;
    }
    // The image and its signature were fetched, and the download is gone.
    EXPECT_FALSE(rig.Host().WaitFor("CALL requesetDownload [1, 0, 5, \"271.32.1.0.3.0.0.sig\"]",
                                    std::chrono::seconds(1)).empty())
        << rig.Host().Transcript();
    EXPECT_EQ(beamora::testing::ShellOutput("find '" + dir.path.string() + "' -name 'dpx5rom.data*'"), "");
  }
}

// The PC client's package as the pod controller describes and serves it
// (platform 4: the versioned layout): `zip` of a tree or python's zipfile
// with names as given, then `xz`, signed by the test's key.
class PcClientPackage {
 public:
  explicit PcClientPackage(const fs::path& dir) : m_dir(dir) {}
  bool Ready() const {
    return m_key.Ready() && Shell("command -v zip >/dev/null && command -v xz >/dev/null && command -v python3 >/dev/null") == 0;
  }
  // The zip tool over `tree`.
  bool PackTree(const fs::path& tree) {
    return Shell("cd '" + tree.string() + "' && zip -qry -X '" + (m_dir / "pc.zip").string() + "' .") == 0 && Finish();
  }
  // Entries (name, content, link) written by python's zipfile; a link entry
  // carries the link's mode and its target as content.
  bool PackNames(const std::vector<std::tuple<std::string, std::string, bool>>& entries) {
    std::string py = "import zipfile,sys\nz=zipfile.ZipFile(sys.argv[1],'w',zipfile.ZIP_DEFLATED)\n";
    for (const auto& [name, content, link] : entries) {
      py += "i=zipfile.ZipInfo(" + nlohmann::json(name).dump() + ")\n";
      if (link) py += "i.create_system=3\ni.external_attr=0o120777<<16\n";
      py += "z.writestr(i," + nlohmann::json(content).dump() + ")\n";
    }
    py += "z.close()\n";
    std::ofstream(m_dir / "pack.py") << py;
    return Shell("python3 '" + (m_dir / "pack.py").string() + "' '" + (m_dir / "pc.zip").string() + "'") == 0 &&
           Finish();
  }
  // pod_host.py's packages: the boot information of platform 4 describing
  // the package with `versionFile`, and the package with its signature.
  nlohmann::json Packages(const nlohmann::json& versionFile) const {
    std::ofstream(m_dir / "key.pem") << m_key.PublicPem();
    return {{"boot",
             {{"4",
               {{"id", 8}, {"source", 0}, {"describes", Xz().string()}, {"versionFile", versionFile.dump()},
                {"romVersion", ""}, {"error", 0}, {"hardwareVersion", PodRig::kHardware}}}}},
            {"downloads", Downloads("pc", 4, 8, 7011, Xz(), Xz().string() + ".sig")}};
  }
  std::string TrustEnv() const { return "COMPANION_STUB_TRUSTED_KEY=" + (m_dir / "key.pem").string(); }

 private:
  fs::path Xz() const { return m_dir / "pc.zip.xz"; }
  bool Finish() { return Shell("xz -k -f '" + (m_dir / "pc.zip").string() + "'") == 0 && m_key.Sign(Xz().string()); }

  fs::path m_dir;
  beamora::testing::TestPackageKey m_key;
};

// {"name", "size", "md5"} of a file as md5sum sees it.
nlohmann::json Listed(const fs::path& file, const std::string& name) {
  const std::string md5 = beamora::testing::ShellOutput("md5sum < '" + file.string() + "'").substr(0, 32);
  return {{"name", name}, {"size", fs::file_size(file)}, {"md5", md5}};
}

// PC client: the stand-in asks, upgrades and starts the new client. The
// installed tree equals the package, executables are 0755, older version
// folders are swept (other folders stay), and the client started is the new
// version's, with its argument.
TEST(LauncherAcceptance, PcClientUpgradeInstallsSweepsAndStartsTheNewVersion) {
  beamora::testing::TempDir dir("launcher_pc");
  PcClientPackage package(dir.path);
  if (!package.Ready()) {
    BEAMORA_FIXTURE_UNAVAILABLE("zip, xz, python3 or openssl missing");
    return;
  }
  const fs::path tree = dir.path / "tree";
  const fs::path program = tree / "Corvane Pod.app/Contents/MacOS/Corvane Pod";
  fs::create_directories(program.parent_path());
  fs::copy_file(COMPANION_STUB_PROGRAM, program);
  fs::create_directories(tree / "Corvane Pod.app/Contents/Resources");
  std::ofstream(tree / "Corvane Pod.app/Contents/Resources/notes.txt") << "release notes\n";
  ASSERT_TRUE(package.PackTree(tree));
  const nlohmann::json versionFile = {
      {"version", "2.0.2.0"},
      {"platform",
       {{"linux",
         {Listed(program, "Corvane Pod.app/Contents/MacOS/Corvane Pod"),
          Listed(tree / "Corvane Pod.app/Contents/Resources/notes.txt", "Corvane Pod.app\\Contents\\Resources\\notes.txt")}}}}};
  const fs::path versions = dir.path / "support/Corvane Pod";
  for (const char* folder : {"2.0.1.6", "1.9.0.0", "2.0.1", "notes"}) {
    fs::create_directories(versions / folder / "Corvane Pod.app");
  }
  PodRig rig(dir.path, package.Packages(versionFile));
  ASSERT_TRUE(rig.Ready()) << beamora::testing::ReadFile(dir.path / "devsim.log");
  const fs::path record = dir.path / "argv.txt";
  const StubRun run = rig.Connect("pc", {package.TrustEnv(), "COMPANION_STUB_RECORD=" + record.string()});
  const std::string& log = run.log;
  EXPECT_EQ(run.status, 0) << log;
  ASSERT_NE(log.find("ConnectionInfo 4 900200"), std::string::npos) << log << rig.Host().Transcript();
  EXPECT_NE(log.find("IsPcClientUpgradeNeeded 900200 1"), std::string::npos) << log;
  EXPECT_NE(log.find("UpgradePcClient 900200"), std::string::npos) << log;
  EXPECT_EQ(LinesWith(log, "UpgradeInfo 1 "),
            (std::vector<std::string>{"UpgradeInfo 1 1 900200", "UpgradeInfo 1 2 900200", "UpgradeInfo 1 3 900200"}))
      << log;
  const fs::path install = versions / "2.0.2.0";
  EXPECT_EQ(Shell("diff -r '" + tree.string() + "' '" + install.string() + "'"), 0);
  struct stat info {};
  ASSERT_EQ(::stat((install / "Corvane Pod.app/Contents/MacOS/Corvane Pod").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0755u);
  EXPECT_FALSE(fs::exists(versions / "2.0.1.6"));
  EXPECT_FALSE(fs::exists(versions / "1.9.0.0"));
  EXPECT_TRUE(fs::exists(versions / "2.0.1"));
  EXPECT_TRUE(fs::exists(versions / "notes"));
  EXPECT_NE(log.find("StartPcClient2 900200"), std::string::npos) << log;
  ASSERT_TRUE(beamora::testing::WaitUntil([&] { return fs::exists(record); }, std::chrono::seconds(10)));
  EXPECT_EQ(beamora::testing::ReadFile(record), "1\nupgraded\n");
  EXPECT_EQ(fs::path(beamora::testing::ReadFile(record.string() + ".exe")),
            fs::canonical(install / "Corvane Pod.app/Contents/MacOS/Corvane Pod"));
  EXPECT_EQ(beamora::testing::ShellOutput("find '" + dir.path.string() + "/data' -name 'pc_client.data*'"), "");
}

// Hostile packages, signed and described correctly, each with one entry that
// climbs out of the install folder, names an absolute path, or passes
// through a link to the home folder: the task fails and nothing lands
// outside.
TEST(LauncherAcceptance, HostilePcClientPackageWritesNothingOutside) {
  const char* home = std::getenv("HOME");
  const std::string homeDir = home && *home ? home : "/root";
  const std::string program = "#!/bin/sh\nexit 0\n";
  enum Kind { kClimb, kAbsolute, kLink };
  for (const Kind kind : {kClimb, kAbsolute, kLink}) {
    SCOPED_TRACE(kind);
    beamora::testing::TempDir dir("launcher_pc_hostile");
    PcClientPackage package(dir.path);
    if (!package.Ready()) {
      BEAMORA_FIXTURE_UNAVAILABLE("zip, xz, python3 or openssl missing");
      return;
    }
    std::vector<std::tuple<std::string, std::string, bool>> entries = {
        {"Corvane Pod.app/Contents/MacOS/Corvane Pod", program, false}};
    if (kind == kClimb) entries.emplace_back("../../escape.txt", "climbed", false);
    if (kind == kAbsolute) entries.emplace_back((dir.path / "abs/escape.txt").string(), "absolute", false);
    if (kind == kLink) {
      entries.emplace_back("Corvane Pod.app/home", homeDir, true);
      entries.emplace_back("Corvane Pod.app/home/escape.txt", "through the link", false);
    }
    ASSERT_TRUE(package.PackNames(entries));
    std::ofstream(dir.path / "program") << program;
    const nlohmann::json versionFile = {
        {"version", "2.0.2.0"},
        {"platform", {{"linux", {Listed(dir.path / "program", "Corvane Pod.app/Contents/MacOS/Corvane Pod")}}}}};
    PodRig rig(dir.path, package.Packages(versionFile));
    ASSERT_TRUE(rig.Ready()) << beamora::testing::ReadFile(dir.path / "devsim.log");
    std::ofstream(dir.path / "marker") << "";
    const StubRun run = rig.Connect("pc", {package.TrustEnv()});
    const std::string& log = run.log;
    EXPECT_EQ(run.status, 0) << log;
    ASSERT_NE(log.find("UpgradePcClient 900200"), std::string::npos) << log << rig.Host().Transcript();
    EXPECT_EQ(LinesWith(log, "UpgradeInfo 1 "),
              (std::vector<std::string>{"UpgradeInfo 1 1 900200", "UpgradeInfo 1 2 900200", "UpgradeInfo 1 4 900599"}))
        << log;
    // Every place the entries name lies in the test's folder or the home folder.
    const std::string newer = " -newer '" + (dir.path / "marker").string() + "' -name escape.txt";
    EXPECT_EQ(beamora::testing::ShellOutput("find '" + dir.path.string() + "'" + newer), "");
    EXPECT_EQ(beamora::testing::ShellOutput("find '" + homeDir + "' -maxdepth 1" + newer), "");
    EXPECT_EQ(beamora::testing::ShellOutput("find '" + (dir.path / "support").string() + "' -type l"), "");
    EXPECT_FALSE(fs::exists(dir.path / "support/Corvane Pod/2.0.2.0"));
    EXPECT_EQ(beamora::testing::ShellOutput("find '" + (dir.path / "data").string() + "' -name 'pc_client.data*'"), "");
  }
}

}  // namespace
