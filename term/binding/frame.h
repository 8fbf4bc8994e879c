#pragma once
// Frames: the worker turns the emulator's screen into "AFR1" bytes in the
// frame store, encoding again only the rows that changed; a reader copies out
// only what changed since the generation it has and decodes it with the one
// frame reader (frame_reader.h). The two sides share no emulator memory.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "term/binding/frame_reader.h"

namespace korvane::term::vt {
class Terminal;
}

namespace korvane::term {

struct ImageCopy {
  uint64_t generation = 0;
  int width = 0, height = 0;
  std::vector<uint8_t> rgba;
};

struct FrameStore {
  std::mutex mu;
  std::atomic<uint64_t> generation{0};
  uint64_t oldest_base = 0;
  uint64_t reset_generation = 0;
  std::vector<std::pair<uint64_t, std::string>> blocks;  // generation of last change, bytes
  std::string records;
  std::string extra;  // search status (12 bytes) and the 256-colour palette
  std::array<uint8_t, kFrameHeaderSize> header{};
  uint32_t overlay_value = 0;
  std::string overlay_text;
  std::unordered_map<uint32_t, std::shared_ptr<const ImageCopy>> images;
  std::atomic<uint64_t> watermark{0};
};

// Writes the frame for `base` into out when it fits; returns the length needed.
size_t compose_frame(const FrameStore& store, uint64_t base, std::span<uint8_t> out);

// The worker's side. A row is encoded again only when the emulator marked it
// changed or another row now shows at its place; everything is encoded again
// after a change no row's mark shows (size, colours, and while a selection or
// a search is on, whose cells move with the content).
class FrameCapture {
public:
  // Captures the terminal into the store; false when the screen size is out of range.
  bool capture(vt::Terminal& t, FrameStore& store, uint32_t scrollback_lines, const SearchStatus& search);

private:
  bool colours_changed(const vt::Terminal& t);
  std::vector<std::string> prev_;
  std::vector<uint64_t> prev_ids_;
  int prev_cols_ = 0;
  std::array<uint32_t, 258> prev_colours_{};
  bool full_ = true;
  std::unordered_map<uint32_t, uint64_t> sent_images_;
};

}  // namespace korvane::term
