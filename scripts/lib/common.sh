# Shared by scripts/test and scripts/demo: the packages the build, the tests and the
# demo need beyond the base toolchain, installed only when something is missing.

MG_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)

MG_PACKAGES=(
  cmake g++ make pkg-config
  libpam0g-dev libpam-modules libpam-runtime
  libgtest-dev googletest libbenchmark-dev
  libssl-dev
  libpam-wrapper libnss-wrapper
  faketime
  libcrypt-dev
  python3
  util-linux passwd procps iproute2
)

mg_missing_packages() {
  local p missing=()
  for p in "${MG_PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$'; then
      missing+=("$p")
    fi
  done
  echo "${missing[@]:-}"
}

mg_ensure_packages() {
  local missing
  missing=$(mg_missing_packages)
  [ -z "$missing" ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "missing packages: $missing (run as root to install them)" >&2
    return 1
  fi
  echo "installing: $missing"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  # shellcheck disable=SC2086
  apt-get install -y -qq --no-install-recommends $missing
}

# mg_build BUILD_DIR [cmake args...]: configure (once) and build.
mg_build() {
  local dir=$1
  shift
  cmake -S "$MG_ROOT" -B "$dir" "$@" >/dev/null
  cmake --build "$dir" -j "$(nproc)"
}
