/*
 * Trims the prefix and suffix both texts share, searches the middle for a shortest edit path, and
 * turns that path into runs of keep, delete and insert. Every stage writes through one helper that
 * joins neighbours of the same kind. For abcd to axd the result is keep 1, delete 2, insert x,
 * keep 1.
 */
#include "vault/crdt/text_diff.h"

#include <algorithm>

namespace korvane::vault::crdt::detail {

namespace {

// Bounds the trace: row d holds 2d + 3 numbers, so 2049 rows come to about 4.2 million.
constexpr long kMaxD = 2048;

void push(std::vector<Edit>& out, Edit::Kind kind, std::size_t count, std::u32string_view text = {}) {
  if (kind != Edit::Kind::Insert && count == 0) return;
  if (kind == Edit::Kind::Insert && text.empty()) return;
  if (!out.empty() && out.back().kind == kind) {
    out.back().count += count;
    out.back().text += text;
    return;
  }
  out.push_back(Edit{kind, count, std::u32string(text)});
}

// Myers' greedy algorithm with the trace kept per step (memory O(D^2)).
bool myers(std::u32string_view a, std::u32string_view b, std::vector<Edit>& out) {
  const long n = static_cast<long>(a.size()), m = static_cast<long>(b.size());
  const long max = std::min(n + m, kMaxD);
  std::vector<std::vector<long>> trace;  // trace[d][k + d + 1]: V before step d
  std::vector<long> v(static_cast<std::size_t>(2 * max + 3), 0);
  const long off = max + 1;
  long found = -1;
  for (long d = 0; d <= max && found < 0; ++d) {
    trace.emplace_back(v.begin() + (off - d - 1), v.begin() + (off + d + 2));
    for (long k = -d; k <= d; k += 2) {
      // On diagonal k = x - y, go down from k + 1 (an insert, x unchanged) or right from k - 1 (a
      // delete, x + 1), whichever reaches further. The outermost diagonals have just one neighbour
      // to come from.
      long x = (k == -d || (k != d && v[off + k - 1] < v[off + k + 1])) ? v[off + k + 1] : v[off + k - 1] + 1;
      long y = x - k;
      while (x < n && y < m && a[static_cast<std::size_t>(x)] == b[static_cast<std::size_t>(y)]) ++x, ++y;
      v[off + k] = x;
      if (x >= n && y >= m) {
        found = d;
        break;
      }
    }
  }
  // Nothing has been added to out yet, so the caller can write its own script for the middle.
  if (found < 0) return false;
  // Walk back, collecting single steps in reverse.
  struct Step { Edit::Kind kind; char32_t ch; };
  std::vector<Step> steps;
  long x = n, y = m;
  for (long d = found; d >= 0; --d) {
    const auto& t = trace[static_cast<std::size_t>(d)];
    auto at = [&](long k) { return t[static_cast<std::size_t>(k + d + 1)]; };
    long k = x - y;
    long prev_k, prev_x, prev_y;
    if (d == 0) {
      prev_x = 0, prev_y = 0;
    } else {
      // Must make the same choice as the forward pass, on the row saved before step d, or the walk
      // would leave the path that was found.
      prev_k = (k == -d || (k != d && at(k - 1) < at(k + 1))) ? k + 1 : k - 1;
      prev_x = at(prev_k);
      prev_y = prev_x - prev_k;
    }
    while (x > prev_x && y > prev_y) {
      steps.push_back({Edit::Kind::Keep, 0});
      --x, --y;
    }
    if (d > 0) {
      if (x == prev_x) steps.push_back({Edit::Kind::Insert, b[static_cast<std::size_t>(prev_y)]});
      else steps.push_back({Edit::Kind::Delete, 0});
    }
    x = prev_x, y = prev_y;
  }
  for (auto it = steps.rbegin(); it != steps.rend(); ++it) {
    if (it->kind == Edit::Kind::Insert) push(out, it->kind, 0, std::u32string_view(&it->ch, 1));
    else push(out, it->kind, 1);
  }
  return true;
}

}  // namespace

std::vector<Edit> diff(std::u32string_view a, std::u32string_view b) {
  std::size_t pre = 0;
  while (pre < a.size() && pre < b.size() && a[pre] == b[pre]) ++pre;
  // Bounded by what the prefix left, so the two cannot overlap: aa to a gives prefix 1, suffix 0
  // and one delete.
  std::size_t suf = 0;
  while (suf < a.size() - pre && suf < b.size() - pre && a[a.size() - 1 - suf] == b[b.size() - 1 - suf]) ++suf;
  auto ma = a.substr(pre, a.size() - pre - suf), mb = b.substr(pre, b.size() - pre - suf);
  std::vector<Edit> out;
  push(out, Edit::Kind::Keep, pre);
  if (ma.empty() || mb.empty() || !myers(ma, mb, out)) {
    push(out, Edit::Kind::Delete, ma.size());
    push(out, Edit::Kind::Insert, 0, mb);
  }
  push(out, Edit::Kind::Keep, suf);
  return out;
}

}  // namespace korvane::vault::crdt::detail
