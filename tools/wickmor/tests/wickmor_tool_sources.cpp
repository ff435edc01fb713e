// The tool's own sources (all but main), compiled into the test program so
// the tests call the tool's functions directly.
#include "tools/wickmor/brackwen.cpp"
#include "tools/wickmor/brackwen_adapters.cpp"
#include "tools/wickmor/brackwen_cmdline.cpp"
