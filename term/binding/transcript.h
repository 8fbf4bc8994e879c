#pragma once
// Where a terminal's transcript goes (a recording's file). A sink keeps its
// first write error and reports it instead of writing further.
#include <cstdint>
#include <string_view>

namespace korvane::term {

class TextSink {
public:
  virtual ~TextSink() = default;
  // False once a write failed; nothing is written after that.
  virtual bool write(std::string_view text) = 0;
  virtual bool flush() = 0;
};

// Writes to a file descriptor it owns (closed with the sink).
class FdTextSink final : public TextSink {
public:
  explicit FdTextSink(int fd) : fd_(fd) {}
  ~FdTextSink() override;
  FdTextSink(const FdTextSink&) = delete;
  FdTextSink& operator=(const FdTextSink&) = delete;
  bool write(std::string_view text) override;
  bool flush() override;
  // The errno of the first failed write or flush; 0 while none failed.
  int error() const { return error_; }

private:
  int fd_;
  int error_ = 0;
};

}  // namespace korvane::term
