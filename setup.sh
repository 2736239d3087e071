#!/usr/bin/env bash
# Installs what the build and the tests need (Debian or Ubuntu, apt-get),
# then builds the suite into build/bin. Installs nothing when everything is
# already there.
#   ./setup.sh [--bench] [-DOPTION=VALUE ...]
# --bench also installs the benchmarks' libraries (Google Benchmark, libtiff,
# FFTW) and builds the benchmarks into build/bench. Arguments of the form -D
# go to CMake.
set -euo pipefail
cd "$(dirname "$0")"

packages=(g++ cmake ninja-build libgtest-dev libtiff-tools clang mandoc acl)
cmake_args=()
for arg in "$@"; do
  case $arg in
    --bench) packages+=(libbenchmark-dev libtiff-dev libfftw3-dev); cmake_args+=(-DBUILD_BENCH=ON) ;;
    -D*) cmake_args+=("$arg") ;;
    *) echo "usage : ./setup.sh [--bench] [-DOPTION=VALUE ...]" >&2; exit 2 ;;
  esac
done

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO=sudo
updated=0
install() {
  echo "installing: $*"
  if [ "$updated" -eq 0 ]; then
    $SUDO apt-get update -qq
    updated=1
  fi
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "$@"
}

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  install "${missing[@]}"
fi

# The fuzz targets need clang's libFuzzer and sanitizer runtimes, packaged
# apart from clang and named after its version on most releases.
fuzzer_links() {
  local dir
  dir=$(mktemp -d)
  echo 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char *, unsigned long) { return 0; }' >"$dir/t.cpp"
  clang++ -fsanitize=fuzzer,address,undefined "$dir/t.cpp" -o "$dir/t" >/dev/null 2>&1
  local status=$?
  rm -rf "$dir"
  return $status
}
if ! fuzzer_links; then
  major=$(clang++ --version | sed -n 's/.*clang version \([0-9]*\).*/\1/p' | head -n 1)
  [ "$updated" -eq 1 ] || { $SUDO apt-get update -qq; updated=1; }
  for p in libclang-rt-dev "libclang-rt-$major-dev" "libclang-common-$major-dev"; do
    if apt-cache show "$p" >/dev/null 2>&1; then
      install "$p"
      break
    fi
  done
  fuzzer_links || { echo "clang cannot link libFuzzer programs" >&2; exit 1; }
fi

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release "${cmake_args[@]}" >/dev/null
cmake --build build
