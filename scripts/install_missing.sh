# Sourced by the set-up scripts: InstallMissing PACKAGE... installs, with
# apt-get (through sudo when not root), the Debian packages among those
# named that are not installed yet, and does nothing when all are.
InstallMissing() {
  local missing=() package
  for package in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null |
        grep -q 'install ok installed'; then
      missing+=("$package")
    fi
  done
  if ((${#missing[@]} == 0)); then
    return 0
  fi
  echo "Installing: ${missing[*]}"
  local sudo=()
  if [[ $(id -u) -ne 0 ]]; then
    sudo=(sudo)
  fi
  # Another installation may hold the package lock for a while.
  local apt=("${sudo[@]}" apt-get -o DPkg::Lock::Timeout=600)
  DEBIAN_FRONTEND=noninteractive "${apt[@]}" update -qq
  DEBIAN_FRONTEND=noninteractive "${apt[@]}" install -y -qq \
    --no-install-recommends "${missing[@]}" >/dev/null
}
