#include "lib/backtrace/backtrace.h"

#include <backtrace.h>
#include <cxxabi.h>
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

namespace pellar::backtrace {
namespace {

// libbacktrace caches what it reads of the binaries in a state that is never freed:
// one for the process, shared by every thread.
backtrace_state* State() {
  static backtrace_state* state = backtrace_create_state(nullptr, 1, nullptr, nullptr);
  return state;
}

// Errors only mean that a frame stays unnamed.
void IgnoreError(void*, const char*, int) {}

std::string Hex(uintptr_t value) {
  char text[2 + 2 * sizeof value + 1];
  std::snprintf(text, sizeof text, "0x%jx", static_cast<uintmax_t>(value));
  return text;
}

// The symbol that holds `pc`: from the symbol table, or else from the dynamic one (all that
// is left of a stripped library).
struct Symbol {
  std::string name;
  uintptr_t start = 0;
};
std::optional<Symbol> SymbolOf(uintptr_t pc) {
  Symbol symbol;
  backtrace_syminfo(
      State(), pc,
      [](void* data, uintptr_t, const char* name, uintptr_t start, uintptr_t) {
        if (name) *static_cast<Symbol*>(data) = {Demangle(name), start};
      },
      IgnoreError, &symbol);
  if (!symbol.name.empty()) return symbol;
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(pc), &info) && info.dli_sname)
    return Symbol{Demangle(info.dli_sname), reinterpret_cast<uintptr_t>(info.dli_saddr)};
  return std::nullopt;
}

std::string BinaryOf(uintptr_t pc) {
  Dl_info info{};
  return dladdr(reinterpret_cast<void*>(pc), &info) && info.dli_fname ? info.dli_fname : "?";
}

struct Line {
  std::string function;
  std::string place;  // "file:line"
};

// What the debug information says of `pc`: the function and place of each inlined call,
// the innermost first, then the function that holds them.
std::vector<Line> LinesOf(uintptr_t pc) {
  std::vector<Line> lines;
  backtrace_pcinfo(
      State(), pc,
      [](void* data, uintptr_t, const char* file, int line, const char* function) {
        if (function && file)
          static_cast<std::vector<Line>*>(data)->push_back(
              {Demangle(function), std::string(file) + ":" + std::to_string(line)});
        return 0;
      },
      IgnoreError, &lines);
  return lines;
}

}  // namespace

__attribute__((noinline)) size_t CaptureInto(std::span<uintptr_t> out, int skip) {
  struct Frames {
    std::span<uintptr_t> out;
    size_t count = 0;
  } frames{out};
  backtrace_simple(
      State(), skip + 1,
      [](void* data, uintptr_t pc) {
        auto* frames = static_cast<Frames*>(data);
        if (frames->count == frames->out.size()) return 1;
        // libbacktrace ends some stacks with an all-ones address.
        if (pc != UINTPTR_MAX) frames->out[frames->count++] = pc;
        return 0;
      },
      IgnoreError, &frames);
  return frames.count;
}

__attribute__((noinline)) std::vector<uintptr_t> Capture(int skip) {
  uintptr_t pcs[64];
  return std::vector<uintptr_t>(pcs, pcs + CaptureInto(pcs, skip + 1));
}

std::string Describe(std::span<const uintptr_t> pcs) {
  std::string out;
  for (uintptr_t pc : pcs) {
    auto symbol = SymbolOf(pc);
    auto lines = LinesOf(pc);
    if (!lines.empty()) {
      // The debug information names a function by its bare name; the symbol names it in full.
      if (symbol) lines.back().function = symbol->name;
      for (const auto& line : lines) out += line.function + " at " + line.place + "\n";
    } else if (symbol) {
      out += symbol->name + "+" + Hex(pc - symbol->start) + " in " + BinaryOf(pc) + "\n";
    } else {
      out += Hex(pc) + " in " + BinaryOf(pc) + "\n";
    }
  }
  return out;
}

std::string Demangle(const char* name) {
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> plain(
      abi::__cxa_demangle(name, nullptr, nullptr, &status), &std::free);
  return status == 0 && plain ? std::string(plain.get()) : std::string(name);
}

}  // namespace pellar::backtrace
