// Runs the built program as a person would: its standard input and output are
// pipes, a file, or a pseudo-terminal, and a real run takes five seconds.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstddef>
#include <sstream>
#include <string>

namespace {

const std::string GREETING =
    "Welcome to Tolvane Version 1.0!\n"
    "WARNING: Tolvane may not accurately benchmark multiprocessor computers!\n";
const std::string START = "The benchmark runs for 5 seconds. Continue with benchmark? (Y/N): ";
const std::string AGAIN = "Would you like to go again? (Y/N): ";
constexpr std::size_t KEPT_BYTES = 4096;
constexpr int READ_TIMEOUT_MS = 20000;

// What a finished run of the program left behind. Only the beginning and the
// end of standard output are kept; the screens in between are only counted.
struct Outcome {
  int wait_status = 0;
  std::string head;
  std::string tail;
  std::size_t newlines = 0;
  std::string err;
};

void keep_output(Outcome& outcome, const char* data, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) {
    outcome.newlines += data[i] == '\n' ? 1U : 0U;
  }
  if (outcome.head.size() < KEPT_BYTES) {
    outcome.head.append(data, std::min(size, KEPT_BYTES - outcome.head.size()));
  }
  outcome.tail.append(data, size);
  if (outcome.tail.size() > KEPT_BYTES) {
    outcome.tail.erase(0, outcome.tail.size() - KEPT_BYTES);
  }
}

// Starts the program with `input` on a pipe to its standard input and its
// standard output on a pipe, or on `output_path` when one is given.
Outcome run_program(const std::string& input, const char* output_path = nullptr) {
  int in_pipe[2];
  int out_pipe[2];
  int err_pipe[2];
  if (pipe(in_pipe) != 0 || pipe(out_pipe) != 0 || pipe(err_pipe) != 0) {
    ADD_FAILURE() << "pipe failed";
    return {};
  }
  const pid_t child = fork();
  if (child == 0) {
    const int out_fd = output_path != nullptr ? open(output_path, O_WRONLY) : out_pipe[1];
    dup2(in_pipe[0], STDIN_FILENO);
    dup2(out_fd, STDOUT_FILENO);
    dup2(err_pipe[1], STDERR_FILENO);
    for (const int fd :
         {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) {
      close(fd);
    }
    execl(TOLVANE_BINARY, TOLVANE_BINARY, static_cast<char*>(nullptr));
    _exit(127);
  }
  close(in_pipe[0]);
  close(out_pipe[1]);
  close(err_pipe[1]);
  // The answers are short; they fit in the pipe and the program reads them later.
  EXPECT_EQ(write(in_pipe[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
  close(in_pipe[1]);

  Outcome outcome;
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  int open_fds = 2;
  char buffer[65536];
  while (open_fds > 0) {
    if (poll(fds, 2, READ_TIMEOUT_MS) <= 0) {
      ADD_FAILURE() << "the program stopped writing without ending";
      kill(child, SIGKILL);
      break;
    }
    for (pollfd& p : fds) {
      if (p.fd < 0 || p.revents == 0) {
        continue;
      }
      const ssize_t got = read(p.fd, buffer, sizeof buffer);
      if (got <= 0) {
        close(p.fd);
        p.fd = -1;
        --open_fds;
      } else if (p.fd == out_pipe[0]) {
        keep_output(outcome, buffer, static_cast<std::size_t>(got));
      } else {
        outcome.err.append(buffer, static_cast<std::size_t>(got));
      }
    }
  }
  waitpid(child, &outcome.wait_status, 0);
  return outcome;
}

TEST(Program, NoAtTheStartPrintsOnlyTheGreetingAndTheQuestion) {
  const Outcome outcome = run_program("n\n");
  EXPECT_EQ(outcome.head, GREETING + START);
  EXPECT_EQ(outcome.err, "");
  ASSERT_TRUE(WIFEXITED(outcome.wait_status));
  EXPECT_EQ(WEXITSTATUS(outcome.wait_status), 0);
}

TEST(Program, ARealRunReportsTheRowsItPrinted) {
  const Outcome outcome = run_program("y\nn\n");
  ASSERT_TRUE(WIFEXITED(outcome.wait_status));
  EXPECT_EQ(WEXITSTATUS(outcome.wait_status), 0);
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
  EXPECT_EQ(outcome.tail.substr(outcome.tail.size() - AGAIN.size()), AGAIN);
  EXPECT_EQ(outcome.err, "");
}

TEST(Program, AFullDiskEndsWithAWriteError) {
  const Outcome outcome = run_program("n\n", "/dev/full");
  ASSERT_TRUE(WIFEXITED(outcome.wait_status));
  EXPECT_EQ(WEXITSTATUS(outcome.wait_status), 1);
  EXPECT_EQ(outcome.err, "tolvane: write error\n");
}

// Reads from the terminal until `text` has appeared, keeping the last bytes.
bool wait_for_text(int master, const std::string& text, std::string& seen) {
  char buffer[65536];
  while (seen.find(text) == std::string::npos) {
    pollfd p = {master, POLLIN, 0};
    if (poll(&p, 1, READ_TIMEOUT_MS) <= 0) {
      return false;
    }
    const ssize_t got = read(master, buffer, sizeof buffer);
    if (got <= 0) {
      return false;
    }
    seen.append(buffer, static_cast<std::size_t>(got));
    if (seen.size() > KEPT_BYTES) {
      seen.erase(0, seen.size() - KEPT_BYTES);
    }
  }
  return true;
}

TEST(Program, EachQuestionIsOnTheTerminalBeforeTheProgramWaits) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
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
    execl(TOLVANE_BINARY, TOLVANE_BINARY, static_cast<char*>(nullptr));
    _exit(127);
  }
  // Nothing is typed until the question shows: a question left in a buffer
  // would leave both sides waiting, and the read would time out.
  std::string seen;
  EXPECT_TRUE(wait_for_text(master, START, seen));
  EXPECT_EQ(write(master, "y\n", 2), 2);
  seen.clear();
  EXPECT_TRUE(wait_for_text(master, AGAIN, seen));
  EXPECT_NE(seen.find("You received "), std::string::npos);
  EXPECT_EQ(write(master, "n\n", 2), 2);
  int status = 0;
  waitpid(child, &status, 0);
  close(master);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
