#include "driver.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <ctime>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "session_texts.h"
#include "timed_fill.h"

namespace tolvane {
namespace {

using session_texts::AGAIN;
using session_texts::GREETING;
using session_texts::START;
using session_texts::WRITE_ERROR;

const std::string SCREEN = "[25 rows]\n";
constexpr std::size_t SCREEN_BYTES = std::size_t{ROW_CELLS + 1} * SCREEN_ROWS;

std::string report_lines(int runs) {
  return "You received 25 Tolvanes!\n"
         "Your average score is 25!\n"
         "Your average is of " +
         std::to_string(runs) +
         " scores!\n"
         "Your rank is 0: microcontroller.\n";
}

// Three seconds pass at every reading, so each run prints exactly one screen:
// it starts at t, goes on at t + 3 and ends at t + 6. No session here needs
// more than a few readings; a run whose stop rule never holds makes the clock
// throw at its cap, so the test fails at once instead of hanging.
constexpr int READING_CAP = 1000;
std::time_t now = 0;
int readings_taken = 0;
std::time_t three_seconds_per_reading() {
  if (++readings_taken > READING_CAP) {
    throw std::runtime_error("the clock was read 1000 times in one session: a run never ends");
  }
  now += 3;
  return now;
}

// Sets the clock so that its first reading is `start` + 3.
void start_clock(std::time_t start) {
  now = start;
  readings_taken = 0;
}

struct Session {
  int status;
  std::string out;
  std::string err;
};

// Runs a whole session on `input`, the clock's first reading being `start` + 3.
Session run_session(const std::string& input, std::time_t start = 0) {
  start_clock(start);
  std::istringstream in(input);
  std::ostringstream out;
  std::ostringstream err;
  const int status = run_driver(in, out, err, three_seconds_per_reading);
  return {status, out.str(), err.str()};
}

bool is_fill_row(const std::string& line) {
  if (line.size() != ROW_CELLS + 1 || line.back() != '\n') {
    return false;
  }
  const std::size_t glyph = line.find_first_not_of(' ');
  const char glyph_byte = glyph < ROW_CELLS ? line[glyph] : ' ';
  return line.find_first_not_of(std::string(" ") + glyph_byte) == ROW_CELLS;
}

// Splits output into the pieces that each flush should write: a line, or a
// question, which does not end its line.
std::vector<std::string> lines_and_questions(const std::string& out) {
  std::vector<std::string> pieces;
  std::size_t pos = 0;
  while (pos < out.size()) {
    std::size_t next = out.find('\n', pos);
    next = next == std::string::npos ? out.size() : next + 1;
    for (const std::string& question : {START, AGAIN}) {
      if (out.compare(pos, question.size(), question) == 0) {
        next = pos + question.size();
      }
    }
    pieces.push_back(out.substr(pos, next - pos));
    pos = next;
  }
  return pieces;
}

// Replaces each screen of SCREEN_ROWS fill rows with SCREEN, so that whole
// sessions read as plain text.
std::string with_screens_folded(const std::string& out) {
  std::string folded;
  std::size_t fill_rows = 0;
  for (const std::string& piece : lines_and_questions(out)) {
    if (!is_fill_row(piece)) {
      folded += piece;
    } else if (++fill_rows % SCREEN_ROWS == 0) {
      folded += SCREEN;
    }
  }
  return folded;
}

TEST(RunDriver, ConversationsReadAsExpected) {
  struct Case {
    const char* input;
    std::string transcript;
  };
  const std::vector<Case> cases = {
      {"n\n", GREETING + START},
      {"N", GREETING + START},
      {"", GREETING + START},  // end of input counts as no
      {"y\nn\n", GREETING + START + SCREEN + report_lines(1) + AGAIN},
      {"Y\nN\n", GREETING + START + SCREEN + report_lines(1) + AGAIN},
      {"y", GREETING + START + SCREEN + report_lines(1) + AGAIN},
      {"\n\n \t\r\v\f y\n\n   n", GREETING + START + SCREEN + report_lines(1) + AGAIN},
      {"q1x\n?n\n", GREETING + START + START + START + START + START},
      {"yes\n", GREETING + START + SCREEN + report_lines(1) + AGAIN + AGAIN + AGAIN},
      {"yes\nn", GREETING + START + SCREEN + report_lines(1) + AGAIN + AGAIN + AGAIN},
      {"y y Y N", GREETING + START + SCREEN + report_lines(1) + AGAIN + SCREEN + report_lines(2) +
                      AGAIN + SCREEN + report_lines(3) + AGAIN},
      // Each character is its own answer: the y inside "maybe" starts a run.
      {"y\nmaybe\nn", GREETING + START + SCREEN + report_lines(1) + AGAIN + AGAIN + AGAIN + SCREEN +
                          report_lines(2) + AGAIN + AGAIN + AGAIN},
  };
  for (const Case& c : cases) {
    const Session session = run_session(c.input);
    EXPECT_EQ(with_screens_folded(session.out), c.transcript) << "input: " << c.input;
    EXPECT_EQ(session.status, 0) << "input: " << c.input;
    EXPECT_EQ(session.err, "") << "input: " << c.input;
  }
}

TEST(RunDriver, ScreensAreTheOnlyOtherOutput) {
  const Session session = run_session("y\nn\n");
  const std::size_t screen_start = (GREETING + START).size();
  EXPECT_EQ(session.out.size(),
            screen_start + SCREEN_BYTES + report_lines(1).size() + AGAIN.size());
  EXPECT_EQ(session.out.substr(screen_start + SCREEN_BYTES, report_lines(1).size()),
            report_lines(1));
}

// Output that holds what is written until it is flushed, and keeps what each
// flush that had anything to write wrote.
class HeldOutput : public std::streambuf {
 public:
  bool all_flushed() const { return held_.empty(); }
  std::vector<std::string> flushed;

