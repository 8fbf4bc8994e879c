#pragma once
// The ten application fonts, compiled into the program.
#include <array>
#include <string_view>

namespace korvane::desktop::shell {

struct FontFile {
  std::string_view family;
  int weight;
  std::string_view resource;
};

inline constexpr std::array<FontFile, 10> kFonts = {{
    {"Inter", 400, ":/Korvane/fonts/Inter_400Regular.ttf"},
    {"Inter", 500, ":/Korvane/fonts/Inter_500Medium.ttf"},
    {"Inter", 600, ":/Korvane/fonts/Inter_600SemiBold.ttf"},
    {"Inter", 700, ":/Korvane/fonts/Inter_700Bold.ttf"},
    {"Space Grotesk", 400, ":/Korvane/fonts/SpaceGrotesk_400Regular.ttf"},
    {"Space Grotesk", 500, ":/Korvane/fonts/SpaceGrotesk_500Medium.ttf"},
    {"Space Grotesk", 600, ":/Korvane/fonts/SpaceGrotesk_600SemiBold.ttf"},
    {"Space Grotesk", 700, ":/Korvane/fonts/SpaceGrotesk_700Bold.ttf"},
    {"JetBrains Mono", 400, ":/Korvane/fonts/JetBrainsMono-Regular.ttf"},
    {"JetBrains Mono", 700, ":/Korvane/fonts/JetBrainsMono-Bold.ttf"},
}};

// Registers the fonts in order with the text system (a QGuiApplication must
// exist); false when any of them is refused or is not the family it should be.
bool register_fonts();

}  // namespace korvane::desktop::shell
