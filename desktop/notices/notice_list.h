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
// Licence text number n of the whole text (from 1); empty for a number it lacks.
std::string_view licence_text(unsigned n);

}  // namespace korvane::desktop::notices
