#!/bin/sh
# Builds the project in ways the main builds do not, each in a folder of its
# own that is removed afterwards:
#   without-gnu-date  configures where date has no GNU options, as on macOS
#                     and the BSDs;
#   multi-config      builds with Ninja Multi-Config (Debug) and installs
#                     that configuration under a prefix.
# Usage: other_builds.sh WHICH SOURCE. Exits 77 (skipped) without ninja.
set -u
which=$1
source=$2
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

case $which in
  without-gnu-date)
    mkdir "$dir/bin"
    printf '#!/bin/sh\necho "date: illegal option" >&2\nexit 1\n' >"$dir/bin/date"
    chmod +x "$dir/bin/date"
    if ! PATH="$dir/bin:$PATH" cmake -S "$source" -B "$dir/build" >"$dir/log" 2>&1; then
      cat "$dir/log"
      exit 1
    fi
    ;;
  multi-config)
    command -v ninja >/dev/null || exit 77
    if ! { cmake -G "Ninja Multi-Config" -S "$source" -B "$dir/build" &&
           cmake --build "$dir/build" --config Debug &&
           cmake --install "$dir/build" --config Debug --prefix "$dir/prefix"; } >"$dir/log" 2>&1; then
      cat "$dir/log"
      exit 1
    fi
    test -x "$dir/prefix/bin/keycount" && test -x "$dir/prefix/bin/keycount_intro" &&
      test -f "$dir/prefix/share/man/man1/keycount.1.gz"
    ;;
esac
