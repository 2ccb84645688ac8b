#pragma once
// What the user sees of an update: the updater's window, here text on a terminal.

#include <cstdint>
#include <cstdio>
#include <string>

namespace pellar::updaterapp {

class View {
 public:
  virtual ~View() = default;
  // The progress view: `value` of `max` bytes of the archive read.
  virtual void ShowProgress(int64_t value, int64_t max) = 0;
  // The error view: `text` and an "OK" button, waiting until it is pressed. False when the
  // window was closed instead.
  virtual bool ShowError(const std::string& text) = 0;
  // A failure that ends the update: `text` shown, nothing waited for.
  virtual void ShowFailure(const std::string& text) = 0;
};

// The window as lines of text: the progress redrawn in place on a terminal (a line every
// tenth elsewhere), "OK" pressed with Enter, the window closed by the end of the input.
class TerminalView final : public View {
 public:
  TerminalView(std::string title, FILE* out, FILE* in);
  void ShowProgress(int64_t value, int64_t max) override;
  bool ShowError(const std::string& text) override;
  void ShowFailure(const std::string& text) override;

 private:
  void EndProgress();  // the progress line ended, when one is shown

  std::string title_;
  FILE* out_;
  FILE* in_;
  bool terminal_;
  bool progress_shown_ = false;
  int percent_shown_ = -1;
};

}  // namespace pellar::updaterapp
