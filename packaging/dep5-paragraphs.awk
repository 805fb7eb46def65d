# Prints the paragraphs of a machine-readable Debian copyright file whose
# Files field starts with one of the patterns in FILES, or which are the
# stand-alone text of one of the licences in LICENSES (both separated by
# commas, passed with -v).
BEGIN {
  RS = ""
  ORS = "\n\n"
  split(FILES, wanted_files, ",")
  split(LICENSES, wanted_licenses, ",")
}
{
  first = $0
  sub(/\n.*/, "", first)
  for (i in wanted_files)
    if (first == "Files: " wanted_files[i]) { print; next }
  for (i in wanted_licenses)
    if (first == "License: " wanted_licenses[i]) { print; next }
}
