#pragma once
// Generated log text for the benchmarks that pack log folders.

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace beamora::bench {

// Log-like lines of about `bytes` in all: a timestamp, a level, a tag and
// varying words.
inline void WriteLogFile(const std::filesystem::path& path, std::mt19937& random, std::size_t bytes) {
  static const char* words[] = {"connect", "heartbeat", "upload", "retry", "session", "frame", "decoder", "socket"};
  std::ofstream out(path, std::ios::binary);
  std::string line;
  std::size_t written = 0;
  while (written < bytes) {
    line = "[2026-12-29 10:" + std::to_string(random() % 60) + ":" + std::to_string(random() % 60) + "." +
           std::to_string(random() % 1000) + "] [" + std::to_string(1000 + random() % 64) + "] [info] [marl.bench] ";
    for (int i = 0; i < 8; ++i) line += std::string(words[random() % 8]) + "=" + std::to_string(random()) + " ";
    line += '\n';
    out << line;
    written += line.size();
  }
}

}  // namespace beamora::bench
