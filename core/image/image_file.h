#pragma once
// Images a user sends into a terminal: the kind read from the first bytes,
// the removal of location and descriptive metadata before the file leaves
// the machine, the upload name and the path as it is typed at the prompt.
// Plain byte work, no I/O: the sending task does the rest.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/bytes.h"
#include "common/coded_error.h"
#include "common/result.h"

namespace korvane::core::image {

enum class ImageKind : std::uint8_t { png = 0, jpg = 1, gif = 2, webp = 3 };

// From the first bytes; none for anything else (and for under 3 bytes).
std::optional<ImageKind> image_kind(ByteView data);
std::string_view extension_for(ImageKind kind);

// The image without Exif GPS data, XMP, comments and text chunks; none when
// its structure is damaged (nothing is repaired, and an Exif block that
// cannot be read goes whole).
std::optional<Bytes> strip_metadata(ImageKind kind, ByteView data);

// A JPEG whose first bytes `prefix` reach the start of its scan data, as
// strip_metadata leaves it: the segments before the scan, stripped, and where
// the scan starts (the file from there on goes as it is). None when the prefix
// ends first, the image has no scan or its structure is damaged: then
// strip_metadata of the whole file decides.
struct JpegHead {
  Bytes head;
  std::size_t rest_at = 0;
};
std::optional<JpegHead> strip_jpeg_head(ByteView prefix);

// Cleans a TIFF-structured Exif block in place: the GPS directory's entries
// and their data zeroed, its count set to 0. False: the block cannot be read
// and must be dropped.
bool scrub_exif_gps(std::span<std::uint8_t> tiff);

// "korvane-YYYYMMDD-HHMMSS-xxxx.<ext>" in UTC; times before 1970 count as 1970.
std::string upload_name(std::int64_t unix_seconds, std::uint16_t random, ImageKind kind);
bool is_upload_name(std::string_view name);
// From the kernel's random source; "core.internal" when it has none.
Result<std::uint16_t> random_u16();

enum class QuoteRefusal : std::uint8_t {
  unsafe_character = 0,  // a character that must not reach the terminal
  unsupported_form = 1,  // a path form the server's shell is not known to take
};
// The path as a POSIX shell word: unchanged when it holds only plain
// characters, else in single quotes. `refuse_all` is set for a server that
// runs Windows.
Expected<std::string, QuoteRefusal> shell_quote_path(std::string_view path, bool refuse_all);

}  // namespace korvane::core::image
