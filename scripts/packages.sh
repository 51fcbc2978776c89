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

# apt waits this long for a lock that another installer holds
# (unattended-upgrades on a fresh machine, say) before it gives up.
apt_lock=(-o DPkg::Lock::Timeout=600)

# Set to no by a caller that says itself what to install.
say_missing=${say_missing:-yes}

# The i386 architecture, for Wine's 32-bit half, where a package needs it
# and it is not there yet; the archive's lists are read again after it.
add_i386_where_needed() {
  case " $* " in
    *:i386*)
      if ! dpkg --print-foreign-architectures | grep -qx i386; then
        dpkg --add-architecture i386
        apt_updated=no
      fi ;;
  esac
}

# Reads the archive's lists, once a run (and again after a new
# architecture); 2 when apt-get failed.
apt_update_once() {
  local log
  [ $apt_updated = yes ] && return 0
  log=$(mktemp)
  if ! apt-get "${apt_lock[@]}" update -q >"$log" 2>&1; then
    cat "$log" >&2
    rm -f "$log"
    return 2
  fi
  rm -f "$log"
  apt_updated=yes
}

# Installs the missing packages of the entries given. Returns 1, after one
# line that says what to install, when they are missing and we are not root.
install_missing() {
  local missing log
  missing=$(missing_of "$@" | sort -u | tr '\n' ' ')
  missing=${missing% }
  [ -z "$missing" ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    [ "$say_missing" = yes ] &&
      echo "${0##*/}: missing, install as root: $(install_line $missing)" >&2
    return 1
  fi
  echo "${0##*/}: installing $missing" >&2
  add_i386_where_needed "$missing"
  apt_update_once || return 2
  log=$(mktemp)
  # shellcheck disable=SC2086
  if ! DEBIAN_FRONTEND=noninteractive apt-get "${apt_lock[@]}" install -y -q \
       --no-install-recommends $missing >"$log" 2>&1; then
    cat "$log" >&2
    rm -f "$log"
    return 2
  fi
  rm -f "$log"
}

# The one command that installs the packages given, as root, pasted as it
# is: the i386 architecture first where one of them needs it.
install_line() {
  local line="apt-get install --no-install-recommends $*"
  case " $* " in
    *:i386*)
      dpkg --print-foreign-architectures 2>/dev/null | grep -qx i386 ||
        line="dpkg --add-architecture i386 && apt-get update && $line" ;;
  esac
  echo "$line"
}
