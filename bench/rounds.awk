# Reads "ROUND PROGRAM MICROS KIB" lines, one per program and round, C
# being program 0, and prints for each program in order
# "MICROS RATIO_LOW RATIO_HIGH RATIO_MEDIAN KIB": the median of its rounds'
# times, the lowest, highest and median of its ratios to C's time in the
# same round, and its peak resident size.
{
  micros[$1, $2] = $3
  kib[$2] = $4
  if ($2 > programs) programs = $2
  if ($1 > rounds) rounds = $1
}
# median(VALUES, N): the median of VALUES[1..N], which it sorts.
function median(values, n, i, j, t) {
  for (i = 2; i <= n; i++)
    for (j = i; j > 1 && values[j - 1] > values[j]; j--) {
      t = values[j]
      values[j] = values[j - 1]
      values[j - 1] = t
    }
  return n % 2 ? values[(n + 1) / 2] : (values[n / 2] + values[n / 2 + 1]) / 2
}
END {
  for (p = 0; p <= programs; p++) {
    low = ""
    high = ""
    for (r = 1; r <= rounds; r++) {
      m[r] = micros[r, p]
      q[r] = micros[r, p] / micros[r, 0]
      if (low == "" || q[r] < low) low = q[r]
      if (high == "" || q[r] > high) high = q[r]
    }
    print median(m, rounds), low, high, median(q, rounds), kib[p]
  }
}
