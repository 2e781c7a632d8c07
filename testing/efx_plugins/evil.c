/* A library whose mere loading leaves a mark: the file named by
 * EFX_EVIL_MARKER. The loader's tests prove it is never opened. */
#include <stdio.h>
#include <stdlib.h>

__attribute__((constructor)) static void LeaveMark(void) {
  const char* path = getenv("EFX_EVIL_MARKER");
  if (path == NULL) return;
  FILE* file = fopen(path, "w");
  if (file) {
    fputs("loaded\n", file);
    fclose(file);
  }
}

__attribute__((visibility("default"))) int ModuleInit(const char* config) {
  (void)config;
  return 0;
}
