// Each benchmark of an operation is paired with its floor (the bare system calls it cannot beat)
// and judged by the ratio of their times in the same run.
#pragma once

#include <string>
#include <vector>

namespace harborlift::bench {

struct Comparison {
  std::string operation;  // benchmark name of the operation
  std::string floor;      // benchmark name of its floor
  double target;          // the ratio it should stay within; 0 when only reported
};

// Registers a comparison to print after the run; returns true so it can initialise a static.
bool compare(std::string operation, std::string floor, double target);

const std::vector<Comparison>& comparisons();

}  // namespace harborlift::bench
