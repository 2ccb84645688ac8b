#pragma once
// Running a helper program and reading what it prints.

#include <string>
#include <vector>

#include "lib/errors/error.h"

namespace pellar::utils {

// Runs the program (looked up in PATH when the name has no slash) with the arguments,
// no shell in between, and waits for it. Gives its standard output split at every
// "\n" after "\r\n" became "\n" (a final line break leaves a last, empty line). A
// program that cannot start or that ends with a non-zero code is an error.
Result<std::vector<std::string>> GetCommandOutput(const std::string& program,
                                                  const std::vector<std::string>& arguments);

// Output text as lines, by the rule above.
std::vector<std::string> SplitOutputLines(std::string text);

}  // namespace pellar::utils
