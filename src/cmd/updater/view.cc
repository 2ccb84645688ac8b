/*
 * Shows the update as text: the title is printed once, and progress is a 25-character bar with a
 * percent and byte counts. On a terminal the bar is redrawn in place after a carriage return.
 * Elsewhere a new line is printed only when the tenth changes. EndProgress ends an open progress
 * line before a failure or prompt is printed. ShowError waits for one line of input, and end of
 * input counts as the window being closed.
 */
#include "cmd/updater/view.h"

#include <unistd.h>

#include <algorithm>

namespace pellar::updaterapp {

TerminalView::TerminalView(std::string title, FILE* out, FILE* in)
    : title_(std::move(title)), out_(out), in_(in), terminal_(::isatty(::fileno(out)) == 1) {
  std::fprintf(out_, "%s\n", title_.c_str());
  std::fflush(out_);
}

void TerminalView::ShowProgress(int64_t value, int64_t max) {
  // For example, 512 of 2048 bytes gives 25 percent, so filled is 6 of the 25 cells.
  const int percent =
      max > 0 ? static_cast<int>(std::clamp<int64_t>(value * 100 / max, 0, 100)) : 0;
  if (!progress_shown_) {
    std::fprintf(out_, "Update progress\n");
    progress_shown_ = true;
    percent_shown_ = -1;
  }
  // A redraw for every read of the archive would flood the terminal: one per percent.
  if (percent == percent_shown_ || (!terminal_ && percent / 10 == percent_shown_ / 10)) return;
  percent_shown_ = percent;
  const int filled = percent / 4;
  std::fprintf(out_, "%s[%s%s] %3d%% %lld of %lld bytes%s", terminal_ ? "\r" : "",
               std::string(filled, '#').c_str(), std::string(25 - filled, ' ').c_str(), percent,
               static_cast<long long>(value), static_cast<long long>(max), terminal_ ? "" : "\n");
  std::fflush(out_);
}

void TerminalView::EndProgress() {
  if (progress_shown_ && terminal_) std::fprintf(out_, "\n");
  progress_shown_ = false;
}

void TerminalView::ShowFailure(const std::string& text) {
  EndProgress();
  std::fprintf(out_, "%s\n", text.c_str());
  std::fflush(out_);
}

bool TerminalView::ShowError(const std::string& text) {
  EndProgress();
  std::fprintf(out_, "%s\n[ OK ] (press Enter) ", text.c_str());
  std::fflush(out_);
  char* line = nullptr;
  size_t capacity = 0;
  // getline returns -1 at end of input or on error, and the newline then keeps later output off
  // the prompt's line.
  const bool pressed = ::getline(&line, &capacity, in_) >= 0;
  std::free(line);
  if (!pressed) std::fprintf(out_, "\n");
  return pressed;
}

}  // namespace pellar::updaterapp
