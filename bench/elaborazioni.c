/* The program's output as a C programmer would write it. bench/run.sh gives
 * the labels, LABEL_1 and LABEL_2, as string literals. */
#include <stdio.h>
#include <stdlib.h>

int main(void) {
  int value = -5;
  ++value;
  value = abs(value);
  value += 10;
  printf("%s%d\n", LABEL_1, value);
  (void)fflush(stdout);
  printf("%s%d", LABEL_2, value + 10);
  (void)fflush(stdout);
  (void)getchar();
  return 0;
}
