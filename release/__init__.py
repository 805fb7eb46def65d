"""The release tool of elaborazioni: python3 -m release --help."""
