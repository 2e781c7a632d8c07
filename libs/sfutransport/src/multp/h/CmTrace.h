// Trace lines: built on the stack in a CmTextFormat, handed to CmTraceApi.
#pragma once

#include <cstdint>
#include <string>

typedef int CMTRACE_LEVEL_TYPE;
// Levels rise with severity, so they can be compared as numbers.
enum : int {
  CMTRACE_LEVEL_DEBUG = 0,
  CMTRACE_LEVEL_INFO = 1,
  CMTRACE_LEVEL_WARN = 2,
  CMTRACE_LEVEL_ERROR = 3,
};

typedef int CMTRACE_OUTPUT_WHERE_TYPE;
enum : int {
  CMTRACE_OUTPUT_STDOUT = 0,
  CMTRACE_OUTPUT_FILE = 1,
  CMTRACE_OUTPUT_FILE2 = 2,
  CMTRACE_OUTPUT_EXTERNAL = 3,
};

typedef void (*CmExternalLogCallback)(CMTRACE_LEVEL_TYPE aLevel, const char* aText, int aLength);

// A fixed text of at most 1024 characters, always NUL-terminated. There are
// deliberately no int overloads: callers widen to long.
class CmTextFormat {
 public:
  // Counts characters without the terminator, and for this reason m_szText has one more element:
  // 1025 bytes.
  static constexpr unsigned kCapacity = 1024;

  // Clears just the first byte. That already makes an empty string, and it saves filling the whole
  // buffer for each trace line.
  CmTextFormat() { m_szText[0] = 0; }

  CmTextFormat& operator<<(unsigned long aValue);
  CmTextFormat& operator<<(unsigned long long aValue);
  CmTextFormat& operator<<(long aValue);
  CmTextFormat& operator<<(long long aValue);
  CmTextFormat& operator<<(double aValue);
  // Prints an address. Object pointers should be cast to const void*, as the _THIS macros do; a
  // char pointer selects the text overload instead.
  CmTextFormat& operator<<(const void* aValue);
  CmTextFormat& operator<<(const char* aValue);
  CmTextFormat& operator<<(char aValue);
  // With this set of overloads a plain int is ambiguous and does not compile, so a missing cast to
  // long shows up at build time.
  CmTextFormat& operator<<(const std::string& aValue);

  const char* GetText() const { return m_szText; }
  unsigned GetLength() const { return m_nLength; }

 private:
  template <typename T>
  CmTextFormat& Append(const char* aFormat, T aValue);

  uint32_t m_nLength = 0;
  char m_szText[kCapacity + 1];
};

struct LogFileParam {
  bool enable = true;
  bool compress = false;
  int32_t maxFileCount = 0;
  int32_t maxFileSize = 0;
  std::string folder;
  int32_t historyValue = 0;
  bool historyCheck = false;
};

class CmTraceApi {
 public:
  static void Write(CMTRACE_OUTPUT_WHERE_TYPE aWhere, CMTRACE_LEVEL_TYPE aLevel, const char* aText,
                    unsigned aLength);
  // The module name is accepted and not used.
  static void Write(CMTRACE_OUTPUT_WHERE_TYPE aWhere, CMTRACE_LEVEL_TYPE aLevel, const char* aModule,
                    const char* aText, unsigned aLength);
  static void SetExternalLogCallback(CmExternalLogCallback aCallback);
  static void SetLogFileParam(const LogFileParam& aParam);
  static void Destroy();
};

// The stream argument is pasted after an insertion operator, so a whole chain such as "rv=" <<
// static_cast<long>(rv) can be passed. It is evaluated even if nobody receives the line, so it
// should have no needed side effects. The do/while wrapper makes the macro one statement, usable
// in an if without braces.
#define CM_TRACE_LINE(level, module, stream)                                                   \
  do {                                                                                         \
    CmTextFormat cm_trace_text_;                                                               \
    cm_trace_text_ << stream;                                                                  \
    CmTraceApi::Write(CMTRACE_OUTPUT_EXTERNAL, level, module, cm_trace_text_.GetText(),        \
                      cm_trace_text_.GetLength());                                             \
  } while (0)

// These shortcuts fix the level and module name and leave the caller to supply just the stream.
#define CM_INFO_TRACE(stream) CM_TRACE_LINE(CMTRACE_LEVEL_INFO, "trptcommon", stream)
#define CM_WARNING_TRACE(stream) CM_TRACE_LINE(CMTRACE_LEVEL_WARN, "trptcommon", stream)
#define CM_ERROR_TRACE(stream) CM_TRACE_LINE(CMTRACE_LEVEL_ERROR, "trptcommon", stream)

// Appends the object's address so that lines from several instances can be told apart. The stream
// is not put in parentheses, because it has to stay an open chain; an argument with a
// lower-precedence operator such as ?: needs its own. It works only inside a non-static member
// function.
#define CM_INFO_TRACE_THIS(stream) CM_INFO_TRACE(stream << " this=" << static_cast<const void*>(this))
#define CM_WARNING_TRACE_THIS(stream) CM_WARNING_TRACE(stream << " this=" << static_cast<const void*>(this))
#define CM_ERROR_TRACE_THIS(stream) CM_ERROR_TRACE(stream << " this=" << static_cast<const void*>(this))
