// The cheapest programs that the fill's shape allows, for the instruction
// count per row (bench/count_instructions.py): the program's generator and
// cell pick, one clock reading per screen, each cell written on its own and
// each row flushed, with nothing else around them.
//
//   tolvane_idiom_floor put    std::cout.put per cell, unsynchronised, flush per row
//   tolvane_idiom_floor stdio  putchar per cell, fflush per row
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <string_view>

#include "timed_fill.h"

namespace {

using tolvane::BLANK_LIMIT;
using tolvane::GLYPH_BASE;
using tolvane::GLYPH_SPAN;
using tolvane::ROW_CELLS;
using tolvane::RUN_SECONDS;
using tolvane::SCREEN_ROWS;

// The program's generator, in this file so that it is inlined as the
// program's is in the fill's.
std::uint32_t random_state = 1;

std::uint32_t draw() {
  random_state = random_state * 214013U + 2531011U;
  return (random_state >> 16) & 0x7FFFU;
}

// Seeds and draws the glyph as the program does, then fills screens until
// the clock shows RUN_SECONDS past the start.
template <typename PutCell, typename EndRow>
void fill(PutCell put_cell, EndRow end_row) {
  random_state = static_cast<std::uint32_t>(std::time(nullptr));
  const char cells[] = {' ', static_cast<char>(draw() % GLYPH_SPAN + GLYPH_BASE)};
  const std::time_t start = std::time(nullptr);
  while (std::time(nullptr) - RUN_SECONDS < start) {
    for (int row = 0; row < SCREEN_ROWS; ++row) {
      for (int cell = 0; cell < ROW_CELLS; ++cell) {
        put_cell(cells[draw() > BLANK_LIMIT]);
      }
      end_row();
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view idiom = argc == 2 ? argv[1] : "";
  if (idiom == "put") {
    std::ios::sync_with_stdio(false);
    fill([](char cell) { std::cout.put(cell); }, [] { std::cout << std::endl; });
  } else if (idiom == "stdio") {
    fill([](char cell) { std::putchar(cell); },
         [] {
           std::putchar('\n');
           std::fflush(stdout);
         });
  } else {
    std::cerr << "usage: tolvane_idiom_floor put|stdio\n";
    return 2;
  }
  return 0;
}
