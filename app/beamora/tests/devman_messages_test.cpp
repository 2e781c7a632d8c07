// The alarm and upgrade-channel reporters and the static messages with their
// banner downloads, over the real device-management module against the
// management servers' simulator over HTTPS on 127.0.0.1.

#include <gtest/gtest.h>

#pragma push_macro("signals")
#pragma push_macro("slots")
#undef signals
#undef slots
#include "marl/base/module/module_manager.h"
#include "marl/base/threading/fake_clock.h"
#include "marl/devman/devman_sync_api.h"
#include "marl/entry2/entry2.h"
#include "module_fixture.h"
#pragma pop_macro("slots")
#pragma pop_macro("signals")

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "beamora/testing/ui.h"
#include "beamora/testing/ui_log.h"
#include "beamora/testing/wait.h"
#include "marlui/action_pool.h"
#include "marlui/log.h"
#include "marlui/root_path.h"
#include "services/alarm_reporter.h"
#include "services/banner_files.h"
#include "services/live_service.h"
#include "services/static_message_service.h"
#include "services/upgrade_channel_reporter.h"
#include "uibusiness/env/public_env.h"

namespace {

using beamora::testing::UiLogCapture;
using beamora::testing::WaitUntil;
using beamora::testing::WaitUntilUi;
using nlohmann::json;
using namespace std::chrono_literals;

// A live service with its pool and a register state the test sets; nothing
// talks to the module on its behalf.
class TestLiveService : public LiveService {
 public:
  // PoollessLiveService leaves this pointer unset, and that is the only difference between a
  // service that accepts actions and one that refuses them.
  TestLiveService() { m_pool = new ActionPool(this); }
  // Runs before the base class destructor, so the actions of this service are cancelled while the
  // service object is still whole.
  ~TestLiveService() override { m_pool->CancelGroup(this, true); }
  // Tests set the flag directly, so a service can look unregistered although the fixture has long
  // registered the module.
  void SetRegistered(bool registered) { m_registered = registered; }
  int Pending() const { return m_pool->PendingCount(); }
};

// A service whose pool is gone: every action is refused.
class PoollessLiveService : public LiveService {};

// Init becomes callable from the tests, so each one chooses the moment the service starts: after
// the simulator has its records and faults and after log and signal captures are in place.
class TestMessageService : public StaticMessageService {
 public:
  using StaticMessageService::Init;
};

// Hashes the UTF-8 bytes and gives 40 lower-case hex digits. Expected names are worked out here,
// apart from the code under test.
QString Sha1Hex(const QString& text) {
  return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha1).toHex());
}

// Every file below `folder`, relative to it, sorted.
QStringList FilesBelow(const QString& folder) {
  QStringList out;
  // Hidden files are listed too, so a leftover whose name starts with a dot would also break the
  // exact comparisons made with this list.
  QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
  while (it.hasNext()) out << QDir(folder).relativeFilePath(it.next());
  // Directory iteration has no fixed order; sorting lets callers compare against a literal list.
  out.sort();
  return out;
}

