// Collects the library's trace lines through its external log callback.
#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace sfutest {

struct TraceLine {
  int level;
  std::string text;
};

class TraceCapture {
 public:
  TraceCapture();
  ~TraceCapture();
  std::vector<TraceLine> Lines() const;
  size_t Count(const std::string& aPiece) const;
  bool Contains(const std::string& aPiece) const { return Count(aPiece) > 0; }
  void Clear();

 private:
  static void Callback(int aLevel, const char* aText, int aLength);
};

}  // namespace sfutest
