/*
 * Turns readings of a running byte count into a steady bytes-per-second figure; the owner calls
 * update often and reset when measuring should begin afresh.
 */
#pragma once
// The rate a transfer row shows: sampled at most once a second, smoothed 0.3
// new against 0.7 old, started again when the byte count goes back.
#include <chrono>
#include <cmath>
#include <cstdint>
#include <optional>

namespace korvane::desktop::workspace::files {

class TransferRate {
public:
  using Clock = std::chrono::steady_clock;
  TransferRate(Clock::time_point start, std::uint64_t bytes) { reset(start, bytes); }

  void reset(Clock::time_point now, std::uint64_t bytes) {
    has_rate_ = false;
    sample_at_ = now;
    sample_bytes_ = last_bytes_ = bytes;
  }

  std::optional<std::uint64_t> update(Clock::time_point now, std::uint64_t bytes) {
    // Without this the unsigned subtraction below would wrap to a huge sample.
    if (bytes < last_bytes_) reset(now, bytes);
    last_bytes_ = bytes;
    const auto elapsed = std::chrono::duration<double>(now - sample_at_).count();
    if (elapsed >= 1.0) {
      const double sample = double(bytes - sample_bytes_) / elapsed;
      // The first sample is taken whole; after that, a held 1000 and a sample of 2000 give 1300.
      rate_ = has_rate_ ? 0.3 * sample + 0.7 * rate_ : sample;
      has_rate_ = true;
      sample_at_ = now;
      sample_bytes_ = bytes;
    }
    // Nothing is known until a full second has been measured.
    if (!has_rate_) return std::nullopt;
    return saturate(std::round(rate_));
  }

private:
  static std::uint64_t saturate(double v) {
    // Written as a negation so that NaN gives 0 too.
    if (!(v > 0)) return 0;
    // Casting a double beyond the integer's range is undefined, so it is capped first.
    if (v >= 18446744073709551615.0) return UINT64_MAX;
    return std::uint64_t(v);
  }
  bool has_rate_ = false;
  double rate_ = 0;
  Clock::time_point sample_at_;
  std::uint64_t sample_bytes_ = 0, last_bytes_ = 0;
};

}  // namespace korvane::desktop::workspace::files
