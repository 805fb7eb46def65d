# Reads a release's build record and prints the tools that built its
# x86-64 program, with the system they ran on:
# "binutils 2.44-3, g++-14 14.2.0-19, libc6-dev 2.41-12+deb13u6 (Debian GNU/Linux 13 (trixie))".
/^Build-Origin:/ {
  sub(/^Build-Origin: /, "")
  origin = $0
}
/^ (g\+\+-[0-9]+|libc6-dev|binutils):amd64 / {
  sub(/:amd64/, "", $1)
  gsub(/[(),=]/, "", $3)
  tools = tools sep $1 " " $3
  sep = ", "
}
END { print tools " (" origin ")" }
