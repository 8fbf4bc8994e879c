#pragma once
// How this copy is installed, and for the install script's own layout
// (root/install.json, root/versions/<v>/bin/korvane-desktop, root/current),
// installing a downloaded version beside the running one and switching to it.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace korvane::update::install {

namespace fs = std::filesystem;

struct PlatformFacts {
  std::string os = "linux";
  std::optional<fs::path> current_exe;
  std::optional<std::string> appimage;
  std::optional<std::string> flatpak_id;
};

struct Windows {};
struct AppImage { fs::path path; };
struct Script { fs::path root; std::string version; };
struct Flatpak {};
struct SystemPackage {};
struct Other {};
struct Unsupported {};
using InstallKind = std::variant<Windows, AppImage, Script, Flatpak, SystemPackage, Other, Unsupported>;

enum class InstallError : std::uint8_t { rejected, io };

inline constexpr std::size_t kMaxInstallJson = 65536;
inline constexpr std::size_t kMaxEntries = 4096;
inline constexpr std::uint64_t kMaxArchiveBytes = 1073741824;

PlatformFacts platform_facts();
InstallKind detect_layout(const PlatformFacts& facts);
InstallKind current_layout();

bool is_version_name(std::string_view text);
std::optional<Script> read_script_layout(const fs::path& exe);
std::optional<fs::path> staging_dir(const fs::path& root, std::string_view version);
std::optional<fs::path> appimage_target(const fs::path& current, std::string_view file_name);

// Unpacks the gzip tar into versions/<version>, points "current" at it and
// prunes the rest; the archive is removed in every case. Gives the program
// to restart into.
std::variant<fs::path, InstallError> install_version(const Script& layout, const fs::path& archive,
                                                     std::string_view version);

std::error_code remove_path(const fs::path& p);
std::error_code switch_current(const fs::path& root, std::string_view version);
std::error_code record_version(const fs::path& root, std::string_view version);
void prune_versions(const fs::path& versions_dir, const std::vector<std::string>& keep);

std::vector<fs::path> protected_dirs(const fs::path& first, const fs::path& second);
bool is_disjoint(const fs::path& path, const std::vector<fs::path>& list);

}  // namespace korvane::update::install
