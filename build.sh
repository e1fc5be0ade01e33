#!/usr/bin/env bash
# Set-up, build and run, for a newcomer and for CI.
#   ./build.sh run    install what is missing, build, start the program
#   ./build.sh test   install what is missing (the tests' peers too), build (Debug with line
#                     tables, sanitizers, fuzz targets), run every test
set -euo pipefail
cd "$(dirname "$0")"

# What building and running the program needs.
RUN_PACKAGES=(
  build-essential cmake ninja-build pkg-config python3
  qt6-base-dev libgl-dev qt6-multimedia-dev qt6-translations-l10n
  zlib1g-dev libjpeg62-turbo-dev libcurl4-openssl-dev fonts-wqy-microhei
)
# What the tests add: the sanitizer build's compiler, GoogleTest, and the programs the tests
# compare with or drive the program through.
TEST_PACKAGES=(
  clang lld libclang-rt-dev libgtest-dev libgmock-dev libbenchmark-dev
  python3-olefile python3-xlrd python3-xlwt python3-pyftpdlib python3-openpyxl python3-xlsxwriter python3-pil
  srecord openssl binutils zip unzip xvfb xauth imagemagick xdotool libpng-tools lhasa
  libreoffice-calc-nogui gnumeric libapache-poi-java default-jdk-headless poppler-utils
)

# install_missing PACKAGE...
install_missing() {
  local missing=()
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# As many compile jobs as cores, or PQRSW_JOBS. No load limit (ninja -l): the load counts every
# other program's processes too, so on a busy machine ninja would start one job at a time and the
# build would crawl just when the cores it was given are all it has; the job count alone already
# bounds what the build adds, and PQRSW_JOBS asks for fewer.
jobs() { echo "${PQRSW_JOBS:-$(nproc 2>/dev/null || echo 2)}"; }

case "${1:-}" in
  run)
    install_missing "${RUN_PACKAGES[@]}"
    cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
          -DPQRSW_TESTS=OFF -DPQRSW_BENCH=OFF
    cmake --build build-release -j "$(jobs)" --target pqrsw
    exec ./build-release/pqrsw
    ;;
  test)
    install_missing "${RUN_PACKAGES[@]}" "${TEST_PACKAGES[@]}"
    # The benches have build folders of their own (bench/*.sh).
    cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Debug \
          -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
          -DPQRSW_SANITIZE=ON -DPQRSW_FUZZ=ON -DPQRSW_BENCH=OFF \
          -DCMAKE_C_FLAGS_DEBUG=-gline-tables-only -DCMAKE_CXX_FLAGS_DEBUG=-gline-tables-only
    cmake --build build -j "$(jobs)"
    # The sanitizers' settings come with the tests (ctest ENVIRONMENT_MODIFICATION).
    # One test more than cores: the end-to-end scripts and the network tests mostly wait.
    ctest --test-dir build --output-on-failure -j "$(( $(jobs) + 1 ))"
    # The readers that start threads, under ThreadSanitizer (build-tsan/, tests/tsan.sh).
    PQRSW_JOBS="$(jobs)" tests/tsan.sh
    ;;
  *)
    echo "usage: $0 run|test" >&2
    exit 2
    ;;
esac
