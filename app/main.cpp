#include <cstdio>
#include <cstdlib>
#include <iostream>

#include <int_value/int_value.hpp>

#include "terminal.hpp"

int main() {
  using elaborazioni::IntValue;

  IntValue working{-5};
  working.increment();
  working.makeAbsolute();
  IntValue operand{10};
  working.add(operand);

  std::cout << "Il numero risultante dalle elaborazioni e':  ";
  working.print();
  std::cout << std::endl;

  operand = IntValue{10};
  const IntValue result = working.sum(operand);
  std::cout << "Il numero risultante della seconda elaborazione e':  ";
  result.print();

  // Both lines out before the wait, as the read's tie would flush them: a
  // write that failed here or above has left std::cout failed, and then
  // the program says so at once rather than wait for Enter first.
  std::cout.flush();
  if (!std::cout) {
    std::cerr << "elaborazioni: impossibile scrivere sullo standard output\n";
    return EXIT_FAILURE;
  }

  // Wait for Enter on a console; an empty or closed stdin returns at once.
  // A terminal hands over the typed line at Enter and all of it goes with
  // the program; from a pipe or a file, only the one character is taken,
  // and the rest is left for whoever reads next.
  if (!elaborazioni::stdinIsTerminal()) {
    // Should this fail, stdin stays buffered and the read works all the same.
    static_cast<void>(std::setvbuf(stdin, nullptr, _IONBF, 0));
  }
  std::cin.ignore();
  return EXIT_SUCCESS;
}
