# Shared by scripts/test and scripts/demo: the packages the build, the tests and the
# demo need beyond the base toolchain, installed only when something is missing, and
# the formatting check.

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
  clang-format
  mandoc groff-base man-db systemd dpkg-dev lintian
  strace linux-perf
  clang libclang-rt-14-dev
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

# mg_check_format: checks every C and C++ source of ours (src/, tests/, bench/, fuzz/)
# against .clang-format with the distribution's clang-format. Lists the files that
# differ and returns 1 when there is one; clang-format -i FILE... mends them.
mg_check_format() {
  local dir files=() differ=() f
  for dir in src tests bench fuzz; do
    [ -d "$MG_ROOT/$dir" ] || continue
    while IFS= read -r -d '' f; do
      files+=("$f")
    done < <(find "$MG_ROOT/$dir" -type f \( -name '*.c' -o -name '*.cpp' -o -name '*.h' \) \
               -print0 | sort -z)
  done
  for f in "${files[@]}"; do
    if ! clang-format --style=file --dry-run --Werror "$f" >/dev/null 2>&1; then
      differ+=("${f#"$MG_ROOT"/}")
    fi
  done
  if [ "${#differ[@]}" -ne 0 ]; then
    echo "These files differ from .clang-format ($(clang-format --version)):" >&2
    printf '  %s\n' "${differ[@]}" >&2
    echo "Mend them with: clang-format -i FILE..." >&2
    return 1
  fi
  echo "Formatting: ${#files[@]} files match .clang-format"
}
