// Preloaded into the program under test: the first WebKit web process to start
// after the file named by BRENVIK_TEST_DIE_AT_START appears ends before it has
// done anything, as a helper killed the moment it was spawned. The file is taken
// away by that process, so exactly one dies.
#define _GNU_SOURCE
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

__attribute__((constructor)) static void die_at_start(void) {
  const char* flag = getenv("BRENVIK_TEST_DIE_AT_START");
  if (!flag || !*flag) return;
  char exe[4096];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return;
  exe[n] = '\0';
  const char* base = strrchr(exe, '/');
  if (strcmp(base ? base + 1 : exe, "WebKitWebProcess") != 0) return;
  if (unlink(flag) == 0) _exit(1);
}
