# Installing Debian packages where they are missing; sourced by the scripts.
# A package is named as "CHECK PACKAGE": CHECK is a command on PATH or an
# absolute path that is there once PACKAGE is installed.

present() {
  case "$1" in
    /*) [ -e "$1" ] ;;
    *) command -v "$1" >/dev/null 2>&1 ;;
  esac
}

# The packages of the entries given whose check is not there, one a line.
missing_of() {
  local entry
  for entry in "$@"; do
    present "${entry%% *}" || echo "${entry#* }"
  done
}

apt_updated=no

# Installs the missing packages of the entries given. Returns 1, after one
# line that says what to install, when they are missing and we are not root.
install_missing() {
  local missing log
  missing=$(missing_of "$@" | sort -u | tr '\n' ' ')
  missing=${missing% }
  [ -z "$missing" ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "${0##*/}: missing, install as root: apt-get install $missing" >&2
    return 1
  fi
  echo "${0##*/}: installing $missing" >&2
  case " $missing " in
    *:i386*)
      if ! dpkg --print-foreign-architectures | grep -qx i386; then
        dpkg --add-architecture i386
        apt_updated=no
      fi ;;
  esac
  log=$(mktemp)
  # The archive's lists are read once a run, and again after a new architecture.
  if [ $apt_updated = no ]; then
    apt-get update -q >"$log" 2>&1 || { cat "$log" >&2; rm -f "$log"; return 2; }
    apt_updated=yes
  fi
  # shellcheck disable=SC2086
  if ! DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
       $missing >"$log" 2>&1; then
    cat "$log" >&2
    rm -f "$log"
    return 2
  fi
  rm -f "$log"
}
