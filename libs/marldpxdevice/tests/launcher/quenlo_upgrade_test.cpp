// Firmware and PC-client upgrades against a scripted pod controller that
// serves files from the test's folder: downloads, the verifier's refusals
// (size, MD5, missing or foreign signature), the push, the install, and the
// records each task reports.

#include <gtest/gtest.h>

#include <any>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "beamora/testing/fixture.h"
#include "beamora/testing/framework.h"
#include "beamora/testing/module_fakes/fake_cast_transfer.h"
#include "beamora/testing/module_fakes/fake_rpc_client.h"
#include "beamora/testing/on_logic.h"
#include "beamora/testing/package_key.h"
#include "beamora/testing/process.h"
#include "beamora/testing/temp_dir.h"
#include "beamora/testing/wait.h"
#include "marl/base/exception/marl_exception.h"
#include "marl/base/filesystem/app_path.h"
#include "marl/base/module/module_manager.h"
#include "marl/base/security/package_verifier.h"
#include "marl/quenlo/platform/bundle_paths.h"
#include "marl/quenlo/quenlo_impl.h"

namespace fs = std::filesystem;
using beamora::testing::OnLogic;
using beamora::testing::ShellOutput;
using beamora::testing::TempDir;
using marl::base::security::PackageVerifier;
using marl::rpc_client::ClientBootInfo;
using marl::rpc_client::DownloadRequestInfo;
using marl::rpc_client::DownloadServiceInfo;

