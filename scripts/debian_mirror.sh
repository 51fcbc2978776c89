# The Debian mirror this machine's apt reads bookworm from, as its sources
# say (deb822 .sources files and one-line .list files); sourced by
# scripts/test-on-fresh-debian. Prints nothing where none is named.
debian_mirror() {
  local suite=$1 dir=${2:-/etc/apt}
  {
    # One-line form: deb [options] URI SUITE COMPONENTS...
    cat "$dir"/sources.list "$dir"/sources.list.d/*.list 2>/dev/null |
      sed 's/\[[^]]*\]//' | awk -v suite="$suite" '$1 == "deb" && $3 == suite { print $2 }'
    # deb822 form: paragraphs of Types, URIs and Suites.
    cat "$dir"/sources.list.d/*.sources 2>/dev/null | awk -v suite="$suite" '
      function flush() {
        if (types ~ /(^| )deb( |$)/ && (" " suites " ") ~ (" " suite " ") && enabled != "no")
          print uris
        types = uris = suites = enabled = ""
      }
      /^[ \t]*#/ { next }
      /^[ \t]*$/ { flush(); next }
      { key = tolower($1); $1 = ""; sub(/^ +/, "") }
      key == "types:" { types = $0 } key == "uris:" { split($0, u, " "); uris = u[1] }
      key == "suites:" { suites = $0 } key == "enabled:" { enabled = tolower($0) }
      END { flush() }'
  } | head -n 1
}
