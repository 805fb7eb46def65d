// Runs the program on a pseudo-terminal, the way it meets a user at a console.

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "program_command.hpp"

namespace {

using namespace std::chrono_literals;

constexpr std::string_view screen_before_enter =
    "Il numero risultante dalle elaborazioni e':  14\r\n"
    "Il numero risultante della seconda elaborazione e':  24";

// The program as a child process whose stdin, stdout and stderr are the
// terminal behind `master`. The test keeps the terminal open too, as the
// shell that started the program would, to see what the program left unread.
class Terminal {
public:
  Terminal() : master_{posix_openpt(O_RDWR | O_NOCTTY)} {
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
      return;
    }
    const char *slave_name = ptsname(master_);
    if (slave_name == nullptr) {
      return;
    }
    const std::string slave{slave_name};
    slave_ = open(slave.c_str(), O_RDWR | O_NOCTTY); // NOLINT(cppcoreguidelines-pro-type-vararg)
    if (slave_ < 0) {
      return;
    }
    std::array<std::string, program_command.size()> words;
    std::ranges::copy(program_command, words.begin());
    std::array<char *, program_command.size() + 1> argv{};
    std::ranges::transform(words, argv.begin(), [](std::string &word) { return word.data(); });
    child_ = fork();
    if (child_ == 0) {
      // Only async-signal-safe calls until exec.
      setsid();
      const int slave_fd = open(slave.c_str(), O_RDWR); // NOLINT(cppcoreguidelines-pro-type-vararg)
      if (slave_fd < 0 || dup2(slave_fd, STDIN_FILENO) < 0 || dup2(slave_fd, STDOUT_FILENO) < 0 ||
          dup2(slave_fd, STDERR_FILENO) < 0) {
        _exit(127);
      }
      close(slave_fd);
      close(slave_);
      close(master_);
      execv(argv[0], argv.data());
      _exit(127);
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
    if (master_ >= 0) {
      close(master_);
    }
  }

  Terminal(const Terminal &) = delete;
  Terminal &operator=(const Terminal &) = delete;
  Terminal(Terminal &&) = delete;
  Terminal &operator=(Terminal &&) = delete;

  [[nodiscard]] bool started() const { return master_ >= 0 && slave_ >= 0 && child_ > 0; }

  // Reads what the program shows until `want` bytes have arrived or `quiet`
  // passes with nothing new.
  [[nodiscard]] std::string read(std::size_t want, std::chrono::milliseconds quiet) const {
    return readFrom(master_, want, quiet);
  }

  // What a reader of the terminal would get now: typed input nobody took.
  [[nodiscard]] std::string unreadInput() const { return readFrom(slave_, 256, 300ms); }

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
  static std::string readFrom(int fd, std::size_t want, std::chrono::milliseconds quiet) {
    std::string text;
    pollfd ready{fd, POLLIN, 0};
    while (text.size() < want && poll(&ready, 1, static_cast<int>(quiet.count())) > 0) {
      std::array<char, 256> buffer{};
      const ssize_t n = ::read(fd, buffer.data(), std::min(buffer.size(), want - text.size()));
      if (n <= 0) {
        break;
      }
      text.append(buffer.data(), static_cast<std::size_t>(n));
    }
    return text;
  }

  int master_ = -1;
  int slave_ = -1;
  pid_t child_ = -1;
  int status_ = 0;
  bool exited_ = false;
};

TEST(Terminal, ShowsBothLinesWhileWaitingAndEndsOnEnter) {
  Terminal terminal;
  ASSERT_TRUE(terminal.started());

  // The second line has no line end: it is on the screen only if the read
  // flushed it.
  EXPECT_EQ(terminal.read(screen_before_enter.size(), 10s), screen_before_enter);

  // Nothing more appears, and the program is still waiting for Enter.
  EXPECT_EQ(terminal.read(1, 300ms), "");
  ASSERT_TRUE(terminal.running());

  ASSERT_TRUE(terminal.type("\r"));
  EXPECT_EQ(terminal.exitStatus(), 0);
  EXPECT_EQ(terminal.read(std::string::npos, 300ms), "\r\n")
      << "the terminal echoes Enter; the program adds nothing";
}

// What the user typed before Enter must not reach the shell as a command.
TEST(Terminal, TakesTheWholeTypedLine) {
  Terminal terminal;
  ASSERT_TRUE(terminal.started());
  ASSERT_EQ(terminal.read(screen_before_enter.size(), 10s), screen_before_enter);

  ASSERT_TRUE(terminal.type("xyz\r"));
  EXPECT_EQ(terminal.exitStatus(), 0);
  EXPECT_EQ(terminal.read(std::string::npos, 300ms), "xyz\r\n") << "only the echo";
  EXPECT_EQ(terminal.unreadInput(), "");
}

} // namespace
