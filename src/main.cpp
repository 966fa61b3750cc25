// The process entry: everything happens in run(), which never returns.
#include "app/run.h"

int main(int argc, char** argv) { brenvik::run(argc, argv); }
