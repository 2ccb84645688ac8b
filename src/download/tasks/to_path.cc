#include "download/tasks/to_path.h"

namespace pellar::tasks {
namespace {

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// Lexical cleaning of a path: "." elements go, ".." removes the element before it (a leading
// ".." stays), runs of separators and a trailing one go, a rooted path stays rooted.
std::string Clean(std::string_view path) {
  const bool rooted = !path.empty() && IsSeparator(path.front());
  std::vector<std::string_view> elements;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = start;
    while (end < path.size() && !IsSeparator(path[end])) ++end;
    std::string_view element = path.substr(start, end - start);
    if (element.empty() || element == ".") {
      // dropped
    } else if (element == "..") {
      if (!elements.empty() && elements.back() != "..") {
        elements.pop_back();
      } else if (!rooted) {
        elements.push_back(element);
      }
    } else {
      elements.push_back(element);
    }
    start = end + 1;
  }
  std::string cleaned = rooted ? "/" : "";
  for (size_t i = 0; i < elements.size(); ++i) {
    if (i > 0) cleaned += '/';
    cleaned += elements[i];
  }
  return cleaned.empty() ? "." : cleaned;
}

}  // namespace

std::string PathElement(std::string_view name) {
  std::string element = Clean(name);
  for (char& c : element) {
    if (IsSeparator(c) || c == '\0') c = '-';
  }
  return element == ".." ? "-" : element;
}

std::string ToPath(const std::vector<std::string>& names) {
  std::string path;
  for (const std::string& name : names) {
    std::string element = PathElement(name);
    if (element == ".") continue;
    if (!path.empty()) path += '/';
    path += element;
  }
  return path.empty() ? "." : path;
}

}  // namespace pellar::tasks