// A file that can't be opened gives an empty array, so a comparison with non-empty picture bytes
// fails instead of stopping the test.
QByteArray ReadBytes(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Starts the device-management module on top of ModuleTest, waits until it has registered with the
// simulator and then offers a live service whose pool runs the reporters. The helpers put files on
// the simulator and read back the requests it recorded, so tests can check both what was sent and
// what reached the disk.
class DevmanServicesTest : public marl::connection::test::ModuleTest {
 protected:
  void SetUp() override {
    ModuleTest::SetUp();
    // A fatal assertion in the base SetUp only returns from that function. Without this check the
    // code below would go on with a module that was never set up.
    if (HasFatalFailure() || IsSkipped()) return;
    auto* modules = marl::base::module::ModuleManager::GetInstance();
    modules->Add(typeid(marl::connection::HttpConnectionManager), m_manager);
    modules->Add(typeid(marl::devman::Devman), m_module);
    ASSERT_EQ(marl::devman::SetRegisterInfos(Info()).code, 900200);
    ASSERT_EQ(marl::devman::SetDevmanEnable(true).code, 900200);
    // Registration finishes some time after the enable call returns. The newest state counts,
    // since earlier ones stay in the list, and the empty check must come first because back() on
    // an empty vector is undefined.
    ASSERT_TRUE(WaitUntil([&] {
      const auto states = Signals().states;
      return !states.empty() && states.back() == marl::devman::RegisterStateRegistered;
    }, 20s)) << Road();
    // The message folder lies under the shared root path, so pictures of an earlier test would
    // otherwise appear in this test's listings.
    QDir(GetRootPath().filePath(QStringLiteral("message"))).removeRecursively();
    live = std::make_unique<TestLiveService>();
    live->SetRegistered(true);
  }
  void TearDown() override {
    // The service goes first, so its pool is cancelled before the base class takes the module
    // down.
    live.reset();
    ModuleTest::TearDown();
  }

  static std::string Dump(const UiLogCapture& log) {
    std::string out;
    for (const auto& line : log.Lines()) out += line.tag + ": " + line.text + "\n";
    return out;
  }
  // `tail` has to begin with a slash, as in "/alarms", because it is appended straight to the
  // client id.
  std::string ClientPath(const std::string& tail) const {
    return "/clients/" + marl::entry2::Entry2::GetClientId() + tail;
  }
  // Serves `bytes` as GET /files/<name> of every server.
  std::string Serve(const std::string& name, const QByteArray& bytes) {
    // The counter gives each call a file of its own, so serving a name again, as the hostile id
    // test does with b.webp, doesn't overwrite the file of the earlier call.
    const std::string path = m_work.dir.path.string() + "/served-" + std::to_string(++m_served);
    // The stream is a temporary that closes at the end of this statement, so the bytes are on disk
    // before the simulator is told the path.
    std::ofstream(path, std::ios::binary).write(bytes.constData(), bytes.size());
    EXPECT_EQ(m_sim->Command({{"cmd", "file"}, {"name", name}, {"path", path}})["done"], "file");
    return m_sim->Base("plain") + "/files/" + name;
  }
  // A registration record with `channel` among the ones after the first `from`.
  bool WaitForChannel(size_t from, const std::string& channel) const {
    // Callers take `from` as the record count before the switch, so an older registration with the
    // same channel can't satisfy the wait. All later records are searched, not just the last, in
    // case another registration follows.
    return WaitUntil([&] {
      const auto records = At("/clients");
      for (size_t i = from; i < records.size(); ++i) {
        if (records[i]["body"]["updateChannel"] == channel) return true;
      }
      return false;
    }, 20s);
  }
  // Counts requests that arrived, whether or not they were answered with a file: the back-off test
  // relies on it for a name that only gives 404.
  int FileRequests(const std::string& name) const { return static_cast<int>(At("/files/" + name).size()); }
  static QString MessageFolder() { return GetRootPath().filePath(QStringLiteral("message")); }

  std::unique_ptr<TestLiveService> live;
  int m_served = 0;
};

// ---- reporters ----

TEST_F(DevmanServicesTest, AlarmGoesOutWithTheApplicationsName) {
  UiLogCapture log;
  marl::devman::Alarm alarm;
  alarm.type = 480000;
  alarm.desc = "crash in the share page";
  alarm.time = 1700000000123;
  // A foreign id is set on purpose: the check on param["appId"] below shows that the application's
  // own name replaces it.
  alarm.appId = "someone-else";
  // A positive result only means that the pool took the action. The upload happens later, so its
  // end is read from the log.
  ASSERT_GT(live->StartAction(new AlarmReporter(alarm)), 0);
  ASSERT_TRUE(WaitUntilUi([&] { return log.Contains("Upload alaram done."); }, 30s)) << Road();
  EXPECT_TRUE(log.Contains("DoWork type 480000"));
  const auto posts = At(ClientPath("/alarms"));
  ASSERT_EQ(posts.size(), 1u);
  json param;
  // The alarm travels as JSON text inside the multipart field "param", so it needs a second parse.
  // If the field were absent, `param` would stay null and the comparisons below would fail.
  for (const auto& part : posts[0]["body"]["parts"]) {
    if (part["name"] == "param") param = json::parse(part["text"].get<std::string>());
  }
  EXPECT_EQ(param["appId"], QCoreApplication::applicationName().toStdString()) << posts[0].dump();
  EXPECT_EQ(param["alarmDesc"], "crash in the share page");
  // The numeric type is sent as a string, while the time below stays a number.
  EXPECT_EQ(param["alarmCode"], "480000");
  EXPECT_EQ(param["alarmTime"], 1700000000123);
  EXPECT_EQ(posts[0]["verdicts"]["keys"], "ok");

  // A refused upload is only logged.
  m_sim->Command({{"cmd", "fault"}, {"route", ClientPath("/alarms")}, {"kind", "status"}, {"code", 500}, {"count", -1}});
  ASSERT_GT(live->StartAction(new AlarmReporter(alarm)), 0);
  ASSERT_TRUE(WaitUntilUi([&] { return log.Contains("Upload crash alarm failed, ret:"); }, 60s));
}

TEST_F(DevmanServicesTest, ChannelSwitchRegistersAgain) {
  // The empty item between the commas shows that the tags reach the registration record as
  // written, without being split or tidied: the record must hold "room,,lab" again.
  PublicEnv::Instance()->SetProfile(QStringLiteral("general.service_devman_tags"), QStringLiteral("room,,lab"));
  UiLogCapture log;
  const size_t before = At("/clients").size();
  // The same channel twice: each time re-registered, with all three lines.
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    auto* reporter = new UpgradeChannelReporter(QStringLiteral("faster"), live->GetTags());
    // The spy is attached before the action starts, so the signal can't be missed. Each round
    // needs a new reporter and with it a new spy.
    QSignalSpy done(reporter, &Reporter::ReportDone);
    ASSERT_GT(live->StartAction(reporter), 0);
    ASSERT_TRUE(WaitUntilUi([&] { return done.count() == 1; }, 20s));
    // The log covers both rounds, so round 2 expects a count of 2. The full stop after "faster"
    // keeps this text from also matching the "done." line.
    EXPECT_EQ(log.Count("Upgrade channel switch to faster."), round);
    EXPECT_EQ(log.Count("Upgrade channel switch to faster done."), round);
  }
  ASSERT_TRUE(WaitForChannel(before, "faster")) << Road();
  json record;
  // Later matches overwrite earlier ones, which leaves the newest registration with this channel
  // in `record`.
  for (const auto& r : At("/clients")) {
    if (r["body"]["updateChannel"] == "faster") record = r["body"];
  }
  EXPECT_EQ(record["labes"], "room,,lab") << record.dump();
  EXPECT_EQ(record["clientPlatform"], "linux");
  EXPECT_EQ(record["clientType"], "software");

  // Cancelled before it ran: the module is not called.
  auto* cancelled = new UpgradeChannelReporter(QStringLiteral("insiders"), live->GetTags());
  cancelled->Cancel();
  // The pool still accepts a cancelled action, so the result is positive. That the work is skipped
  // shows only once the pool is empty again.
  ASSERT_GT(live->StartAction(cancelled), 0);
  ASSERT_TRUE(WaitUntilUi([&] { return live->Pending() == 0; }));
  EXPECT_FALSE(log.Contains("Upgrade channel switch to insiders"));
  // The settings belong to a singleton that outlives this test, so the tags are emptied for the
  // tests that follow.
  PublicEnv::Instance()->SetProfile(QStringLiteral("general.service_devman_tags"), QString());
}

