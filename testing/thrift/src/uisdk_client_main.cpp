// beamora_uisdk_client --socket PATH CALL...: the UI-SDK service's client in
// C++, built from the generated BeamoraClient over the multiplexed protocol,
// with the grammar and JSON lines of uisdk_client.py:
//   Method[:ARG]          {"call": C, "result": R} or {"call": C, "exception": {"type": K, "message": M}}
//   seq:N:Method:PREFIX   {"call": C, "results": [...]}
// All calls share one connection; an exception or transport error closes it
// and the next call opens a new one.
#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/protocol/TMultiplexedProtocol.h>
#include <thrift/transport/TBufferTransports.h>
#include <thrift/transport/TSocket.h>

#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "beamora_thrift/Beamora.h"

namespace {

using beamora_thrift::BeamoraClient;
using nlohmann::json;

json Plain(const beamora_thrift::BoolResponse& r) { return {{"errorCode", r.errorCode}, {"data", r.data}}; }
json Plain(const beamora_thrift::DiscoverResponse& r) {
  json data = json::array();
  for (const auto& d : r.data) data.push_back({{"displayName", d.displayName}, {"index", d.index}});
  return {{"errorCode", r.errorCode}, {"data", data}};
}
json Plain(const beamora_thrift::CaptureSourceResponse& r) {
  json data = json::array();
  for (const auto& s : r.data) {
    data.push_back({{"handle", s.handle}, {"type", static_cast<int>(s.type)}, {"displayName", s.displayName}});
  }
  return {{"errorCode", r.errorCode}, {"data", data}};
}
template <typename Response>
json Fill(BeamoraClient& c, void (BeamoraClient::*method)(Response&)) {
  Response r;
  (c.*method)(r);
  return Plain(r);
}

using Call = std::function<json(BeamoraClient&, const std::string&)>;

const std::map<std::string, Call>& Calls() {
  static const std::map<std::string, Call> calls = {
      {"Exit", [](BeamoraClient& c, const std::string&) { c.Exit(); return json(); }},
      {"GetNotify", [](BeamoraClient& c, const std::string&) { std::string s; c.GetNotify(s); return json(s); }},
      {"ShowPairingWindow", [](BeamoraClient& c, const std::string&) { return json(c.ShowPairingWindow()); }},
      {"ShowMainWindow", [](BeamoraClient& c, const std::string&) { return json(c.ShowMainWindow()); }},
      {"PairByCode", [](BeamoraClient& c, const std::string& a) { return json(c.PairByCode(a)); }},
      {"PairByDiscoverResult", [](BeamoraClient& c, const std::string& a) { return json(c.PairByDiscoverResult(std::stoi(a))); }},
      {"UnPair", [](BeamoraClient& c, const std::string&) { return json(c.UnPair()); }},
      {"StartDeviceDiscover", [](BeamoraClient& c, const std::string&) { return json(c.StartDeviceDiscover()); }},
      {"StopDeviceDiscover", [](BeamoraClient& c, const std::string&) { return json(c.StopDeviceDiscover()); }},
      {"GetDeviceDiscoverResult", [](BeamoraClient& c, const std::string&) { return Fill(c, &BeamoraClient::GetDeviceDiscoverResult); }},
      {"StartByod", [](BeamoraClient& c, const std::string&) { return json(c.StartByod()); }},
      {"StopByod", [](BeamoraClient& c, const std::string&) { return json(c.StopByod()); }},
      {"IsInByod", [](BeamoraClient& c, const std::string&) { return Fill(c, &BeamoraClient::IsInByod); }},
      {"GetCaptureSource", [](BeamoraClient& c, const std::string&) { return Fill(c, &BeamoraClient::GetCaptureSource); }},
      {"StartCast", [](BeamoraClient& c, const std::string& a) { return json(c.StartCast(std::stoll(a))); }},
      {"StartVirtualDisplayCast", [](BeamoraClient& c, const std::string&) { return json(c.StartVirtualDisplayCast()); }},
      {"SwitchCast", [](BeamoraClient& c, const std::string& a) { return json(c.SwitchCast(std::stoll(a))); }},
      {"SwitchVirtualDisplayCast", [](BeamoraClient& c, const std::string&) { return json(c.SwitchVirtualDisplayCast()); }},
      {"StopCast", [](BeamoraClient& c, const std::string&) { return json(c.StopCast()); }},
      {"IsInCast", [](BeamoraClient& c, const std::string&) { return Fill(c, &BeamoraClient::IsInCast); }},
  };
  return calls;
}

struct Connection {
  std::shared_ptr<apache::thrift::transport::TTransport> transport;
  std::unique_ptr<BeamoraClient> client;
};

Connection Open(const std::string& socket) {
  Connection c;
  c.transport = std::make_shared<apache::thrift::transport::TBufferedTransport>(
      std::make_shared<apache::thrift::transport::TSocket>(socket));
  c.transport->open();
  auto protocol = std::make_shared<apache::thrift::protocol::TMultiplexedProtocol>(
      std::make_shared<apache::thrift::protocol::TBinaryProtocol>(c.transport), "beamora");
  c.client = std::make_unique<BeamoraClient>(protocol);
  return c;
}

json Run(BeamoraClient& client, const std::string& method, const std::string& arg) {
  const auto found = Calls().find(method);
  if (found == Calls().end()) throw std::invalid_argument("unknown method " + method);
  return found->second(client, arg);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || std::string(argv[1]) != "--socket") {
    std::fprintf(stderr, "usage: beamora_uisdk_client --socket PATH CALL...\n");
    return 2;
  }
  const std::string socket = argv[2];
  Connection connection;
  for (int i = 3; i < argc; ++i) {
    const std::string text = argv[i];
    json out = {{"call", text}};
    try {
      if (!connection.client) connection = Open(socket);
      if (text.rfind("seq:", 0) == 0) {
        const auto a = text.find(':', 4);
        const auto b = text.find(':', a + 1);
        const int count = std::stoi(text.substr(4, a - 4));
        const std::string method = text.substr(a + 1, b - a - 1);
        const std::string prefix = text.substr(b + 1);
        json results = json::array();
        for (int n = 0; n < count; ++n) results.push_back(Run(*connection.client, method, prefix + std::to_string(n)));
        out["results"] = results;
      } else {
        const auto colon = text.find(':');
        out["result"] = Run(*connection.client, text.substr(0, colon),
                            colon == std::string::npos ? std::string() : text.substr(colon + 1));
      }
    } catch (const apache::thrift::TApplicationException& e) {
      out["exception"] = {{"type", static_cast<int>(e.getType())}, {"message", e.what()}};
      connection = {};
    } catch (const std::exception& e) {
      out["transport_error"] = e.what();
      connection = {};
    }
    std::printf("%s\n", out.dump().c_str());
    std::fflush(stdout);
  }
  return 0;
}
