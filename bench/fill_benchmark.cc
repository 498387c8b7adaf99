// Rows per second of the fill's output path and of the limit its shape allows:
// the same 79 draws per row and one write(2) of the whole 80-byte row.
//
// Standard output is the sink; run_benchmarks.py starts this program with it
// on /dev/null, a drained pipe and a drained pseudo-terminal. With --discard
// the stream writes into a buffer that throws its bytes away instead.
// With --stdio-sync, std::cout stays synchronised with C stdio, as it is by
// default, to compare against the program's choice.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iostream>
#include <string_view>

#include "bench_state.h"
#include "timed_fill.h"

namespace {

using tolvane::BLANK_LIMIT;
using tolvane::next_random;
using tolvane::ROW_CELLS;
using tolvane::SCREEN_ROWS;

constexpr int SCREENS_PER_CALL = 40;
constexpr std::size_t ROW_BYTES = ROW_CELLS + 1;
constexpr char CELLS[] = {' ', '#'};
constexpr const char* CELL_TEXTS[] = {" ", "#"};

// Lets one call of run_timed_fill print SCREENS_PER_CALL screens: the first
// reading is the start, the next ones continue, the last ends the run.
int clock_readings = 0;
std::time_t screens_clock() {
  return clock_readings++ <= SCREENS_PER_CALL ? 0 : tolvane::RUN_SECONDS;
}

// A stream buffer that takes every byte and throws it away, as cheap as a sink
// can be, with a put area like a file's.
class DiscardingBuffer : public std::streambuf {
 public:
  DiscardingBuffer() { setp(area_.data(), area_.data() + area_.size()); }

 protected:
  int_type overflow(int_type c) override {
    setp(area_.data(), area_.data() + area_.size());
    return traits_type::not_eof(c);
  }
  int sync() override {
    setp(area_.data(), area_.data() + area_.size());
    return 0;
  }
  std::streamsize xsputn(const char* /*bytes*/, std::streamsize count) override { return count; }

 private:
  std::array<char, BUFSIZ> area_{};
};

bool discard = false;
DiscardingBuffer discarding_buffer;
std::ostream discarding_stream(&discarding_buffer);

std::ostream& sink_stream() { return discard ? discarding_stream : std::cout; }

void count_rows(benchmark::State& state, std::int64_t rows_per_iteration) {
  state.counters["rows_per_second"] = benchmark::Counter(
      static_cast<double>(state.iterations() * rows_per_iteration), benchmark::Counter::kIsRate);
}

// The program's own fill code.
// cppcheck-suppress constParameterCallback ; Google Benchmark passes a mutable state
void BM_ProgramFill(benchmark::State& state) {
  std::ostream& out = sink_stream();
  for (auto _ : state) {
    clock_readings = 0;
    tolvane::BenchState bench_state;
    tolvane::run_timed_fill(bench_state, out, screens_clock);
  }
  count_rows(state, std::int64_t{SCREEN_ROWS} * SCREENS_PER_CALL);
}

// Other idioms for the same cells, to choose among.
void BM_CellAsInsertedChar(benchmark::State& state) {
  std::ostream& out = sink_stream();
  for (auto _ : state) {
    for (int cell = 0; cell < ROW_CELLS; ++cell) {
      out << CELLS[next_random() > BLANK_LIMIT];
    }
    out << std::endl;
  }
  count_rows(state, 1);
}

void BM_CellAsInsertedString(benchmark::State& state) {
  std::ostream& out = sink_stream();
  for (auto _ : state) {
    for (int cell = 0; cell < ROW_CELLS; ++cell) {
      out << CELL_TEXTS[next_random() > BLANK_LIMIT];
    }
    out << std::endl;
  }
  count_rows(state, 1);
}

// The plain C stdio idiom: putchar per cell, fflush per row.
void BM_StdioPutchar(benchmark::State& state) {
  for (auto _ : state) {
    for (int cell = 0; cell < ROW_CELLS; ++cell) {
      std::putchar(CELLS[next_random() > BLANK_LIMIT]);
    }
    std::putchar('\n');
    std::fflush(stdout);
  }
  count_rows(state, 1);
}

// The limit of the shape: the row built in a local buffer, one write per row.
void BM_Limit(benchmark::State& state) {
  std::array<char, ROW_BYTES> row{};
  row[ROW_CELLS] = '\n';
  for (auto _ : state) {
    for (int cell = 0; cell < ROW_CELLS; ++cell) {
      row[static_cast<std::size_t>(cell)] = CELLS[next_random() > BLANK_LIMIT];
    }
    if (discard) {
      discarding_buffer.sputn(row.data(), row.size());
    } else {
      benchmark::DoNotOptimize(write(STDOUT_FILENO, row.data(), row.size()));
    }
  }
  count_rows(state, 1);
}

BENCHMARK(BM_ProgramFill);
BENCHMARK(BM_CellAsInsertedChar);
BENCHMARK(BM_CellAsInsertedString);
BENCHMARK(BM_StdioPutchar);
BENCHMARK(BM_Limit);

}  // namespace

int main(int argc, char** argv) {
  bool stdio_sync = false;
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--discard") {
      discard = true;
    } else if (arg == "--stdio-sync") {
      stdio_sync = true;
    } else {
      argv[kept++] = argv[i];
    }
  }
  argc = kept;
  std::ios::sync_with_stdio(stdio_sync);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
