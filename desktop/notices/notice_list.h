#pragma once
// The open-source notices of everything the program is built from: the whole
// text "--license-notices" prints, and the same components as entries for the
// list of the about section.
#include <span>
#include <string_view>

namespace korvane::desktop::notices {

struct Entry {
  std::string_view name, version, licence, source, note;
  std::string_view texts;  // the numbers of its licence texts in the whole text, "1,2"
};

std::string_view text();
std::span<const Entry> entries();

}  // namespace korvane::desktop::notices