// The live service's entries: ReportAlarm forwards while feedback is on,
// SetUpgradeChannel stores the number and re-registers under its name; a
// service without a pool warns and keeps the number for the next connect.
TEST_F(DevmanServicesTest, LiveServiceForwardsAlarmsAndSwitchesChannels) {
  auto* env = PublicEnv::Instance();
  UiLogCapture log;
  marl::devman::Alarm alarm;
  alarm.type = 480001;
  alarm.desc = "from the live service";
  // Taken before anything is reported, so the later check proves exactly one new upload over both
  // ReportAlarm calls: none with feedback off, one with it on.
  const size_t alarmsBefore = At(ClientPath("/alarms")).size();
  env->SetProfile(QStringLiteral("general.devman.feedback.enable"), false);
  live->ReportAlarm(alarm);
  // The call is logged even with feedback off; the switch decides only whether a reporter is
  // started.
  EXPECT_TRUE(log.Contains("ReportAlarm type 480001"));
  EXPECT_EQ(live->Pending(), 0) << "feedback off: nothing forwarded";
  env->SetProfile(QStringLiteral("general.devman.feedback.enable"), true);
  live->ReportAlarm(alarm);
  ASSERT_TRUE(WaitUntilUi([&] { return log.Contains("Upload alaram done."); }, 30s)) << Road();
  const auto alarms = At(ClientPath("/alarms"));
  ASSERT_EQ(alarms.size(), alarmsBefore + 1);
  json param;
  for (const auto& part : alarms.back()["body"]["parts"]) {
    if (part["name"] == "param") param = json::parse(part["text"].get<std::string>());
  }
  EXPECT_EQ(param["alarmDesc"], "from the live service") << alarms.back().dump();
  EXPECT_EQ(param["alarmCode"], "480001");

  const size_t before = At("/clients").size();
  live->SetUpgradeChannel(1);
  // The number is readable as soon as the setter returns, while the registration under the name
  // "faster" is still to come and is waited for below.
  EXPECT_EQ(live->GetUpgradeChannel(), 1u);
  ASSERT_TRUE(WaitUntilUi([&] { return log.Contains("Upgrade channel switch to faster done."); }, 20s)) << Road();
  ASSERT_TRUE(WaitForChannel(before, "faster")) << Road();

  PoollessLiveService refusing;
  refusing.SetUpgradeChannel(0);
  // CountExact compares level, tag and text together, so the refusal has to be a warning from the
  // service itself.
  EXPECT_EQ(log.CountExact(marlui::log::kWarning, "LiveService", "Can not start set upgrade channel reporter."), 1);
  EXPECT_EQ(refusing.GetUpgradeChannel(), 0u) << "the number stays for the next connect";
  // Feedback is still on here, so this covers an alarm reported to a service without a pool: the
  // call has to return without harm.
  refusing.ReportAlarm(alarm);
  // Objects given to deleteLater are destroyed here, for every receiver because of the null
  // pointer. The test body runs outside an event loop, so such events are asked for by type.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  // The channel calls above work on shared settings, so a fixed value is put back for later tests.
  env->SetProfile(QStringLiteral("general.service_devman_upgrade_channel"), 2);
}

