#!/usr/bin/env bash
# Installs every package the build and the tests need (Debian 12, as root),
# builds the plug-in in Release and installs the VST3 bundle into ~/.vst3.
set -euo pipefail

cd "$(dirname "$0")/.."

export DEBIAN_FRONTEND=noninteractive
apt-get update
apt-get install -y --no-install-recommends \
    ca-certificates cmake g++ make pkg-config patch \
    juce-modules-source libeigen3-dev nlohmann-json3-dev libgtest-dev \
    libasound2-dev libfreetype-dev libx11-dev libxext-dev libxrandr-dev libxinerama-dev \
    libxcursor-dev libxrender-dev libpng-dev libjpeg62-turbo-dev zlib1g-dev \
    xvfb xauth \
    clang libclang-rt-14-dev

jobs=$(nproc)

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DVELTRAMOND_COPY_PLUGIN=ON
cmake --build build --parallel "$jobs"

echo "VST3 plug-in installed in ${HOME}/.vst3/VELTRAMOND.vst3"