namespace {

std::string Sha256(const fs::path& file) {
  const std::string out = ShellOutput("sha256sum '" + file.string() + "'");
  return out.substr(0, 64);
}

// The pod's gadget: a push copies the file aside and records it.
class PushCastTransfer : public beamora::testing::FakeCastTransfer {
 public:
  bool GadgetInit() override { return true; }
  bool GadgetSetLed(const marl::cast_transfer::GadgetLedParams& p) override {
    std::lock_guard lock(m_mutex);
    lights.push_back(std::to_string(static_cast<int>(p.eType)) + " " + std::to_string(static_cast<int>(p.eMode)) +
                     " " + std::to_string(p.iVal1) + " " + std::to_string(p.iVal2));
    return true;
  }
  bool UpgradeDevice(const std::string& local, const std::string& pod) override {
    std::lock_guard lock(m_mutex);
    pushes.push_back(pod);
    std::error_code ec;
    fs::copy_file(local, pushedCopy, fs::copy_options::overwrite_existing, ec);
    return pushSucceeds;
  }
  std::mutex m_mutex;
  std::vector<std::string> pushes;
  std::vector<std::string> lights;
  fs::path pushedCopy;
  bool pushSucceeds = true;
};

struct Served {
  fs::path package;            // what the controller serves as the package
  fs::path signature;          // empty: no signature served
  long long deliver = -1;      // bytes delivered; -1: the whole file; -2: the whole file, answered -1
  bool throwOnDownload = false;
};

class QuenloUpgradeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!m_key.Ready() || !m_other.Ready()) BEAMORA_FIXTURE_UNAVAILABLE("openssl could not make an Ed25519 key");
    ASSERT_TRUE(PackageVerifier::AddTrustedKeyForTesting(m_key.PublicPem()));
    PackageVerifier::IgnorePinnedKeysForTesting(true);
    marl::base::filesystem::SetAppWorkPath((m_dir.path / "work").string());
    marl::quenlo::SetAppSupportBasePath((m_dir.path / "support").string());
    m_cast->pushedCopy = m_dir.path / "pushed.rom";
    auto* manager = marl::base::module::ModuleManager::GetInstance();
    manager->Add(typeid(marl::cast_transfer::CastTransfer), m_cast);
    manager->Add(typeid(marl::rpc_client::RpcClient), m_rpc);
    m_rpc->SetScript([this](const auto& call) -> std::any { return Answer(call); });
    m_module = std::make_shared<marl::quenlo::QuenloImpl>();
    auto c = m_module->GetSignals().onUpgradeInfoChanged.Connect(
        [this](const marl::quenlo::UpgradeInfo& i) {
          std::lock_guard lock(m_mutex);
          m_records.push_back({i.upgradeType, i.upgradeState, i.code});
        },
        marl::base::threading::Fiber::GetLogicExecutor(), "test.upgrade");
    m_connection = std::move(c);
    OnLogic([this] {
      m_module->OnStart();
      m_module->InitGadget();
      m_module->SetPodFactsForTesting("1.0.0", "270.16.0.1.5", "mac", false, false, false);
    });
  }
  void TearDown() override {
    OnLogic([this] { m_module.reset(); });
    marl::base::module::ModuleManager::GetInstance()->Clear();
    marl::base::filesystem::SetAppWorkPath("");
    marl::quenlo::SetAppSupportBasePath("");
    PackageVerifier::AddTrustedKeyForTesting("");
    PackageVerifier::IgnorePinnedKeysForTesting(false);
  }

  std::any Answer(const marl::client_api::test::ScriptedModule<marl::rpc_client::RpcClient>::Call& call) {
    std::lock_guard lock(m_servedMutex);
    if (call.name == "GetBootInfo") return m_boot;
    if (call.name == "RequestDownload") {
      const DownloadRequestInfo request = std::get<0>(std::any_cast<std::tuple<DownloadRequestInfo>>(call.arguments));
      const bool signature = request.version.size() > 4 && request.version.ends_with(".sig");
      if (signature && m_served.signature.empty()) return DownloadServiceInfo{1, -1};
      return DownloadServiceInfo{0, signature ? 2 : 1};
    }
    if (call.name == "DownloadFile") {
      const auto [ip, port, path, size, tls] =
          std::any_cast<std::tuple<std::string, int, std::string, long long, bool>>(call.arguments);
      if (m_served.throwOnDownload) throw marl::base::exception::MarlException("transfer broke", 900599);
      const fs::path from = port == 2 ? m_served.signature : m_served.package;
      std::ifstream in(from, std::ios::binary);
      std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (port == 1 && m_served.deliver >= 0) bytes.resize(static_cast<std::size_t>(m_served.deliver));
      std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
      // A transfer may fail after the bytes landed.
      return port == 1 && m_served.deliver == -2 ? -1LL : static_cast<long long>(bytes.size());
    }
    return {};
  }
  void Serve(Served served, const ClientBootInfo& boot) {
    std::lock_guard lock(m_servedMutex);
    m_served = std::move(served);
    m_boot = boot;
  }
  ClientBootInfo BootFor(const fs::path& package, const std::string& versionFile = "") {
    ClientBootInfo boot;
    boot.id = 7;
    boot.error = 0;
    boot.archiveSize = static_cast<int>(fs::file_size(package));
    boot.md5 = PackageVerifier::GetFileMd5(package.string());
    boot.archiveCRC32 = static_cast<int>(std::stoul(
        ShellOutput("python3 -c \"import zlib,sys; print(zlib.crc32(open(sys.argv[1],'rb').read()))\" '" +
                    package.string() + "'")));
    boot.romVersion = "2.0.0";
    boot.versionFile = versionFile;
    return boot;
  }
  fs::path Signed(const fs::path& file, const beamora::testing::TestPackageKey& key) {
    const fs::path sig = file.string() + "." + std::to_string(++m_signatures) + ".sig";
    EXPECT_TRUE(key.Sign(file.string(), sig.string()));
    return sig;
  }
  std::vector<std::tuple<int, int, int>> WaitRecords(std::size_t count) {
    EXPECT_TRUE(beamora::testing::WaitUntil([&] {
      std::lock_guard lock(m_mutex);
      return m_records.size() >= count;
    }));
    beamora::testing::WaitUntil([&] { return OnLogic([] { return true; }); });
    std::lock_guard lock(m_mutex);
    auto records = m_records;
    m_records.clear();
    return records;
  }
  // Starts the firmware task; its records once it ended.
  std::vector<std::tuple<int, int, int>> Firmware() {
    OnLogic([this] { m_module->UpgradeDpxDeviceRom(true); });
    std::vector<std::tuple<int, int, int>> records;
    EXPECT_TRUE(beamora::testing::WaitUntil([&] {
      std::lock_guard lock(m_mutex);
      return !m_records.empty() && std::get<1>(m_records.back()) >= 3;
    }));
    std::lock_guard lock(m_mutex);
    records.swap(m_records);
    return records;
  }
  std::vector<std::string> Pushes() {
    std::lock_guard lock(m_cast->m_mutex);
    return m_cast->pushes;
  }
  bool TroubleLight() {
    std::lock_guard lock(m_cast->m_mutex);
    return !m_cast->lights.empty() && m_cast->lights.back() == "1 1 1500 1500";
  }
  fs::path Download(const char* name) { return m_dir.path / "work" / "Launcher" / name; }

  beamora::testing::Framework m_framework;
  TempDir m_dir{"quenlo_upgrade"};
  beamora::testing::TestPackageKey m_key, m_other;
  std::shared_ptr<PushCastTransfer> m_cast = std::make_shared<PushCastTransfer>();
  std::shared_ptr<marl::rpc_client::test::FakeRpcClient> m_rpc = std::make_shared<marl::rpc_client::test::FakeRpcClient>();
  std::shared_ptr<marl::quenlo::QuenloImpl> m_module;
  marl::base::threading::ScopedSignalConnection m_connection;
  std::mutex m_mutex, m_servedMutex;
  std::vector<std::tuple<int, int, int>> m_records;
  Served m_served;
  int m_signatures = 0;
  ClientBootInfo m_boot;
};

