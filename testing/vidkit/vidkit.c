/* A stand-in for the video tool library, for tests: each entry appends one
 * line to the file named by BEAMORA_VIDKIT_RECORD ("<entry> <field>=<value>
 * ...", records as hex of their raw bytes, texts as given) and answers from
 * the file named by BEAMORA_VIDKIT_SCRIPT, whose last line "<entry> <result>
 * [seven format values]" for the entry counts (0 without one).
 * VidkitTestLog calls the log function VidkitStartUp was given.
 * Built without VidkitStartUp and VidkitVideoTranscode when
 * VIDKIT_WITHOUT_TWO is defined. */

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define VIDKIT_EXPORT __attribute__((visibility("default")))

typedef void (*LogFunction)(uint32_t level, const char* text, int32_t length);

static LogFunction g_log;

static FILE* OpenRecord(void) {
  const char* path = getenv("BEAMORA_VIDKIT_RECORD");
  return path ? fopen(path, "a") : NULL;
}

static void Hex(FILE* out, const char* field, const void* bytes, size_t size) {
  const unsigned char* b = (const unsigned char*)bytes;
  fprintf(out, " %s=", field);
  for (size_t i = 0; i < size; ++i) fprintf(out, "%02x", b[i]);
}

static void Text(FILE* out, const char* field, const char* text) { fprintf(out, " %s=%s", field, text ? text : "(null)"); }

/* The scripted result of `entry`; fills `values` (seven) when given. */
static int32_t Scripted(const char* entry, int32_t* values) {
  int32_t result = 0;
  const char* path = getenv("BEAMORA_VIDKIT_SCRIPT");
  FILE* script = path ? fopen(path, "r") : NULL;
  if (!script) return 0;
  char line[512];
  while (fgets(line, sizeof line, script)) {
    char name[128];
    int32_t v[8] = {0};
    const int n = sscanf(line, "%127s %d %d %d %d %d %d %d %d", name, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6],
                         &v[7]);
    if (n < 2 || strcmp(name, entry) != 0) continue;
    result = v[0];
    if (values) memcpy(values, &v[1], 7 * sizeof(int32_t));
  }
  fclose(script);
  return result;
}

#ifndef VIDKIT_WITHOUT_TWO
VIDKIT_EXPORT void VidkitStartUp(LogFunction log) {
  g_log = log;
  FILE* out = OpenRecord();
  if (!out) return;
  fprintf(out, "VidkitStartUp log=%d\n", log != NULL);
  fclose(out);
}
#endif

VIDKIT_EXPORT void VidkitShutdown(void) {
  FILE* out = OpenRecord();
  if (!out) return;
  fprintf(out, "VidkitShutdown\n");
  fclose(out);
}

VIDKIT_EXPORT int32_t VidkitDecodeVideoFormat(const char* source, int32_t* format) {
  FILE* out = OpenRecord();
  if (out) {
    fprintf(out, "VidkitDecodeVideoFormat");
    Text(out, "source", source);
    Hex(out, "format", format, 7 * sizeof(int32_t));
    fprintf(out, "\n");
    fclose(out);
  }
  int32_t values[7] = {0};
  const int32_t result = Scripted("VidkitDecodeVideoFormat", values);
  memcpy(format, values, sizeof values);
  return result;
}

/* The leading two pointers of both requests. */
typedef struct {
  const char* source;
  const char* target;
} Texts;

/* Records a request of `size` bytes that starts with the two texts. */
static int32_t Request(const char* entry, const void* request, size_t size) {
  FILE* out = OpenRecord();
  if (out) {
    const Texts* texts = (const Texts*)request;
    fprintf(out, "%s", entry);
    Hex(out, "request", request, size);
    Text(out, "source", texts->source);
    Text(out, "target", texts->target);
    fprintf(out, "\n");
    fclose(out);
  }
  return Scripted(entry, NULL);
}

VIDKIT_EXPORT int32_t VidkitDecodeVideoFirstFrame(const void* request) {
  return Request("VidkitDecodeVideoFirstFrame", request, 24);
}

#ifndef VIDKIT_WITHOUT_TWO
VIDKIT_EXPORT int32_t VidkitVideoTranscode(const void* request) { return Request("VidkitVideoTranscode", request, 56); }
#endif

VIDKIT_EXPORT int32_t VidkitVideoHorizontalFlip(const char* source, const char* target, int64_t fixed) {
  FILE* out = OpenRecord();
  if (out) {
    fprintf(out, "VidkitVideoHorizontalFlip");
    Text(out, "source", source);
    Text(out, "target", target);
    fprintf(out, " fixed=%lld\n", (long long)fixed);
    fclose(out);
  }
  return Scripted("VidkitVideoHorizontalFlip", NULL);
}

VIDKIT_EXPORT void VidkitTestLog(uint32_t level, const char* text, int32_t length) {
  if (g_log) g_log(level, text, length);
}
