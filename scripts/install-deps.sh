#!/usr/bin/env bash
# Installs the Debian packages Pellar is built and run with ("run", what `make run` needs),
# those and what the stand-ins add ("standins", what `make standins` needs), or those and what
# its tests and the stand-ins are built and run with ("test", the default).
# Safe to run again: only what is missing is looked up and installed.
set -euo pipefail

what=${1:-test}

# Building Pellar, the updater it carries and the shell stand-in, and running them: the
# libraries it links or loads (FFmpeg, FluidSynth with its soundfont, PulseAudio, libcurl,
# libarchive).
packages=(
  build-essential cmake ninja-build pkg-config lld ccache
  libboost1.81-dev libboost-system1.81-dev libboost-url1.81-dev
  nlohmann-json3-dev libspdlog-dev libfmt-dev
  libsqlite3-dev
  libprotobuf-dev protobuf-compiler
  libnghttp2-dev libssl-dev libcurl4-openssl-dev
  libutf8proc-dev libicu-dev libenca-dev
  libtag1-dev zlib1g-dev libsnappy-dev
  libavformat-dev libavcodec-dev libswresample-dev libswscale-dev libavutil-dev
  libpulse-dev libarchive-dev libyaml-cpp-dev
  libfluidsynth-dev fluid-soundfont-gm
)

# The tests and the stand-ins: clang-19 compiles the sanitizer build and checks the lock rules
# (clang 14 cannot compile std::expected with libstdc++ 12); libclang-rt-19-dev is its
# sanitizer and libFuzzer run-time; the audio tools make the tests' files; chromium drives the
# built-in page.
if [ "$what" = standins ]; then
  # The stand-ins are built with the tests' helpers and make their music with ffmpeg.
  packages+=(libgtest-dev libgmock-dev ffmpeg)
elif [ "$what" = test ]; then
  packages+=(
    clang clang-19 libclang-rt-19-dev clang-format
    libgtest-dev libgmock-dev libbenchmark-dev
    sqlite3
    ffmpeg sox flac lame vorbis-tools opus-tools wavpack
    chromium
  )
  # The stress loop (make stress) loads the machine with stress-ng.
  if [ "${PELLAR_STRESS:-}" = 1 ]; then
    packages+=(stress-ng)
  fi
elif [ "$what" != run ]; then
  echo "usage: $0 [run|standins|test]" >&2
  exit 2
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