// ---- static messages and banners ----

TEST_F(DevmanServicesTest, MessagesAreStoredAndBannersDownloadedInsideTheirFolders) {
  // The hex escape ends at P, which is no hex digit, so the data is the byte 0x89 followed by 18
  // characters, 19 bytes in all. A byte that is not valid UTF-8 would be damaged by any detour
  // through text.
  const QByteArray en = QByteArray("\x89PNG english banner", 19);
  const QByteArray zh = QByteArray("zh banner bytes");
  // The server's names are hostile; what lands on disk is named by the rule.
  const std::string enUrl = Serve("a.b/c", en) + "?x=.sh";
  const std::string zhUrl = Serve("zh.JPG", zh);
  // The second text message has only an id and must lose to the first. The end dates in 2999 keep
  // both messages valid against the real clock, and the banner's empty start sets no lower limit.
  m_sim->Command({{"cmd", "messages"},
                  {"record",
                   {{"textMessageList",
                     {{{"messageId", "t-1"}, {"duration", {"2020-01-01 00:00:00", "2999-01-01 00:00:00"}},
                       {"textInfoMap", {{"en_US", {{"text", "Maintenance tonight"}, {"link", "https://e/x"}}}}}},
                      {{"messageId", "t-2"}}}},
                    {"bannerMessageList",
                     {{{"messageId", "../../x"},
                       {"duration", {"", "2999-01-01 00:00:00"}},
                       {"bannerInfoMap",
                        {{"en_US", {{{"detailId", "d1"}, {"qdvMessageImageUrl", enUrl}}}},
                         {"zh_CN", {{{"detailId", "d2"}, {"qdvMessageImageUrl", zhUrl}}}}}}}}}}}});
  // An old picture is planted under a name the service doesn't use, to show that a download clears
  // the folder of it.
  QDir(MessageFolder()).mkpath(QStringLiteral("BannerEn"));
  QFile stale(MessageFolder() + QStringLiteral("/BannerEn/old.JPG"));
  ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
  stale.close();

  UiLogCapture log;
  TestMessageService service;
  QSignalSpy texts(&service, &StaticMessageService::UpdateStaticTextMsg);
  service.Init();
  // The two languages download independently and may finish in either order, so both lines are
  // needed before the files are checked.
  ASSERT_TRUE(WaitUntilUi([&] { return log.Contains("Dowload EnBanner done.") && log.Contains("Dowload ZhBanner done."); },
                          30s))
      << Road();
  EXPECT_EQ(log.Count("Begin to get DEVMAN static message"), 1);
  EXPECT_EQ(texts.count(), 1);
  EXPECT_EQ(service.GetTextMessage().messageId, "t-1") << "the first of the list";
  EXPECT_EQ(service.GetTextMessage().enUs.text, "Maintenance tonight");
  EXPECT_TRUE(service.IsTextMessageValid());
  EXPECT_TRUE(service.IsBannerMessageValid());
  EXPECT_EQ(PublicEnv::Instance()->GetProfile(QStringLiteral("general.devman_text_msg_id"), ""), QStringLiteral("t-1"));
  // The setting keeps the id exactly as the server sent it. Only names used on disk are rewritten.
  EXPECT_EQ(PublicEnv::Instance()->GetProfile(QStringLiteral("general.devman_banner_msg_id"), ""),
            QStringLiteral("../../x"));

  // The path of enUrl ends in "a.b/c", whose last part has no extension, and ".sh" belongs to the
  // query, so the name falls back to png. The "zh.JPG" of the other address gives a lower-case
  // jpg.
  const QString enPath = MessageFolder() + QStringLiteral("/BannerEn/Banner_En.png");
  const QString zhPath = MessageFolder() + QStringLiteral("/BannerZh/Banner_Zh.jpg");
  EXPECT_EQ(service.GetEnBannerPath(), enPath);
  EXPECT_EQ(service.GetZhBannerPath(), zhPath);
  EXPECT_EQ(PublicEnv::Instance()->GetProfile(QStringLiteral("general.en_banner_file_name"), ""), enPath);
  EXPECT_EQ(ReadBytes(enPath), en);
  EXPECT_EQ(ReadBytes(zhPath), zh);
  EXPECT_EQ(FilesBelow(MessageFolder()),
            (QStringList{QStringLiteral("BannerEn/Banner_En.png"), QStringLiteral("BannerZh/Banner_Zh.jpg")}))
      << "the stale picture removed, the partial renamed, nothing written elsewhere";
  // With the raw id, "../../x.dl" would lead from message/BannerEn to the root folder, and from
  // message to the folder above the root. These two checks cover both places.
  EXPECT_FALSE(QFile::exists(GetRootPath().filePath(QStringLiteral("x.dl"))));
  EXPECT_FALSE(QFile::exists(GetRootPath().filePath(QStringLiteral("../x.dl"))));

  // A second update while nothing runs downloads again; none runs twice at once.
  service.OnUpdateBannerMsg(service.GetBannerMessage());
  // Comes while the downloads of the first call are still running, so for each language one runner
  // is refused and logged. The counts of 2 below are the first download plus one repeat.
  service.OnUpdateBannerMsg(service.GetBannerMessage());
  EXPECT_EQ(log.Count("Has started en banner download runner["), 1);
  EXPECT_EQ(log.Count("Has started zh banner download runner["), 1);
  ASSERT_TRUE(WaitUntilUi([&] { return log.Count("Dowload EnBanner done.") == 2 && log.Count("Dowload ZhBanner done.") == 2; },
                          30s));

  // An empty text list clears the stored notice and still signals, the id
  // setting stays; a banner without English entries starts the Chinese one only.
  m_sim->Command({{"cmd", "messages"},
                  {"record",
                   {{"textMessageList", json::array()},
                    {"bannerMessageList",
                     {{{"messageId", "b-2"},
                       {"bannerInfoMap", {{"en_US", json::array()},
                                          {"zh_CN", {{{"qdvMessageImageUrl", zhUrl}}}}}}}}}}}});
  service.TryGetStaticMessage();
  // The totals run on from above: the second text signal, and the third Chinese download after the
  // one from Init and the one from the repeated update.
  ASSERT_TRUE(WaitUntilUi([&] { return texts.count() == 2 && log.Count("Dowload ZhBanner done.") == 3; }, 30s));
  EXPECT_TRUE(service.GetTextMessage().messageId.empty());
  EXPECT_FALSE(service.IsTextMessageValid());
  EXPECT_EQ(PublicEnv::Instance()->GetProfile(QStringLiteral("general.devman_text_msg_id"), ""), QStringLiteral("t-1"));
  EXPECT_EQ(log.Count("Dowload EnBanner done."), 2);
  EXPECT_EQ(ReadBytes(enPath), en) << "the English picture stays until a later download";
}

