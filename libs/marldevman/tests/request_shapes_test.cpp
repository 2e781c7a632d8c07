// What the server receives for each kind of request, judged by the
// simulator's log (Python's parser and digests, not ours).
#include <array>
#include <atomic>
#include <fstream>
#include <regex>
#include <set>

#include "beamora/testing/temp_dir.h"
#include "beamora/testing/wait.h"
#include "manager_fixture.h"
#include "test_data.h"
#include "marl/base/profile/profile.h"

namespace marl::connection::test {
namespace {

using nlohmann::json;

struct Shape {
  const char* name;
  const char* method;  // what the server must see
  // Fills the request and runs it; the response.
  std::function<http::HttpResponse(ManagerTest&, Connection&, const std::string& path)> run;
  // What the simulator's "body" must be.
  std::function<json()> body;
  const char* contentType;  // "" when none is expected
};

class RequestShapes : public ManagerTest {
 protected:
  void SetUp() override {
    base::profile::ProfileSet("global.extra_http_headers", std::string(R"({"b":"2","a":"1"})"));
    ManagerTest::SetUp();
  }

  // Runs a prepared request through SendRequest and waits for its end.
  http::HttpResponse SendAndWait(const std::shared_ptr<Connection>& connection) {
    auto done = std::make_shared<std::promise<http::HttpResponse>>();
    auto future = done->get_future();
    connection->SetDoneCallback([done](const http::HttpResponse& response) { done->set_value(response); });
    m_manager->SendRequest(connection);
    EXPECT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    return future.get();
  }

