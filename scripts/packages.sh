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

# Set to no by a caller that says itself what to install, and what it takes.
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

# Says, before it happens, that the i386 architecture is to be added.
say_i386_where_needed() {
  case " $* " in
    *:i386*)
      dpkg --print-foreign-architectures | grep -qx i386 ||
        echo "${0##*/}: for Wine's 32-bit half, this also adds the i386 architecture" \
          "to dpkg (dpkg --add-architecture i386; undone by dpkg --remove-architecture" \
          "i386 once no i386 package is left)" | folded ;;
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
    if [ "$say_missing" = yes ]; then
      echo "${0##*/}: missing: $missing; to install them ($(install_size $missing)), as root" \
        "(sudo in front where you have it):" | folded >&2
      wrapped_command "$(install_line $missing)" >&2
    fi
    return 1
  fi
  if [ "$say_missing" = yes ]; then
    echo "${0##*/}: installing these missing packages and what they need:" >&2
    wrapped "$missing" >&2
    say_i386_where_needed "$missing" >&2
  fi
  add_i386_where_needed "$missing"
  apt_update_once || return 2
  [ "$say_missing" = yes ] && say_what_apt_takes "$missing" >&2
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

# The one command that installs the packages given, pasted as it is by
# root or after sudo: one shell line, so that sudo runs all of it, with the
# i386 architecture first where one of them needs it.
install_line() {
  local steps="apt-get update && apt-get install --no-install-recommends $*"
  case " $* " in
    *:i386*)
      dpkg --print-foreign-architectures 2>/dev/null | grep -qx i386 ||
        steps="dpkg --add-architecture i386 && $steps" ;;
  esac
  echo "sh -c '$steps'"
}

# The words given, wrapped within 80 columns, each line indented.
wrapped() {
  fold -s -w 72 <<<"$1" | sed 's/ *$//; s/^/    /'
}

# A sentence, wrapped within 80 columns.
folded() {
  fold -s -w 78 | sed 's/ *$//'
}

# A command, wrapped the same way, each line but the last ending in \, so
# that it still pastes as one.
wrapped_command() {
  wrapped "$1" | sed '$!s/$/ \\/'
}

# What apt says installing the packages given takes: how many, how much to
# download and how much on the disk (as root, once the lists are read).
say_what_apt_takes() {
  # shellcheck disable=SC2086
  apt-get "${apt_lock[@]}" install --assume-no --no-install-recommends $* 2>/dev/null |
    grep -E 'newly installed|^Need to get|^After this operation' | sed "s/^/${0##*/}: apt: /"
}

# What installing the packages given would take, as apt's simulation (which
# needs no root) and the archive's sizes tell it: "N packages, X MB to
# download, Y MB on the disk". Fails where apt cannot tell: its lists not
# read yet, or a package of an architecture not added yet.
install_size() {
  local names
  # shellcheck disable=SC2086
  names=$(apt-get -s -q install --no-install-recommends $* 2>/dev/null |
    awk '/^Inst / { print $2 }') || return 1
  [ -n "$names" ] || return 1
  # shellcheck disable=SC2086
  apt-cache show --no-all-versions $names 2>/dev/null |
    awk -v count="$(wc -w <<<"$names")" '
      /^Size:/ { download += $2 } /^Installed-Size:/ { disk += $2 }
      END { printf "%d packages, %.0f MB to download, %.0f MB on the disk",
              count, download / 1e6, disk * 1024 / 1e6 }'
}
