#include "terminal.hpp"

#include <cstdio>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace elaborazioni {

// The standard library cannot tell a terminal from a pipe or a file.
bool stdinIsTerminal() noexcept {
#ifdef _WIN32
  return _isatty(_fileno(stdin)) != 0;
#else
  return isatty(STDIN_FILENO) != 0;
#endif
}

} // namespace elaborazioni
