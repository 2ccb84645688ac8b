/*
 * Decides whether an OAuth token may still be used, and converts expiry times between text and
 * system-clock time points. IsValid reads a token's expiry through ParseUtcTime. ParseUtcTime
 * walks one cursor through the text with the Digits and Expect helpers, each of which advances the
 * position only on success. FormatUtcTime writes the same shape back.
 */
#include "account/token.h"

#include <cstdio>

namespace pellar::account {
namespace {

using std::chrono::system_clock;
// IsValid treats a token as expired this long before its written expiry: an expiry of 12:00:00
// fails from 11:59:50 on, since now must be strictly earlier.
constexpr std::chrono::seconds kExpiryMargin{10};

// Reads exactly `width` digits at `pos`.
bool Digits(std::string_view text, size_t& pos, size_t width, int& out) {
  // Too few characters left fails before any digit is read; on a bad digit pos is left unchanged
  // but out is already partly written.
  if (pos + width > text.size()) return false;
  out = 0;
  for (size_t i = 0; i < width; ++i) {
    char c = text[pos + i];
    if (c < '0' || c > '9') return false;
    out = out * 10 + (c - '0');
  }
  pos += width;
  return true;
}

bool Expect(std::string_view text, size_t& pos, char c) {
  if (pos >= text.size() || text[pos] != c) return false;
  ++pos;
  return true;
}

}  // namespace

bool IsValid(const std::optional<OAuthToken>& token, system_clock::time_point now) {
  if (!token || token->access_token.empty()) return false;
  if (token->expiry.empty()) return true;
  auto expiry = ParseUtcTime(token->expiry);
  // An unreadable expiry yields no time point, so the token counts as invalid rather than as never
  // expiring.
  return expiry && now < *expiry - kExpiryMargin;
}

Result<system_clock::time_point> ParseUtcTime(std::string_view text) {
  auto bad = [&] {
    return Fail("parsing time \"" + std::string(text) + "\": not of the form 2006-01-02T15:04:05Z",
                ErrorCode::kInvalidArgument);
  };
  size_t pos = 0;
  int year, month, day, hour, minute, second;
  if (!Digits(text, pos, 4, year) || !Expect(text, pos, '-') || !Digits(text, pos, 2, month) ||
      !Expect(text, pos, '-') || !Digits(text, pos, 2, day) || !Expect(text, pos, 'T') ||
      !Digits(text, pos, 2, hour) || !Expect(text, pos, ':') || !Digits(text, pos, 2, minute) ||
      !Expect(text, pos, ':') || !Digits(text, pos, 2, second))
    return bad();
  std::chrono::nanoseconds fraction{0};
  // A point or a comma starts the fraction; digits after the ninth are consumed but ignored, so
  // ".1234567891" gives 123456789 ns.
  if (pos < text.size() && (text[pos] == '.' || text[pos] == ',')) {
    ++pos;
    size_t start = pos;
    int64_t nanos = 0, scale = 1'000'000'000;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      if (scale > 1) {
        scale /= 10;
        nanos += (text[pos] - '0') * scale;
      }
      ++pos;
    }
    // A separator with no digit after it is rejected.
    if (pos == start) return bad();
    fraction = std::chrono::nanoseconds(nanos);
  }
  if (!Expect(text, pos, 'Z') || pos != text.size()) return bad();
  std::chrono::year_month_day date{std::chrono::year(year), std::chrono::month(month),
                                   std::chrono::day(day)};
  // year_month_day::ok rejects days such as February 30; a second of 60 is rejected too, so leap
  // seconds do not parse.
  if (!date.ok() || hour > 23 || minute > 59 || second > 59) return bad();
  auto time = std::chrono::sys_days(date) + std::chrono::hours(hour) +
              std::chrono::minutes(minute) + std::chrono::seconds(second) + fraction;
  return std::chrono::time_point_cast<system_clock::duration>(time);
}

std::string FormatUtcTime(system_clock::time_point time) {
  auto nanos = std::chrono::time_point_cast<std::chrono::nanoseconds>(time);
  auto days = std::chrono::floor<std::chrono::days>(nanos);
  std::chrono::year_month_day date(days);
  std::chrono::hh_mm_ss clock(nanos - days);
  char text[64];
  int n = std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d",
                        static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                        static_cast<unsigned>(date.day()), static_cast<int>(clock.hours().count()),
                        static_cast<int>(clock.minutes().count()),
                        static_cast<int>(clock.seconds().count()));
  std::string out(text, n);
  // The fraction is written to nine digits and its trailing zeros are dropped: 500000000 ns
  // becomes ".5", and a whole second gets no fraction at all.
  if (auto sub = clock.subseconds().count(); sub > 0) {
    char digits[16];
    int m = std::snprintf(digits, sizeof digits, ".%09lld", static_cast<long long>(sub));
    std::string fraction(digits, m);
    while (fraction.back() == '0') fraction.pop_back();
    out += fraction;
  }
  return out + "Z";
}

}  // namespace pellar::account
