// Says whether the program's terminal check takes standard input for a
// terminal; the terminal test runs it with stdin on a terminal and a file.
#include <iostream>

#include "terminal.hpp"

int main() {
  std::cout << (elaborazioni::stdinIsTerminal() ? "stdin: terminal" : "stdin: not a terminal")
            << std::endl;
  return 0;
}
