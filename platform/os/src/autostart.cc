#include "beamora/os/autostart.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace beamora::os {
namespace {

std::string ConfigHome() {
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/') return xdg;
  const char* home = std::getenv("HOME");
  return std::string(home ? home : "") + "/.config";
}

std::string ExecValue(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  bool inEntry = false;
  while (std::getline(in, line)) {
    if (!line.empty() && line[0] == '[') inEntry = line == "[Desktop Entry]";
    if (inEntry && line.rfind("Exec=", 0) == 0) return line.substr(5);
  }
  return {};
}

}  // namespace

std::string AutostartEntryPath(const std::string& name) { return ConfigHome() + "/autostart/" + name + ".desktop"; }

std::string QuoteExecProgram(const std::string& program) {
  // Exec quoting ("\" before " ` $ \) inside the value escaping (\ → \\);
  // "%" is a field code and doubles.
  std::string quoted = "\"";
  for (char c : program) {
    if (c == '"' || c == '`' || c == '$') {
      quoted += "\\\\";
      quoted += c;
    } else if (c == '\\') {
      quoted += "\\\\\\\\";
    } else if (c == '%') {
      quoted += "%%";
    } else {
      quoted += c;
    }
  }
  return quoted + "\"";
}

std::string ExecProgram(const std::string& execValue) {
  // Undo the value escaping first.
  std::string value;
  for (std::size_t i = 0; i < execValue.size(); ++i) {
    if (execValue[i] == '\\' && i + 1 < execValue.size()) {
      const char n = execValue[++i];
      value += n == 's' ? ' ' : n == 'n' ? '\n' : n == 't' ? '\t' : n == 'r' ? '\r' : n;
    } else {
      value += execValue[i];
    }
  }
  std::string program;
  std::size_t i = 0;
  if (!value.empty() && value[0] == '"') {
    for (i = 1; i < value.size() && value[i] != '"'; ++i) {
      if (value[i] == '\\' && i + 1 < value.size()) ++i;
      program += value[i];
    }
    if (i >= value.size()) return {};
  } else {
    program = value.substr(0, value.find(' '));
  }
  std::string unpercent;
  for (std::size_t k = 0; k < program.size(); ++k) {
    unpercent += program[k];
    if (program[k] == '%' && k + 1 < program.size() && program[k + 1] == '%') ++k;
  }
  return unpercent;
}

bool HasAutostartEntry(const std::string& name, const std::string& executable) {
  const std::string exec = ExecValue(AutostartEntryPath(name));
  return !exec.empty() && ExecProgram(exec) == executable;
}

bool AddAutostartEntry(const std::string& name, const std::string& executable, const std::vector<std::string>& args) {
  const std::filesystem::path path = AutostartEntryPath(name);
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  const std::filesystem::path temp = path.string() + ".tmp";
  {
    std::ofstream out(temp, std::ios::trunc);
    out << "[Desktop Entry]\n"
        << "Type=Application\n"
        << "Name=" << name << "\n"
        << "Exec=" << QuoteExecProgram(executable);
    for (const std::string& arg : args) out << " " << QuoteExecProgram(arg);
    out << "\n"
        << "X-GNOME-Autostart-enabled=true\n";
    if (!out.flush()) return false;
  }
  std::filesystem::permissions(temp, std::filesystem::perms(0644), ec);
  std::filesystem::rename(temp, path, ec);
  return !ec;
}

bool RemoveAutostartEntry(const std::string& name, const std::string& executable) {
  if (!HasAutostartEntry(name, executable)) return false;
  std::error_code ec;
  return std::filesystem::remove(AutostartEntryPath(name), ec);
}

}  // namespace beamora::os
