// The tool's own sources (all but main), compiled into the test program so
// the tests call the tool's functions directly.
#include "tools/zemlo/zemlo.cpp"
