// Tells whether a 32-bit x86 program runs on this machine.
#include <cstdio>

int main() {
    std::printf("i386-probe-ran %u\n", static_cast<unsigned>(sizeof(void*) * 8));
    return 0;
}
