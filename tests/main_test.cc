// Runs the built program as a person or a script would: its standard input
// and output are pipes, files, closed, or a pseudo-terminal, and a real run
// takes five seconds.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "session_texts.h"

namespace {

using session_texts::AGAIN;
using session_texts::GREETING;
using session_texts::START;
using session_texts::WRITE_ERROR;

constexpr std::size_t KEPT_BYTES = 4096;
constexpr int READ_TIMEOUT_MS = 20000;
constexpr std::size_t MIB = std::size_t{1024} * 1024;

enum class Input { pipe, closed, dev_null };
enum class Output { pipe, closed, dev_full };

struct Launch {
  std::string input;
  Input input_kind = Input::pipe;
  Output output_kind = Output::pipe;
  std::size_t reader_leaves_after = 0;  // bytes; 0 reads to the end
};

// What a finished program left behind. Only the beginning and the end of its
// standard output are kept; the rest is only counted.
struct Outcome {
  int wait_status = 0;
  std::string head;
  std::string tail;
  std::size_t bytes = 0;
  std::size_t newlines = 0;
  std::string err;
};

void keep_output(Outcome& outcome, const char* data, std::size_t size) {
  outcome.bytes += size;
  outcome.newlines += static_cast<std::size_t>(std::count(data, data + size, '\n'));
  if (outcome.head.size() < KEPT_BYTES) {
    outcome.head.append(data, std::min(size, KEPT_BYTES - outcome.head.size()));
  }
  outcome.tail.append(data, size);
  if (outcome.tail.size() > KEPT_BYTES) {
    outcome.tail.erase(0, outcome.tail.size() - KEPT_BYTES);
  }
}

// Replaces the child with the program; in a cross build the command starts
// with the emulator that runs it.
[[noreturn]] void exec_program() {
  const char* const command[] = {TOLVANE_COMMAND, nullptr};
  execvp(command[0], const_cast<char* const*>(command));
  _exit(127);
}

pid_t start_program(const Launch& launch, const int in_pipe[2], const int out_pipe[2],
                    const int err_pipe[2]) {
  const pid_t child = fork();
  if (child != 0) {
    return child;
  }
  // The shell's defaults, whatever the test runner set.
  std::signal(SIGPIPE, SIG_DFL);
  dup2(in_pipe[0], STDIN_FILENO);
  dup2(out_pipe[1], STDOUT_FILENO);
  dup2(err_pipe[1], STDERR_FILENO);
  for (const int fd :
       {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) {
    close(fd);
  }
  if (launch.input_kind == Input::closed) {
    close(STDIN_FILENO);
  } else if (launch.input_kind == Input::dev_null) {
    dup2(open("/dev/null", O_RDONLY), STDIN_FILENO);
  }
  if (launch.output_kind == Output::closed) {
    close(STDOUT_FILENO);
  } else if (launch.output_kind == Output::dev_full) {
    dup2(open("/dev/full", O_WRONLY), STDOUT_FILENO);
  }
  exec_program();
}

// Starts the program, feeds it its input while draining its output, and
// waits for it to end. Fails the test if it stops writing without ending.
Outcome run_program(const Launch& launch) {
  int in_pipe[2];
  int out_pipe[2];
  int err_pipe[2];
  if (pipe(in_pipe) != 0 || pipe(out_pipe) != 0 || pipe(err_pipe) != 0) {
    ADD_FAILURE() << "pipe failed";
    return {};
  }
  const pid_t child = start_program(launch, in_pipe, out_pipe, err_pipe);
  close(in_pipe[0]);
  close(out_pipe[1]);
  close(err_pipe[1]);
  fcntl(in_pipe[1], F_SETFL, O_NONBLOCK);
  // A program that ends before reading all of its input must not kill the test.
  std::signal(SIGPIPE, SIG_IGN);

  Outcome outcome;
  std::size_t written = 0;
  std::vector<pollfd> fds = {
      {in_pipe[1], POLLOUT, 0}, {out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  char buffer[65536];
  while (std::any_of(fds.begin(), fds.end(), [](const pollfd& p) { return p.fd >= 0; })) {
    if (fds[0].fd >= 0 && written == launch.input.size()) {
      close(fds[0].fd);
      fds[0].fd = -1;
      continue;
    }
    if (poll(fds.data(), fds.size(), READ_TIMEOUT_MS) <= 0) {
      ADD_FAILURE() << "the program neither wrote nor ended in time";
      kill(child, SIGKILL);
      break;
    }
    if (fds[0].fd >= 0 && fds[0].revents != 0) {
      const ssize_t put = write(fds[0].fd, launch.input.data() + written,
                                std::min<std::size_t>(launch.input.size() - written, 65536));
      if (put < 0) {
        close(fds[0].fd);
        fds[0].fd = -1;
      } else {
        written += static_cast<std::size_t>(put);
      }
    }
    for (std::size_t i = 1; i < fds.size(); ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) {
        continue;
      }
      const ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
      const bool reader_leaves =
          i == 1 && launch.reader_leaves_after > 0 && outcome.bytes >= launch.reader_leaves_after;
      if (got <= 0 || reader_leaves) {
        close(fds[i].fd);
        fds[i].fd = -1;
      } else if (i == 1) {
        keep_output(outcome, buffer, static_cast<std::size_t>(got));
      } else {
        outcome.err.append(buffer, static_cast<std::size_t>(got));
      }
    }
  }
  waitpid(child, &outcome.wait_status, 0);
  return outcome;
}

int exit_code(const Outcome& outcome) {
  return WIFEXITED(outcome.wait_status) ? WEXITSTATUS(outcome.wait_status) : -1;
}

std::string repeated(const std::string& text, std::size_t times) {
  std::string all;
  all.reserve(text.size() * times);
  for (std::size_t i = 0; i < times; ++i) {
    all += text;
  }
  return all;
}

TEST(Program, NoAtTheStartPrintsOnlyTheGreetingAndTheQuestion) {
  const Outcome outcome = run_program({"n\n"});
  EXPECT_EQ(outcome.head, GREETING + START);
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(exit_code(outcome), 0);
}

TEST(Program, ARealRunReportsTheRowsItPrinted) {
  const Outcome outcome = run_program({"y\nn\n"});
  EXPECT_EQ(exit_code(outcome), 0);
  EXPECT_EQ(outcome.head.substr(0, (GREETING + START).size()), GREETING + START);

  // Two greeting lines, the rows, four report lines; the questions end no line.
  ASSERT_GT(outcome.newlines, 6U);
  const std::size_t rows = outcome.newlines - 6;
  EXPECT_EQ(rows % 25, 0U);
  std::ostringstream score;
  score << static_cast<float>(rows);
  const std::string report = "You received " + score.str() + " Tolvanes!\nYour average score is " +
                             score.str() + "!\nYour average is of 1 scores!\nYour rank is ";
  const std::size_t at = outcome.tail.rfind("You received ");
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(outcome.tail.substr(at, report.size()), report);
  // Nothing but whole rows of 80 bytes stands between the question and the report.
  const std::size_t report_and_question = outcome.tail.size() - at;
  EXPECT_EQ(outcome.bytes, (GREETING + START).size() + rows * 80 + report_and_question);
  EXPECT_EQ(outcome.tail.substr(outcome.tail.size() - AGAIN.size()), AGAIN);
  EXPECT_EQ(outcome.err, "");
}

// Odd input never starts a run here, so each case ends within moments.
TEST(Program, OddInputOnlyRepeatsTheQuestionUntilItEnds) {
  std::string random_bytes;
  std::uint32_t state = 12345;
  std::size_t asked = 1;  // the question is asked once more for the end of input
  while (random_bytes.size() < MIB) {
    state = state * 1103515245U + 12345U;
    const auto byte = static_cast<char>(state >> 24);
    if (std::string("yYnN").find(byte) == std::string::npos) {
      random_bytes += byte;
      asked += std::string(" \t\n\r\v\f").find(byte) == std::string::npos ? 1 : 0;
    }
  }
  struct Case {
    const char* name;
    Launch launch;
    std::size_t questions;
  };
  const std::vector<Case> cases = {
      {"standard input closed", {"", Input::closed}, 1},
      {"standard input /dev/null", {"", Input::dev_null}, 1},
      {"1 MiB of random bytes", {random_bytes}, asked},
      {"NUL bytes", {std::string(4096, '\0') + "n"}, 4097},
      {"one 1 MiB line of blanks", {std::string(MIB, ' ') + "\n" + "N"}, 1},
      {"one 1 MiB line of letters", {std::string(MIB, 'x') + "\n"}, MIB + 1},
      {"bytes above 127", {"\x80\xff\xc3\xa9\x7f n"}, 6},
  };
  for (const Case& c : cases) {
    const Outcome outcome = run_program(c.launch);
    const std::string expected = GREETING + repeated(START, c.questions);
    EXPECT_EQ(outcome.bytes, expected.size()) << c.name;
    EXPECT_EQ(outcome.head, expected.substr(0, KEPT_BYTES)) << c.name;
    EXPECT_EQ(outcome.tail, expected.substr(expected.size() - outcome.tail.size())) << c.name;
    EXPECT_EQ(outcome.err, "") << c.name;
    EXPECT_EQ(exit_code(outcome), 0) << c.name;
  }
}

TEST(Program, FailedOutputEndsWithAWriteError) {
  for (const Output kind : {Output::closed, Output::dev_full}) {
    for (const char* input : {"n\n", "x y\nn\n"}) {
      const Outcome outcome = run_program({input, Input::pipe, kind});
      EXPECT_EQ(exit_code(outcome), 1) << input;
      EXPECT_EQ(outcome.err, WRITE_ERROR) << input;
      EXPECT_EQ(outcome.bytes, 0U) << input;
    }
  }
}

TEST(Program, AReaderThatLeavesEndsItBySigpipe) {
  const Outcome outcome =
      run_program({"y\nn\n", Input::pipe, Output::pipe, std::size_t{64} * 1024});
  ASSERT_TRUE(WIFSIGNALED(outcome.wait_status));
  EXPECT_EQ(WTERMSIG(outcome.wait_status), SIGPIPE);
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(outcome.head.substr(0, (GREETING + START).size()), GREETING + START);
}

// Reads from the terminal until `text` has appeared, keeping the last bytes,
// for at most READ_TIMEOUT_MS in all. A `pause` after each read of at most
// `read_size` bytes makes a slow reader, which the program waits for.
bool wait_for_text(int master, const std::string& text, std::string& seen,
                   std::size_t read_size = 65536,
                   std::chrono::microseconds pause = std::chrono::microseconds(0)) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(READ_TIMEOUT_MS);
  char buffer[65536];
  while (seen.find(text) == std::string::npos) {
    pollfd p = {master, POLLIN, 0};
    if (std::chrono::steady_clock::now() > deadline || poll(&p, 1, READ_TIMEOUT_MS) <= 0) {
      return false;
    }
    const ssize_t got = read(master, buffer, std::min(read_size, sizeof buffer));
    if (got <= 0) {
      return false;
    }
    seen.append(buffer, static_cast<std::size_t>(got));
    if (seen.size() > KEPT_BYTES) {
      seen.erase(0, seen.size() - KEPT_BYTES);
    }
    std::this_thread::sleep_for(pause);
  }
  return true;
}

struct Terminal {
  int master;
  pid_t child;
};

// Starts the program on a new pseudo-terminal, as its controlling terminal.
Terminal start_on_terminal() {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
    ADD_FAILURE() << "no pseudo-terminal";
    return {-1, -1};
  }
  const std::string terminal = ptsname(master);
  const pid_t child = fork();
  if (child == 0) {
    setsid();
    const int slave = open(terminal.c_str(), O_RDWR);
    dup2(slave, STDIN_FILENO);
    dup2(slave, STDOUT_FILENO);
    dup2(slave, STDERR_FILENO);
    close(slave);
    close(master);
    exec_program();
  }
  return {master, child};
}

// Answers no, waits for the program to end well, and returns the CPU time it
// used, in seconds.
double answer_no_and_wait(const Terminal& terminal) {
  EXPECT_EQ(write(terminal.master, "n\n", 2), 2);
  int status = 0;
  rusage usage{};
  wait4(terminal.child, &status, 0, &usage);
  close(terminal.master);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  const auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Starts the program on a terminal and answers y once the start question
// shows. Nothing is typed before: a question left in a buffer would leave both
// sides waiting, and the read would time out.
Terminal start_and_answer_yes(std::string& seen) {
  const Terminal terminal = start_on_terminal();
  if (terminal.master >= 0) {
    EXPECT_TRUE(wait_for_text(terminal.master, START, seen));
    EXPECT_EQ(write(terminal.master, "y\n", 2), 2);
  }
  return terminal;
}

TEST(Program, EachQuestionIsOnTheTerminalBeforeTheProgramWaits) {
  std::string seen;
  const Terminal terminal = start_and_answer_yes(seen);
  ASSERT_GE(terminal.master, 0);
  seen.clear();
  EXPECT_TRUE(wait_for_text(terminal.master, AGAIN, seen));
  EXPECT_NE(seen.find("You received "), std::string::npos);
  answer_no_and_wait(terminal);
}

TEST(Program, ARunLastsItsFiveSecondWindowOfCalendarTime) {
  std::string seen;
  const Terminal terminal = start_and_answer_yes(seen);
  const auto answered = std::chrono::steady_clock::now();
  ASSERT_GE(terminal.master, 0);
  // A slow reader keeps the program waiting on the terminal most of the time,
  // so a window timed by the program's CPU time would need far more than its
  // five seconds of calendar time. A busy machine only lengthens the wait, so
  // the ceiling is on the program's CPU time rather than on the wall clock.
  EXPECT_TRUE(
      wait_for_text(terminal.master, "You received ", seen, 1024, std::chrono::microseconds(2000)));
  const std::chrono::duration<double> window = std::chrono::steady_clock::now() - answered;
  EXPECT_GT(window.count(), 4.0);
  ASSERT_TRUE(wait_for_text(terminal.master, AGAIN, seen));
  const double cpu_seconds = answer_no_and_wait(terminal);
  EXPECT_LT(cpu_seconds, 2.0);
}

}  // namespace
