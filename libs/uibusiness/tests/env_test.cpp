/*
 * Checks the two settings stores: values come back with their type, missing keys give the default,
 * and writes to PublicEnv are announced on the event bus while those to UserEnv are not. The
 * fixture gives each test a temporary profile, a list of the events seen and a capture of the log,
 * and much of what is expected is the exact text of a log line. The last test runs Init repeatedly
 * under changing application versions and follows what it stores.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <functional>
#include <vector>

#include "beamora/testing/ui_log.h"
#include "beamora/testing/temp_profile.h"
#include "marlui/root_path.h"
#include "marlui/zx_event_bus.h"
#include "uibusiness/env/public_env.h"
#include "uibusiness/env/user_env.h"

namespace {

using beamora::testing::UiLogCapture;
using beamora::testing::TempProfile;

struct Seen {
  QString topic;
  QVariant value;
};

class EnvTest : public ::testing::Test {
 protected:
  // Adds each event of the topic to `seen`. Call it once for a topic in a test, or a single write
  // would be recorded twice.
  void Watch(const QString& topic) {
    ZXEventBus::EventBus::getInstance()->subscribeEvt(topic, &context, [this](const ZXEventBus::Event& e) {
      seen.push_back({e.topic(), e.getParameter()});
    });
  }
  TempProfile profile;
  QObject context;
  std::vector<Seen> seen;
  UiLogCapture log;
};

TEST_F(EnvTest, WritesAnnounceTheirValueOnlyForPublicEnv) {
  struct Case {
    const char* key;
    std::function<void(Env*)> write;
    QVariant expected;
  };
  // One case for each SetProfile overload, plus a null text, which is announced as an empty
  // QString and not dropped. Text given as char pointer is read as UTF-8.
  const std::vector<Case> cases = {
      {"t.text", [](Env* e) { e->SetProfile("t.text", QString("abc")); }, QVariant(QString("abc"))},
      {"t.chars", [](Env* e) { e->SetProfile("t.chars", "x\xC3\xA9"); }, QVariant(QString::fromUtf8("x\xC3\xA9"))},
      {"t.null", [](Env* e) { e->SetProfile("t.null", static_cast<const char*>(nullptr)); }, QVariant(QString())},
      {"media.opengl_enable", [](Env* e) { e->SetProfile("media.opengl_enable", false); }, QVariant(false)},
      {"t.int", [](Env* e) { e->SetProfile("t.int", -42); }, QVariant(-42)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    Watch(c.key);
    seen.clear();
    // UserEnv goes first, while `seen` is empty, so that any event from it is noticed before
    // PublicEnv writes the same key.
    c.write(UserEnv::Instance());
    EXPECT_TRUE(seen.empty());
    c.write(PublicEnv::Instance());
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].topic, c.key);
    // The types are compared on their own because QVariant's equality in Qt 5 may convert: an int
    // and a text with the same digits can be equal.
    EXPECT_EQ(seen[0].value.userType(), c.expected.userType());
    EXPECT_EQ(seen[0].value, c.expected);
  }
  // The defaults differ from the stored values, so a read that found nothing cannot pass.
  EXPECT_EQ(PublicEnv::Instance()->GetProfile("t.text", QString("d")), "abc");
  EXPECT_EQ(PublicEnv::Instance()->GetProfile("t.chars", "d"), QString::fromUtf8("x\xC3\xA9"));
  EXPECT_EQ(PublicEnv::Instance()->GetProfile("media.opengl_enable", true), false);
  EXPECT_EQ(PublicEnv::Instance()->GetProfile("t.int", 5), -42);
  EXPECT_EQ(log.Count("PublicEnv", {"failed"}), 0);
}

TEST_F(EnvTest, MissingKeysAnswerTheDefaultAndLogTheStoresCode) {
  PublicEnv* env = PublicEnv::Instance();
  EXPECT_EQ(env->GetProfile("no.such", 5), 5);
  EXPECT_EQ(env->GetProfile("no.such", true), true);
  EXPECT_EQ(env->GetProfile("no.such", QString("dflt")), "dflt");
  int out = 9;
  bool flag = true;
  QString text = "kept";
  // The reads with an output argument return false and leave the variable as it was, so callers
  // can preset their own default.
  EXPECT_FALSE(env->getIntProfile("no.such", out));
  EXPECT_FALSE(env->getBoolProfile("no.such", flag));
  EXPECT_FALSE(env->getStrProfile("no.such", text));
  EXPECT_EQ(out, 9);
  EXPECT_TRUE(flag);
  EXPECT_EQ(text, "kept");
  EXPECT_EQ(UserEnv::Instance()->GetProfile("no.such", 7), 7);
  // A key read again and again (a polling timer) is reported at its first miss only.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(env->GetProfile("no.such", 5), 5);
    EXPECT_EQ(UserEnv::Instance()->GetProfile("no.such", 7), 7);
  }
  // The end that the expected lines share; what differs is the function, the key and the default.
  // A bool default of true is printed as 1, and the reads with an output argument print no value.
  const std::string tail = ", bizCode:902901, message:profile key not found";
  for (const std::string& line :
       {"GetProfile:public profile set/get profile failed! key:no.such, value:5" + tail,
        "GetProfile:public profile set/get profile failed! key:no.such, value:1" + tail,
        "GetProfile:public profile set/get profile failed! key:no.such, value:dflt" + tail,
        "getIntProfile:public profile set/get profile failed! key:no.such, value:" + tail,
        "getStrProfile:public profile set/get profile failed! key:no.such, value:" + tail}) {
    // The int key was read four times above, once at the start and three times in the loop, yet
    // its line must be there exactly once. The bool and text reads of the same key have lines of
    // their own, so the default's text sets them apart.
    EXPECT_EQ(log.CountExact(marlui::log::kWarning, "PublicEnv", line), 1) << line;
  }
  EXPECT_EQ(log.CountExact(marlui::log::kWarning, "UserEnv",
                           "GetProfile:user profile set/get profile failed! key:no.such, value:7" + tail),
            1);
  // Secret-looking keys keep their value out of the line.
  env->GetProfile("login.user_password", QString("hunter2"));
  // The capital T shows that the key is matched regardless of case; the line is still written,
  // with *** in place of the value.
  env->GetProfile("auth.Token", QString("abc"));
  EXPECT_EQ(log.Count("hunter2"), 0);
  EXPECT_EQ(log.Count("PublicEnv", {"key:auth.Token, value:***,"}), 1);
}

TEST_F(EnvTest, DeleteProfile) {
  PublicEnv::Instance()->SetProfile("t.gone", 3);
  PublicEnv::Instance()->DeleteProfile("t.gone");
  // The default 8 instead of the stored 3 shows that the key is gone.
  EXPECT_EQ(PublicEnv::Instance()->GetProfile("t.gone", 8), 8);
  EXPECT_EQ(log.CountExact(marlui::log::kInfo, "PublicEnv", "Delete profile successd: key[t.gone]."), 1);
  PublicEnv::Instance()->DeleteProfile("");
  UserEnv::Instance()->DeleteProfile("");
  EXPECT_EQ(log.CountExact(marlui::log::kWarning, "PublicEnv", "Delete profile failed: strKey is empty!"), 1);
  EXPECT_EQ(log.CountExact(marlui::log::kWarning, "UserEnv", "Delete profile failed: strKey is empty!"), 1);
}

TEST_F(EnvTest, InitRecordsVersionChanges) {
  // The application version is shared by the process, so it is saved here and put back at the end.
  const QString saved = QCoreApplication::applicationVersion();
  PublicEnv* env = PublicEnv::Instance();
  // Each read passes the opposite of the expected value as its default, so a key that Init did not
  // write makes this false.
  const auto defaults = [env] {
    return env->GetProfile("meeting.codec_svc_enable", false) && env->GetProfile("media.opengl_enable", false) &&
           env->GetProfile("meeting.coopshareopengl_enable", false) &&
           !env->GetProfile("meeting.capture_use_share_mode", true);
  };
  QCoreApplication::setApplicationVersion("1.2.3");
  env->Init();  // first run
  EXPECT_TRUE(defaults());
  EXPECT_EQ(env->GetProfile("general.app_current_version", QString()), "1.2.3");
  QString history;
  // On a first run there is no earlier version, so the history key must be missing and not merely
  // empty.
  EXPECT_FALSE(env->getStrProfile("general.app_history_version", history));
  EXPECT_TRUE(QDir(GetRootPath().absolutePath() + "/public/blur").exists());

  // Turns one default round as a probe: if Init wrote its defaults again for an unchanged version,
  // this would be true afterwards.
  env->SetProfile("media.opengl_enable", false);
  env->Init();  // same version: nothing written
  EXPECT_FALSE(env->GetProfile("media.opengl_enable", true));

  for (const auto& [running, semantic] : std::vector<std::pair<QString, QString>>{{"1.2.4", "1.2.4"},
                                                                                  {"1.2.4.0-qa", "1.2.4.0"}}) {
    const QString before = env->GetProfile("general.app_current_version", QString());
    QCoreApplication::setApplicationVersion(running);
    // Drops the lines of earlier Init calls so that the count of one below belongs to this change.
    log.Clear();
    env->Init();
    EXPECT_TRUE(defaults());
    EXPECT_EQ(env->GetProfile("general.app_history_version", QString()), before);
    EXPECT_EQ(env->GetProfile("general.app_current_version", QString()), semantic);
    EXPECT_EQ(log.CountExact(marlui::log::kInfo, "PublicEnv",
                             ("History Version:" + before + ",CurrentVersion:" + semantic).toStdString()),
              1);
  }
  QCoreApplication::setApplicationVersion(saved);
}

}  // namespace
