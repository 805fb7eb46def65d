// Runs the program on a pseudo-terminal, the way it meets a user at a console.

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

// program_command, stdin_probe_command, expected_output, program_line_end
// and program_draws_console.
#include "program.hpp"

namespace {

using namespace std::chrono_literals;

// How long the program may take to show its lines: under an emulator a start
// takes seconds.
constexpr auto start_limit = 30s;

const std::string line_1{expected_output.substr(0, expected_output.find('\n'))};
const std::string line_2{expected_output.substr(expected_output.find('\n') + 1)};
// The screen while the program waits: the cursor right after "24".
const std::string screen_waiting = line_1 + "\n" + line_2;
// What a file receives.
const std::string file_output = line_1 + std::string{program_line_end} + line_2;

// What a terminal shows for the bytes written to it, as lines of text. It
// knows what console output needs: carriage return, line feed, cursor forward
// (ESC [ n C) and erase to the end of the line (ESC [ K). Other escape
// sequences, such as showing and hiding the cursor, change no text.
class Screen {
public:
  void feed(std::string_view bytes) {
    for (const char byte : bytes) {
      feed(byte);
    }
  }

  // The lines, joined by '\n', down to the cursor's line.
  [[nodiscard]] std::string text() const {
    std::string joined;
    for (std::size_t row = 0; row < lines_.size(); ++row) {
      if (row > 0) {
        joined += '\n';
      }
      joined += lines_[row];
    }
    return joined;
  }

private:
  void feed(char byte) {
    if (escape_) {
      escape_->push_back(byte);
      const bool final_byte = escape_->size() > 1 && byte >= '@' && byte <= '~';
      if (escape_->size() == 1 ? byte != '[' : final_byte) {
        apply(*escape_);
        escape_.reset();
      }
      return;
    }
    switch (byte) {
    case '\x1b':
      escape_.emplace();
      break;
    case '\r':
      column_ = 0;
      break;
    case '\n':
      ++row_;
      line();
      break;
    default:
      std::string &current = line();
      if (current.size() <= column_) {
        current.resize(column_ + 1, ' ');
      }
      current[column_++] = byte;
    }
  }

  // A control sequence without its ESC: '[', parameters, final byte.
  void apply(const std::string &sequence) {
    if (sequence.size() < 2 || sequence.front() != '[') {
      return;
    }
    const std::string parameters = sequence.substr(1, sequence.size() - 2);
    switch (sequence.back()) {
    case 'C':
      column_ += parameters.empty() ? 1 : std::stoul(parameters);
      break;
    case 'K':
      if (parameters.empty() || parameters == "0") {
        std::string &current = line();
        current.resize(std::min(current.size(), column_));
      }
      break;
    default:
      break;
    }
  }

  std::string &line() {
    if (lines_.size() <= row_) {
      lines_.resize(row_ + 1);
    }
    return lines_[row_];
  }

  std::vector<std::string> lines_;
  std::size_t row_ = 0;
  std::size_t column_ = 0;
  std::optional<std::string> escape_;
};

// Where the child's standard streams go, other than the terminal.
struct Streams {
  std::vector<std::string> command{program_command.begin(), program_command.end()};
  // stdout to this file, when it is not empty.
  std::filesystem::path stdout_file;
  // stdin from this file, when it is not empty.
  std::filesystem::path stdin_file;
  // stdin from a pipe that holds these bytes and is then closed.
  std::optional<std::string> stdin_pipe;
};

// A program (the program under test, unless told otherwise) as a child
// process whose standard streams are the terminal behind `master`, but for
// those that `Streams` sends elsewhere. The test keeps the terminal open too,
// as the shell that started the program would, to see what the program left
// unread, and the reading end of a stdin pipe.
class Terminal {
public:
  explicit Terminal(Streams streams = {}) : master_{posix_openpt(O_RDWR | O_NOCTTY)} {
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
      return;
    }
    const char *slave_name = ptsname(master_);
    if (slave_name == nullptr) {
      return;
    }
    const std::string slave{slave_name};
    const std::string output = streams.stdout_file.string();
    const std::string input = streams.stdin_file.string();
    slave_ = open(slave.c_str(), O_RDWR | O_NOCTTY); // NOLINT(cppcoreguidelines-pro-type-vararg)
    if (slave_ < 0) {
      return;
    }
    int pipe_read = -1;
    if (streams.stdin_pipe && !fillPipe(*streams.stdin_pipe, pipe_read)) {
      return;
    }
    stdin_pipe_ = pipe_read;
    std::vector<char *> argv;
    std::ranges::transform(streams.command, std::back_inserter(argv),
                           [](std::string &word) { return word.data(); });
    argv.push_back(nullptr);
    child_ = fork();
    if (child_ == 0) {
      const std::array keep{slave_, master_};
      runChild(slave, output, input, pipe_read, keep, argv);
    }
  }

