// The process entry: everything happens in run(), which never returns.
#include "lib.h"

int main(int argc, char** argv) { brenvik::run(argc, argv); }
