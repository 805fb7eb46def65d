/* The program's output as a C programmer would write it. */
#include <stdio.h>
#include <stdlib.h>

int main(void) {
  int value = -5;
  ++value;
  value = abs(value);
  value += 10;
  printf("Il numero risultante dalle elaborazioni e':  %d\n", value);
  (void)fflush(stdout);
  printf("Il numero risultante della seconda elaborazione e':  %d", value + 10);
  (void)fflush(stdout);
  (void)getchar();
  return 0;
}
