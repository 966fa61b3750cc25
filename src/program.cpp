// The program library's one entry, called by the launcher once it is the first instance.
#include "app/run.h"

extern "C" __attribute__((visibility("default"))) void brenvik_program_run(int argc, char** argv) {
  brenvik::run(argc, argv);
}