 protected:
  int_type overflow(int_type c) override {
    held_ += traits_type::to_char_type(c);
    return c;
  }
  int sync() override {
    if (!held_.empty()) {
      flushed.push_back(held_);
    }
    held_.clear();
    return 0;
  }

 private:
  std::string held_;
};

// Input that hands out one character per read and notes at each read whether
// the output had been flushed.
class WatchingInput : public std::streambuf {
 public:
  WatchingInput(std::string text, const HeldOutput& output)
      : text_(std::move(text)), output_(output) {}
  std::vector<bool> flushed_at_read;

 protected:
  int_type underflow() override {
    flushed_at_read.push_back(output_.all_flushed());
    if (next_ == text_.size()) {
      return traits_type::eof();
    }
    setg(&text_[next_], &text_[next_], &text_[next_] + 1);
    ++next_;
    return traits_type::to_int_type(*gptr());
  }

 private:
  std::string text_;
  std::size_t next_ = 0;
  const HeldOutput& output_;
};

TEST(RunDriver, FlushesTheOutputBeforeEveryRead) {
  HeldOutput output;
  WatchingInput input("x\n y\n\nq n", output);
  std::ostream out(&output);
  std::istream in(&input);
  std::ostringstream err;
  start_clock(0);
  EXPECT_EQ(run_driver(in, out, err, three_seconds_per_reading), 0);
  EXPECT_EQ(input.flushed_at_read.size(), 9U);
  EXPECT_EQ(input.flushed_at_read, std::vector<bool>(input.flushed_at_read.size(), true));
}

TEST(RunDriver, EachFlushWritesOneLineOrOneQuestion) {
  HeldOutput output;
  std::ostream out(&output);
  std::istringstream in("x y\ny\nn\n");
  std::ostringstream err;
  start_clock(0);
  EXPECT_EQ(run_driver(in, out, err, three_seconds_per_reading), 0);
  EXPECT_TRUE(output.all_flushed());
  std::string whole;
  for (const std::string& piece : output.flushed) {
    whole += piece;
  }
  // Two greeting lines, two start questions, and two runs of 25 rows, four
  // report lines and a question each.
  EXPECT_EQ(output.flushed.size(), 64U);
  EXPECT_EQ(output.flushed, lines_and_questions(whole));
}

TEST(RunDriver, ReportsAFailedOutputOnExit) {
  std::istringstream in("y\nn\n");
  std::ostream broken(nullptr);  // every write fails
  std::ostringstream err;
  start_clock(0);
  EXPECT_EQ(run_driver(in, broken, err, three_seconds_per_reading), 1);
  EXPECT_EQ(err.str(), WRITE_ERROR);
}

// Output that takes `limit` bytes and then fails, like a disk that fills up.
class FailingAfter : public std::streambuf {
 public:
  explicit FailingAfter(std::size_t limit) : limit_(limit) {}
  std::string taken;

