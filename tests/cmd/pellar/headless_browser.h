#pragma once
// A headless Chromium driven over its DevTools pipe, for asking a page what it shows now
// rather than taking its DOM at a fixed moment:
//
//   HeadlessBrowser browser(profile.path());
//   auto page = browser.Open("http://127.0.0.1:8080/");
//   std::string html = browser.Evaluate(*page, "document.documentElement.outerHTML");
//
// Every wait ends by a deadline; the browser is killed when the object goes.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace pellar::testing {

class HeadlessBrowser {
 public:
  // Starts /usr/bin/chromium with its profile in `profile` and every host name unresolvable.
  explicit HeadlessBrowser(const std::filesystem::path& profile);
  HeadlessBrowser(const HeadlessBrowser&) = delete;
  HeadlessBrowser& operator=(const HeadlessBrowser&) = delete;
  ~HeadlessBrowser();

  // A new tab loading `url`: the DevTools session to evaluate in, or nullopt.
  std::optional<std::string> Open(const std::string& url);
  // The string `expression` gives in the page (empty when it fails or is not a string).
  std::string Evaluate(const std::string& session, const std::string& expression);
  // Closes the browser; true when it ended by itself within a few seconds.
  bool Close();
  // Why the last call failed, for the test's message.
  const std::string& error() const { return error_; }

 private:
  // Sends a command and waits for its answer (events in between are skipped).
  std::optional<nlohmann::json> Call(const std::string& method, nlohmann::json params,
                                     const std::string& session = "");
  bool ReadMessage(std::string& message, std::chrono::steady_clock::time_point deadline);

  pid_t pid_ = -1;
  int to_browser_ = -1, from_browser_ = -1;
  int next_id_ = 1;
  std::string pending_;  // bytes read after the last whole message
  std::string error_;
};

}  // namespace pellar::testing