using Records = std::vector<std::tuple<int, int, int>>;

TEST_F(QuenloUpgradeTest, FirmwareRows) {
  const fs::path rom = m_dir.path / "served.rom";
  std::ofstream(rom, std::ios::binary) << std::string(150000, 'r') << "end";
  const fs::path good = Signed(rom, m_key);
  const fs::path foreign = Signed(rom, m_other);
  const ClientBootInfo boot = BootFor(rom);
  ClientBootInfo noSize = boot;
  noSize.archiveSize = -1;
  ClientBootInfo wrongMd5 = boot;
  wrongMd5.md5 = "00000000000000000000000000000000";

  // The trouble light marks a download that failed; a failed install keeps
  // the normal light the task began with.
  struct Row {
    const char* name;
    Served served;
    ClientBootInfo boot;
    bool pushFails;
    Records expected;
    bool trouble;
  } rows[] = {
      {"short download", {rom, good, boot.archiveSize - 1}, boot, false, {{2, 1, 900200}, {2, 4, 902610}}, true},
      {"md5 mismatch", {rom, good}, wrongMd5, false, {{2, 1, 900200}, {2, 4, 902610}}, true},
      {"failed transfer, no size given", {rom, good, -2}, noSize, false, {{2, 1, 900200}, {2, 4, 902610}}, true},
      {"no signature served", {rom, {}}, boot, false, {{2, 1, 900200}, {2, 4, 900599}}, true},
      {"foreign signature", {rom, foreign}, boot, false, {{2, 1, 900200}, {2, 4, 902610}}, true},
      {"exception in the download", {rom, good, -1, true}, boot, false, {{2, 1, 900200}, {2, 4, 900599}}, true},
      {"failing push", {rom, good}, boot, true, {{2, 1, 900200}, {2, 2, 900200}, {2, 4, 902611}}, false},
  };
  for (Row& row : rows) {
    SCOPED_TRACE(row.name);
    Serve(row.served, row.boot);
    m_cast->pushSucceeds = !row.pushFails;
    const auto pushesBefore = Pushes().size();
    EXPECT_EQ(Firmware(), row.expected);
    EXPECT_EQ(Pushes().size(), pushesBefore + (row.pushFails ? 1 : 0)) << "pushed only after the verifier";
    EXPECT_EQ(TroubleLight(), row.trouble);
    EXPECT_FALSE(fs::exists(Download("dpx5rom.data")));
  }

  Serve({rom, good}, boot);
  m_cast->pushSucceeds = true;
  EXPECT_EQ(Firmware(), (Records{{2, 1, 900200}, {2, 2, 900200}, {2, 3, 900200}}));
  ASSERT_FALSE(Pushes().empty());
  EXPECT_EQ(Pushes().back(), "/tmp/back/DPX5.rom");
  EXPECT_EQ(Sha256(m_cast->pushedCopy), Sha256(rom));
  EXPECT_FALSE(fs::exists(Download("dpx5rom.data")));
  // The keep-alive timer is back on after the task.
  const auto calls = m_rpc->Calls();
  ASSERT_FALSE(calls.empty());
  bool lastKeepAlive = false;
  for (const auto& call : calls) {
    if (call.name == "EnableKeepAliveTimer") lastKeepAlive = std::get<0>(std::any_cast<std::tuple<bool>>(call.arguments));
  }
  EXPECT_TRUE(lastKeepAlive);
}