  ~Terminal() {
    if (running()) {
      kill(child_, SIGKILL);
      waitpid(child_, nullptr, 0);
    }
    if (slave_ >= 0) {
      close(slave_);
    }
    if (stdin_pipe_ >= 0) {
      close(stdin_pipe_);
    }
    if (master_ >= 0) {
      close(master_);
    }
  }

  Terminal(const Terminal &) = delete;
  Terminal &operator=(const Terminal &) = delete;
  Terminal(Terminal &&) = delete;
  Terminal &operator=(Terminal &&) = delete;

  [[nodiscard]] bool started() const { return master_ >= 0 && slave_ >= 0 && child_ > 0; }

  // Reads what the program writes until the screen shows `want`, or nothing
  // new comes for `quiet`, or `limit` passes; gives what the screen shows.
  [[nodiscard]] std::string show(std::string_view want, std::chrono::milliseconds quiet,
                                 std::chrono::milliseconds limit = start_limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (screen_.text() != want && std::chrono::steady_clock::now() < deadline && take(quiet)) {
    }
    return screen_.text();
  }

  // What the screen shows once nothing new has come for `quiet`.
  [[nodiscard]] std::string settle(std::chrono::milliseconds quiet = 300ms) {
    const auto deadline = std::chrono::steady_clock::now() + start_limit;
    while (std::chrono::steady_clock::now() < deadline && take(quiet)) {
    }
    return screen_.text();
  }

  // Every byte the program's side wrote to the terminal so far.
  [[nodiscard]] const std::string &raw() const { return raw_; }

  // What a reader of the terminal would get now: typed input nobody took.
  [[nodiscard]] std::string unreadInput() const { return readFrom(slave_, 300ms); }

  // What the program left unread in its stdin pipe.
  [[nodiscard]] std::string unreadPipe() const { return readFrom(stdin_pipe_, 300ms); }

  [[nodiscard]] bool type(std::string_view keys) const {
    return write(master_, keys.data(), keys.size()) == static_cast<ssize_t>(keys.size());
  }

  bool running() {
    if (child_ <= 0 || exited_) {
      return false;
    }
    const pid_t done = waitpid(child_, &status_, WNOHANG);
    exited_ = done == child_;
    return done == 0;
  }

