#pragma once
// The byte parser: UTF-8 decoding and the escape-sequence state machine of the
// DEC VT500 family. It knows nothing of screens; it hands control functions to
// a ParserHandler. Printable ASCII goes out in runs, other text in batches of
// code points, so the common case costs one call per run.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace korvane::term::vt {

inline constexpr uint32_t kReplacementChar = 0xFFFD;

struct Sequence {
  static constexpr int kMaxParams = 32;
  int32_t params[kMaxParams];
  uint32_t colon_mask = 0;  // bit i: params[i] is followed by ':' (a sub-parameter follows)
  uint8_t count = 0;        // number of parameters (an empty list counts as zero)
  char marker = 0;          // private marker: '?', '>', '=', '<' or 0
  char inter[2] = {0, 0};   // intermediate bytes
  char final = 0;

  // Parameter i, with def when absent or zero.
  int param(int i, int def) const {
    return i < count && params[i] != 0 ? params[i] : def;
  }
  // Parameter i as given (0 when absent).
  int raw(int i) const { return i < count ? params[i] : 0; }
  bool sub_follows(int i) const { return (colon_mask >> i) & 1; }
};

class ParserHandler {
public:
  virtual ~ParserHandler() = default;
  virtual void print_ascii(const uint8_t* s, size_t n) = 0;
  virtual void print(const uint32_t* cps, size_t n) = 0;
  virtual void execute(uint8_t c) = 0;
  virtual void esc_dispatch(const Sequence& seq) = 0;
  virtual void csi_dispatch(const Sequence& seq) = 0;
  virtual void osc_dispatch(std::string_view data) = 0;
  virtual void dcs_dispatch(const Sequence& header, std::string_view data) = 0;
  virtual void apc_dispatch(std::string_view data) = 0;
};

class Parser {
public:
  // Limits for collected strings; a longer string is dropped whole.
  static constexpr size_t kMaxOsc = 1u << 20;
  static constexpr size_t kMaxDcs = 1u << 16;
  static constexpr size_t kMaxApc = 4u << 20;

  void feed(const uint8_t* data, size_t n, ParserHandler& h);
  void reset();

private:
  enum class State : uint8_t {
    ground, escape, escape_inter, csi_entry, csi_param, csi_inter, csi_ignore,
    dcs_entry, dcs_param, dcs_inter, dcs_pass, dcs_ignore, osc, apc, sos_pm, string_esc,
  };
  enum class StrKind : uint8_t { none, osc, dcs, apc, ignore };

  void clear_seq();
  void param_byte(uint8_t c);
  bool inter_byte(uint8_t c);
  void end_string(ParserHandler& h);
  size_t ground_run(const uint8_t* p, size_t n, ParserHandler& h);
  void flush_cps(ParserHandler& h);

  State state_ = State::ground;
  StrKind str_kind_ = StrKind::none;
  Sequence seq_{};
  bool param_started_ = false;
  bool seq_bad_ = false;
  std::string str_;
  bool str_overflow_ = false;
  // UTF-8 decoder state.
  uint32_t utf8_cp_ = 0;
  uint8_t utf8_need_ = 0;
  uint8_t utf8_lo_ = 0x80, utf8_hi_ = 0xBF;
  static constexpr size_t kCpBatch = 256;
  uint32_t cps_[kCpBatch];
  size_t ncps_ = 0;
};

}  // namespace korvane::term::vt
