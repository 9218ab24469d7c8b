// quarrow entry. With "--qdx-leash <miner> [args...]" the process is a leash
// that runs one miner and never opens a window; otherwise it is the desktop
// application.
#include "quarrow/app.h"

int main(int argc, char** argv) { return quarrow::runApplication(argc, argv); }