  // Waits up to `limit` for the program to end and gives its exit status,
  // or -1 if it is still running then (the destructor stops it).
  int exitStatus(std::chrono::milliseconds limit = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (running() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(5ms);
    }
    return exited_ && WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
  }

private:
  // A pipe that holds `bytes`, its writing end closed; `read_end` is the other.
  static bool fillPipe(const std::string &bytes, int &read_end) {
    std::array<int, 2> ends{-1, -1};
    if (pipe(ends.data()) != 0) {
      return false;
    }
    const bool written =
        write(ends[1], bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    close(ends[1]);
    read_end = ends[0];
    return written;
  }

  // Moves `from` onto the standard stream `to`, or ends the child.
  static void redirect(int from, int to) {
    if (from < 0 || dup2(from, to) < 0) {
      _exit(127);
    }
    close(from);
  }

  // In the child: the terminal, then any other stream, then the program.
  // Only async-signal-safe calls until exec.
  [[noreturn]] static void runChild(const std::string &slave, const std::string &output,
                                    const std::string &input, int pipe_read,
                                    std::span<const int> keep, const std::vector<char *> &argv) {
    setsid();
    const int slave_fd = open(slave.c_str(), O_RDWR); // NOLINT(cppcoreguidelines-pro-type-vararg)
    if (slave_fd < 0 || dup2(slave_fd, STDIN_FILENO) < 0 || dup2(slave_fd, STDOUT_FILENO) < 0 ||
        dup2(slave_fd, STDERR_FILENO) < 0) {
      _exit(127);
    }
    close(slave_fd);
    if (!output.empty()) {
      // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg)
      redirect(open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), STDOUT_FILENO);
    }
    if (!input.empty()) {
      // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg)
      redirect(open(input.c_str(), O_RDONLY), STDIN_FILENO);
    }
    if (pipe_read >= 0) {
      redirect(pipe_read, STDIN_FILENO);
    }
    for (const int fd : keep) {
      close(fd);
    }
    execv(argv.front(), argv.data());
    _exit(127);
  }

  // Takes what the program wrote within `quiet`; false if nothing came.
  bool take(std::chrono::milliseconds quiet) {
    const std::string bytes = readFrom(master_, quiet);
    raw_ += bytes;
    screen_.feed(bytes);
    return !bytes.empty();
  }

  // What `fd` has to read until `quiet` passes with nothing new.
  static std::string readFrom(int fd, std::chrono::milliseconds quiet) {
    std::string text;
    pollfd ready{fd, POLLIN, 0};
    while (poll(&ready, 1, static_cast<int>(quiet.count())) > 0) {
      std::array<char, 256> buffer{};
      const ssize_t n = ::read(fd, buffer.data(), buffer.size());
      if (n <= 0) {
        break;
      }
      text.append(buffer.data(), static_cast<std::size_t>(n));
      quiet = std::min(quiet, std::chrono::milliseconds{50});
    }
    return text;
  }

  int master_ = -1;
  int slave_ = -1;
  int stdin_pipe_ = -1;
  pid_t child_ = -1;
  int status_ = 0;
  bool exited_ = false;
  Screen screen_;
  std::string raw_;
};

std::string fileContents(const std::filesystem::path &path) {
  const std::ifstream file{path, std::ios::binary};
  std::ostringstream contents;
  contents << file.rdbuf();
  return contents.str();
}

// What the file holds once it holds `want`, or at `limit`.
std::string waitForFile(const std::filesystem::path &path, std::string_view want,
                        std::chrono::milliseconds limit = start_limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::string contents = fileContents(path);
  while (contents != want && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
    contents = fileContents(path);
  }
  return contents;
}

// A file name of the test's own, removed at the end.
struct ScratchFile {
  std::filesystem::path path = std::filesystem::temp_directory_path() /
                               ("elaborazioni_terminal_test_" + std::to_string(getpid()));
  ScratchFile() = default;
  ~ScratchFile() {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
  }
  ScratchFile(const ScratchFile &) = delete;
  ScratchFile &operator=(const ScratchFile &) = delete;
  ScratchFile(ScratchFile &&) = delete;
  ScratchFile &operator=(ScratchFile &&) = delete;
};

TEST(Screen, ShowsWhatATerminalShows) {
  Screen screen;
  screen.feed("ab\x1b[?25lc\x1b[?25h\r\n\x1b[Kd\x1b[2Ce\rX\n");
  EXPECT_EQ(screen.text(), "abc\nX  e\n");
  screen.feed("12345\r12\x1b[K");
  EXPECT_EQ(screen.text(), "abc\nX  e\n12");
}

TEST(Terminal, ShowsBothLinesWhileWaitingAndEndsOnEnter) {
  Terminal terminal;
  ASSERT_TRUE(terminal.started());

  // The second line has no line end: it is on the screen only if the read
  // flushed it.
  EXPECT_EQ(terminal.show(screen_waiting, 10s), screen_waiting);

  // Nothing more appears, and the program is still waiting for Enter.
  EXPECT_EQ(terminal.settle(), screen_waiting);
  ASSERT_TRUE(terminal.running());

  ASSERT_TRUE(terminal.type("\r"));
  EXPECT_EQ(terminal.exitStatus(), 0);
  EXPECT_EQ(terminal.settle(), screen_waiting + "\n")
      << "the terminal echoes Enter; the program adds nothing";
}