TEST_F(DevmanServicesTest, HostileBannerIdsStayInsideBannerEn) {
  const QByteArray picture(4000, 'p');
  struct Row {
    const char* id;
    QString partial;  // empty: nothing downloaded
  };
  const Row rows[] = {{"../../x", Sha1Hex(QStringLiteral("../../x")) + QStringLiteral(".dl")},
                      {"a/b", Sha1Hex(QStringLiteral("a/b")) + QStringLiteral(".dl")},
                      {"", QString()}};
  // Retries wait on this clock, so after the broken first try nothing more happens until the test
  // advances it. That leaves the partial file in place to be looked at.
  marl::base::threading::FakeClock clock;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.id);
    // Each row starts with no message folder, so the exact listings below can't contain files of
    // the row before.
    QDir(MessageFolder()).removeRecursively();
    const std::string url = Serve("b.webp", picture);
    // All rows use the same file name and the simulator's record keeps growing, so new requests
    // are judged against this count.
    const int before = FileRequests("b.webp");
    m_sim->Command({{"cmd", "messages"},
                    {"record",
                     {{"textMessageList", json::array()},
                      {"bannerMessageList",
                       {{{"messageId", row.id},
                         {"bannerInfoMap", {{"en_US", {{{"qdvMessageImageUrl", url}}}}}}}}}}}});
    // The first try breaks off half way: its partial file shows the name it was stored under.
    m_sim->Command({{"cmd", "fault"}, {"route", "/files/b.webp"}, {"kind", "partial_body"}, {"count", 1}});
    UiLogCapture log;
    TestMessageService service;
    service.Init();
    ASSERT_TRUE(WaitUntilUi([&] { return log.Contains("Devman Banner Message Update:"); }, 30s));
    if (row.partial.isEmpty()) {
      // An empty id downloads nothing.
      EXPECT_FALSE(WaitUntilUi([&] { return FileRequests("b.webp") > before; }, 500ms));
      EXPECT_TRUE(FilesBelow(MessageFolder()).isEmpty());
      m_sim->Command({{"cmd", "clear"}});
      continue;
    }
    ASSERT_TRUE(WaitUntilUi([&] { return log.Contains("Dowload EnBanner error."); }, 30s)) << Dump(log);
    // The whole root is listed, not just the message folder, so a file written elsewhere below the
    // root by a hostile id would show up too.
    EXPECT_EQ(FilesBelow(GetRootPath().absolutePath()), QStringList{QStringLiteral("message/BannerEn/") + row.partial});
    // The delay after the first failure is 1000 ms, so one second on the fake clock releases the
    // retry.
    clock.Advance(1s);
    ASSERT_TRUE(WaitUntilUi([&] { return log.Contains("Dowload EnBanner done."); }, 30s)) << Dump(log);
    EXPECT_EQ(FilesBelow(GetRootPath().absolutePath()), QStringList{QStringLiteral("message/BannerEn/Banner_En.webp")});
    EXPECT_EQ(ReadBytes(MessageFolder() + QStringLiteral("/BannerEn/Banner_En.webp")), picture);
  }
}