TEST_F(QuenloUpgradeTest, SecondFirmwareTaskDuringTheFirstIsRefused) {
  const fs::path rom = m_dir.path / "served.rom";
  std::ofstream(rom, std::ios::binary) << "rom bytes";
  Serve({rom, Signed(rom, m_key)}, BootFor(rom));
  const int second = OnLogic([this] {
    m_module->UpgradeDpxDeviceRom(true);  // queued, not yet run
    try {
      m_module->UpgradeDpxDeviceRom(true);
      return 0;
    } catch (const marl::base::exception::MarlException& e) {
      return e.Code();
    }
  });
  EXPECT_EQ(second, 900599);
  const auto records = WaitRecords(4);
  EXPECT_EQ(records.front(), (std::tuple<int, int, int>{2, 4, 900599}));
  EXPECT_EQ(records.back(), (std::tuple<int, int, int>{2, 3, 900200}));
  EXPECT_EQ(Pushes().size(), 1u);
}

TEST_F(QuenloUpgradeTest, PcClientInstalledAndOldVersionsSwept) {
  if (ShellOutput("command -v zip >/dev/null && command -v xz >/dev/null && echo ok") != "ok\n") {
    BEAMORA_FIXTURE_UNAVAILABLE("zip or xz missing");
  }
  OnLogic([this] { m_module->SetPodFactsForTesting("1.0.0", "270.16.0.1.5", "mac", false, true, false); });
  const fs::path tree = m_dir.path / "tree";
  fs::create_directories(tree / "Corvane Pod.app/Contents/MacOS");
  std::ofstream(tree / "Corvane Pod.app/Contents/MacOS/Corvane Pod") << "#!/bin/sh\n";
  const fs::path zip = m_dir.path / "pkg.zip";
  ASSERT_EQ(ShellOutput("cd '" + tree.string() + "' && zip -qr -X '" + zip.string() + "' . && xz -k '" +
                        zip.string() + "' && echo ok"),
            "ok\n");
  const fs::path package = zip.string() + ".xz";
  const std::string md5 = PackageVerifier::GetFileMd5((tree / "Corvane Pod.app/Contents/MacOS/Corvane Pod").string());
  const auto versionFile = [&](const std::string& version) {
    return "{\"version\":\"" + version + "\",\"platform\":{\"linux\":[{\"name\":\"Corvane Pod.app\\\\Contents\\\\MacOS\\\\Corvane Pod\",\"size\":10,\"md5\":\"" +
           md5 + "\"}]}}";
  };
  const fs::path versions = marl::quenlo::GetPcClientVersionsDir();
  for (const char* old : {"2.0.1.6", "1.9.0.0", "2.0.1", "notes"}) fs::create_directories(versions / old);

  // A hostile version never names a folder.
  Serve({package, Signed(package, m_key)}, BootFor(package, versionFile("../../x")));
  EXPECT_EQ(OnLogic([this] {
              try {
                m_module->IsPcClientUpgradeNeeded();
                return 0;
              } catch (const marl::base::exception::MarlException& e) {
                return e.Code();
              }
            }),
            900599);

  Serve({package, Signed(package, m_key)}, BootFor(package, versionFile("2.0.1.7")));
  EXPECT_TRUE(OnLogic([this] { return m_module->IsPcClientUpgradeNeeded(); }));
  EXPECT_TRUE(OnLogic([this] { return m_module->PcClientVersionLayout(); }));
  OnLogic([this] { m_module->UpgradePcClient(); });
  EXPECT_EQ(WaitRecords(3), (Records{{1, 1, 900200}, {1, 2, 900200}, {1, 3, 900200}}));
  std::set<std::string> left;
  for (const auto& e : fs::directory_iterator(versions)) left.insert(e.path().filename().string());
  EXPECT_EQ(left, (std::set<std::string>{"2.0.1.7", "2.0.1", "notes"}));
  EXPECT_EQ(ShellOutput("diff -r '" + tree.string() + "' '" + (versions / "2.0.1.7").string() + "' && echo same"),
            "same\n");
  EXPECT_FALSE(OnLogic([this] { return m_module->IsPcClientUpgradeNeeded(); }));
  EXPECT_FALSE(fs::exists(Download("pc_client.data")));

  // A tampered package: refused, nothing installed, the download gone.
  std::ofstream(package, std::ios::app) << "x";
  Serve({package, Signed(m_dir.path / "tree/Corvane Pod.app/Contents/MacOS/Corvane Pod", m_key)},
        BootFor(package, versionFile("2.0.1.8")));
  OnLogic([this] { m_module->UpgradePcClient(); });
  EXPECT_EQ(WaitRecords(2), (Records{{1, 1, 900200}, {1, 4, 902610}}));
  EXPECT_FALSE(fs::exists(versions / "2.0.1.8"));
  EXPECT_FALSE(fs::exists(Download("pc_client.data")));
}

