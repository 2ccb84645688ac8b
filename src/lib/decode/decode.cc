/*
 * Turns a chain of Where nodes, each linked to its parent, into the path that error texts name,
 * finds the options given at the chain's root, and looks up object members by exact key before
 * falling back to a case-insensitive match.
 */
#include "lib/decode/decode.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace pellar::decode {
namespace {

bool EqualFold(std::string_view a, std::string_view b) {
  return std::ranges::equal(
      a, b, [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

}  // namespace

std::string Where::Path() const {
  std::vector<const Where*> chain;
  // Stops at the root, which has neither a name nor an index: root, "folders", [2], "path" gives
  // "folders[2].path", with no dot at the start or before an index.
  for (const Where* w = this; w && (w->is_index || !w->name.empty()); w = w->parent)
    chain.push_back(w);
  std::string path;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    if ((*it)->is_index) {
      path += '[' + std::to_string((*it)->index) + ']';
    } else {
      if (!path.empty()) path += '.';
      path += (*it)->name;
    }
  }
  return path;
}

const Options& Where::Root() const {
  static const Options kDefault;
  const Where* at = this;
  while (at->parent) at = at->parent;
  return at->options ? *at->options : kDefault;
}

Error At(const Where& where, const Error& reason) {
  std::string path = where.Path();
  if (path.empty())
    return Error("cannot decode the parameters: " + reason.message(), reason.code());
  return Error("cannot decode \"" + path + "\": " + reason.message(), reason.code());
}

const nlohmann::json* Member(const nlohmann::json& object, std::string_view name) {
  // An exact key wins over a case-only match; otherwise the first folded match in the object's
  // order is taken.
  if (auto it = object.find(name); it != object.end()) return &*it;
  for (auto it = object.begin(); it != object.end(); ++it)
    if (EqualFold(it.key(), name)) return &*it;
  return nullptr;
}

}  // namespace pellar::decode
