/* The least a process can do for the program's output: one write(2) of both
 * lines and one read(2) of one byte. Linked fully static, it has no loader.
 * bench/run.sh gives the output, TEXT, as a string literal. */
#include <unistd.h>

static const char text[] = TEXT;

int main(void) {
  char byte = 0;
  if (write(STDOUT_FILENO, text, sizeof text - 1) != (ssize_t)(sizeof text - 1)) {
    return 1;
  }
  (void)read(STDIN_FILENO, &byte, 1);
  return 0;
}
