# Sourced by the scripts that read the table of targets, cmake/targets.txt.
#
#   targets [COLUMN=VALUE...] -- COLUMN...
#
# prints the named columns of every row whose columns have those values, one
# row a line, blank-separated, with GCC's version in place of @gcc@.
targets_table="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/cmake/targets.txt"

targets() {
  awk -v words="$*" '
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
    /^#/ || NF == 0 { next }
    $1 == "gcc" { gcc = $2; next }
    $1 == "name" {
      for (i = 1; i <= NF; i++) {
        at[$i] = i
      }
      for (i = 1; i <= filters; i++) {
        if (!(filter_column[i] in at)) { print "targets: no column " filter_column[i] > "/dev/stderr"; exit 2 }
      }
      for (i = 1; i <= columns; i++) {
        if (!(shown[i] in at)) { print "targets: no column " shown[i] > "/dev/stderr"; exit 2 }
      }
      next
    }
    {
      for (i = 1; i <= filters; i++) {
        if ($(at[filter_column[i]]) != filter_value[i]) { next }
      }
      line = ""
      for (i = 1; i <= columns; i++) {
        value = $(at[shown[i]])
        gsub(/@gcc@/, gcc, value)
        line = line (i > 1 ? " " : "") value
      }
      print line
    }' "$targets_table"
}

# targets_gcc: GCC's major version, from the table's gcc line.
targets_gcc() {
  awk '$1 == "gcc" { print $2; exit }' "$targets_table"
}
