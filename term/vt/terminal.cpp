/*
 * Creates a terminal from a checked configuration and carries out the operations that span several
 * of its parts. Size changes go through the state, which resizes the screen along with its
 * cursors. A full reset clears what refers to the grids first, then the grids, then the state.
 */
#include "term/vt/terminal.h"

#include <algorithm>
#include <limits>

namespace korvane::term::vt {

Expected<std::unique_ptr<Terminal>, TermError> Terminal::create(const Config& config) {
  if (config.cols < 1 || config.cols > 1000 || config.rows < 1 || config.rows > 500) {
    return std::unexpected(TermError::invalid_size);
  }
  if (config.scrollback_lines < 1000 || config.scrollback_lines > 1000000 || config.cell_width < 1 ||
      config.cell_height < 1) {
    return std::unexpected(TermError::invalid_config);
  }
  // The constructor is private, so std::make_unique could not reach it.
  return std::unique_ptr<Terminal>(new Terminal(config));
}

Terminal::Terminal(const Config& config)
    : config_(config),
      screen_(config.cols, config.rows, config.cell_width, config.cell_height,
              config.scrollback_lines, config.scrollback_bytes),
      graphics_(screen_, config.image_bytes), selection_(screen_), search_(screen_),
      state_(config_, screen_, graphics_, colors_, links_, *this) {}

Terminal::~Terminal() = default;

Expected<void, TermError> Terminal::resize(int cols, int rows, int cell_width, int cell_height) {
  if (cols < 1 || cols > 1000 || rows < 1 || rows > 500 || cell_width < 0 || cell_height < 0) {
    return std::unexpected(TermError::invalid_size);
  }
  // Stored before the early return, so a change of cell size alone still takes effect.
  screen_.set_cell_size(cell_width, cell_height);
  if (cols == screen_.cols() && rows == screen_.rows()) return {};
  state_.resize(cols, rows);
  return {};
}

void Terminal::full_reset() {
  parser_.reset();
  selection_.clear();
  search_.set({});
  graphics_.clear();
  // The grids stay (owners hold pins into them); their content goes.
  screen_.reset();
  // Comes last because it empties the link table, whose ids the cells carry, and tells the sink,
  // which then finds the other parts already reset.
  state_.reset();
}

void Terminal::set_scrollback_lines(uint64_t lines) {
  // Limited before narrowing, or 4294967301 would turn into 5. The state refers to this same
  // config_, so its next resize uses the new limit too.
  config_.scrollback_lines = uint32_t(std::min<uint64_t>(lines, 1000000));
  screen_.primary().set_max_history(config_.scrollback_lines);
}

void Terminal::set_scrollback_bytes(uint64_t bytes) {
  config_.scrollback_bytes = bytes;
  screen_.primary().set_max_history_bytes(bytes);
}

std::optional<std::string> Terminal::link_at(int col, int row) const {
  const Row* r = screen_.viewport_row(row);
  if (!r || col < 0 || col >= cols()) return std::nullopt;
  const uint16_t id = r->cells[col].link;
  // Id 0 stands for no link, and an id beyond the table has no address to return.
  if (id == 0 || id >= links_.size()) return std::nullopt;
  return std::string(links_.uri(id));
}

std::string Terminal::check_invariants() const {
  if (std::string e = state_.check_invariants(); !e.empty()) return e;
  return screen_.check_invariants(links_.size());
}

}  // namespace korvane::term::vt
