// The video AI session's face search against a real HTTPS server on
// loopback (the tree's recording server, testing/devman_sim): the account's
// login and the HTTP request module are the fakes of testing/module_fakes,
// the transfer is the framework's HTTP client.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "beamora/testing/devman_sim.h"
#include "beamora/testing/drain.h"
#include "beamora/testing/fixture.h"
#include "beamora/testing/log_capture.h"
#include "beamora/testing/module_fakes/fake_grand_account.h"
#include "beamora/testing/module_fakes/relay_http_request.h"
#include "beamora/testing/on_logic.h"
#include "beamora/testing/test_pki.h"
#include "beamora/testing/wait.h"
#include "marl/base/threading/fake_clock.h"
#include "marl/video/stream/face_detect_filter_stream.h"
#include "marl/video/stream/face_searcher.h"
#include "marl/video_ai/session.h"
#include "video_ai_test_support.h"

namespace marl::business::talk::media::video {
namespace {

using beamora::testing::DevmanSim;
using beamora::testing::LogCapture;
using nlohmann::json;
using namespace std::chrono_literals;

class VideoAiSearch : public VideoAiSessionTest {
 protected:
  void SetUp() override {
    if (!m_sim.Started()) BEAMORA_FIXTURE_UNAVAILABLE("the recording HTTPS server did not start: " + m_sim.Why());
    auto* modules = marl::base::module::ModuleManager::GetInstance();
    modules->Add(typeid(marl::grand_account::GrandAccount), m_account);
    modules->Add(typeid(marl::http_request::HttpRequest),
                 std::make_shared<beamora::testing::RelayHttpRequest>(m_sim.Base("plain"), m_pki.CaPem()));
    VideoAiSessionTest::SetUp();
    m_profile->SetNamePlateEnable(true);
    m_detect->faces = {{10, 10, 100, 100, 1}, {300, 10, 100, 100, 2}};
    m_ai.FindSession(kTalk)->SetEffects(m_detect, nullptr);
  }

  bool Fault(json fault) {
    fault["cmd"] = "fault";
    fault["route"] = kFaceSearchPath;
    return m_sim.Command(fault).value("done", "") == "fault";
  }
  void RunFrames(int count) {
    for (int i = 0; i < count; ++i) m_ai.FaceDetect(kTalk, *Pooled(), false, true);
  }
  size_t Searches() const {
    return m_sim.Requests([](const json& request) { return request.value("path", "") == kFaceSearchPath; }).size();
  }