TEST(Terminal, WritesExactlyTheTwoLines) {
  if (program_draws_console) {
    GTEST_SKIP() << "this console draws the text with escape sequences of its own";
  }
  Terminal terminal;
  ASSERT_TRUE(terminal.started());
  ASSERT_EQ(terminal.show(screen_waiting, 10s), screen_waiting);
  EXPECT_EQ(terminal.settle(), screen_waiting);
  EXPECT_EQ(terminal.raw(), line_1 + "\r\n" + line_2);
}

// What the user typed before Enter must not reach the shell as a command.
TEST(Terminal, TakesTheWholeTypedLine) {
  Terminal terminal;
  ASSERT_TRUE(terminal.started());
  ASSERT_EQ(terminal.show(screen_waiting, 10s), screen_waiting);

  ASSERT_TRUE(terminal.type("xyz\r"));
  EXPECT_EQ(terminal.exitStatus(), 0);
  EXPECT_EQ(terminal.settle(), screen_waiting + "xyz\n") << "only the echo";
  EXPECT_EQ(terminal.unreadInput(), "");
}

// `elaborazioni > out.txt` typed at a prompt: how much the program reads
// depends on stdin alone, and the file holds exactly the two lines.
TEST(Terminal, TakesTheWholeTypedLineWithOutputToAFile) {
  const ScratchFile output;
  Streams streams;
  streams.stdout_file = output.path;
  Terminal terminal{streams};
  ASSERT_TRUE(terminal.started());
  EXPECT_EQ(waitForFile(output.path, file_output), file_output) << "flushed before the wait";
  EXPECT_EQ(terminal.settle(), "") << "nothing on the screen";
  ASSERT_TRUE(terminal.running());

  ASSERT_TRUE(terminal.type("xyz\r"));
  EXPECT_EQ(terminal.exitStatus(), 0);
  EXPECT_EQ(terminal.settle(), "xyz\n") << "only the echo";
  EXPECT_EQ(terminal.unreadInput(), "");
  EXPECT_EQ(fileContents(output.path), file_output);
}

// `printf 'abc\ndef\n' | elaborazioni` at a prompt: stdout and stderr are the
// terminal, but how much it reads depends on stdin alone, which is a pipe.
TEST(Terminal, TakesOneByteFromAPipeWithOutputOnTheTerminal) {
  Streams streams;
  streams.stdin_pipe = "abc\ndef\n";
  Terminal terminal{streams};
  ASSERT_TRUE(terminal.started());
  EXPECT_EQ(terminal.show(screen_waiting, 10s), screen_waiting);
  EXPECT_EQ(terminal.exitStatus(), 0) << "it does not wait";
  EXPECT_EQ(terminal.unreadPipe(), "bc\ndef\n");
}

// The check itself, which on a Windows console cannot be seen from the
// program's behaviour under Wine.
TEST(StdinProbe, TellsATerminalFromAFile) {
  Streams streams;
  streams.command.assign(stdin_probe_command.begin(), stdin_probe_command.end());
  Terminal on_terminal{streams};
  ASSERT_TRUE(on_terminal.started());
  EXPECT_EQ(on_terminal.show("stdin: terminal\n", 10s), "stdin: terminal\n");
  EXPECT_EQ(on_terminal.exitStatus(), 0);

  const ScratchFile input;
  std::ofstream{input.path} << "abc\n";
  streams.stdin_file = input.path;
  Terminal from_file{streams};
  ASSERT_TRUE(from_file.started());
  EXPECT_EQ(from_file.show("stdin: not a terminal\n", 10s), "stdin: not a terminal\n");
  EXPECT_EQ(from_file.exitStatus(), 0);
}

} // namespace
