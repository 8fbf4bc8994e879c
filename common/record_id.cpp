/*
 * Makes, parses and prints 128-bit identifiers in the UUID version 7 layout: 48 bits of
 * milliseconds, a 42-bit counter split around the variant bits, and 32 random bits. next() updates
 * time and counter under one lock, so identifiers from one generator sort in the order their
 * counters were taken, even when the clock goes back. parse() accepts only the spelling encode()
 * writes, so an identifier has one text form.
 */
#include "common/record_id.h"

#include <mutex>

#include "common/clock.h"
#include "common/crypto/random.h"

namespace korvane {
namespace {

constexpr char kHex[] = "0123456789abcdef";
constexpr bool is_dash_pos(std::size_t i) { return i == 8 || i == 13 || i == 18 || i == 23; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;  // upper case is not canonical
}

constexpr std::uint64_t kCounterBits = 42;
constexpr std::uint64_t kCounterMax = (std::uint64_t{1} << kCounterBits) - 1;

}  // namespace

struct RecordIdGenerator::State {
  ClockMs clock;
  Random random;
  std::uint64_t fresh_mask;
  std::mutex m;
  // Below any time next() accepts, so the first call takes a fresh counter.
  std::int64_t last_ms = -1;
  std::uint64_t counter = 0;
};

RecordIdGenerator::RecordIdGenerator()
    : RecordIdGenerator([] { return clock::now_unix_ms(); }, [] { return crypto::random_u64(); }) {}

// The mask is cut to 42 bits so that a fresh counter cannot reach into the version bits.
RecordIdGenerator::RecordIdGenerator(ClockMs c, Random r, std::uint64_t fresh_counter_mask)
    : state_(new State{std::move(c), std::move(r), fresh_counter_mask & kCounterMax}) {}

RecordIdGenerator::~RecordIdGenerator() { delete state_; }

RecordId RecordIdGenerator::next() {
  State& s = *state_;
  // A random source passed in must therefore allow calls from several threads at once.
  const std::uint64_t tail = s.random();  // 32 random bits at the end; drawn outside the lock
  std::int64_t ms;
  std::uint64_t counter;
  {
    std::lock_guard lock(s.m);
    std::int64_t now = s.clock();
    if (now < 0) now = 0;
    if (now > s.last_ms) {
      s.last_ms = now;
      // A fresh random start with the top bit clear leaves room to count within the millisecond.
      s.counter = s.random() & s.fresh_mask;
    } else if (s.counter < kCounterMax) {
      // Same millisecond, or the clock went back: keep the last time and count on.
      ++s.counter;
    } else {
      // The counter is used up: borrow the next millisecond.
      ++s.last_ms;
      s.counter = s.random() & s.fresh_mask;
    }
    ms = s.last_ms;
    counter = s.counter;
  }
  const std::uint64_t ts = static_cast<std::uint64_t>(ms) & 0xFFFF'FFFF'FFFFull;
  // The upper 12 counter bits go here and the lower 30 into lo: a counter of 2^30 + 5 gives 1 here
  // and 5 there.
  const std::uint64_t hi = (ts << 16) | (std::uint64_t{0x7} << 12) | (counter >> 30);
  const std::uint64_t lo = (std::uint64_t{0x2} << 62) | ((counter & 0x3FFF'FFFFull) << 32) | (tail & 0xFFFF'FFFFull);
  RecordId::Bytes b{};
  for (int i = 0; i < 8; ++i) {
    b[i] = static_cast<std::uint8_t>(hi >> (56 - 8 * i));
    b[8 + i] = static_cast<std::uint8_t>(lo >> (56 - 8 * i));
  }
  return RecordId::from_bytes(b);
}

RecordId RecordId::make() {
  // Never destroyed: identifiers may be made while the process shuts down.
  static RecordIdGenerator* gen = new RecordIdGenerator();
  return gen->next();
}

std::optional<RecordId> RecordId::parse(std::string_view text) noexcept {
  if (text.size() != kTextSize) return std::nullopt;
  Bytes b{};
  std::size_t n = 0;
  for (std::size_t i = 0; i < kTextSize;) {
    if (is_dash_pos(i)) {
      if (text[i] != '-') return std::nullopt;
      ++i;
      continue;
    }
    // Dashes sit after an even number of digits, so a pair never spans one and i + 1 stays inside
    // the text.
    const int h = hex_value(text[i]);
    const int l = hex_value(text[i + 1]);
    if (h < 0 || l < 0) return std::nullopt;
    b[n++] = static_cast<std::uint8_t>(h << 4 | l);
    i += 2;
  }
  if (text[14] != '7') return std::nullopt;
  // The variant digit must start with the bits 10, which leaves 8, 9, a and b; the version digit
  // before it already refuses the all-zero identifier.
  const char v = text[19];
  if (v != '8' && v != '9' && v != 'a' && v != 'b') return std::nullopt;
  return from_bytes(b);
}

Result<RecordId> RecordId::parse_or_invalid(std::string_view text) {
  if (auto id = parse(text)) return *id;
  return fail_core(ErrorCode::invalid_input);
}

bool RecordId::is_nil() const noexcept {
  for (auto x : bytes_)
    if (x != 0) return false;
  return true;
}

void RecordId::encode(std::span<char, kTextSize> out) const noexcept {
  std::size_t pos = 0;
  for (std::size_t i = 0; i < 16; ++i) {
    if (pos == 8 || pos == 13 || pos == 18 || pos == 23) out[pos++] = '-';
    out[pos++] = kHex[bytes_[i] >> 4];
    out[pos++] = kHex[bytes_[i] & 0xF];
  }
}

std::string RecordId::to_string() const {
  std::string s(kTextSize, '\0');
  encode(std::span<char, kTextSize>(s.data(), kTextSize));
  return s;
}

}  // namespace korvane

std::size_t std::hash<korvane::RecordId>::operator()(const korvane::RecordId& id) const noexcept {
  // FNV-1a over the bytes; where size_t has 32 bits, the cast keeps the low half.
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (auto b : id.bytes()) h = (h ^ b) * 0x100000001b3ull;
  return static_cast<std::size_t>(h);
}
