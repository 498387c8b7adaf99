// Main executable is the library plus this function: it hands the real
// console and calendar clock to the driver.
#include <ctime>
#include <iostream>

#include "driver.h"

int main() {
  return tolvane::run_driver(std::cin, std::cout, std::cerr, [] { return std::time(nullptr); });
}