// A picture that runs on stops at the banner's bound and fails; the next
// try starts afresh and brings the picture.
TEST_F(DevmanServicesTest, AnEndlessBannerStopsAtItsBound) {
  const QByteArray picture(4000, 'p');
  const std::string url = Serve("endless.png", picture);
  m_sim->Command({{"cmd", "messages"},
                  {"record",
                   {{"bannerMessageList",
                     {{{"messageId", "long"}, {"bannerInfoMap", {{"en_US", {{{"qdvMessageImageUrl", url}}}}}}}}}}}});
  // The fault applies to one request only. That answer runs on by twice the permitted size, well
  // past the bound, and the retry gets the plain 4000 bytes.
  m_sim->Command({{"cmd", "fault"}, {"route", "/files/endless.png"}, {"kind", "past_end"},
                  {"extra", 2 * StaticMessageService::kBannerBytes}, {"count", 1}});
  marl::base::threading::FakeClock clock;
  UiLogCapture log;
  TestMessageService service;
  service.Init();
  ASSERT_TRUE(WaitUntilUi([&] { return log.Contains("Dowload EnBanner error."); }, 30s)) << Dump(log);
  const QStringList files = FilesBelow(MessageFolder());
  ASSERT_EQ(files.size(), 1) << files.join(QLatin1Char(' ')).toStdString();
  // The partial holds exactly the permitted number of bytes: writing goes up to the bound and no
  // further.
  EXPECT_EQ(QFileInfo(MessageFolder() + QLatin1Char('/') + files.front()).size(), StaticMessageService::kBannerBytes);
  clock.Advance(1s);
  ASSERT_TRUE(WaitUntilUi([&] { return log.Contains("Dowload EnBanner done."); }, 30s)) << Dump(log);
  EXPECT_EQ(FilesBelow(MessageFolder()), QStringList{QStringLiteral("BannerEn/Banner_En.png")});
  // Had the retry continued the oversized partial, the file would be longer than the picture;
  // equal bytes show that it began again from nothing.
  EXPECT_EQ(ReadBytes(MessageFolder() + QStringLiteral("/BannerEn/Banner_En.png")), picture);
}

TEST_F(DevmanServicesTest, FailedBannerDownloadsBackOffAndGiveUp) {
  // Nothing served under this name: every try fails with 404.
  const std::string url = m_sim->Base("plain") + "/files/missing.png";
  m_sim->Command({{"cmd", "messages"},
                  {"record",
                   {{"bannerMessageList",
                     {{{"messageId", "bk"}, {"bannerInfoMap", {{"en_US", {{{"qdvMessageImageUrl", url}}}}}}}}}}}});
  // The waits add up to 1 + 2 + 4 + 8 + 16 + 32 + 64 = 127 seconds, which the fake clock passes
  // without the test sitting through them.
  marl::base::threading::FakeClock clock;
  UiLogCapture log;
  TestMessageService service;
  service.Init();
  const auto errors = [&] { return log.Count("Dowload EnBanner error."); };
  ASSERT_TRUE(WaitUntilUi([&] { return errors() == 1; }, 30s)) << Road();
  EXPECT_EQ(FileRequests("missing.png"), 1);
  // Retries 1, 2, 4 … s after each failure, doubling, until 8 tries.
  for (int failures = 1; failures < StaticMessageService::kBannerTries; ++failures) {
    SCOPED_TRACE(failures);
    const auto delay = std::chrono::milliseconds(1000 << (failures - 1));
    clock.Advance(delay - 1ms);
    // The clock stands 1 ms before the retry is due. The 200 ms are real time, giving a request
    // sent too early the chance to arrive; `failures` requests have been made so far, so one more
    // would show.
    EXPECT_FALSE(WaitUntilUi([&] { return FileRequests("missing.png") > failures; }, 200ms)) << "not before its time";
    clock.Advance(1ms);
    ASSERT_TRUE(WaitUntilUi([&] { return errors() == failures + 1; }, 30s));
    EXPECT_EQ(FileRequests("missing.png"), failures + 1);
  }
  EXPECT_EQ(log.Count("Retry en banner download in 1000 ms"), 1);
  // The word "in" before the number matters: without it, 4000 would also match the 64000 ms line
  // of the seventh failure.
  EXPECT_EQ(log.Count("Retry en banner download in 4000 ms"), 1);
  EXPECT_EQ(log.Count("En banner download failed 8 times, no more tries until the next start."), 1);
  // Ten minutes is longer than the largest retry delay of 300000 ms, so a retry still scheduled
  // would have to fire now.
  clock.Advance(10min);
  EXPECT_FALSE(WaitUntilUi([&] { return FileRequests("missing.png") > 8; }, 300ms));
  // Another update does not start it again either.
  service.OnUpdateBannerMsg(service.GetBannerMessage());
  EXPECT_FALSE(WaitUntilUi([&] { return FileRequests("missing.png") > 8; }, 300ms));
}

