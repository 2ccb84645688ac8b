#!/usr/bin/env bash
# Installs the Debian packages Pellar builds, tests and runs with. Safe to run again.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config lld ccache clang clang-19 libclang-rt-19-dev clang-format
  libgtest-dev libgmock-dev libbenchmark-dev
  libboost1.81-dev libboost-system1.81-dev libboost-url1.81-dev
  nlohmann-json3-dev libspdlog-dev libfmt-dev
  libsqlite3-dev sqlite3
  libprotobuf-dev protobuf-compiler
  libnghttp2-dev libssl-dev libcurl4-openssl-dev
  libutf8proc-dev libicu-dev libenca-dev
  libtag1-dev zlib1g-dev libsnappy-dev
  libavformat-dev libavcodec-dev libswresample-dev libswscale-dev libavutil-dev
  libpulse-dev libarchive-dev libyaml-cpp-dev
  libfluidsynth-dev fluid-soundfont-gm
  ffmpeg sox flac lame vorbis-tools opus-tools wavpack
  chromium
)
# clang-19 compiles the sanitizer build and checks the lock rules (clang 14 cannot compile
# std::expected with libstdc++ 12); libclang-rt-19-dev is its sanitizer and libFuzzer run-time.

# The stress loop (make stress) loads the machine with stress-ng.
if [ "${PELLAR_STRESS:-}" = 1 ]; then
  packages+=(stress-ng)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
