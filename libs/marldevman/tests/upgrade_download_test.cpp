// Package download and verification by the real upgrade and file-transfer
// modules against the simulator's files over HTTPS: reuse, resume and
// refetch by what lies in the working folder, the digest, and the detached
// signature by a trusted key, which every announced package has passed.
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>

#include "beamora/testing/command.h"
#include "beamora/testing/log_capture.h"
#include "beamora/testing/module_fakes/fake_devman.h"
#include "beamora/testing/on_logic.h"
#include "beamora/testing/package_key.h"
#include "beamora/testing/small_filesystem.h"
#include "file_transfer_fixture.h"
#include "test_data.h"
#include "marl/base/exception/marl_exception.h"
#include "marl/base/log/log_manager.h"
#include "marl/base/module/module_manager.h"
#include "marl/base/profile/profile.h"
#include "marl/base/security/package_verifier.h"
#include "marl/base/threading/promise.h"
#include "marl/devman/devman_client.h"
#include "marl/devman/devman_push_service.h"
#include "marl/upgrade/download_task.h"
#include "marl/entry2/entry2.h"
#include "upgrade_fixture.h"

namespace marl::compact::upgrade::test {
namespace {

namespace fs = std::filesystem;
using beamora::testing::LogCapture;
using beamora::testing::OnLogic;
using marl::base::security::PackageVerifier;
using marl::file_transfer::TransferStatus;

std::string Upper(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

std::vector<std::string> Entries(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(dir, ignored)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class UpgradeDownloadTest : public marl::file_transfer::test::FileTransferTest {
 public:
  // The table rows prepare through these.
  using FileTransferTest::Fault;
  using FileTransferTest::Serve;

  void SetUp() override {
    FileTransferTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(m_key.Ready());
    ASSERT_TRUE(m_otherKey.Ready());
    ASSERT_TRUE(PackageVerifier::AddTrustedKeyForTesting(m_key.PublicPem()));
    PackageVerifier::IgnorePinnedKeysForTesting(true);
    auto* modules = marl::base::module::ModuleManager::GetInstance();
    modules->Add(std::type_index(typeid(marl::file_transfer::FileTransfer)), m_module);
    m_answers.Install(*m_devman);
    modules->Add(std::type_index(typeid(marl::devman::Devman)), m_devman);
    marl::entry2::Entry2::SetAppWorkPath(m_work.path.string());
    m_upgrade = std::make_shared<ScriptedUpgrade>();
    m_upgrade->shouldDownload = true;
    // The named fetch by the device-management module's own download.
    m_client = std::make_shared<marl::common::devman::DevmanClient>();
    m_answers.download = [this](const marl::devman::DownloadInfo& info) { m_client->DownloadFile(info); };
  }
  void TearDown() override {
    m_upgrade.reset();
    m_client.reset();
    PackageVerifier::AddTrustedKeyForTesting("");
    PackageVerifier::IgnorePinnedKeysForTesting(false);
    FileTransferTest::TearDown();
  }

  // Serves `content` as /files/<name> with its signature by `key` (none:
  // no signature) at /files/<name>.sig; answers the package record.
  PackageInfo Offer(const std::string& name, const std::string& content, const beamora::testing::TestPackageKey* key) {
    const std::string url = Serve(name, content);
    if (key) {
      const auto source = Local("signed_" + name);
      std::ofstream(source, std::ios::binary) << content;
      EXPECT_TRUE(key->Sign(source));
      std::ifstream in(source + ".sig", std::ios::binary);
      Serve(name + ".sig", std::string((std::istreambuf_iterator<char>(in)), {}));
    }
    PackageInfo info;
    info.clientVersion = "2.0";
    info.fileName = name;
    info.fileUrl = WithPassword(url) + "?token=SECRET";
    info.fileMd5 = marl::connection::test::Md5Hex(content);
    info.fileSize = static_cast<int64_t>(content.size());
    return info;
  }
  marl::devman::PushPackageInfo Push(const std::string& session, const std::string& name,
                                     const std::string& content = {}) {
    marl::devman::PushPackageInfo push;
    push.sessionId = session;
    push.version = "2.1";
    push.packageInfo.packageFileName = name;
    push.packageInfo.packageFileUrl = WithPassword(Url("/files/" + name));
    const std::string& bytes = content.empty() ? m_content : content;
    push.packageInfo.packageFileMd5 = marl::connection::test::Md5Hex(bytes);
    push.packageInfo.packageFileSize = static_cast<int64_t>(bytes.size());
    return push;
  }
  // `url` with a user and a password the logs must never show ("SECRET").
  static std::string WithPassword(const std::string& url) {
    const auto host = url.find("://") + 3;
    return url.substr(0, host) + "beamora:SECRET@" + url.substr(host);
  }
  // The code `step` threw (0: none).
  static int CodeOf(const std::function<void()>& step) {
    try {
      step();
      return 0;
    } catch (const marl::base::exception::MarlException& e) {
      return e.Code();
    }
  }
  // OnPushPackageInfo on the logic executor: the code it threw.
  int PushOnLogic(const marl::devman::PushPackageInfo& push) {
    return OnLogic([&] { return CodeOf([&] { m_upgrade->OnPushPackageInfo(push); }); });
  }
  fs::path Folder() const { return m_work.path / "upgrade"; }
  void Put(const std::string& name, const std::string& content) {
    fs::create_directories(Folder());
    std::ofstream(Folder() / name, std::ios::binary) << content;
  }
  // DownloadPackage on the logic executor: the code it threw (0: none).
  int Download(PackageInfo& info) {
    return OnLogic([&] { return CodeOf([&] { m_upgrade->DownloadPackage(info); }); });
  }
  size_t PackageGets(const std::string& name) {
    m_sim->Sync();
    return m_sim->Requests([&](const nlohmann::json& r) { return r["method"] == "GET" && r["path"] == "/files/" + name; })
        .size();
  }
  std::string StoredRecord() {
    std::string value;
    marl::base::profile::ProfileGet("general.upgrade.store_package", value);
    return value;
  }

  beamora::testing::TestPackageKey m_key;
  beamora::testing::TestPackageKey m_otherKey;
  beamora::testing::TempDir m_work{"upgrade_work"};
  DevmanAnswers m_answers;
  std::shared_ptr<beamora::testing::FakeDevman> m_devman = std::make_shared<beamora::testing::FakeDevman>();
  std::shared_ptr<ScriptedUpgrade> m_upgrade;
  std::shared_ptr<marl::common::devman::DevmanClient> m_client;
  const std::string m_content = std::string(300000, 'p') + "end";
};

// Pushed (so that a refusal is reported): a package that fails its digest,
// or a whole answer of another length than announced, is deleted and
// reported; a download that ends short or is cut at the
// announced size keeps its bytes, reports nothing and is resumed by the next
// attempt.
TEST_F(UpgradeDownloadTest, ByWhatLiesInTheWorkingFolder) {
  struct Case {
    const char* name;
    std::function<void(UpgradeDownloadTest&, PackageInfo&)> prepare;
    int code;
    size_t packageGets;  // requests of the package itself
    size_t kept = 0;     // bytes of a failed download kept for the next attempt
    // A failure with nothing kept: the refusal's log line (none: a failed fetch).
    const char* refusal = "check md5 failed, delete file:";
  };
  const char* const notThePackage = "download refused: the answer is not a package of";
  const std::string& content = m_content;
  const std::string notice(80, 'n');  // a whole page in place of the package
  const auto fault = [](nlohmann::json fault) {
    return [fault](UpgradeDownloadTest& t, PackageInfo&) mutable {
      fault.update({{"cmd", "fault"}, {"route", "/files/pkg.bin"}, {"count", 1}});
      ASSERT_EQ(t.Fault(fault)["done"], "fault");
    };
  };
  const std::vector<Case> cases{
      {"fresh", [](auto&, auto&) {}, 0, 1},
      {"complete intact", [&](auto& t, auto&) { t.Put("pkg.bin", content); }, 0, 0},
      {"partial", [&](auto& t, auto&) { t.Put("pkg.bin", content.substr(0, 1000)); }, 0, 1},
      {"larger", [&](auto& t, auto&) { t.Put("pkg.bin", content + "tail"); }, 0, 1},
      {"stale files of earlier versions",
       [&](auto& t, auto&) {
         t.Put("old-1.9.bin", "old");
         t.Put("old-1.9.bin.sig", "old");
       },
       0, 1},
      {"upper-case digest", [](auto&, auto& info) { info.fileMd5 = Upper(info.fileMd5); }, 0, 1},
      {"wrong digest", [](auto&, auto& info) { info.fileMd5 = std::string(32, '0'); }, 900599, 1},
      {"named without digest", [](auto&, auto& info) { info.fileMd5.clear(); }, 900599, 1},
      {"partial, range ignored",
       [&](auto& t, auto& info) {
         t.Put("pkg.bin", content.substr(0, 1000));
         fault({{"kind", "ignore_range"}})(t, info);
       },
       0, 1},
      {"ended by a clean close", fault({{"kind", "cut_clean"}, {"bytes", 100000}}), 900599, 1, 100000},
      {"partial, 206 covering less than asked",
       [&](auto& t, auto& info) {
         t.Put("pkg.bin", content.substr(0, 1000));
         fault({{"kind", "short_range"}, {"bytes", 50000}})(t, info);
       },
       902003, 1, 51000},
      {"more than announced", fault({{"kind", "past_end"}}), 902003, 1, 300003},
      // A whole answer of another length than announced is not the package:
      // refused, with what the file held before it.
      {"no content", fault({{"kind", "reply"}, {"code", 204}, {"text", ""}}), 900599, 1, 0, notThePackage},
      {"a whole notice", fault({{"kind", "reply"}, {"text", notice}}), 900599, 1, 0, notThePackage},
      {"a whole notice, chunked", fault({{"kind", "chunked"}, {"bytes", 80}}), 900599, 1, 0, notThePackage},
      {"partial, a whole notice",
       [&](auto& t, auto& info) {
         t.Put("pkg.bin", content.substr(0, 1000));
         fault({{"kind", "reply"}, {"text", notice}})(t, info);
       },
       900599, 1, 0, notThePackage},
      {"partial, a whole file of another length",
       [&](auto& t, auto& info) {
         t.Put("pkg.bin", content.substr(0, 1000));
         fault({{"kind", "reply"}, {"text", content + "more"}})(t, info);
       },
       900599, 1, 0, notThePackage},
      {"partial, no content",
       [&](auto& t, auto& info) {
         t.Put("pkg.bin", content.substr(0, 1000));
         fault({{"kind", "reply"}, {"code", 204}, {"text", ""}})(t, info);
       },
       900599, 1, 0, notThePackage},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(Folder());
    PackageInfo info = Offer("pkg.bin", content, &m_key);
    info.via = 1;
    info.sessionId = "session-folder";
    c.prepare(*this, info);
    const size_t before = PackageGets("pkg.bin");
    const size_t reported = DevmanAnswers::Statuses(*m_devman).size();
    LogCapture log;
    EXPECT_EQ(Download(info), c.code);
    EXPECT_EQ(PackageGets("pkg.bin") - before, c.packageGets);
    if (std::string(c.name).rfind("partial", 0) == 0) {  // continued after the kept bytes
      const auto gets = m_sim->Requests([](const nlohmann::json& r) { return r["path"] == "/files/pkg.bin"; });
      EXPECT_EQ(beamora::testing::DevmanSim::Header(gets.back(), "Range"), "bytes=1000-");
    }
    const auto reports = DevmanAnswers::Statuses(*m_devman).size() - reported;
    if (c.code == 0) {
      EXPECT_EQ(info.downloadedFilePath, (Folder() / "pkg.bin").string());
      EXPECT_EQ(beamora::testing::ReadFile(info.downloadedFilePath), content);
      EXPECT_EQ(Entries(Folder()), (std::vector<std::string>{"pkg.bin", "pkg.bin.sig"}));
      EXPECT_EQ(reports, 0u);
    } else if (c.kept == 0 && c.refusal) {
      EXPECT_TRUE(info.downloadedFilePath.empty());
      EXPECT_EQ(Entries(Folder()), std::vector<std::string>{});
      EXPECT_TRUE(log.Contains(c.refusal)) << log.All();
      EXPECT_EQ(reports, 1u) << "reported corrupted";
    } else {
      // Only right bytes, kept; nothing reported; the next attempt resumes.
      EXPECT_TRUE(info.downloadedFilePath.empty());
      const auto left = Entries(Folder());
      if (c.kept > 0 || !left.empty()) {
        EXPECT_EQ(left, std::vector<std::string>{"pkg.bin"});
      }
      EXPECT_TRUE(beamora::testing::ReadFile((Folder() / "pkg.bin").string()) == content.substr(0, c.kept))
          << "not the package's first " << c.kept << " bytes";
      if (c.code == 900599) {
        EXPECT_TRUE(log.Contains("download ended short, package kept")) << log.All();
      }
      EXPECT_FALSE(log.Contains("check md5 failed")) << log.All();
      EXPECT_EQ(reports, 0u);
      const size_t gets = PackageGets("pkg.bin");
      EXPECT_EQ(Download(info), 0);
      EXPECT_EQ(beamora::testing::ReadFile(info.downloadedFilePath), content);
      if (c.kept < content.size()) {
        EXPECT_EQ(PackageGets("pkg.bin") - gets, 1u);
        const auto last = m_sim->Requests([](const nlohmann::json& r) { return r["path"] == "/files/pkg.bin"; }).back();
        EXPECT_EQ(beamora::testing::DevmanSim::Header(last, "Range"),
                  c.kept > 0 ? "bytes=" + std::to_string(c.kept) + "-" : "");
      } else {
        EXPECT_EQ(PackageGets("pkg.bin"), gets) << "the package kept is used";
      }
      EXPECT_EQ(DevmanAnswers::Statuses(*m_devman).size(), reported);
    }
    EXPECT_EQ(StoredRecord(), "");  // named packages are not recorded
    EXPECT_FALSE(log.Contains("SECRET")) << log.All();
  }
}

TEST_F(UpgradeDownloadTest, SignatureRefusalsDeleteThePackage) {
  struct Case {
    const char* name;
    std::function<void(UpgradeDownloadTest&, const std::string&)> offer;
    const char* reason;
  };
  const std::vector<Case> cases{
      {"another key", [](auto& t, auto& name) { t.Offer(name, t.m_content, &t.m_otherKey); }, "bad signature"},
      // A short signature whose answer says it is whole is the server's word.
      {"32 bytes",
       [](auto& t, auto& name) {
         t.Offer(name, t.m_content, nullptr);
         t.Serve(name + ".sig", std::string(32, 's'));
       },
       "signature size"},
      {"65 bytes",
       [](auto& t, auto& name) {
         t.Offer(name, t.m_content, nullptr);
         t.Serve(name + ".sig", std::string(65, 's'));
       },
       "signature size"},
      {"no key at all",
       [](auto& t, auto& name) {
         t.Offer(name, t.m_content, &t.m_key);
         PackageVerifier::AddTrustedKeyForTesting("");
       },
       "signature check not available"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(Folder());
    const std::string name = "pkg-" + std::to_string(&c - cases.data()) + ".bin";
    PackageInfo info = Offer(name, m_content, nullptr);
    c.offer(*this, name);
    LogCapture log;
    EXPECT_EQ(Download(info), 900599);
    EXPECT_TRUE(info.downloadedFilePath.empty());
    EXPECT_EQ(Entries(Folder()), std::vector<std::string>{});
    EXPECT_TRUE(log.Contains(std::string("check signature failed: ") + c.reason)) << log.All();
    ASSERT_TRUE(PackageVerifier::AddTrustedKeyForTesting(m_key.PublicPem()));
  }
}

TEST_F(UpgradeDownloadTest, UnnamedPackagesTakeTheServersNameAndAreRecorded) {
  PackageInfo info = Offer("beamora-2.0.pkg", m_content, &m_key);
  info.fileName.clear();
  info.fileMd5.clear();  // accepted on its signature alone
  ASSERT_EQ(Download(info), 0);
  EXPECT_EQ(info.fileName, "beamora-2.0.pkg");
  EXPECT_EQ(info.downloadedFilePath, (Folder() / "beamora-2.0.pkg").string());
  EXPECT_EQ(beamora::testing::ReadFile(info.downloadedFilePath), m_content);
  EXPECT_EQ(StoredRecord(), nlohmann::json({{"fileName", "beamora-2.0.pkg"}, {"uri", info.fileUrl}}).dump());

  // The record's file is reused while its signature holds ...
  const size_t gets = PackageGets("beamora-2.0.pkg");
  PackageInfo again = info;
  again.fileName.clear();
  again.downloadedFilePath.clear();
  ASSERT_EQ(Download(again), 0);
  EXPECT_EQ(again.downloadedFilePath, info.downloadedFilePath);
  EXPECT_EQ(PackageGets("beamora-2.0.pkg"), gets);

  // ... and deleted with its signature once it no longer does.
  Offer("beamora-2.0.pkg", m_content, &m_otherKey);
  again.downloadedFilePath.clear();
  LogCapture log;
  EXPECT_EQ(Download(again), 900599);
  EXPECT_TRUE(again.downloadedFilePath.empty());
  EXPECT_EQ(Entries(Folder()), std::vector<std::string>{});
  EXPECT_TRUE(log.Contains("check signature failed: bad signature")) << log.All();
}

// A pushed package that fails either check is reported corrupted once,
// deleted and not announced.
TEST_F(UpgradeDownloadTest, PushedPackageFailingACheckIsReportedCorruptAndNotAnnounced) {
  struct Case {
    const char* name;
    bool otherKey;
    bool wrongDigest;
    const char* line;
  };
  const std::vector<Case> cases{
      {"bad signature", true, false, "check signature failed: bad signature"},
      {"wrong digest", false, true, "check md5 failed, delete file:"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(Folder());
    const size_t reported = DevmanAnswers::Statuses(*m_devman).size();
    Offer("push.bin", m_content, c.otherKey ? &m_otherKey : &m_key);
    marl::devman::PushPackageInfo push = Push("session-7", "push.bin");
    if (c.wrongDigest) push.packageInfo.packageFileMd5 = std::string(32, '0');
    std::atomic<int> announced{0};
    auto connection = m_upgrade->GetSignals().onNewVersion.Connect([&](const PackageInfo&) { ++announced; },
                                                                  marl::base::threading::Fiber::GetCallbackExecutor(),
                                                                  "test");
    LogCapture log;
    EXPECT_EQ(PushOnLogic(push), 900599);
    EXPECT_TRUE(log.Contains(c.line)) << log.All();
    const auto statuses = DevmanAnswers::Statuses(*m_devman);
    EXPECT_EQ(std::vector(statuses.begin() + static_cast<std::ptrdiff_t>(reported), statuses.end()),
              (std::vector<std::pair<std::string, std::string>>{
                  {"session-7", R"({"reason":"package_corrupted","status":"fail"})"}}));
    EXPECT_EQ(Entries(Folder()), std::vector<std::string>{});
    EXPECT_THROW(OnLogic([&] { return m_upgrade->GetCurrentLatestVersion(); }), marl::base::exception::MarlException);
    beamora::testing::Drain(marl::base::threading::Fiber::GetCallbackExecutor());
    EXPECT_EQ(announced, 0);
    connection.Disconnect();
  }
}

// A push whose size is not the package's: the exact-size rule refuses the
// real package, which is then a refused package like one failing its digest:
// reported corrupted, its bytes gone (also a partial fetched under the wrong
// size), nothing announced; a push with the right size then brings it whole.
TEST_F(UpgradeDownloadTest, APackageRefusedForItsAnnouncedSizeIsReported) {
  struct Case {
    const char* name;
    bool named;
    int64_t off;      // the announced size's error
    size_t earlier;  // bytes an earlier push of the wrong size left
  };
  const std::vector<Case> cases{
      {"named, 1000 more", true, 1000, 0},
      {"named, 1000 fewer", true, -1000, 0},
      {"named, 1000 more, resumed", true, 1000, 1000},
      {"named, 1000 fewer, resumed", true, -1000, 1000},
      {"unnamed, 1000 more", false, 1000, 0},
      {"unnamed, 1000 fewer", false, -1000, 0},
      {"unnamed, 1000 more, resumed", false, 1000, 1000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(Folder());
    Offer("sized.pkg", m_content, &m_key);
    marl::devman::PushPackageInfo push = Push("session-z", "sized.pkg");
    if (!c.named) push.packageInfo.packageFileName.clear();
    marl::devman::PushPackageInfo wrong = push;
    wrong.packageInfo.packageFileSize += c.off;
    if (c.earlier > 0) {
      ASSERT_EQ(Fault({{"cmd", "fault"}, {"route", "/files/sized.pkg"}, {"kind", "cut_clean"}, {"bytes", c.earlier},
                       {"count", 1}})["done"], "fault");
      ASSERT_EQ(PushOnLogic(wrong), 900599);
      ASSERT_EQ(Entries(Folder()).size(), 1u) << "the earlier push's bytes";
    }
    const size_t reported = DevmanAnswers::Statuses(*m_devman).size();
    LogCapture log;
    EXPECT_EQ(PushOnLogic(wrong), 900599);
    EXPECT_TRUE(log.Contains("download refused: the answer is not a package of")) << log.All();
    const auto statuses = DevmanAnswers::Statuses(*m_devman);
    EXPECT_EQ(std::vector(statuses.begin() + static_cast<std::ptrdiff_t>(reported), statuses.end()),
              (std::vector<std::pair<std::string, std::string>>{
                  {"session-z", R"({"reason":"package_corrupted","status":"fail"})"}}));
    EXPECT_EQ(Entries(Folder()), std::vector<std::string>{});

    EXPECT_EQ(PushOnLogic(push), 0);
    const auto last = m_sim->Requests([](const nlohmann::json& r) { return r["path"] == "/files/sized.pkg"; }).back();
    EXPECT_EQ(beamora::testing::DevmanSim::Header(last, "Range"), "");
    EXPECT_EQ(beamora::testing::ReadFile(m_upgrade->latestPackage.downloadedFilePath), m_content);
    marl::base::profile::ProfileSet("general.upgrade.store_package", "");
  }
}

// A package pushed without a name comes through the file-transfer module
// with the announced size: an answer that ends short or brings nothing keeps
// the right bytes for the next attempt, which resumes them, and is not
// reported; one that runs on stops at the size; a whole answer of another
// length is a refused package: reported corrupt, with the bytes held.
TEST_F(UpgradeDownloadTest, UnnamedPackageKeepsOnlyTheRightBytesOfAFailedDownload) {
  const std::string notice(80, 'n');
  struct Case {
    const char* name;
    nlohmann::json fault;
    size_t earlier;  // bytes an earlier attempt left (it ended by a clean close)
    size_t kept;     // the package's first bytes left for the next attempt
    bool refused = false;
  };
  const std::vector<Case> cases{
      {"ended by a clean close", {{"kind", "cut_clean"}, {"bytes", 100000}}, 0, 100000},
      {"closed before the first byte", {{"kind", "cut_clean"}, {"bytes", 0}}, 0, 0},
      {"no content", {{"kind", "reply"}, {"code", 204}, {"text", ""}}, 0, 0},
      {"endless", {{"kind", "past_end"}}, 0, 300003},
      {"a whole notice", {{"kind", "reply"}, {"text", notice}}, 0, 0, true},
      {"resumed, no content", {{"kind", "reply"}, {"code", 204}, {"text", ""}}, 1000, 1000},
      {"resumed, a whole notice", {{"kind", "reply"}, {"text", notice}}, 1000, 0, true},
      {"resumed, a whole file of another length", {{"kind", "reply"}, {"text", m_content + "more"}}, 1000, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(Folder());
    Offer("unnamed.pkg", m_content, &m_key);
    marl::devman::PushPackageInfo push = Push("session-u", "unnamed.pkg");
    push.packageInfo.packageFileName.clear();
    const auto fault = [&](nlohmann::json f) {
      f.update({{"cmd", "fault"}, {"route", "/files/unnamed.pkg"}, {"count", 1}});
      ASSERT_EQ(Fault(f)["done"], "fault");
    };
    if (c.earlier > 0) {
      fault({{"kind", "cut_clean"}, {"bytes", c.earlier}});
      ASSERT_EQ(PushOnLogic(push), 900599);
    }
    fault(c.fault);
    const size_t reported = DevmanAnswers::Statuses(*m_devman).size();
    LogCapture log;
    EXPECT_EQ(PushOnLogic(push), 900599);
    EXPECT_FALSE(log.Contains("check md5 failed")) << log.All();
    EXPECT_EQ(DevmanAnswers::Statuses(*m_devman).size() - reported, c.refused ? 1u : 0u);
    const auto left = Entries(Folder());
    if (c.refused) {
      EXPECT_EQ(left, std::vector<std::string>{});
    } else {
      ASSERT_EQ(left.size(), 1u) << "the temporary file alone";
      EXPECT_TRUE(beamora::testing::ReadFile((Folder() / left.front()).string()) == m_content.substr(0, c.kept))
          << "not the package's first " << c.kept << " bytes";
    }

    const size_t gets = PackageGets("unnamed.pkg");
    EXPECT_EQ(PushOnLogic(push), 0);
    EXPECT_EQ(PackageGets("unnamed.pkg") - gets, 1u);
    const auto last = m_sim->Requests([](const nlohmann::json& r) { return r["path"] == "/files/unnamed.pkg"; }).back();
    EXPECT_EQ(beamora::testing::DevmanSim::Header(last, "Range"), c.kept > 0 ? "bytes=" + std::to_string(c.kept) + "-" : "");
    EXPECT_EQ(m_upgrade->latestPackage.fileName, "unnamed.pkg");
    EXPECT_EQ(beamora::testing::ReadFile(m_upgrade->latestPackage.downloadedFilePath), m_content);
    EXPECT_EQ(Entries(Folder()), (std::vector<std::string>{"unnamed.pkg", "unnamed.pkg.sig"}));
    EXPECT_EQ(DevmanAnswers::Statuses(*m_devman).size() - reported, c.refused ? 1u : 0u);
    marl::base::profile::ProfileSet("general.upgrade.store_package", "");
  }
}

// The bytes kept from a longer file once served at the address are no start
// of the package now announced there: they go and the package comes whole.
TEST_F(UpgradeDownloadTest, AnUnnamedPackagesKeptBytesLongerThanItsSizeAreDropped) {
  fs::remove_all(Folder());
  Offer("unnamed.pkg", m_content, &m_key);
  marl::devman::PushPackageInfo push = Push("session-l", "unnamed.pkg");
  push.packageInfo.packageFileName.clear();
  // What an earlier push of a larger package at this address left.
  ASSERT_EQ(Fault({{"cmd", "fault"}, {"route", "/files/unnamed.pkg"}, {"kind", "cut_clean"}, {"bytes", 1000},
                   {"count", 1}})["done"], "fault");
  ASSERT_EQ(PushOnLogic(push), 900599);
  const auto left = Entries(Folder());
  ASSERT_EQ(left.size(), 1u);
  std::ofstream(Folder() / left.front(), std::ios::binary | std::ios::app) << std::string(m_content.size(), 'o');
  const size_t reported = DevmanAnswers::Statuses(*m_devman).size();
  LogCapture log;
  EXPECT_EQ(PushOnLogic(push), 0) << log.All();
  const auto last = m_sim->Requests([](const nlohmann::json& r) { return r["path"] == "/files/unnamed.pkg"; }).back();
  EXPECT_EQ(beamora::testing::DevmanSim::Header(last, "Range"), "");
  EXPECT_EQ(beamora::testing::ReadFile(m_upgrade->latestPackage.downloadedFilePath), m_content);
  EXPECT_EQ(DevmanAnswers::Statuses(*m_devman).size(), reported);
  marl::base::profile::ProfileSet("general.upgrade.store_package", "");
}

// A push without a size (0, or a value the push could not read as a number)
// is fetched no further than the largest package the storage check could
// pass; what ran to that bound is not resumed, and a later push brings the
// package. Without room for any package nothing is fetched.
TEST_F(UpgradeDownloadTest, APackageWithoutASizeStopsAtTheStorageFigure) {
  constexpr uint64_t kReserve = 524288001;  // what the storage check leaves free
  constexpr int64_t kLimit = 400000;
  struct Case {
    const char* name;
    bool named;
    uint64_t available;
    size_t gets;  // requests of the package by the failing push
  };
  const std::vector<Case> cases{
      {"named", true, kReserve + 2 * kLimit, 1},
      {"unnamed", false, kReserve + 2 * kLimit, 1},
      {"named, no room", true, kReserve, 0},
      {"unnamed, no room", false, kReserve - 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(Folder());
    Offer("sizeless.pkg", m_content, &m_key);
    marl::devman::PushPackageInfo push = Push("session-s", "sizeless.pkg");
    push.packageInfo.packageFileSize = 0;
    if (!c.named) push.packageInfo.packageFileName.clear();
    ASSERT_EQ(Fault({{"cmd", "fault"}, {"route", "/files/sizeless.pkg"}, {"kind", "past_end"}, {"count", 1}})["done"],
              "fault");
    m_upgrade->available = c.available;
    const size_t reported = DevmanAnswers::Statuses(*m_devman).size();
    const size_t before = PackageGets("sizeless.pkg");
    LogCapture log;
    EXPECT_NE(PushOnLogic(push), 0);
    EXPECT_EQ(PackageGets("sizeless.pkg") - before, c.gets);
    EXPECT_EQ(DevmanAnswers::Statuses(*m_devman).size(), reported) << "nothing reported";
    for (const auto& entry : Entries(Folder())) {
      EXPECT_LE(fs::file_size(Folder() / entry), static_cast<uintmax_t>(kLimit)) << entry;
      EXPECT_TRUE(c.named) << "the unnamed package's bytes past its bound were kept: " << entry;
    }
    ASSERT_EQ(Fault({{"cmd", "clear"}})["done"], "clear");
    if (c.gets == 0) {
      EXPECT_TRUE(log.Contains("no room for a package")) << log.All();
      continue;
    }
    EXPECT_EQ(PushOnLogic(push), 0);
    EXPECT_EQ(beamora::testing::ReadFile(m_upgrade->latestPackage.downloadedFilePath), m_content);
    EXPECT_EQ(DevmanAnswers::Statuses(*m_devman).size(), reported);
    marl::base::profile::ProfileSet("general.upgrade.store_package", "");
  }
  m_upgrade->available = 0;
}

// The working folder and the log folder on a small file system of their own
// (256 KiB, smaller than the package). The push's size is read by the push
// service from the command's body: an announced size beyond the free room,
// past 2 GiB too, is refused before the first byte, and one that is no count
// of bytes is a refused package, reported; a download of no size whose body
// runs on until the disk is full fails and keeps what it wrote; the log lines
// that no longer fit are dropped and counted, and the process goes on. Where
// the package is smaller than what the endless body left, a later push
// without a size drops those bytes, which the server will not continue, and
// brings the package.
TEST_F(UpgradeDownloadTest, AFullDiskFailsTheDownloadAndNeverTheProcess) {
  beamora::testing::SmallFilesystem small(256);
  BEAMORA_IN_SMALL_FILESYSTEM(small);
  marl::entry2::Entry2::SetAppWorkPath(small.Folder().string());
  const fs::path folder = small.Folder() / "upgrade";
  ASSERT_TRUE(marl::base::log::LogManager::SetLogDirectory((small.Folder() / "log").string()));
  constexpr uint64_t kReserve = 524288001;  // what the storage check leaves free
  const std::string smaller = std::string(65536, 's') + "end";
  struct Case {
    const char* name;
    bool named;
    nlohmann::json size;  // the pushed body's "size" (null: none)
    size_t gets;          // requests of the package
    bool refused = false;
    const std::string* package = nullptr;  // what is served (none: the 300,003 bytes)
  };
  const nlohmann::json packageSize = m_content.size();
  const std::vector<Case> cases{
      {"named, the package's size beyond the free room", true, packageSize, 0},
      {"unnamed, the package's size beyond the free room", false, packageSize, 0},
      {"named, 1,000,000,000 bytes announced", true, 1000000000, 0},
      {"unnamed, 1,000,000,000 bytes announced", false, 1000000000, 0},
      {"named, 2^31 - 1 bytes announced", true, 2147483647, 0},
      {"unnamed, 2^31 - 1 bytes announced", false, 2147483647, 0},
      {"named, 2^31 bytes announced", true, 2147483648u, 0},
      {"unnamed, 2^31 bytes announced", false, 2147483648u, 0},
      {"named, 2^32 bytes announced", true, 4294967296u, 0},
      {"unnamed, 2^32 bytes announced", false, 4294967296u, 0},
      {"named, 10^13 bytes announced", true, 10000000000000u, 0},
      {"unnamed, 10^13 bytes announced", false, 10000000000000u, 0},
      {"named, a size given as text", true, "307200", 0, true},
      {"unnamed, a negative size", false, -307200, 0, true},
      {"named, no size, the body runs on", true, nullptr, 1},
      {"unnamed, no size, the body runs on", false, nullptr, 1},
      {"named, no size, the body runs on past a smaller package", true, nullptr, 1, false, &smaller},
      {"unnamed, no size, the body runs on past a smaller package", false, nullptr, 1, false, &smaller},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(folder);
    const std::string& content = c.package ? *c.package : m_content;
    const PackageInfo offered = Offer("big.pkg", content, &m_key);
    nlohmann::json body = {{"sessionId", "session-f"}, {"version", "2.1"}, {"url", offered.fileUrl},
                           {"md5", offered.fileMd5}};
    if (c.named) body["name"] = "big.pkg";
    if (!c.size.is_null()) body["size"] = c.size;
    const auto push = marl::common::devman::ToPushPackageInfo(
        marl::common::devman::ReadPushPackageBody(nlohmann::json{{"body", body}}.dump()), "en");
    ASSERT_EQ(Fault({{"cmd", "fault"}, {"route", "/files/big.pkg"}, {"kind", "past_end"}, {"count", 1}})["done"],
              "fault");
    // Room for a 10 MB package by the storage check's figure.
    m_upgrade->available = kReserve + 2 * 10000000;
    const size_t reported = DevmanAnswers::Statuses(*m_devman).size();
    const size_t before = PackageGets("big.pkg");
    LogCapture log;
    EXPECT_NE(PushOnLogic(push), 0);
    EXPECT_EQ(PackageGets("big.pkg") - before, c.gets);
    using Reports = std::vector<std::pair<std::string, std::string>>;
    const auto statuses = DevmanAnswers::Statuses(*m_devman);
    const Reports expected =
        c.refused ? Reports{{"session-f", R"({"reason":"package_corrupted","status":"fail"})"}} : Reports{};
    EXPECT_EQ(Reports(statuses.begin() + static_cast<std::ptrdiff_t>(reported), statuses.end()), expected);
    const auto left = Entries(folder);
    if (c.refused) {
      EXPECT_TRUE(log.Contains("pushed package refused: its size cannot be read")) << log.All();
      EXPECT_EQ(left, std::vector<std::string>{});
    } else if (c.gets == 0) {
      EXPECT_TRUE(log.Contains(" not started: ")) << log.All();
      EXPECT_EQ(left, std::vector<std::string>{});
    } else {
      // What was written is the endless body's start, up to the full disk.
      ASSERT_EQ(left.size(), 1u);
      const std::string kept = beamora::testing::ReadFile(folder / left.front());
      EXPECT_GT(kept.size(), 0u);
      EXPECT_LT(kept.size(), 256u * 1024);
      EXPECT_TRUE(kept.substr(0, std::min(kept.size(), content.size())) == content.substr(0, kept.size()))
          << "not the package's first bytes";
      const uint64_t dropped = marl::base::log::LogManager::DroppedWrites();
      // More than the page the log file may still have room in.
      for (int i = 0; i < 16; ++i) {
        marl::base::log::LogManager::GetCommonLogger("marl.test.full")->Warn("on a full disk {}", std::string(512, 'w'));
      }
      EXPECT_GT(marl::base::log::LogManager::DroppedWrites(), dropped);
      EXPECT_NO_THROW(marl::base::log::LogManager::Flush()) << "as the application's flush timer does";
    }
    ASSERT_EQ(Fault({{"cmd", "clear"}})["done"], "clear");
    if (c.package) {
      // Pushes without a size: the first brings the package whole, then it is there.
      for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        LogCapture later;
        EXPECT_EQ(PushOnLogic(push), 0) << later.All();
        EXPECT_EQ(beamora::testing::ReadFile(m_upgrade->latestPackage.downloadedFilePath), content);
      }
      const auto last = m_sim->Requests([](const nlohmann::json& r) { return r["path"] == "/files/big.pkg"; }).back();
      EXPECT_EQ(beamora::testing::DevmanSim::Header(last, "Range"), "");
      EXPECT_EQ(DevmanAnswers::Statuses(*m_devman).size(), reported) << "nothing reported";
      marl::base::profile::ProfileSet("general.upgrade.store_package", "");
    }
  }
  m_upgrade->available = 0;
}

// Kept bytes the server will not continue (a 416 naming a shorter file, a
// part of another range) are dropped and the package is fetched afresh in the
// same attempt, unreported; a fresh fetch that fails again is reported for the
// pushed session.
TEST_F(UpgradeDownloadTest, KeptBytesTheServerWillNotContinueAreFetchedAfresh) {
  struct Case {
    const char* name;
    bool named;
    bool sized;
    nlohmann::json fault;  // the answer to the request that asks for the kept bytes' continuation
    int count = 1;         // requests that meet it
  };
  const nlohmann::json unsatisfied = {{"kind", "reply"}, {"code", 416}, {"text", ""},
                                      {"headers", {{"Content-Range", "bytes */500"}}}};
  const nlohmann::json otherRange = {{"kind", "reply"}, {"code", 206}, {"text", m_content.substr(0, 1000)},
                                     {"headers", {{"Content-Range", "bytes 0-999/300003"}}}};
  const std::vector<Case> cases{
      {"unnamed, no size, 416", false, false, unsatisfied},
      {"unnamed, no size, another range", false, false, otherRange},
      {"unnamed, sized, 416", false, true, unsatisfied},
      {"named, sized, 416", true, true, unsatisfied},
      {"named, sized, another range", true, true, otherRange},
      {"unnamed, no size, 416 again", false, false, unsatisfied, 2},
      {"named, sized, 416 again", true, true, unsatisfied, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(Folder());
    Offer("kept.pkg", m_content, &m_key);
    marl::devman::PushPackageInfo push = Push("session-k", "kept.pkg");
    if (!c.named) push.packageInfo.packageFileName.clear();
    if (!c.sized) push.packageInfo.packageFileSize = 0;
    // What an earlier attempt left.
    const std::string earlier = c.named ? "kept.pkg" : DownloadTask::TemporaryName(push.packageInfo.packageFileUrl);
    Put(earlier, m_content.substr(0, 1000));
    nlohmann::json fault = c.fault;
    fault.update({{"cmd", "fault"}, {"route", "/files/kept.pkg"}, {"count", c.count}});
    ASSERT_EQ(Fault(fault)["done"], "fault");
    const size_t reported = DevmanAnswers::Statuses(*m_devman).size();
    const size_t gets = PackageGets("kept.pkg");
    LogCapture log;
    const int code = PushOnLogic(push);
    const auto asked = m_sim->Requests([](const nlohmann::json& r) { return r["path"] == "/files/kept.pkg"; });
    ASSERT_EQ(PackageGets("kept.pkg") - gets, 2u);
    EXPECT_EQ(beamora::testing::DevmanSim::Header(asked[asked.size() - 2], "Range"), "bytes=1000-");
    EXPECT_EQ(beamora::testing::DevmanSim::Header(asked.back(), "Range"), "");
    EXPECT_TRUE(log.Contains("kept bytes not continued by the server, download afresh")) << log.All();
    const auto statuses = DevmanAnswers::Statuses(*m_devman);
    const std::vector reports(statuses.begin() + static_cast<std::ptrdiff_t>(reported), statuses.end());
    if (c.count == 1) {
      EXPECT_EQ(code, 0) << log.All();
      EXPECT_EQ(beamora::testing::ReadFile(m_upgrade->latestPackage.downloadedFilePath), m_content);
      EXPECT_EQ(reports.size(), 0u);
    } else {
      EXPECT_EQ(code, 900599);
      EXPECT_TRUE(log.Contains("download failed again after a fresh start")) << log.All();
      EXPECT_EQ(reports, (std::vector<std::pair<std::string, std::string>>{
                             {"session-k", R"({"reason":"others","status":"fail"})"}}));
      for (const auto& entry : Entries(Folder())) {
        EXPECT_NE(beamora::testing::ReadFile(Folder() / entry), m_content.substr(0, 1000)) << "the kept bytes stayed";
      }
    }
    ASSERT_EQ(Fault({{"cmd", "clear"}})["done"], "clear");
    marl::base::profile::ProfileSet("general.upgrade.store_package", "");
  }
}

// A signature fetch that gets no answer, no signature, one cut short by a
// close or one that runs on says nothing about the package: the verified
// package stays, the push fails as a download does, nothing is reported, and
// the next push passes on the package already there.
TEST_F(UpgradeDownloadTest, ASignatureFetchWithoutAnAnswerKeepsThePackage) {
  struct Case {
    const char* name;
    nlohmann::json fault;
  };
  const std::vector<Case> cases{
      {"held unanswered, then dropped", {{"kind", "hang"}, {"seconds", 0.3}}},
      {"service unavailable", {{"kind", "status"}, {"code", 503}}},
      {"not found", {{"kind", "status"}, {"code", 404}}},
      {"ended by a clean close", {{"kind", "cut_clean"}, {"bytes", 32}}},
      {"closed before the first byte", {{"kind", "cut_clean"}, {"bytes", 0}}},
      {"no content", {{"kind", "reply"}, {"code", 204}, {"text", ""}}},
      {"endless", {{"kind", "past_end"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(Folder());
    Offer("push.bin", m_content, &m_key);
    nlohmann::json fault = c.fault;
    fault.update({{"cmd", "fault"}, {"route", "/files/push.bin.sig"}, {"count", -1}});
    ASSERT_EQ(Fault(fault)["done"], "fault");
    const size_t reported = DevmanAnswers::Statuses(*m_devman).size();
    const marl::devman::PushPackageInfo push = Push("session-8", "push.bin");
    LogCapture log;
    EXPECT_EQ(PushOnLogic(push), 900599);
    EXPECT_TRUE(log.Contains("package kept")) << log.All();
    EXPECT_FALSE(log.Contains("check signature failed")) << log.All();
    EXPECT_EQ(DevmanAnswers::Statuses(*m_devman).size(), reported) << "nothing reported";
    EXPECT_EQ(Entries(Folder()), std::vector<std::string>{"push.bin"});
    EXPECT_EQ(beamora::testing::ReadFile((Folder() / "push.bin").string()), m_content);
    EXPECT_FALSE(log.Contains("SECRET")) << log.All();

    ASSERT_EQ(Fault({{"cmd", "clear"}})["done"], "clear");
    const size_t gets = PackageGets("push.bin");
    EXPECT_EQ(PushOnLogic(push), 0);
    EXPECT_EQ(PackageGets("push.bin"), gets) << "the package kept is used";
    EXPECT_EQ(Entries(Folder()), (std::vector<std::string>{"push.bin", "push.bin.sig"}));
    EXPECT_EQ(DevmanAnswers::Statuses(*m_devman).size(), reported);
  }
}

// Pushes handled at once on the logic executor, their fibers waiting in
// turn: the same push twice is fetched once and passes both times; pushes
// of two packages leave each other's files alone. openssl judges what was
// accepted.
TEST_F(UpgradeDownloadTest, PushesHandledAtOnceKeepTheirOwnFiles) {
  const std::string other = std::string(200000, 'o') + "end";
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> pushes;  // (name, content)
  };
  const std::vector<Case> cases{
      {"the same push twice", {{"push.bin", m_content}, {"push.bin", m_content}}},
      {"two packages", {{"push-a.bin", m_content}, {"push-b.bin", other}}},
  };
  const auto pub = Local("trusted.pem");
  std::ofstream(pub) << m_key.PublicPem();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(Folder());
    const size_t reported = DevmanAnswers::Statuses(*m_devman).size();
    std::vector<marl::devman::PushPackageInfo> pushes;
    for (const auto& [name, content] : c.pushes) {
      Offer(name, content, &m_key);
      pushes.push_back(Push("session-" + name, name, content));
    }
    const size_t gets = PackageGets(c.pushes.front().first);
    std::mutex mutex;
    std::vector<int> codes;
    std::vector<std::string> accepted;
    OnLogic([&] {
      for (const auto& push : pushes) {
        marl::base::threading::Fiber::Async(
            [&, push] {
              const int code = CodeOf([&] { m_upgrade->OnPushPackageInfo(push); });
              std::lock_guard lock(mutex);
              codes.push_back(code);
              if (code == 0) accepted.push_back(m_upgrade->latestPackage.downloadedFilePath);
            },
            marl::base::threading::Fiber::GetLogicExecutor(), "test.push");
      }
    });
    ASSERT_TRUE(beamora::testing::WaitUntil(
        [&] {
          std::lock_guard lock(mutex);
          return codes.size() == pushes.size();
        },
        std::chrono::seconds(60)));
    EXPECT_EQ(codes, std::vector<int>(pushes.size(), 0));
    EXPECT_EQ(DevmanAnswers::Statuses(*m_devman).size(), reported) << "no failure reported";
    if (c.pushes.front().first == c.pushes.back().first) {
      EXPECT_EQ(PackageGets(c.pushes.front().first) - gets, 1u) << "one download for both";
    }
    for (const auto& path : accepted) {
      SCOPED_TRACE(path);
      const auto verify = beamora::testing::RunCommand(
          {"openssl", "pkeyutl", "-verify", "-pubin", "-inkey", pub, "-rawin", "-in", path, "-sigfile", path + ".sig"});
      EXPECT_EQ(verify.exitCode, 0) << verify.output;
    }
    for (const auto& entry : Entries(Folder())) {
      EXPECT_EQ(entry.find(".part"), std::string::npos) << "a temporary file was left: " << entry;
    }
  }
}

}  // namespace
}  // namespace marl::compact::upgrade::test
