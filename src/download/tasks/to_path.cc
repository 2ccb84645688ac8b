#include "download/tasks/to_path.h"

#include <algorithm>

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

bool IsContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// At most `limit` bytes of `text`, never ending inside a character.
std::string_view CutAt(std::string_view text, size_t limit) {
  if (text.size() <= limit) return text;
  size_t end = limit;
  while (end > 0 && IsContinuationByte(text[end])) --end;
  return text.substr(0, end);
}

}  // namespace

std::string FitName(std::string_view name, std::string_view suffix) {
  size_t dot = name.rfind('.');
  // A leading dot begins a hidden name, not an extension; a long tail is no extension either.
  if (dot == 0 || dot == std::string_view::npos || name.size() - dot > kMaxNameBytes / 4)
    dot = name.size();
  const std::string_view extension = name.substr(dot);
  const size_t room = kMaxNameBytes - std::min(kMaxNameBytes, suffix.size() + extension.size());
  std::string fitted(CutAt(name.substr(0, dot), room));
  return fitted.append(suffix).append(extension);
}

std::string PathElement(std::string_view name) {
  std::string element = Clean(name);
  for (char& c : element) {
    if (IsSeparator(c) || c == '\0') c = '-';
  }
  return element == ".." ? "-" : FitName(element);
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
