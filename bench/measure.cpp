// Times whole runs of several commands, taken in turn (A B C A B C ...) so
// that a change in the machine's load falls on all of them alike.
//
//   measure RUNS COMMAND [ARG...] [-- COMMAND [ARG...]]...
//
// Each run has stdin and stdout on /dev/null. For each command, in order, it
// prints one line: the median wall-clock time of a run in microseconds and
// the peak resident set size of the program in KiB.
//
// The peak is read from /proc at the program's exit, under ptrace: wait4's
// ru_maxrss would also count the memory of the process that started it.

#include <algorithm>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ; // NOLINT(readability-redundant-declaration): POSIX leaves it undeclared

namespace {

struct Command {
  std::vector<char *> argv; // null-terminated for posix_spawnp
  std::vector<double> micros;
};

bool timeOnce(Command &command, const posix_spawn_file_actions_t &actions) {
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, command.argv.front(), &actions, nullptr, command.argv.data(), environ) !=
      0) {
    return false;
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return false;
  }
  const std::chrono::duration<double, std::micro> elapsed =
      std::chrono::steady_clock::now() - start;
  command.micros.push_back(elapsed.count());
  return true;
}

long highWaterKib(pid_t pid) {
  std::ifstream status{"/proc/" + std::to_string(pid) + "/status"};
  constexpr std::string_view key = "VmHWM:";
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(key)) {
      long kib = -1;
      std::istringstream{line.substr(key.size())} >> kib;
      return kib;
    }
  }
  return -1;
}

// Runs the command once under ptrace and gives its peak resident set size in
// KiB, or -1.
long peakKibOnce(const Command &command) {
  const pid_t pid = fork();
  if (pid == 0) {
    const int in = open("/dev/null", O_RDONLY);  // NOLINT(cppcoreguidelines-pro-type-vararg)
    const int out = open("/dev/null", O_WRONLY); // NOLINT(cppcoreguidelines-pro-type-vararg)
    if (in < 0 || out < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 ||
        ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) { // NOLINT(*-pro-type-vararg)
      _exit(127);
    }
    execvp(command.argv.front(), command.argv.data());
    _exit(127);
  }
  if (pid < 0) {
    return -1;
  }
  // Stopped once after exec; then stop again when the program exits, while
  // its memory is still there to be read.
  int status = 0;
  long peak = -1;
  if (waitpid(pid, &status, 0) == pid && WIFSTOPPED(status)) {
    int signal = 0;
    // NOLINTNEXTLINE(*-pro-type-vararg)
    const bool traced = ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACEEXIT) == 0;
    // NOLINTNEXTLINE(*-pro-type-vararg)
    while (traced && ptrace(PTRACE_CONT, pid, nullptr, signal) == 0 &&
           waitpid(pid, &status, 0) == pid && WIFSTOPPED(status)) {
      if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXIT << 8))) {
        peak = highWaterKib(pid);
        signal = 0;
      } else {
        signal = WSTOPSIG(status);
      }
    }
  }
  while (!WIFEXITED(status) && !WIFSIGNALED(status) && waitpid(pid, &status, 0) == pid) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? peak : -1;
}

template <typename T> T median(std::vector<T> values) {
  const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
  std::nth_element(values.begin(), middle, values.end());
  return *middle;
}

// The peak varies a little from run to run with the layout of memory.
long peakKib(const Command &command) {
  constexpr int runs = 9;
  std::vector<long> peaks;
  for (int i = 0; i < runs; ++i) {
    const long peak = peakKibOnce(command);
    if (peak < 0) {
      return -1;
    }
    peaks.push_back(peak);
  }
  return median(peaks);
}

std::optional<int> positive(std::string_view text) {
  int number = 0;
  const auto [end, error] = std::from_chars(text.begin(), text.end(), number);
  if (error != std::errc{} || end != text.end() || number < 1) {
    return std::nullopt;
  }
  return number;
}

// Commands separated by "--", each with a null-terminated argv.
std::optional<std::vector<Command>> parseCommands(std::span<char *> args) {
  std::vector<Command> commands(1);
  for (char *arg : args) {
    if (std::string_view{arg} == "--") {
      commands.emplace_back();
    } else {
      commands.back().argv.push_back(arg);
    }
  }
  for (Command &command : commands) {
    if (command.argv.empty()) {
      return std::nullopt;
    }
    command.argv.push_back(nullptr);
  }
  return commands;
}

} // namespace

int main(int argc, char **argv) {
  const std::span args{argv, static_cast<std::size_t>(argc)};
  const std::optional<int> runs = args.size() > 2 ? positive(args[1]) : std::nullopt;
  std::optional<std::vector<Command>> commands =
      args.size() > 2 ? parseCommands(args.subspan(2)) : std::nullopt;
  if (!runs || !commands) {
    std::cerr << "usage: measure RUNS COMMAND [ARG...] [-- COMMAND [ARG...]]...\n";
    return EXIT_FAILURE;
  }

  posix_spawn_file_actions_t actions{};
  if (posix_spawn_file_actions_init(&actions) != 0 ||
      posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0) != 0 ||
      posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0) != 0) {
    std::cerr << "measure: cannot prepare the runs\n";
    return EXIT_FAILURE;
  }

  // A few runs first, so that every program is in the page cache.
  constexpr int warm_up = 5;
  for (int i = 0; i < warm_up + *runs; ++i) {
    for (Command &command : *commands) {
      if (!timeOnce(command, actions)) {
        std::cerr << "measure: " << command.argv.front() << " did not run and exit with 0\n";
        return EXIT_FAILURE;
      }
      if (i < warm_up) {
        command.micros.clear();
      }
    }
  }
  posix_spawn_file_actions_destroy(&actions);

  std::cout << std::fixed << std::setprecision(1);
  for (const Command &command : *commands) {
    std::cout << median(command.micros) << ' ' << peakKib(command) << '\n';
  }
  return std::cout.flush() ? EXIT_SUCCESS : EXIT_FAILURE;
}
