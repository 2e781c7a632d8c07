#pragma once
// Running a child program from a test, bounded in time.

#include <chrono>
#include <string>
#include <vector>

namespace beamora::testing {

// Result of a child process run by RunCommand.
struct CommandResult {
  int exitCode = -1;    // -1 when it did not start or was killed at the time limit
  bool timedOut = false;
  std::string output;   // standard output and standard error, interleaved
};

// Runs `argv` (argv[0] looked up in PATH, no shell) with `input` on its
// standard input, and waits at most `limit`; a child still running then is
// killed by its process id. Safe to call from several threads.
CommandResult RunCommand(const std::vector<std::string>& argv, const std::string& input = {},
                         std::chrono::milliseconds limit = std::chrono::seconds(20));

// Runs the `openssl` command line with `args` (30 s at most); throws
// std::runtime_error with its output when it fails.
void RunOpenssl(const std::vector<std::string>& args);

// `openssl enc -<cipher> -K <keyHex> [-iv <ivHex>] [-nopad]` over `plain`: the
// enciphered bytes (through files, so that diagnostics stay apart); throws
// as RunOpenssl does.
std::string OpensslEnc(const std::string& cipher, const std::string& keyHex, const std::string& ivHex,
                       const std::string& plain, bool nopad);

}  // namespace beamora::testing
