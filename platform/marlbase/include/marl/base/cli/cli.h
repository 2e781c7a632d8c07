#pragma once
// The command-line kit of the framework's console: commands with typed
// parameters, named menus of commands, and the take-or-decline contract the
// console drives. Header only; not thread-safe (the console runs one line at
// a time).

#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <tuple>
#include <typeinfo>
#include <utility>
#include <vector>

namespace cli {

namespace detail {

struct bad_conversion : std::bad_cast {
  const char* what() const noexcept override {
    return "bad from_string conversion: source string value could not be interpreted as target";
  }
};

template <typename T>
T from_string(const std::string& word);

// An optional sign and one or more ASCII digits, within the 32-bit range.
template <>
inline int32_t from_string<int32_t>(const std::string& word) {
  size_t i = 0;
  bool negative = false;
  if (i < word.size() && (word[i] == '+' || word[i] == '-')) negative = word[i++] == '-';
  if (i == word.size()) throw bad_conversion();
  uint32_t value = 0;
  for (; i < word.size(); ++i) {
    if (word[i] < '0' || word[i] > '9') throw bad_conversion();
    const uint32_t digit = static_cast<uint32_t>(word[i] - '0');
    if (value > (UINT32_MAX - digit) / 10) throw bad_conversion();
    value = value * 10 + digit;
  }
  if (!negative && value > 2147483647u) throw bad_conversion();
  if (negative && value > 2147483648u) throw bad_conversion();
  return negative ? static_cast<int32_t>(-static_cast<int64_t>(value)) : static_cast<int32_t>(value);
}

template <>
inline std::string from_string<std::string>(const std::string& word) {
  return word;
}

}  // namespace detail

// One console command. Exec answers true when the command took the line
// (`words`: the line split into words, the first the command's name) and
// false when it declines it, so the console offers it to the next command.
class Command {
 public:
  explicit Command(std::string name) : m_name(std::move(name)) {}
  virtual ~Command() = default;
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;

  virtual bool Exec(const std::vector<std::string>& words, std::ostream& out) = 0;
  virtual void Help(std::ostream& out) const = 0;

  const std::string& Name() const { return m_name; }
  void Enable() { m_enabled = true; }
  void Disable() { m_enabled = false; }
  bool IsEnabled() const { return m_enabled; }

 private:
  std::string m_name;
  bool m_enabled = true;
};

// A command whose handler takes the converted parameters: declines when
// disabled, when the word count is not one more than the parameters, when the
// first word is not its name (exact case) or when a word does not convert.
template <typename... Args>
class VariadicFunctionCommand : public Command {
 public:
  using Handler = std::function<void(std::ostream&, Args...)>;

  VariadicFunctionCommand(std::string name, Handler handler, std::string description,
                          std::vector<std::string> parameterNames)
      : Command(std::move(name)),
        m_handler(std::move(handler)),
        m_description(std::move(description)),
        m_parameterNames(std::move(parameterNames)) {}

  bool Exec(const std::vector<std::string>& words, std::ostream& out) override {
    if (!IsEnabled() || words.size() != sizeof...(Args) + 1 || words.front() != Name()) return false;
    std::tuple<Args...> arguments;
    try {
      Convert(words, arguments, std::index_sequence_for<Args...>{});
    } catch (const detail::bad_conversion&) {
      return false;
    }
    std::apply([&](Args&... values) { m_handler(out, values...); }, arguments);
    return true;
  }

  void Help(std::ostream& out) const override {
    out << " - " << Name();
    for (const auto& parameter : m_parameterNames) out << " <" << parameter << ">";
    out << "\n\t" << m_description << "\n";
  }

 private:
  template <size_t... I>
  static void Convert(const std::vector<std::string>& words, std::tuple<Args...>& arguments,
                      std::index_sequence<I...>) {
    ((std::get<I>(arguments) = detail::from_string<Args>(words[I + 1])), ...);
  }

  Handler m_handler;
  std::string m_description;
  std::vector<std::string> m_parameterNames;
};

// A named menu. Typing just its name selects it as the console's current
// menu; with more words after the name, its commands are offered the rest of
// the line one after another.
class Menu : public Command {
 public:
  Menu(std::string name, std::string description) : Command(std::move(name)), m_description(std::move(description)) {}

  // Appends `command`; the menu owns it from now on. Answers it again.
  std::shared_ptr<Command> Insert(std::shared_ptr<Command> command) {
    m_commands.push_back(command);
    return command;
  }

  bool Exec(const std::vector<std::string>& words, std::ostream& out) override {
    if (!IsEnabled() || words.empty() || words.front() != Name()) return false;
    if (words.size() == 1) {
      m_current = true;
      return true;
    }
    return Offer(std::vector<std::string>(words.begin() + 1, words.end()), out);
  }

  // Offers a line to the commands in order; true when one took it.
  bool Offer(const std::vector<std::string>& words, std::ostream& out) {
    for (const auto& command : m_commands) {
      if (command->Exec(words, out)) return true;
    }
    return false;
  }

  void Help(std::ostream& out) const override { out << " - " << Name() << "\n\t" << m_description << "\n"; }

  // The help of every command, in order.
  void HelpAll(std::ostream& out) const {
    for (const auto& command : m_commands) command->Help(out);
  }

  const std::vector<std::shared_ptr<Command>>& Commands() const { return m_commands; }
  // Whether a line of its name alone made it the current menu.
  bool IsCurrent() const { return m_current; }

 private:
  std::string m_description;
  std::vector<std::shared_ptr<Command>> m_commands;
  bool m_current = false;
};

}  // namespace cli
