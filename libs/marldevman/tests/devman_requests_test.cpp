// The REST client's caller-described requests with their "Retry-After"
// repetitions, the static messages' reading and the downloads.
#include <ctime>
#include <filesystem>
#include <fstream>
#include <thread>

#include "beamora/testing/log_capture.h"
#include "beamora/testing/temp_dir.h"
#include "beamora/testing/wait.h"
#include "client_fixture.h"
#include "marl/base/module/module_manager.h"
#include "marl/base/threading/fake_clock.h"
#include "test_data.h"

namespace marl::connection::test {
namespace {

using common::devman::DevmanClient;
using common::devman::ParseDevmanReply;
using nlohmann::json;

// Formats a time as the date form of a "Retry-After" header, such as "Sun, 06 Nov 1994 08:49:37
// GMT", which fits well into the 64 characters. Fractions of a second are lost. The day and month
// names follow the C locale, so the process must not have switched to another language.
std::string HttpDate(std::chrono::system_clock::time_point when) {
  const std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm tm{};
  // Fills a local struct, where plain gmtime would use a buffer shared by all threads.
  gmtime_r(&t, &tm);
  char text[64];
  std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return text;
}

class DevmanRequestTest : public ClientTest {
 protected:
  // Runs SendDevmanRequest on its own thread while the test drives the fake clock.
  struct Running {
    std::thread thread;
    marl::devman::DevmanResponse response;
    // Stays -1 until the call has ended, so an unfinished run cannot pass for code 0. Like
    // response it is written by the thread and may be read only after the join.
    int code = -1;
  };
  // The thread keeps a reference to run, which must stay alive until it is joined. The request is
  // copied, so callers may pass a temporary.
  void Start(Running& run, const marl::devman::DevmanRequest& request) {
    run.thread = std::thread(
        [this, &run, request] { run.code = CodeOf([&] { run.response = m_client->SendDevmanRequest(request); }); });
  }
  // Counts what the simulator received, not what the client believes it sent.
  size_t Attempts() const { return At("/r").size(); }
  void RetryAfter(const std::string& value, int count) {
    m_sim->Command({{"cmd", "fault"}, {"route", "/r"}, {"kind", "retry_after"}, {"value", value}, {"count", count}});
  }
};

TEST_F(DevmanRequestTest, RetryAfterRepeatsWithinItsBounds) {
  struct Case {
    const char* name;
    std::string value;
    int faults;
    int retryTimes;
    int seconds;  // fake seconds before each repetition; -1: none comes
    size_t attempts;
  };
  const auto date = HttpDate(std::chrono::system_clock::now() + std::chrono::seconds(3));
  // attempts includes the first request: two faults with two retries allowed give three. An
  // unreadable value is not waited for although retries are left, and 100000 seconds are cut to
  // 300.
  const std::vector<Case> cases = {
      {"twice one second", "1", 2, 2, 1, 3}, {"no retries allowed", "1", 1, 0, -1, 1},
      {"an HTTP date", date, 1, 1, 3, 2},    {"unreadable", "soon", 1, 3, -1, 1},
      {"clamped", "100000", 1, 1, 300, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    m_sim->Command({{"cmd", "clear"}});
    // Cases share the route, so each one counts from the number of requests seen so far.
    const size_t before = Attempts();
    RetryAfter(c.value, c.faults);
    // Installed before the thread starts, so that the client's first sleep already uses the fake
    // clock.
    base::threading::FakeClock clock;
    Running run;
    Start(run, {"devman", "/r", "{}", {}, c.retryTimes});
    // Every sleep needs one step of the clock; a step may also come while a
    // woken sleep is still counted, so the count bounds the sleeps from above.
    int waited = 0;
    bool stuck = false;
    // One round for each repetition that must come. With a single expected attempt the loop is
    // skipped and the clock is never moved.
    for (size_t attempt = 1; attempt < c.attempts && !stuck; ++attempt) {
      stuck = !beamora::testing::WaitUntil([&] { return Attempts() - before >= attempt; });
      // Steps the clock second by second until the next request shows up.
      while (!stuck && Attempts() - before == attempt) {
        // The limit keeps a missing repetition from looping without end. For the first case it is
        // 2 * 1 * 3 + 2 = 8 steps, for the clamped one 2 * 300 * 2 + 2 = 1202. A step is due once
        // the client sleeps. If the next request comes first, none is needed.
        stuck = waited > 2 * c.seconds * static_cast<int>(c.attempts) + 2 || !beamora::testing::WaitUntil([&] {
                  return clock.PendingWaits() == 1 || Attempts() - before > attempt;
                });
        if (stuck || Attempts() - before > attempt) break;
        clock.Advance(std::chrono::seconds(1));
        ++waited;
      }
    }
    if (stuck) {
      ADD_FAILURE() << "no repetition after " << waited << " s";
      // The stop is noticed when the current sleep ends, which takes one more step of the clock.
      // Without both the join below would not return.
      m_client->Stop();
      clock.Advance(std::chrono::seconds(1));
    }
    run.thread.join();
    // Takes back a Stop from the failure branch, so that the next case can send again.
    m_client->Resume();
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(Attempts() - before, c.attempts);
    if (c.seconds > 0) {
      // A date is read against the wall clock and may come out a second shorter.
      const int repetitions = static_cast<int>(c.attempts - 1);
      // For the first case this asks for at least 1 * 2 = 2 seconds, for the date (3 - 1) * 1 = 2
      // and for the clamped value 300.
      EXPECT_GE(waited, (c.seconds - (c.value == date ? 1 : 0)) * repetitions);
    }
    EXPECT_EQ(run.response.httpCode, 200);
    // The last reply still has the header when the faults were not used up before it: one fault
    // and one attempt leave it there, two faults and three attempts do not.
    EXPECT_EQ(run.response.header.count("Retry-After"), c.faults >= static_cast<int>(c.attempts) ? 1u : 0u);
    EXPECT_EQ(json::parse(run.response.body)["data"]["path"], "/r");
  }
}

// Here five repetitions and a long wait would be allowed, so only the stop can explain a single
// attempt.
TEST_F(DevmanRequestTest, StopEndsTheWaitWithinASecond) {
  RetryAfter("100000", 1);
  base::threading::FakeClock clock;
  Running run;
  Start(run, {"devman", "/r", "{}", {}, 5});
  // The client must already be asleep, or the stop would not meet it in the middle of its wait.
  ASSERT_TRUE(beamora::testing::WaitUntil([&] { return clock.PendingWaits() == 1; }));
  m_client->Stop();
  clock.Advance(std::chrono::seconds(1));
  run.thread.join();
  // A stopped wait is no error: the call returns the last reply it got, with its "Retry-After"
  // header.
  EXPECT_EQ(run.code, 0);
  EXPECT_EQ(Attempts(), 1u);
  EXPECT_EQ(run.response.header.count("Retry-After"), 1u);
}

TEST_F(DevmanRequestTest, LanguageHeaderAndServices) {
  // FindHeader returns an optional, which tells a header sent empty from one that was not sent.
  EXPECT_EQ(CodeOf([&] { m_client->SendDevmanRequest({"devman", "/r", "{}", {}, 0}); }), 0);
  EXPECT_EQ(beamora::testing::DevmanSim::FindHeader(At("/r").back(), "language"), std::optional<std::string>(""))
      << "sent, empty, before a language is known";
  m_client->SetLanguage("zh");
  // A header given by the caller wins over the language set on the client.
  EXPECT_EQ(CodeOf([&] { m_client->SendDevmanRequest({"devman", "/r", "{}", {{"language", "fr"}}, 0}); }), 0);
  EXPECT_EQ(beamora::testing::DevmanSim::Header(At("/r").back(), "language"), "fr");
  // No envelope is read: a rejection in the body is the caller's.
  Reply("/r", {{"ret", -1}, {"bizCode", 7}}, 1);
  marl::devman::DevmanResponse response;
  EXPECT_EQ(CodeOf([&] { response = m_client->SendDevmanRequest({"devman", "/r", "{}", {}, 0}); }), 0);
  EXPECT_EQ(json::parse(response.body)["bizCode"], 7);
  EXPECT_GE(response.elapsed, 0);
  std::string message;
  // A service name that is not known fails with a code of its own instead of falling back to
  // another service.
  EXPECT_EQ(CodeOf([&] { m_client->SendDevmanRequest({"nothing", "/r", "{}", {}, 0}); }, &message), 902900);
}

TEST(DevmanStaticMessages, LanguagesListsAndTolerance) {
  struct Case {
    const char* data;
    size_t texts;
    size_t banners;
    const char* warning;
  };
  // Data of the wrong type costs a warning, not the whole reply. A list that is an object counts
  // as empty, while the list element 5, which is no object, still gives an entry, hence two texts
  // in the fourth case.
  const std::vector<Case> cases = {
      {R"({})", 0, 0, ""},
      {R"({"textMessageList":[{"messageId":"m1","textInfoMap":{"en_US":{"text":"Hi"},"fr_FR":{"text":"Salut"}}}]})", 1,
       0, ""},
      {R"({"textMessageList":{"a":1}})", 0, 0, "GetJsonValue raise exception"},
      {R"({"textMessageList":[5,{"duration":["a",1]}]})", 2, 0, "GetJsonValue raise exception"},
      {R"({"bannerMessageList":[{"bannerInfoMap":{"zh_CN":{"detailId":"d"},"en_US":[{"detailId":"e","qdmMessageLink":"l"}]}}]})",
       0, 1, "GetJsonValue raise exception"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data);
    beamora::testing::LogCapture log;
    const auto reply =
        ParseDevmanReply<marl::devman::StaticMessageList>(std::string(R"({"ret":0,"data":)") + c.data + "}");
    ASSERT_TRUE(reply.data);
    EXPECT_EQ(reply.data->textMessageList.size(), c.texts);
    EXPECT_EQ(reply.data->bannerMessageList.size(), c.banners);
    // True when the expected warning is not empty. The first two cases name none and skip the
    // wait.
    if (*c.warning) {
      EXPECT_TRUE(log.WaitFor({c.warning}));
    }
  }
  // Reads the second row of the table again, so the index depends on the order of the rows. Its
  // French text has no field to go to, and the missing Chinese one leaves empty strings.
  auto one =
      ParseDevmanReply<marl::devman::StaticMessageList>(std::string(R"({"ret":0,"data":)") + cases[1].data + "}");
  const auto& text = one.data->textMessageList.at(0);
  EXPECT_EQ(text.messageId, "m1");
  EXPECT_EQ(text.enUs.text, "Hi");
  // The joined text is empty only if all three parts are.
  EXPECT_EQ(text.enUs.link + text.zhCn.text + text.zhCn.link, "");
  EXPECT_TRUE(text.duration.empty());
  // The last row: its zh_CN is an object where a list is expected and is dropped, while the en_US
  // list beside it is still read.
  auto banner =
      ParseDevmanReply<marl::devman::StaticMessageList>(std::string(R"({"ret":0,"data":)") + cases[4].data + "}");
  const auto& b = banner.data->bannerMessageList.at(0);
  EXPECT_TRUE(b.zhCn.empty());
  ASSERT_EQ(b.enUs.size(), 1u);
  EXPECT_EQ(b.enUs[0].detailId, "e");
  EXPECT_EQ(b.enUs[0].qdmMessageLink, "l");
  auto durations = ParseDevmanReply<marl::devman::StaticMessageList>(
      R"({"ret":0,"data":{"textMessageList":[{"duration":["a","b"]}]}})");
  EXPECT_EQ(durations.data->textMessageList.at(0).duration, (std::vector<std::string>{"a", "b"}));
}

TEST_F(DevmanRequestTest, DownloadsResumeAndRefuseOtherSchemes) {
  beamora::testing::TempDir folder("devman_download");
  const std::string content = Pattern(300000);
  const auto source = folder.path / "source.bin";
  std::ofstream(source, std::ios::binary) << content;
  m_sim->Command({{"cmd", "file"}, {"name", "cfg.json"}, {"path", source.string()}});
  const std::string url = m_sim->Base("plain") + "/files/cfg.json";
  // The folder already ends in a slash, so the paths built below contain two in a row, which the
  // file system reads as one.
  const std::string store = (folder.path / "store").string() + "/";
  std::filesystem::create_directories(store);
  const marl::devman::DownloadInfo info{url, store, "f.json"};

  // Cuts the body short for one request, so the second download runs without the fault.
  m_sim->Command({{"cmd", "fault"}, {"route", "/files/cfg.json"}, {"kind", "partial_body"}, {"count", 1}});
  EXPECT_EQ(CodeOf([&] { m_client->DownloadFile(info); }), 902003);
  const auto written = store + "/f.json";
  const auto partial = std::filesystem::file_size(written);
  // The failed download has to leave its beginning on disk, since that is what the next attempt
  // continues from.
  EXPECT_GT(partial, 0u);
  EXPECT_LT(partial, content.size());
  EXPECT_EQ(CodeOf([&] { m_client->DownloadFile(info); }), 0);
  std::ifstream in(written, std::ios::binary);
  const std::string got((std::istreambuf_iterator<char>(in)), {});
  // The checksum shows that the two pieces were joined at the right place, with nothing missing
  // and nothing doubled.
  EXPECT_EQ(Sha256Hex(got), Sha256Hex(content));
  const auto ranged = At("/files/cfg.json").back();
  // The second request asks for the rest only: with n bytes on disk the range is "bytes=n-".
  EXPECT_EQ(beamora::testing::DevmanSim::Header(ranged, "Range"), "bytes=" + std::to_string(partial) + "-");

  // Only https: a local file is not read.
  const auto canary = folder.path / "canary";
  std::ofstream(canary) << "secret";
  std::string message;
  EXPECT_EQ(CodeOf([&] { m_client->DownloadFile({"file://" + canary.string(), store, "c"}); }, &message), 902003);
  // Error 1 is libcurl's code for a protocol that is not supported, so the transfer was turned
  // down before any data was read.
  EXPECT_NE(message.find("curl error 1"), std::string::npos) << message;
  EXPECT_FALSE(std::filesystem::exists(store + "/c"));  // a failed attempt leaves no file

  // Without the connection manager.
  base::module::ModuleManager::GetInstance()->Clear();
  auto lonely = std::make_shared<DevmanClient>();
  EXPECT_EQ(CodeOf([&] { lonely->DownloadFile({url, store, "g"}); }, &message), 902001);
  EXPECT_FALSE(std::filesystem::exists(store + "/g"));
}

}  // namespace
}  // namespace marl::connection::test
