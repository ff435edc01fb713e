#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the benchmarks (bench
# preset) need, only those missing.
set -euo pipefail
packages=(cmake ninja-build g++ libgtest-dev libgmock-dev nlohmann-json3-dev libssl-dev g++-multilib
          clang libclang-rt-14-dev lld libbenchmark-dev tshark tmux)
# Libraries of the i386 build. They are Multi-Arch "same": both architectures
# must carry one version, so a missing or differing one is installed for both
# architectures in the same call.
paired=(libssl-dev libgtest-dev libgmock-dev)
native=$(dpkg --print-architecture)

installed_version() {
  dpkg-query -W -f='${db:Status-Abbrev}${Version}' "$1" 2>/dev/null | sed -n 's/^ii *//p' || true
}

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
for p in "${paired[@]}"; do
  i386_version=$(installed_version "$p:i386")
  if [ -z "$i386_version" ] || [ "$i386_version" != "$(installed_version "$p:$native")" ]; then
    missing+=("$p:$native" "$p:i386")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    $sudo_cmd dpkg --add-architecture i386
  fi
  $sudo_cmd apt-get update -qq
  # tshark's package asks whether non-superusers may capture; the tests only
  # read capture files, so the answer is no and the install never prompts.
  echo "wireshark-common wireshark-common/install-setuid boolean false" | $sudo_cmd debconf-set-selections
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq "${missing[@]}"
fi
# The i386 programs run natively where the kernel executes 32-bit programs;
# elsewhere they run under user-mode emulation, installed only there.
probe_dir=$(mktemp -d)
trap 'rm -rf "$probe_dir"' EXIT
printf 'int main(void) { return 0; }\n' > "$probe_dir/probe.c"
# TORQ_I386_EMULATE=1 asks for the emulated path on any machine.
if gcc -m32 -o "$probe_dir/probe" "$probe_dir/probe.c" 2>/dev/null &&
   { [ "${TORQ_I386_EMULATE:-0}" = 1 ] || ! "$probe_dir/probe" 2>/dev/null; }; then
  if ! command -v qemu-i386 >/dev/null 2>&1; then
    sudo_cmd=""
    [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
    $sudo_cmd apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq qemu-user
  fi
fi
