#pragma once
// The languages of the user interface, as codes such as "en-US".

#include <functional>
#include <string>
#include <vector>

namespace pellar::utils {

// Reads an environment variable; null when it is not set.
using Environment = std::function<const char*(const char* name)>;

// The interface languages in order of preference, from LANGUAGE (a list joined by
// ":") and then the message locale (LC_ALL, else LC_MESSAGES, else LANG):
// "en_US.UTF-8" gives "en-US"; entries without a region give nothing; under the
// locale "C" or "POSIX" there are none.
std::vector<std::string> UILanguages(const Environment& env);
std::vector<std::string> UILanguages();

}  // namespace pellar::utils
