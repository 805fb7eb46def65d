# shellcheck shell=bash
# Sourced by the scripts that read the table of targets, cmake/targets.txt.
#
#   targets [COLUMN=VALUE...] -- COLUMN...
#
# prints the named columns of every row whose columns have those values, one
# row a line, blank-separated, for the Debian release this runs on, or
# ELABORAZIONI_DEBIAN_RELEASE (12, 13) where that is set. Beside the table's
# columns there is libc: multiarch, cross or host, what the program links on
# that release. In packages, @gcc@ is that release's GCC, and a row that
# links Debian's own C library and C++ runtime gets their packages too.
targets_table="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/cmake/targets.txt"

# targets_release: the Debian release the table is read for.
targets_release() {
  if [[ -n ${ELABORAZIONI_DEBIAN_RELEASE:-} ]]; then
    echo "$ELABORAZIONI_DEBIAN_RELEASE"
  else
    # shellcheck source=/dev/null # the machine's own file
    (. /etc/os-release && echo "${VERSION_ID%%.*}")
  fi
}

targets() {
  awk -v words="$*" -v release="$(targets_release)" '
    BEGIN {
      count = split(words, word, " ")
      for (i = 1; i <= count && word[i] != "--"; i++) {
        split(word[i], pair, "=")
        filters++
        filter_column[filters] = pair[1]
        filter_value[filters] = pair[2]
      }
      for (i++; i <= count; i++) {
        shown[++columns] = word[i]
      }
    }
    function known(column) {
      if (!(column in at)) {
        print "targets: no column " column > "/dev/stderr"
        exit 2
      }
    }
    /^#/ || NF == 0 { next }
    $1 == "gcc" { gcc[$2] = $3; next }
    $1 == "name" {
      if (!(release in gcc)) {
        print "targets: no GCC version for Debian " release > "/dev/stderr"
        exit 2
      }
      for (i = 1; i <= NF; i++) {
        at[$i] = i
      }
      at["libc"] = NF + 1
      for (i = 1; i <= filters; i++) known(filter_column[i])
      for (i = 1; i <= columns; i++) known(shown[i])
      next
    }
    {
      from = $(at["multiarch"])
      if (from == "host") {
        $(NF + 1) = "host"
      } else if (from != "-" && release + 0 >= from + 0) {
        $(NF + 1) = "multiarch"
        arch = $(at["debian"])
        $(at["packages"]) = $(at["packages"]) ",libc6-dev:" arch ",libstdc++-@gcc@-dev:" arch ",libgcc-@gcc@-dev:" arch
      } else {
        $(NF + 1) = "cross"
      }
      gsub(/@gcc@/, gcc[release], $(at["packages"]))
      for (i = 1; i <= filters; i++) {
        if ($(at[filter_column[i]]) != filter_value[i]) next
      }
      line = ""
      for (i = 1; i <= columns; i++) {
        line = line (i > 1 ? " " : "") $(at[shown[i]])
      }
      print line
    }' "$targets_table"
}
