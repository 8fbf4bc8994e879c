#pragma once
// Two texts of one record looked up by its id in a listing the host book has
// read, for the tasks that need only those two.
#include <span>
#include <string>

#include "common/record_id.h"

namespace korvane::core::hostbook {

// The first record whose id is `id` gives its `first` and `second` texts:
// both outputs are emptied and take them, and the answer is true. Without
// such a record nothing is touched and the answer is false.
template <class Record>
bool copy_record_texts(const RecordId& id, std::span<const Record> records, std::string Record::*first,
                       std::string Record::*second, std::string& first_out, std::string& second_out) {
  for (const Record& r : records) {
    if (!(r.id == id)) continue;
    first_out.clear();
    second_out.clear();
    first_out.append(r.*first);
    second_out.append(r.*second);
    return true;
  }
  return false;
}

}  // namespace korvane::core::hostbook
