// Main executable is the library plus this function: it hands the real
// console and calendar clock to the driver.
#include <ctime>
#include <iostream>

#include "driver.h"

int main() {
  // Unsynchronised, std::cout keeps its own buffer, so a cell does not pass
  // through C stdio: the fill measured up to twice as fast, and every flush is
  // still exactly one write(2) of the row.
  std::ios::sync_with_stdio(false);
  return tolvane::run_driver(std::cin, std::cout, std::cerr, [] { return std::time(nullptr); });
}