// The user's yes stands for the module's life: once given, a check that still
// finds the firmware needed answers 902618, also after the accepted upgrade
// failed or its request failed before the task was queued.
TEST_F(QuenloUpgradeTest, AcceptedOfferStaysAcceptedAfterAFailure) {
  const fs::path rom = m_dir.path / "served.rom";
  std::ofstream(rom, std::ios::binary) << std::string(4096, 'r');
  ClientBootInfo boot = BootFor(rom);
  boot.hardwareVersionPresent = true;
  boot.hardwareVersion = "270.16.9";
  std::atomic<bool> refuseDownload{false};
  Serve({rom, Signed(rom, m_key)}, boot);
  m_rpc->SetScript([&](const auto& call) -> std::any {
    if (call.name == "GetUpgradeIdInfo") return marl::rpc_client::UpgradeIdInfo{9, 9, 1};
    if (call.name == "RequestDownload" && refuseDownload.load()) return DownloadServiceInfo{1, -1};
    return Answer(call);
  });
  const auto check = [this] {
    return OnLogic([this] {
      try {
        return m_module->IsDpxDeviceRomUpgradeNeeded() ? 1 : 0;
      } catch (const marl::base::exception::MarlException& e) {
        return e.Code();
      }
    });
  };
  ASSERT_EQ(check(), 1) << "offered";

  // The request fails before any task: no port for the download.
  refuseDownload = true;
  EXPECT_EQ(OnLogic([this] {
              try {
                m_module->UpgradeDpxDeviceRom(true);
                return 900200;
              } catch (const marl::base::exception::MarlException& e) {
                return e.Code();
              }
            }),
            900599);
  EXPECT_EQ(check(), 902618) << "after a refused request";

  // The task runs and its download comes short.
  refuseDownload = false;
  Serve({rom, Signed(rom, m_key), 4095}, boot);
  EXPECT_EQ(Firmware(), (Records{{2, 1, 900200}, {2, 4, 902610}}));
  EXPECT_EQ(check(), 902618) << "after a failed download";
}

TEST_F(QuenloUpgradeTest, FirmwareCheckFitAndLimit) {
  const fs::path rom = m_dir.path / "served.rom";
  std::ofstream(rom, std::ios::binary) << "rom";
  ClientBootInfo boot = BootFor(rom);
  boot.hardwareVersionPresent = true;
  boot.hardwareVersion = "270.32.9";
  m_rpc->SetScript([&](const auto& call) -> std::any {
    if (call.name == "GetBootInfo") return boot;
    if (call.name == "GetUpgradeIdInfo") return marl::rpc_client::UpgradeIdInfo{1, 9, 1};
    return {};
  });
  OnLogic([this] { m_module->SetPodFactsForTesting("1.0.0", "270.32.0.0.1", "mac", false, false, false); });
  EXPECT_TRUE(OnLogic([this] { return m_module->IsDpxDeviceRomUpgradeNeeded(); }));
  EXPECT_TRUE(OnLogic([this] { return m_module->LimitSwUpgrade(); })) << "270.32 with hwUpgradeId 1";
  boot.hardwareVersion = "121.16.0";
  EXPECT_FALSE(OnLogic([this] { return m_module->IsDpxDeviceRomUpgradeNeeded(); })) << "another model's firmware";
  boot.hardwareVersion = "270.32.9";
  boot.romVersion = "1.0.0";
  EXPECT_FALSE(OnLogic([this] { return m_module->IsDpxDeviceRomUpgradeNeeded(); })) << "the same version";
  boot.romVersion = "0.9.0";
  EXPECT_TRUE(OnLogic([this] { return m_module->IsDpxDeviceRomUpgradeNeeded(); })) << "any other version, older too";
  OnLogic([this] { m_module->UpgradeDpxDeviceRom(false); });
  EXPECT_FALSE(OnLogic([this] { return m_module->IsDpxDeviceRomUpgradeNeeded(); })) << "declined";
}

}  // namespace
