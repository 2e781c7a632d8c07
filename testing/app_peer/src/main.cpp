// app_peer --folder DIR --name NAME [--serve PREFIX]... [--reply PATH=TEXT]...
//
// Serves each PREFIX on the app-communication module of NAME in DIR. Writes
// to standard output, one line each, flushed:
//   "ready"                       once every prefix is served
//   "request <path> <body>"       for each request, the body as received
//   "subscribed <path>", "unsubscribed <path>"
//   "published <path>"            after each publish command
//   "scripted <path>"             after each reply command
// Answers a request with the reply scripted for its exact path ("null" when
// none). Reads commands from standard input, one per line:
//   "publish <path> <text>"       publishes the rest of the line
//   "reply <path> <text>"         scripts the reply of a path (text may be empty)
// Ends at the end of its input or by a signal.

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "marl/app_communication/app_helper.h"

namespace {

std::mutex g_outputMutex;
// The scripted reply that makes the peer end instead of answering.
constexpr const char* kEndWithoutReply = "<end>";

void Print(const std::string& line) {
  std::lock_guard<std::mutex> lock(g_outputMutex);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// "<word> <rest>": splits at the first blank; no blank: all in `word`.
void Split(const std::string& text, std::string& word, std::string& rest) {
  const auto blank = text.find(' ');
  word = text.substr(0, blank);
  rest = blank == std::string::npos ? std::string() : text.substr(blank + 1);
}

}  // namespace

int main(int argc, char** argv) {
  std::string folder;
  std::string name;
  std::vector<std::string> prefixes;
  std::mutex repliesMutex;
  std::map<std::string, std::string> replies;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    const std::string value = argv[i + 1];
    if (option == "--folder") {
      folder = value;
    } else if (option == "--name") {
      name = value;
    } else if (option == "--serve") {
      prefixes.push_back(value);
    } else if (option == "--reply") {
      const auto equals = value.find('=');
      replies[value.substr(0, equals)] = equals == std::string::npos ? std::string() : value.substr(equals + 1);
    } else {
      std::fprintf(stderr, "app_peer: unknown option %s\n", option.c_str());
      return 2;
    }
  }
  if (folder.empty()) {
    std::fprintf(stderr, "app_peer: --folder is required\n");
    return 2;
  }

  auto helper = marl::app_communication::detail::MakeAppHelper(
      name, folder, [](const std::string& path, bool subscribed) {
        Print((subscribed ? "subscribed " : "unsubscribed ") + path);
      });
  for (const auto& prefix : prefixes) {
    helper->RegisterHandler(prefix, [&](const std::string& body, std::shared_ptr<marl::app_communication::Reply> reply) {
      Print("request " + reply->Path() + " " + body);
      std::string text = "null";
      {
        std::lock_guard<std::mutex> lock(repliesMutex);
        if (auto it = replies.find(reply->Path()); it != replies.end()) text = it->second;
      }
      if (text == kEndWithoutReply) {
        // A peer that ends in the middle of a request.
        Print("ending");
        std::_Exit(0);
      }
      reply->Send(text);
    });
  }
  Print("ready");

  std::string line;
  while (std::getline(std::cin, line)) {
    std::string command, rest, path, text;
    Split(line, command, rest);
    Split(rest, path, text);
    if (command == "publish") {
      helper->Publish(path, text);
      Print("published " + path);
    } else if (command == "reply") {
      {
        std::lock_guard<std::mutex> lock(repliesMutex);
        replies[path] = text;
      }
      Print("scripted " + path);
    }
  }
  return 0;
}
