// wickmor: verifies the signed flash modules of an adapter's NVM.
#include "tools/wickmor/brackwen.h"

int main(int argc, char** argv) { return BrackwenProgramEntry(argc, argv); }
