/* A followed library: its allocations count for it in the module statistics. */
#include <stdlib.h>

__attribute__((visibility("default"), noinline)) void* leak_follow_allocate(size_t size) {
  void* block = malloc(size);
  __asm__ volatile("" ::: "memory"); /* a frame of this library stays on the stack */
  return block;
}
