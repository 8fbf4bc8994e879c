#pragma once
// The compact form of a history row: the cells as a byte stream of code points
// with the style written only where it changes. Trailing never-written cells
// are left out. Every field of every cell and each combined character's extra
// code points come back exactly (a cell's extra_at is laid out afresh).
#include <cstdint>
#include <vector>

#include "term/vt/cell.h"

namespace korvane::term::vt {

// Appends the encoding of cells[0, cols) to out (cleared first); extras is the
// row's side table. Returns the number of extra code points written.
uint32_t pack_cells(const Cell* cells, int cols, const std::vector<uint32_t>& extras, std::vector<uint8_t>& out);

// Decodes into cells[0, cols) and extras (cleared first).
void unpack_cells(const uint8_t* in, Cell* cells, int cols, std::vector<uint32_t>& extras);

}  // namespace korvane::term::vt
