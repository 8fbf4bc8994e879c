#pragma once
// The order of the key and certificate lists: by rank, then by name without
// regard to case, then by id, so equal names still list the same way on
// every device.
#include <algorithm>
#include <string>
#include <vector>

#include "vault/records/text_rules.h"

namespace korvane::vault::inventory {

template <class Row, class Rank>
void sort_rows(std::vector<Row>& rows, Rank rank) {
  if (rows.size() < 2) return;
  struct Key {
    int rank;
    std::string lower;
    std::size_t at;
  };
  std::vector<Key> order;
  order.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i)
    order.push_back({rank(rows[i]), records::text::to_lower(rows[i].name).value_or(rows[i].name), i});
  std::stable_sort(order.begin(), order.end(), [&](const Key& a, const Key& b) {
    if (a.rank != b.rank) return a.rank < b.rank;
    if (a.lower != b.lower) return a.lower < b.lower;
    return rows[a.at].id < rows[b.at].id;
  });
  std::vector<Row> sorted;
  sorted.reserve(rows.size());
  for (auto& k : order) sorted.push_back(std::move(rows[k.at]));
  rows = std::move(sorted);
}

}  // namespace korvane::vault::inventory