TEST_F(DevmanServicesTest, UnregisteredClientIsPolledAndFailedListsKeepTheStore) {
  m_sim->Command({{"cmd", "messages"}, {"record", {{"textMessageList", {{{"messageId", "t-9"}}}}}}});
  // Set before Init, so the service finds the client unregistered from its very first look.
  live->SetRegistered(false);
  UiLogCapture log;
  TestMessageService service;
  service.Init();
  EXPECT_FALSE(WaitUntilUi([&] { return !At("/message/static/clientGetMessageList").empty(); }, 1500ms));
  live->SetRegistered(true);
  // The test only flips the flag and calls nothing on the service, so the message can arrive only
  // through the service's own polling.
  ASSERT_TRUE(WaitUntilUi([&] { return service.GetTextMessage().messageId == "t-9"; }, 30s));
  EXPECT_EQ(log.Count("Devman Banner Message is empty."), 1);
  // One request in total: none was sent while unregistered, and polling stopped once the list had
  // arrived.
  EXPECT_EQ(At("/message/static/clientGetMessageList").size(), 1u);

  // A failing fetch leaves the stored messages and emits nothing.
  m_sim->Command({{"cmd", "fault"}, {"route", "/message/static/"}, {"kind", "status"}, {"code", 500}, {"count", -1}});
  // Attached after the first list has been delivered, so its count covers the failing fetch alone.
  QSignalSpy texts(&service, &StaticMessageService::UpdateStaticTextMsg);
  service.TryGetStaticMessage();
  ASSERT_TRUE(WaitUntilUi([&] { return log.Contains("get devman static msg list failed, ret:"); }, 60s));
  EXPECT_EQ(texts.count(), 0);
  EXPECT_EQ(service.GetTextMessage().messageId, "t-9");

  // Switched off: no fetch, no more polling.
  PublicEnv::Instance()->SetProfile(QStringLiteral("general.enable_devman_static_message"), false);
  service.TryGetStaticMessage();
  // Checked without a wait: the refusal is logged before TryGetStaticMessage returns.
  EXPECT_TRUE(log.Contains("EnableDevmanStaticMessage has been closed."));
  PublicEnv::Instance()->SetProfile(QStringLiteral("general.enable_devman_static_message"), true);
}

// ---- rules without a server ----