  std::shared_ptr<Connection> m_current;
};

// A stream source over a string with a read position the seek callback moves.
struct Source {
  std::string data;
  size_t position = 0;
  size_t Read(char* buffer, size_t size, size_t count) {
    const size_t n = std::min(size * count, data.size() - position);
    std::memcpy(buffer, data.data() + position, n);
    position += n;
    return n;
  }
};

TEST_F(RequestShapes, EachKindArrivesAsSentWithTheSystemHeaders) {
  beamora::testing::TempDir dir("devman_shapes");
  const std::string file1 = (dir.path / "one.bin").string();
  const std::string file2 = (dir.path / "two.txt").string();
  std::ofstream(file1, std::ios::binary) << Pattern(3000);
  std::ofstream(file2, std::ios::binary) << "second file";
  const std::string putBody = Pattern(70000);
  auto source = std::make_shared<Source>();
  source->data = Pattern(200000);

  const std::vector<Shape> shapes = {
      {"get", "GET", [](ManagerTest&, Connection& c, const std::string& p) { return c.Get(p); },
       [] { return json{{"size", 0}, {"sha256", Sha256Hex("")}}; }, ""},
      {"post_json", "POST",
       [](ManagerTest&, Connection& c, const std::string& p) {
         c.SetBody(std::string(R"({"k":[1,2],"s":"x"})"), "application/json");
         return c.Post(p);
       },
       [] { return json{{"k", {1, 2}}, {"s", "x"}}; }, "application/json"},
      {"put", "PUT",
       [&](ManagerTest&, Connection& c, const std::string& p) {
         c.SetBody(putBody.data(), static_cast<int64_t>(putBody.size()), "application/octet-stream");
         return c.Put(p);
       },
       [&] { return json{{"size", putBody.size()}, {"sha256", Sha256Hex(putBody)}}; }, "application/octet-stream"},
      {"delete", "DELETE", [](ManagerTest&, Connection& c, const std::string& p) { return c.Delete(p); },
       [] { return json{{"size", 0}, {"sha256", Sha256Hex("")}}; }, ""},
      {"multipart", "POST",
       [&](ManagerTest&, Connection& c, const std::string& p) {
         c.SetForm(RequestForm{{{"file", {file1, file2}}}, {{"note", "hello"}}});
         return c.Post(p);
       },
       [&] {
         return json{{"parts",
                      {{{"name", "file"}, {"filename", "one.bin"}, {"size", 3000}, {"sha256", Sha256Hex(Pattern(3000))}},
                       {{"name", "file"}, {"filename", "two.txt"}, {"size", 11}, {"sha256", Sha256Hex("second file")}},
                       {{"name", "note"}, {"filename", nullptr}, {"size", 5}, {"sha256", Sha256Hex("hello")}, {"text", "hello"}}}}};
       },
       "multipart/form-data"},
      {"stream_put", "PUT",
       [&](ManagerTest&, Connection& c, const std::string& p) {
         // From offset 1000: the body is the source's tail.
         c.SetUploadSource(static_cast<int64_t>(source->data.size() - 1000), 1000, "application/octet-stream");
         c.SetSendCallback([source](char* b, size_t s, size_t n) { return source->Read(b, s, n); });
         c.SetSeekCallback([source](size_t offset) {
           source->position = offset;
           return 0;
         });
         c.PrepareStreamPut(p);
         return SendAndWait(m_current);
       },
       [&] { return json{{"size", source->data.size() - 1000}, {"sha256", Sha256Hex(source->data.substr(1000))}}; },
       "application/octet-stream"},
      {"stream_post", "POST",
       [&](ManagerTest&, Connection& c, const std::string& p) {
         source->position = 0;
         c.SetUploadSource(static_cast<int64_t>(source->data.size()), 0, "application/octet-stream");
         c.SetSendCallback([source](char* b, size_t s, size_t n) { return source->Read(b, s, n); });
         c.PrepareStreamPost(p);
         return SendAndWait(m_current);
       },
       [&] { return json{{"size", source->data.size()}, {"sha256", Sha256Hex(source->data)}}; },
       "application/octet-stream"},
  };

  const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::set<std::string> requestIds;
  for (const auto& shape : shapes) {
    SCOPED_TRACE(shape.name);
    m_current = Create();
    m_current->SetUrl(m_sim->Base("plain"));
    m_current->AddHeader("Expect", "");
    m_current->AddHeader("X-Empty", "");
    const std::string path = std::string("/shape/") + shape.name;
    const auto response = shape.run(*this, *m_current, path);
    EXPECT_EQ(response.curlCode, 0) << response.errorText;
    EXPECT_EQ(response.httpCode, 200);
    const auto seen = m_sim->WaitForRequest(shape.method, path);
    ASSERT_TRUE(seen.is_object());
    // The simulator also records a raw body's Content-MD5 form; the digest
    // checked here is the SHA-256.
    json body = seen["body"];
    if (body.is_object()) body.erase("md5");
    EXPECT_EQ(body, shape.body());
    const std::string id = beamora::testing::DevmanSim::Header(seen, "X-Z-Request-Id");
    EXPECT_TRUE(std::regex_match(id, uuid)) << id;
    requestIds.insert(id);
    EXPECT_FALSE(beamora::testing::DevmanSim::Header(seen, "User-Agent").empty());
    EXPECT_FALSE(beamora::testing::DevmanSim::Header(seen, "X-Z-CLIENT-ID").empty());
    EXPECT_EQ(beamora::testing::DevmanSim::Header(seen, "a"), "1");
    EXPECT_EQ(beamora::testing::DevmanSim::Header(seen, "b"), "2");
    EXPECT_EQ(beamora::testing::DevmanSim::Header(seen, "Expect"), "") << "no 100-continue";
    EXPECT_EQ(beamora::testing::DevmanSim::FindHeader(seen, "X-Empty"), std::optional<std::string>(""))
        << "an empty value is sent as an empty header";
    EXPECT_TRUE(beamora::testing::DevmanSim::Header(seen, "Content-Type").starts_with(shape.contentType))
        << beamora::testing::DevmanSim::Header(seen, "Content-Type");
    // The extra headers come in key order after the system's own.
    std::vector<std::string> names;
    for (const auto& pair : seen["headers"]) names.push_back(pair[0]);
    const auto a = std::find(names.begin(), names.end(), "a");
    const auto b = std::find(names.begin(), names.end(), "b");
    EXPECT_LT(a, b);
  }
  EXPECT_EQ(requestIds.size(), shapes.size());
}

// A request's settings stay with it: the next request, on the easy handle the
// first one left, arrives as if it were the first of all.
TEST_F(RequestShapes, NothingOfARequestReachesTheNextOne) {
  beamora::testing::TempDir dir("devman_handles");
  const std::string file = (dir.path / "part.txt").string();
  std::ofstream(file, std::ios::binary) << "part";
  struct Before {
    const char* name;
    std::function<http::HttpResponse(Connection&, const std::string& path)> run;
  };
  const std::vector<Before> befores = {
      {"credentials_put",
       [](Connection& c, const std::string& p) {
         c.SetCredentials("user", "secret");
         c.SetBody(std::string("put body"), "text/plain");
         return c.Put(p);
       }},
      {"resume_get",
       [](Connection& c, const std::string& p) {
         c.SetResumeOffset(5);
         return c.Get(p);
       }},
      {"form_post",
       [&file](Connection& c, const std::string& p) {
         c.SetForm(RequestForm{{{"file", {file}}}, {{"note", "n"}}});
         return c.Post(p);
       }},
      {"delete_with_header",
       [](Connection& c, const std::string& p) {
         c.AddHeader("X-Once", "1");
         return c.Delete(p);
       }},
  };
  for (const auto& before : befores) {
    SCOPED_TRACE(before.name);
    auto first = Create();
    first->SetUrl(m_sim->Base("plain"));
    // Its own outcome does not matter here (a resumed empty answer fails).
    before.run(*first, std::string("/before/") + before.name);
    first.reset();
    auto next = Create();
    next->SetUrl(m_sim->Base("plain"));
    const std::string path = std::string("/after/") + before.name;
    const auto response = next->Get(path);
    EXPECT_EQ(response.curlCode, 0) << response.errorText;
    EXPECT_EQ(response.httpCode, 200);
    const auto seen = m_sim->WaitForRequest("GET", path);
    ASSERT_TRUE(seen.is_object());
    json body = seen["body"];
    if (body.is_object()) body.erase("md5");
    EXPECT_EQ(body, (json{{"size", 0}, {"sha256", Sha256Hex("")}}));
    for (const char* header : {"Authorization", "Range", "Content-Type", "X-Once"}) {
      EXPECT_EQ(beamora::testing::DevmanSim::FindHeader(seen, header), std::nullopt) << header;
    }
  }
}

TEST_F(RequestShapes, SequentialRequestsShareOneConnection) {
  for (int i = 0; i < 5; ++i) {
    auto connection = Create();
    connection->SetUrl(m_sim->Base("plain"));
    ASSERT_EQ(connection->Post("/reuse").curlCode, 0);
  }
  std::set<int> ports;
  for (const auto& request : m_sim->Requests()) ports.insert(request["peerPort"].get<int>());
  EXPECT_EQ(ports.size(), 1u);
}

TEST_F(RequestShapes, ReceivedChunksReachTheCallbackAndTheCopyInOrder) {
  beamora::testing::TempDir dir("devman_receive");
  const std::string served = (dir.path / "big.bin").string();
  const std::string content = Pattern(300000);
  std::ofstream(served, std::ios::binary) << content;
  ASSERT_EQ(m_sim->Command({{"cmd", "file"}, {"name", "big.bin"}, {"path", served}})["done"], "file");

  auto connection = Create(true);
  connection->SetUrl(m_sim->Base("upload"));
  std::string received;
  connection->SetReceiveCallback([&](const char* data, int size) -> size_t {
    received.append(data, static_cast<size_t>(size));
    return static_cast<size_t>(size);
  });
  // Progress comes as (received, to receive, sent, to send).
  std::array<int64_t, 4> last{-1, -1, -1, -1};
  connection->SetProgressCallback([&](int64_t a, int64_t b, int64_t c, int64_t d) { last = {a, b, c, d}; });
  const auto response = connection->Get("/files/big.bin");
  EXPECT_EQ(response.curlCode, 0);
  EXPECT_EQ(received, content);
  EXPECT_TRUE(response.body.empty());
  const int64_t size = static_cast<int64_t>(content.size());
  EXPECT_EQ(last, (std::array<int64_t, 4>{size, size, 0, 0}));

  // A callback that throws ends the transfer as a write error, with a warning.
  auto throwing = Create(true);
  throwing->SetUrl(m_sim->Base("upload"));
  throwing->SetReceiveCallback([](const char*, int) -> size_t { throw std::runtime_error("disk gone"); });
  EXPECT_EQ(throwing->Get("/files/big.bin").curlCode, 23);
}

}  // namespace
}  // namespace marl::connection::test