  beamora::testing::TestPki m_pki;
  DevmanSim m_sim{m_pki};
  std::shared_ptr<beamora::testing::FakeGrandAccount> m_account =
      std::make_shared<beamora::testing::FakeGrandAccount>(marl::grand_account::LoginInfo{"party-42"});
  std::shared_ptr<ScriptedDetect> m_detect = std::make_shared<ScriptedDetect>();
};

json Reply(const json& payload) { return json{{"kind", "reply"}, {"payload", payload}}; }

const json kNames = {{"ret", 0},
                     {"data",
                      {{{"faceTrace", "2"},
                        {"subjectName", "Ada"},
                        {"subjectAccount", "ada@x"},
                        {"groupName", "R&D"},
                        {"subjectIntroduction", "hi"},
                        {"subjectId", "s2"}},
                       {{"faceTrace", "1"}, {"subjectName", "Eve"}, {"subjectId", "s1"}},
                       {{"faceTrace", "99"}, {"subjectName", "Bob"}}}}};

TEST_F(VideoAiSearch, TheServerIsAskedAboutTheCutFacesAndItsNamesGoOnTheirFaces) {
  ASSERT_TRUE(Fault(Reply(kNames)));
  LogCapture log;
  RunFrames(109);
  const json request = m_sim.WaitForRequest("POST", kFaceSearchPath);
  ASSERT_FALSE(request.is_null()) << log.All();
  EXPECT_EQ(DevmanSim::Header(request, "Content-Type"), "application/json");
  const json& body = request["body"];
  EXPECT_EQ(body["faceDbPartyId"], "party-42");
  ASSERT_EQ(body["imageInfos"].size(), 2u);
  EXPECT_EQ(body["imageInfos"][0]["faceTrace"], "1");
  EXPECT_EQ(body["imageInfos"][1]["faceTrace"], "2");
  EXPECT_EQ(body["imageInfos"][0]["roiData"], "") << "no plate cutter: empty images";
  ASSERT_TRUE(log.WaitFor("FaceSearchResult size 3"));
  EXPECT_EQ(m_account->LoginReads(), 1);
  EXPECT_FALSE(log.Contains("party-42")) << "the login stays out of the log";

  // The next frame gets the stored regions; each name goes to its trace's face.
  auto frame = Pooled();
  m_ai.FaceDetect(kTalk, *frame, false, true);
  const auto faced = m_ai.SetFaceInfo(kTalk, *frame, false);
  ASSERT_EQ(faced.faceInfos.size(), 2u);
  EXPECT_EQ(faced.faceInfos[0].faceId, 1);
  EXPECT_EQ(faced.faceInfos[0].nameplate.name, "Eve");
  EXPECT_EQ(faced.faceInfos[0].nameplate.subjectId, "s1");
  EXPECT_EQ(faced.faceInfos[1].faceId, 2);
  EXPECT_EQ(faced.faceInfos[1].nameplate,
            (marl::video::Nameplate{"Ada", "ada@x", "R&D", "hi", "s2"}));
  EXPECT_EQ(m_sim.Requests().size(), 1u) << "one search per 120 frames";

  // Nameplates switched off: from the next frame on, the clock standing
  // still, the names found no longer go with the frames.
  {
    marl::base::threading::FakeClock clock;
    m_profile->SetNamePlateEnable(false);
    beamora::testing::Drain(marl::base::threading::Fiber::GetLogicExecutor());
    auto later = Pooled();
    m_ai.FaceDetect(kTalk, *later, false, true);
    const auto plain = m_ai.SetFaceInfo(kTalk, *later, false);
    ASSERT_EQ(plain.faceInfos.size(), 2u);
    EXPECT_EQ(plain.faceInfos[0].nameplate, marl::video::Nameplate{});
    EXPECT_EQ(plain.faceInfos[1].nameplate, marl::video::Nameplate{});
    EXPECT_TRUE(m_ai.FindSession(kTalk)->GetSearchResults().empty());
  }
}

TEST_F(VideoAiSearch, FailedAnswersKeepTheNamesFound) {
  ASSERT_TRUE(Fault(Reply(kNames)));
  LogCapture log;
  RunFrames(109);
  ASSERT_TRUE(log.WaitFor("FaceSearchResult size 3"));
  ASSERT_TRUE(beamora::testing::WaitUntil([&] { return Searches() == 1; }));
  struct Case {
    const char* name;
    json fault;
    const char* logged;
  };
  const Case cases[] = {
      {"business error", Reply(json{{"ret", -1}, {"bizCode", 901000}, {"error", {{"message", "denied"}}}}),
       "FaceSearchResult catch exception denied"},
      {"no data", Reply(json{{"ret", 0}}), "FaceSearchResult catch exception data is null"},
      {"not JSON", json{{"kind", "reply"}, {"text", "{ret:"}}, "FaceSearchResult catch exception"},
      {"server error", json{{"kind", "status"}, {"code", 500}}, "FaceSearchResult catch exception http status 500"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(Fault(c.fault));
    const size_t before = Searches();
    log.Clear();
    RunFrames(120);
    EXPECT_TRUE(beamora::testing::WaitUntil([&] { return Searches() == before + 1; }));
    EXPECT_TRUE(log.WaitFor(c.logged)) << log.All();
    EXPECT_EQ(m_ai.FindSession(kTalk)->GetSearchResults().size(), 3u);
  }
}

TEST_F(VideoAiSearch, AnAnswerAfterTheSessionWentIsDropped) {
  ASSERT_TRUE(Fault({{"kind", "delay_ms"}, {"ms", 1500}}));
  LogCapture log;
  RunFrames(109);
  ASSERT_TRUE(log.WaitFor("face search 1 add image"));
  m_ai.DestroySession(kTalk);
  EXPECT_TRUE(log.WaitFor("face search answer dropped: the session is gone", 10s)) << log.All();
  // The server's record of the request is read beside its answer, at times after it.
  EXPECT_TRUE(beamora::testing::WaitUntil([&] { return Searches() >= 1; }));
  EXPECT_EQ(Searches(), 1u);
}

// The camera's face-detect node searches through the same module and server.
TEST_F(VideoAiSearch, TheFaceDetectNodeAsksTheSameServer) {
  ASSERT_TRUE(Fault(Reply(kNames)));
  auto node = std::make_shared<FaceDetectFilterStream>(1, m_frames, "cam");
  RoiEntry cut[2] = {{10, 10, 100, 100, 7}, {300, 10, 100, 100, 9}};
  node->CutFaceImage(RoiResult{cut, 2, 2}, *Pooled());
  beamora::testing::OnLogic([&] { node->RequestFaceInfo(); });
  const json request = m_sim.WaitForRequest("POST", kFaceSearchPath);
  ASSERT_FALSE(request.is_null());
  EXPECT_EQ(request["body"]["faceDbPartyId"], "party-42");
  ASSERT_EQ(request["body"]["imageInfos"].size(), 2u);
  EXPECT_EQ(request["body"]["imageInfos"][1]["faceTrace"], "9");
  EXPECT_EQ(node->GetSearchResults().size(), 3u) << "the answer is stored before the task ends";
}

}  // namespace
}  // namespace marl::business::talk::media::video
