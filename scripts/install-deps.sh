#!/usr/bin/env bash
# Installs the Debian packages the project needs, skipping those already present.
# Works as root or, for a normal user, through sudo.
set -euo pipefail
# The viewers: GL, GLU, freeglut, GLEW, Mesa's software renderer, libpng, libjpeg, zlib; their window tests:
# a virtual X server and xdotool; the script that makes the README's pictures: Python 3. The format check:
# clang-format 14.
packages=(cmake g++ make clang-format-14 libeigen3-dev libgtest-dev libsuitesparse-dev libopenblas0-pthread
  freeglut3-dev libglew-dev libglu1-mesa-dev libgl1-mesa-dri libpng-dev libjpeg-dev zlib1g-dev
  xvfb xauth xdotool python3 "$@")
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
if [ "$(id -u)" -eq 0 ]; then sudo=""; else sudo="sudo"; fi
echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
# --no-upgrade: naming a package that is already there (e.g. Mesa through libgl1-mesa-dri) never upgrades it.
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends --no-upgrade "${missing[@]}"
