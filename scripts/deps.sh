#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, only those missing.
set -euo pipefail
packages=(cmake ninja-build g++ libgtest-dev libgmock-dev nlohmann-json3-dev libssl-dev g++-multilib
          clang libclang-rt-14-dev)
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
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq "${missing[@]}"
fi
