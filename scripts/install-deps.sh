#!/usr/bin/env bash
# Installs the Debian packages the project needs, skipping those already present.
# Works as root or, for a normal user, through sudo.
set -euo pipefail
packages=(cmake g++ make libeigen3-dev libgtest-dev libsuitesparse-dev libopenblas0-pthread "$@")
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
if [ "$(id -u)" -eq 0 ]; then sudo=""; else sudo="sudo"; fi
echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