 protected:
  int_type overflow(int_type c) override {
    if (taken.size() == limit_) {
      return traits_type::eof();
    }
    taken += traits_type::to_char_type(c);
    return c;
  }

 private:
  std::size_t limit_;
};

TEST(RunDriver, OutputFailingAnywhereEndsTheSessionWithTheErrorReported) {
  const std::string input = "y\ny\nn\n";
  const std::string whole = run_session(input).out;
  const std::size_t first_screen = (GREETING + START).size();
  const std::size_t first_report = first_screen + SCREEN_BYTES;
  const std::vector<std::size_t> limits = {
      0,                                // nothing can be written
      10,                               // inside the greeting
      GREETING.size() + 20,             // inside the start question
      first_screen + SCREEN_BYTES / 2,  // in the middle of a screen
      first_report + 30,                // inside the report
      whole.size() - AGAIN.size() - 1,  // inside the second report
      whole.size() - 1,                 // at the last byte of the last question
  };
  for (const std::size_t limit : limits) {
    FailingAfter output(limit);
    std::ostream out(&output);
    std::istringstream in(input);
    std::ostringstream err;
    start_clock(0);
    EXPECT_EQ(run_driver(in, out, err, three_seconds_per_reading), 1) << "limit " << limit;
    EXPECT_EQ(err.str(), WRITE_ERROR) << "limit " << limit;
    EXPECT_EQ(output.taken, whole.substr(0, limit)) << "limit " << limit;
  }
  FailingAfter roomy(whole.size());
  std::ostream out(&roomy);
  std::istringstream in(input);
  std::ostringstream err;
  start_clock(0);
  EXPECT_EQ(run_driver(in, out, err, three_seconds_per_reading), 0);
  EXPECT_EQ(err.str(), "");
}

TEST(RunDriver, SuccessiveRunsContinueOneRandomSequence) {
  // The clock's first reading, 42, seeds the generator once for the session.
  const Session session = run_session("y\ny\nn\n", 39);
  const std::size_t first_run = (GREETING + START).size();
  const std::size_t second_run = first_run + SCREEN_BYTES + report_lines(1).size() + AGAIN.size();
  EXPECT_EQ(session.out.substr(first_run, ROW_CELLS + 1),
            "  n      nn         nnn      n n  n n  nnn    n       n   n   n       n    n   \n");
  EXPECT_EQ(session.out.substr(second_run, ROW_CELLS + 1),
            "  ll   l   ll l    l        l    ll    l  l   l l     ll   l l l l l   l l l   \n");
}

TEST(RunDriver, SeedsTheGeneratorFromTheClock) {
  EXPECT_EQ(run_session("y\nn\n", 0).out, run_session("y\nn\n", 0).out);
  EXPECT_NE(run_session("y\nn\n", 0).out, run_session("y\nn\n", 100).out);
}

}  // namespace
}  // namespace tolvane