TEST(BannerFiles, NamesFromTheServerStayPlainNames) {
  struct Row {
    const char* id;
    const char* url;
    QString partial;
    QString final;
  };
  const QString x = Sha1Hex(QStringLiteral("../../x"));
  // An extension counts only if it ends the last part of the path and is a picture type; "pic.sh",
  // "x.png/..%2F..%2Fetc" and a bare host all become png. The id "b1\n" is there because a pattern
  // ending in $ also matches before a final newline, which would let it through as a plain name.
  const Row rows[] = {
      {"b1", "https://h/p/banner.PNG", QStringLiteral("b1.dl"), QStringLiteral("Banner_En.png")},
      {"../../x", "https://h/p.jpeg", x + QStringLiteral(".dl"), QStringLiteral("Banner_En.jpeg")},
      {"a/b", "https://h/a.gif?x=1", Sha1Hex(QStringLiteral("a/b")) + QStringLiteral(".dl"),
       QStringLiteral("Banner_En.gif")},
      {"", "https://h/a.webp", Sha1Hex(QString()) + QStringLiteral(".dl"), QStringLiteral("Banner_En.webp")},
      {"ok_-9", "http://h/a.b/c?x=.sh", QStringLiteral("ok_-9.dl"), QStringLiteral("Banner_En.png")},
      {"z", "https://h/pic.sh", QStringLiteral("z.dl"), QStringLiteral("Banner_En.png")},
      {"z", "https://h/x.png/..%2F..%2Fetc", QStringLiteral("z.dl"), QStringLiteral("Banner_En.png")},
      {"z", "https://h", QStringLiteral("z.dl"), QStringLiteral("Banner_En.png")},
      {"b1\n", "https://h/a.png", Sha1Hex(QStringLiteral("b1\n")) + QStringLiteral(".dl"), QStringLiteral("Banner_En.png")},
  };
  // The test doesn't create this folder; the containment check is meant to work on the paths
  // alone.
  const QDir folder(QStringLiteral("/srv/app/message/BannerEn"));
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.id) + " " + row.url);
    const auto names =
        MakeBannerFileNames(QString::fromUtf8(row.id), QUrl(QString::fromLatin1(row.url)), QStringLiteral("Banner_En."));
    EXPECT_EQ(names.partial, row.partial);
    EXPECT_EQ(names.final, row.final);
    EXPECT_TRUE(IsInsideFolder(folder, names.partial));
    EXPECT_TRUE(IsInsideFolder(folder, names.final));
  }
  // 64 characters is the longest plain id kept as it is. With 65 the name becomes the 40-digit
  // hash.
  EXPECT_EQ(BannerStoreName(QString(64, QLatin1Char('a'))), QString(64, QLatin1Char('a')));
  EXPECT_EQ(BannerStoreName(QString(65, QLatin1Char('a'))), Sha1Hex(QString(65, QLatin1Char('a'))));
  // The empty name and "." stand for the folder itself, which doesn't count as being inside it.
  for (const char* name : {"", ".", "..", "../x", "a/b", "/etc/passwd"}) {
    EXPECT_FALSE(IsInsideFolder(folder, QString::fromLatin1(name))) << name;
  }
}

TEST(StaticMessageValidity, Rules) {
  // The extra 500 ms show that fractions are dropped. A message starting at 12:00:00 would have
  // begun half a second ago, yet counts as not begun, because now is cut to 12:00:00 and the start
  // must lie strictly before it.
  const QDateTime now = QDateTime(QDate(2024, 5, 6), QTime(12, 0, 0, 500), Qt::UTC);
  struct Row {
    const char* id;
    std::vector<std::string> duration;
    bool valid;
    const char* why;
  };
  // The two ends are treated differently: an empty or unreadable start means no lower limit, while
  // an empty or unreadable end makes the message invalid. A list without exactly two entries is
  // refused, even if its single entry is a good date.
  const Row rows[] = {
      {"m", {"2024-05-06 11:00:00", "2024-05-06 13:00:00"}, true, "inside the span"},
      {"", {"2024-05-06 11:00:00", "2024-05-06 13:00:00"}, false, "no id"},
      {"m", {"", "2024-05-06 13:00:00"}, true, "no start"},
      {"m", {"yesterday", "2024-05-06 13:00:00"}, true, "unreadable start"},
      {"m", {"2024-05-06 12:00:01", "2024-05-06 13:00:00"}, false, "not begun"},
      {"m", {"2024-05-06 12:00:00", "2024-05-06 13:00:00"}, false, "begins now (whole seconds)"},
      {"m", {"2024-05-06 11:00:00", "2024-05-06 12:00:00"}, false, "ends now (whole seconds)"},
      {"m", {"2024-05-06 11:00:00", "2024-05-06 11:59:59"}, false, "ended"},
      {"m", {"2024-05-06 11:00:00", ""}, false, "no end"},
      {"m", {"2024-05-06 11:00:00", "2024/05/06 13:00"}, false, "unreadable end"},
      {"m", {"2024-05-06 13:00:00"}, false, "one entry"},
      {"m", {"2024-05-06 11:00:00", "2024-05-06 13:00:00", "x"}, false, "three entries"},
      {"m", {}, false, "none"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(StaticMessageService::IsMessageValid(row.id, row.duration, now), row.valid) << row.why;
  }
  // The same instant written in another zone is the same time.
  EXPECT_TRUE(StaticMessageService::IsMessageValid("m", {"2024-05-06 11:59:59", "2024-05-06 12:00:01"},
                                                   now.toOffsetFromUtc(3600)));
  EXPECT_EQ(StaticMessageService::RetryDelayMs(1), 1000);
  EXPECT_EQ(StaticMessageService::RetryDelayMs(3), 4000);
  EXPECT_EQ(StaticMessageService::RetryDelayMs(9), 256000);
  // Doubling would give 512000 ms here, after 256000 for nine failures, so this is the first value
  // held at the limit of five minutes.
  EXPECT_EQ(StaticMessageService::RetryDelayMs(10), 300000);
  // 1000 shifted left by 39 doesn't fit in 32 bits, so a large count must reach the limit without
  // the shift overflowing.
  EXPECT_EQ(StaticMessageService::RetryDelayMs(40), 300000);
}

}  // namespace
