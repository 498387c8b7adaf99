// Runs whole sessions on fuzzer-chosen input and checks every byte of the
// output against the grammar of a session.
//
// Input layout: byte 0 picks how many screens each run prints (0 to
// MAX_SCREENS), byte 1 the clock's first reading; the rest is standard input.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <sstream>
#include <string>
#include <string_view>

#include "driver.h"
#include "session_texts.h"
#include "timed_fill.h"

namespace {

constexpr int MAX_SCREENS = 4;
using session_texts::AGAIN;
using session_texts::GREETING;
using session_texts::START;
constexpr std::string_view BLANKS = " \t\n\r\v\f";
constexpr int END_OF_INPUT = -1;

struct Rank {
  float bound;
  std::string_view text;
};
constexpr Rank RANKS[] = {
    {11000.0F, "10: WOAHHHHHH! SUPERCOMPUTER!"},
    {6500.0F, "9: WOW! This must be an Athlon."},
    {5000.0F, "8: Pentium 4."},
    {3500.0F, "7: Pentium III."},
    {2000.0F, "6: Pentium 2."},
    {1000.0F, "5: Pentium."},
    {750.0F, "4: 486."},
    {500.0F, "3: 386."},
    {250.0F, "2: 286."},
    {100.0F, "1: 8088."},
    {0.0F, "0: microcontroller."},
};

// The fake clock: the first reading seeds the generator; after that every
// run takes screens_per_run + 2 readings (the start, one before each screen,
// and the one that ends the run five seconds on). Each run needs an answer
// from the input, so a session that reads the clock more than
// readings_allowed times has a run that does not end where it should.
int screens_per_run = 0;
int readings_in_run = 0;
bool seeded = false;
std::time_t now = 0;
std::size_t readings_allowed = 0;

std::time_t fuzz_clock() {
  if (readings_allowed-- == 0) {
    std::fputs("the clock was read more often than the runs allow: a run never ends\n", stderr);
    std::abort();
  }
  if (!seeded) {
    seeded = true;
    return now;
  }
  if (readings_in_run++ == screens_per_run + 1) {
    readings_in_run = 0;
    now += tolvane::RUN_SECONDS;
  }
  return now;
}

[[noreturn]] void fail(const char* what, std::size_t at) {
  std::fprintf(stderr, "output grammar broken: %s at byte %zu\n", what, at);
  std::abort();
}

std::string formatted(float value) {
  std::ostringstream text;
  text << value;
  return text.str();
}

// Reads the output of one session and fails unless it follows the grammar.
class Checker {
 public:
  Checker(std::string_view out, std::string_view in) : out_(out), in_(in) {}

  void expect(std::string_view text, const char* what) {
    if (out_.substr(at_, text.size()) != text) {
      fail(what, at_);
    }
    at_ += text.size();
  }

  // The next character a read takes from the input, or END_OF_INPUT.
  int next_answer() {
    const std::size_t found = in_.find_first_not_of(BLANKS, in_at_);
    if (found == std::string_view::npos) {
      in_at_ = in_.size();
      return END_OF_INPUT;
    }
    in_at_ = found + 1;
    return static_cast<unsigned char>(in_[found]);
  }

  void expect_screens(int screens) {
    int glyph = -1;
    for (int row = 0; row < screens * tolvane::SCREEN_ROWS; ++row) {
      for (int cell = 0; cell < tolvane::ROW_CELLS; ++cell, ++at_) {
        if (at_ >= out_.size()) {
          fail("screen cut short", at_);
        }
        const auto byte = static_cast<unsigned char>(out_[at_]);
        if (byte == ' ') {
          continue;
        }
        if (byte < tolvane::GLYPH_BASE || byte >= tolvane::GLYPH_BASE + tolvane::GLYPH_SPAN) {
          fail("glyph out of range", at_);
        }
        if (glyph != -1 && byte != glyph) {
          fail("second glyph in one run", at_);
        }
        glyph = byte;
      }
      expect("\n", "row not ended");
    }
  }

  void expect_report(float score, float average, int runs) {
    expect("You received " + formatted(score) + " Tolvanes!\n", "score line");
    expect("Your average score is " + formatted(average) + "!\n", "average line");
    expect("Your average is of " + std::to_string(runs) + " scores!\n", "count line");
    expect("Your rank is ", "rank line");
    const Rank* rank = RANKS;
    while (average < rank->bound) {
      ++rank;
    }
    expect(rank->text, "rank text");
    expect("\n", "rank line not ended");
  }

  void expect_end() {
    if (at_ != out_.size()) {
      fail("output after the end", at_);
    }
  }

 private:
  std::string_view out_;
  std::string_view in_;
  std::size_t at_ = 0;
  std::size_t in_at_ = 0;
};

void check_session(std::string_view out, std::string_view in, int screens) {
  Checker checker(out, in);
  checker.expect(GREETING, "greeting");
  std::string_view question = START;
  const float score = static_cast<float>(screens * tolvane::SCREEN_ROWS);
  float average = 0.0F;
  int runs = 0;
  for (;;) {
    checker.expect(question, "question");
    const int answer = checker.next_answer();
    if (answer == END_OF_INPUT || answer == 'n' || answer == 'N') {
      checker.expect_end();
      return;
    }
    if (answer == 'y' || answer == 'Y') {
      ++runs;
      average = runs == 1 ? score : (average + score) / 2.0F;
      checker.expect_screens(screens);
      checker.expect_report(score, average, runs);
      question = AGAIN;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) {
    return 0;
  }
  screens_per_run = data[0] % (MAX_SCREENS + 1);
  readings_in_run = 0;
  seeded = false;
  now = data[1];
  const std::string input(reinterpret_cast<const char*>(data + 2), size - 2);
  readings_allowed = 1 + input.size() * static_cast<std::size_t>(screens_per_run + 2);

  std::istringstream in(input);
  std::ostringstream out;
  std::ostringstream err;
  const int status = tolvane::run_driver(in, out, err, fuzz_clock);
  if (status != 0 || !err.str().empty()) {
    fail("failure reported on a working stream", 0);
  }
  check_session(out.str(), input, screens_per_run);
  return 0;
}
