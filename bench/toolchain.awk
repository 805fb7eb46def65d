# Reads a release's build record and prints the tools that built its
# x86-64 program, with the system they ran on: "binutils 2.44-3, clang-19
# 1:19.1.7-3+b1, ..., libc++-19-dev 1:19.1.7-3+b1 (Debian GNU/Linux 13 (trixie))".
/^Build-Origin:/ {
  sub(/^Build-Origin: /, "")
  origin = $0
}
/^ (g\+\+-[0-9]+|clang-[0-9]+|lld-[0-9]+|libc6-dev|binutils|libc\+\+-[0-9]+-dev):amd64 / {
  sub(/:amd64/, "", $1)
  gsub(/[(),=]/, "", $3)
  tools = tools sep $1 " " $3
  sep = ", "
}
END { print tools " (" origin ")" }
