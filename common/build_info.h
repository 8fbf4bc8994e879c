#pragma once
// Build information compiled into the program: manufacturer data, legal links,
// support period; the locale tag and the support request link.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvane {

inline constexpr std::string_view kVersion = "1.0.0-beta.1";
inline constexpr std::string_view kProductName = "Korvane";

namespace build_info {

// "key=value" lines, "#" comments; an empty value is data not supplied yet.
extern const std::string_view kManufacturerText;
extern const std::string_view kPublisherText;
// The last month of security updates, "MM/YYYY"; empty while no release month is set.
extern const std::string_view SUPPORT_UNTIL;

// The trimmed value of the first line with this key; nothing when that value is empty.
std::optional<std::string> lookup(std::string_view text, std::string_view key);
// The same, but an empty value is an empty text rather than nothing.
std::optional<std::string> lookup_raw(std::string_view text, std::string_view key);
// "MM/YYYY" of release month "YYYY-MM" plus the months; empty when either does not read.
std::string support_until_of(std::string_view release_month, std::string_view support_months);

struct Manufacturer {
  std::optional<std::string> company;
  std::optional<std::string> postal_address;  // "\n" between its lines
  std::optional<std::string> email;
  std::optional<std::string> security_contact;
  std::string support_until;
  std::optional<std::string> conformity_url;
};

struct LegalLinks {
  std::optional<std::string> imprint_url;
  std::optional<std::string> privacy_url;
  bool placeholder = false;
};

Manufacturer manufacturer();
LegalLinks legal_links();
Manufacturer manufacturer_from(std::string_view manufacturer_text, std::string_view publisher_text,
                               std::string_view support_until);
LegalLinks legal_links_from(std::string_view manufacturer_text);
// Whether a link still points at the reserved ".example" domain.
bool is_placeholder_url(std::string_view url);

}  // namespace build_info

// The primary language subtag of a locale ("de" of "de_DE.UTF-8").
class LocaleTag {
public:
  static std::optional<LocaleTag> parse(std::string_view text);
  std::string_view str() const noexcept { return tag_; }
  bool operator==(const LocaleTag&) const = default;

private:
  std::string tag_;
};

enum class FeedbackCategory : std::uint8_t { help, bug, feature, other };
std::string_view category_name(FeedbackCategory c) noexcept;

namespace support {
inline constexpr std::string_view kSupportPage = "https://korvane.example/support";
// The support page address with "lang" and "category" query pairs when given.
std::string link_text(std::string_view page, std::optional<std::string_view> locale,
                      std::optional<FeedbackCategory> category);
}  // namespace support

}  // namespace korvane
