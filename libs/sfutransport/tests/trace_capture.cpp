/*
 * Collects trace lines into one process-wide list that the static callback can reach without an
 * object. A lock guards both the list and the pointer to it, and that pointer is null whenever no
 * capture is alive. Lines hands out a copy, so callers can read it while tracing goes on.
 */
#include "trace_capture.h"

#include "CmTrace.h"

namespace sfutest {
namespace {
std::mutex g_mutex;
std::vector<TraceLine>* g_lines = nullptr;
}  // namespace

TraceCapture::TraceCapture() {
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_lines = new std::vector<TraceLine>;
  }
  CmTraceApi::SetExternalLogCallback(&TraceCapture::Callback);
}

TraceCapture::~TraceCapture() {
  // Unhook before freeing; a callback already under way then finds a null list and drops its line.
  CmTraceApi::SetExternalLogCallback(nullptr);
  std::lock_guard<std::mutex> lock(g_mutex);
  delete g_lines;
  g_lines = nullptr;
}

void TraceCapture::Callback(int aLevel, const char* aText, int aLength) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_lines) g_lines->push_back({aLevel, std::string(aText, static_cast<size_t>(aLength))});
}

std::vector<TraceLine> TraceCapture::Lines() const {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_lines ? *g_lines : std::vector<TraceLine>{};
}

size_t TraceCapture::Count(const std::string& aPiece) const {
  std::lock_guard<std::mutex> lock(g_mutex);
  size_t n = 0;
  if (g_lines)
    for (const auto& line : *g_lines)
      if (line.text.find(aPiece) != std::string::npos) ++n;
  return n;
}

void TraceCapture::Clear() {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_lines) g_lines->clear();
}

}  // namespace sfutest
