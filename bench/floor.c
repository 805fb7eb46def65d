/* The least a process can do for the program's output: one write(2) of both
 * lines and one read(2) of one byte. Linked fully static, it has no loader. */
#include <unistd.h>

static const char text[] = "Il numero risultante dalle elaborazioni e':  14\n"
                           "Il numero risultante della seconda elaborazione e':  24";

int main(void) {
  char byte = 0;
  if (write(STDOUT_FILENO, text, sizeof text - 1) != (ssize_t)(sizeof text - 1)) {
    return 1;
  }
  (void)read(STDIN_FILENO, &byte, 1);
  return 0;
}
