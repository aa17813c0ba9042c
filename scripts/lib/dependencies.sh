# Build dependencies of the project, from Debian's packages. Sourced by the
# scripts in scripts/.

# xdg-utils: the tests hand URLs to the real xdg-open.
kelvu_native_packages=(cmake make g++ pkg-config libsqlite3-dev libxml2-dev
                       libgtest-dev libgmock-dev libbenchmark-dev xdg-utils
                       clang libclang-rt-14-dev)
kelvu_i386_packages=(g++-multilib libsqlite3-dev:i386 libxml2-dev:i386
                     libgtest-dev:i386 libgmock-dev:i386)

# kelvu_ensure_packages PACKAGE...: installs the packages that are missing
# when run as root (adding the i386 architecture for ":i386" packages);
# otherwise names the commands to run as root and fails.
kelvu_ensure_packages() {
  local missing=() package needs_i386=0
  for package in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$package")
      [[ $package == *:i386 ]] && needs_i386=1
    fi
  done
  ((${#missing[@]})) || return 0
  local add_architecture=0
  if ((needs_i386)) && ! dpkg --print-foreign-architectures | grep -qx i386; then
    add_architecture=1
  fi
  if [[ $(id -u) -ne 0 ]]; then
    echo "Missing build dependencies. Install them as root with:" >&2
    ((add_architecture)) && echo "  dpkg --add-architecture i386" >&2
    echo "  apt-get update && apt-get install -y ${missing[*]}" >&2
    return 1
  fi
  echo "== installing ${missing[*]}"
  ((add_architecture)) && dpkg --add-architecture i386
  DEBIAN_FRONTEND=noninteractive apt-get update -q
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
}
