/* Starts a program with execv, which, unlike the shell-searching exec calls,
 * never hands a file the kernel cannot execute to /bin/sh as a script: the
 * i386 probe of a kernel without 32-bit support then fails with 126 instead of
 * having its bytes run as shell commands. Built for the build machine itself
 * (no -m32). */
#include <errno.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  execv(argv[1], argv + 1);
  return errno == ENOEXEC ? 126 : 127;
}
