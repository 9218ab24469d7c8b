// quarrow entry. In leash mode the process runs one miner and never returns
// here; the desktop application's start-up follows the dispatch.
#include "quarrow/procs.h"

int main(int argc, char** argv) {
  quarrow::dispatchLeash(argc, argv);
  return 0;
}
