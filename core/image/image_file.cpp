/*
 * Recognises images by their signature, rebuilds them without descriptive metadata, and makes the
 * names and shell words for sending them. strip_metadata picks one walker per format; it reads the
 * blocks front to back and appends the kept ones to a new buffer, so the caller's image stays as
 * it was. JPEG and WebP pass the Exif copy already in their output to scrub_exif_gps, which zeroes
 * bytes in place, so the offsets within the block stay valid.
 */
#include "core/image/image_file.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <ctime>

#include "common/crypto/random.h"

namespace korvane::core::image {
namespace {

bool starts_with(ByteView data, std::size_t at, std::string_view s) {
  // `at` is compared first, so the subtraction after it can't wrap below zero.
  return at <= data.size() && data.size() - at >= s.size() && std::memcmp(data.data() + at, s.data(), s.size()) == 0;
}

std::uint32_t be16(const std::uint8_t* p) { return (std::uint32_t(p[0]) << 8) | p[1]; }
std::uint32_t be32(const std::uint8_t* p) {
  return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}
std::uint32_t le32(const std::uint8_t* p) {
  return (std::uint32_t(p[3]) << 24) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[1]) << 8) | p[0];
}

// Checks nothing itself: the caller must know that [from, from + n) lies within `data`.
void append(Bytes& out, ByteView data, std::size_t from, std::size_t n) {
  out.insert(out.end(), data.begin() + std::ptrdiff_t(from), data.begin() + std::ptrdiff_t(from + n));
}

// Numbers of a TIFF block in its own byte order.
struct Tiff {
  // The reads and writes here index without a check, so ask holds() for the range first.
  std::span<std::uint8_t> b;
  bool little;
  std::uint32_t u16(std::size_t at) const {
    return little ? (std::uint32_t(b[at + 1]) << 8) | b[at] : be16(b.data() + at);
  }
  std::uint32_t u32(std::size_t at) const { return little ? le32(b.data() + at) : be32(b.data() + at); }
  void put16(std::size_t at, std::uint32_t v) {
    // The low byte goes first in a little-endian block: 0x1234 at 10 puts 0x34 at 10 and 0x12 at
    // 11.
    b[at + (little ? 0 : 1)] = std::uint8_t(v);
    b[at + (little ? 1 : 0)] = std::uint8_t(v >> 8);
  }
  // [at, at + n) lies within the block.
  bool holds(std::uint64_t at, std::uint64_t n) const { return at <= b.size() && n <= b.size() - at; }
};

constexpr std::uint32_t kGpsPointer = 0x8825;

// Bytes per value of a TIFF field type: type 5, a rational, takes 8, so three of them take 24. An
// unknown type gives 0, and its entry then counts as having no data outside itself.
std::uint64_t component_size(std::uint32_t type) {
  static constexpr std::array<std::uint8_t, 12> sizes{1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};
  return type >= 1 && type <= 12 ? sizes[type - 1] : 0;
}

// The segments before a JPEG's scan data, the descriptive ones dropped, into
// `out` (with the start of image): where the scan starts, or the end of an
// image with no scan (its end marker in `out`), or a damaged structure. A
// prefix that ends before either is damaged too.
struct JpegWalk {
  enum class End : std::uint8_t { scan, image_end, damaged } end = End::damaged;
  std::size_t scan_at = 0;
};

JpegWalk walk_jpeg(ByteView in, Bytes& out) {
  if (in.size() < 2) return {};
  append(out, in, 0, 2);
  std::size_t pos = 2;
  while (pos < in.size()) {
    if (in[pos] != 0xFF || pos + 1 >= in.size()) return {};
    const std::uint8_t marker = in[pos + 1];
    if (marker == 0xFF) {  // a fill byte
      // Only the fill byte is stepped over, and it is not copied. In FF FF E0 the second FF then
      // opens the marker.
      ++pos;
      continue;
    }
    // These markers stand alone with no length after them; reading one would take image bytes for
    // a size.
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
      append(out, in, pos, 2);
      pos += 2;
      if (pos >= in.size()) return {};
      continue;
    }
    if (marker == 0xD9) {
      append(out, in, pos, 2);
      return {JpegWalk::End::image_end, 0};
    }
    if (in.size() - pos < 4) return {};
    // The length counts its own two bytes but not the marker: 7 bytes of payload give a length of
    // 9 and a segment of 11.
    const std::size_t len = be16(in.data() + pos + 2);
    if (len < 2 || len + 2 > in.size() - pos) return {};
    const std::size_t seg = len + 2;
    // The scan header is not in `out` yet: the caller copies the file from this position on.
    if (marker == 0xDA) return {JpegWalk::End::scan, pos};
    if (marker == 0xE1) {
      // 8 is the two length bytes plus the six of the Exif header, so the comparison can't run
      // into the next segment.
      if (len >= 8 && starts_with(in, pos + 4, std::string_view("Exif\0\0", 6))) {
        const std::size_t at = out.size();
        append(out, in, pos, seg);
        // The TIFF block starts 10 bytes into the segment: marker 2, length 2, Exif header 6. The
        // copy is scrubbed, and cutting `out` back to `at` removes it again when that fails.
        if (!scrub_exif_gps(std::span(out).subspan(at + 10, seg - 10))) out.resize(at);
      }
    } else if (!((marker >= 0xE3 && marker <= 0xED) || marker == 0xEF || marker == 0xFE)) {
      // What stays is APP0, APP2, APP14 and every segment that is neither application data nor a
      // comment. An APP1 without the Exif header, as XMP has, took the branch above and was not
      // copied.
      append(out, in, pos, seg);
    }
    pos += seg;
  }
  return {};
}

std::optional<Bytes> strip_jpeg(ByteView in) {
  Bytes out;
  out.reserve(in.size());
  const auto walk = walk_jpeg(in, out);
  if (walk.end == JpegWalk::End::damaged) return std::nullopt;
  // Everything from the scan on stays as it is.
  if (walk.end == JpegWalk::End::scan) append(out, in, walk.scan_at, in.size() - walk.scan_at);
  return out;
}

std::optional<Bytes> strip_png(ByteView in) {
  if (in.size() < 8) return std::nullopt;
  Bytes out;
  out.reserve(in.size());
  append(out, in, 0, 8);
  std::size_t pos = 8;
  while (pos < in.size()) {
    if (in.size() - pos < 12) return std::nullopt;
    // Length, type and checksum add 12 bytes, so 13 bytes of data make a chunk of 25. The sum is
    // 64 bits wide because a length of 0xFFFFFFFF would wrap in 32.
    const std::uint64_t chunk = std::uint64_t(be32(in.data() + pos)) + 12;
    if (chunk > in.size() - pos) return std::nullopt;
    const auto type = as_text(in.subspan(pos + 4, 4));
    // A PNG checksum covers only its own chunk, so kept chunks stay valid when their neighbours
    // go.
    if (type != "eXIf" && type != "tEXt" && type != "iTXt" && type != "zTXt") append(out, in, pos, chunk);
    pos += chunk;
    // Bytes after IEND are left out. An input that ends at a chunk's end without IEND is still
    // accepted.
    if (type == "IEND") break;
  }
  return out;
}

// Sub-blocks from `pos`: a length byte and its bytes, up to a zero length.
// The position after the terminator, none when the input ends first.
std::optional<std::size_t> skip_sub_blocks(ByteView in, std::size_t pos) {
  while (pos < in.size()) {
    const std::size_t n = in[pos];
    if (n == 0) return pos + 1;
    // The length byte may lead past the input; the loop then ends and the answer is none. For 5,
    // "hello", 0 the position goes 0, 6, and 7 is returned.
    pos += 1 + n;
  }
  return std::nullopt;
}

// The top bit says that a table is there, and the low three bits its size: 0x80 gives 2 colours in
// 6 bytes, 0x87 gives 256 in 768.
std::size_t colour_table(std::uint8_t packed) { return packed & 0x80 ? 3 * (std::size_t(2) << (packed & 7)) : 0; }

std::optional<Bytes> strip_gif(ByteView in) {
  if (in.size() <= 10) return std::nullopt;
  // Signature 6 and screen descriptor 7 make 13; byte 10 holds the flags of the global colour
  // table.
  const std::size_t header = 13 + colour_table(in[10]);
  if (in.size() < header) return std::nullopt;
  Bytes out;
  out.reserve(in.size());
  append(out, in, 0, header);
  std::size_t pos = header;
  while (pos < in.size()) {
    const std::size_t start = pos;
    switch (in[pos]) {
      case 0x21: {
        if (in.size() - pos < 2) return std::nullopt;
        const std::uint8_t label = in[pos + 1];
        auto end = skip_sub_blocks(in, pos + 2);
        if (!end) return std::nullopt;
        bool drop = label == 0xFE;
        if (label == 0xFF) {
          // The name must lie inside the extension itself, not in what follows.
          if (*end - pos < 11) return std::nullopt;
          // The name follows the introducer, the label and a length byte. Other application
          // extensions, such as the animation loop count, are kept.
          drop = starts_with(in, pos + 3, "XMP Data");
        }
        if (!drop) append(out, in, start, *end - start);
        pos = *end;
        break;
      }
      case 0x2C: {
        if (in.size() - pos < 10) return std::nullopt;
        // An image descriptor has 10 bytes with its table flags in the last; a local colour table
        // may follow, then the code size byte and the sub-blocks.
        pos += 10 + colour_table(in[pos + 9]);
        if (pos >= in.size()) return std::nullopt;  // the code size byte
        auto end = skip_sub_blocks(in, pos + 1);
        if (!end) return std::nullopt;
        append(out, in, start, *end - start);
        pos = *end;
        break;
      }
      case 0x3B:
        out.push_back(0x3B);
        return out;
      default:
        return std::nullopt;
    }
  }
  // Unlike a PNG without IEND, a GIF that ends without its trailer counts as damaged.
  return std::nullopt;
}

std::optional<Bytes> strip_webp(ByteView in) {
  Bytes out{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P'};
  out.reserve(in.size());
  bool xmp = false;
  // The input's own RIFF header is skipped and its size field not consulted; the output gets a
  // fresh one at the end.
  std::size_t pos = 12;
  while (pos < in.size() && in.size() - pos >= 8) {
    const auto type = as_text(in.subspan(pos, 4));
    const std::uint64_t size = le32(in.data() + pos + 4);
    // Chunks are padded to an even length, and the pad byte is not in the size field: 5 bytes of
    // data take 8 + 5 + 1 = 14.
    const std::uint64_t whole = 8 + size + (size & 1);
    // A last chunk that claims more than is left is taken as far as the input goes.
    const std::size_t n = std::size_t(std::min<std::uint64_t>(whole, in.size() - pos));
    if (type == "XMP ") {
      xmp = true;
    } else if (type == "EXIF") {
      const std::size_t at = out.size();
      append(out, in, pos, n);
      const std::size_t data_end = at + std::size_t(std::min<std::uint64_t>(8 + size, n));
      std::size_t tiff = at + 8;
      if (n >= 14 && starts_with(in, pos + 8, std::string_view("Exif\0\0", 6))) tiff += 6;
      if (!scrub_exif_gps(std::span(out).subspan(tiff, data_end - tiff))) out.resize(at);
    } else {
      append(out, in, pos, n);
    }
    pos += n;
  }
  // One to seven bytes are left over, too few for a chunk header.
  if (pos < in.size()) return std::nullopt;
  if (xmp) {
    // The extended header's XMP flag must not promise a chunk that is gone.
    for (std::size_t at = 12; at + 8 < out.size();) {
      // This walk goes over the output, and its loop condition keeps the flags byte at `at + 8`
      // inside the buffer. Flags of 0x0C become 0x08.
      const std::uint64_t size = le32(out.data() + at + 4);
      // An empty VP8X has no flags: its byte 8 is the next chunk's type.
      if (size > 0 && as_text(std::span(out).subspan(at, 4)) == "VP8X") out[at + 8] &= std::uint8_t(~0x04);
      at += std::size_t(std::min<std::uint64_t>(8 + size + (size & 1), out.size() - at));
    }
  }
  if (out.size() - 8 > 0xFFFFFFFFull) return std::nullopt;
  // The RIFF size leaves out the first 8 bytes, so a bare 12-byte header says 4.
  const auto riff = std::uint32_t(out.size() - 8);
  for (int i = 0; i < 4; ++i) out[4 + i] = std::uint8_t(riff >> (8 * i));
  return out;
}

bool plain_path_char(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("%+,-./:=@_").find(char(c)) != std::string_view::npos;
}

// Walks UTF-8; false on a malformed sequence or a code point the terminal
// must never see (C0, DEL, C1).
bool terminal_safe_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::uint32_t cp = 0;
    std::size_t n = 0;
    if (c < 0x80) {
      cp = c, n = 1;
    } else if ((c & 0xE0) == 0xC0) {
      cp = c & 0x1F, n = 2;
    } else if ((c & 0xF0) == 0xE0) {
      cp = c & 0x0F, n = 3;
    } else if ((c & 0xF8) == 0xF0) {
      cp = c & 0x07, n = 4;
    } else {
      return false;
    }
    // A sequence cut off by the end of the string is malformed, and the loop below may then read n
    // bytes.
    if (s.size() - i < n) return false;
    for (std::size_t k = 1; k < n; ++k) {
      const auto d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    // The smallest code point that needs each length. C0 AF decodes to 0x2F, which is under 0x80
    // and so refused as overlong.
    static constexpr std::uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    // Tested on the code point, not the bytes: "À" is C3 80 and passes as 0xC0, while C2 9B
    // decodes to the control 0x9B.
    if (cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp <= 0x9F)) return false;
    i += n;
  }
  return true;
}

}  // namespace

std::optional<ImageKind> image_kind(ByteView d) {
  if (d.size() < 3) return std::nullopt;
  if (d.size() > 7 && starts_with(d, 0, "\x89PNG\r\n\x1a\n")) return ImageKind::png;
  if (d[0] == 0xFF && d[1] == 0xD8 && d[2] == 0xFF) return ImageKind::jpg;
  if (starts_with(d, 0, "GIF87a") || starts_with(d, 0, "GIF89a")) return ImageKind::gif;
  if (d.size() > 11 && starts_with(d, 0, "RIFF") && starts_with(d, 8, "WEBP")) return ImageKind::webp;
  return std::nullopt;
}

std::string_view extension_for(ImageKind kind) {
  switch (kind) {
    case ImageKind::png: return "png";
    case ImageKind::jpg: return "jpg";
    case ImageKind::gif: return "gif";
    case ImageKind::webp: return "webp";
  }
  return "png";
}

std::optional<JpegHead> strip_jpeg_head(ByteView prefix) {
  JpegHead h;
  const auto walk = walk_jpeg(prefix, h.head);
  if (walk.end != JpegWalk::End::scan) return std::nullopt;
  // `head` followed by the file from here equals what strip_jpeg returns. After a 2-byte start and
  // an 11-byte APP0 this is 13.
  h.rest_at = walk.scan_at;
  return h;
}

std::optional<Bytes> strip_metadata(ImageKind kind, ByteView data) {
  switch (kind) {
    case ImageKind::png: return strip_png(data);
    case ImageKind::jpg: return strip_jpeg(data);
    case ImageKind::gif: return strip_gif(data);
    case ImageKind::webp: return strip_webp(data);
  }
  return std::nullopt;
}

namespace {

bool scrub_once(std::span<std::uint8_t> block) {
  if (block.size() < 8) return false;
  // The byte order must be settled before the 42 can be read; the next line then checks both
  // letters.
  Tiff t{block, block[0] == 'I'};
  if (!((block[0] == 'I' && block[1] == 'I') || (block[0] == 'M' && block[1] == 'M')) || t.u16(2) != 42) return false;
  const std::uint64_t ifd = t.u32(4);
  if (!t.holds(ifd, 2)) return false;
  const std::uint32_t count = t.u16(std::size_t(ifd));
  std::optional<std::uint64_t> gps;
  for (std::uint32_t i = 0; i < count; ++i) {
    // Entries are 12 bytes after a 2-byte count: in a directory at 8, entry 1 is at 22. In 64 bits
    // the sum can't wrap.
    const std::uint64_t e = ifd + 2 + 12ull * i;
    // Only the tag has to lie in the block here; the whole entry is asked for just when it is the
    // GPS pointer.
    if (!t.holds(e, 2)) return false;
    if (t.u16(std::size_t(e)) != kGpsPointer) continue;
    if (!t.holds(e, 12)) return false;
    gps = t.u32(std::size_t(e + 8));
  }
  if (!gps) return true;
  if (!t.holds(*gps, 2)) return false;
  const std::uint32_t gps_count = t.u16(std::size_t(*gps));
  for (std::uint32_t i = 0; i < gps_count; ++i) {
    const std::uint64_t e = *gps + 2 + 12ull * i;
    if (!t.holds(e, 12)) return false;
    // Up to 4 bytes sit in the entry itself and go with it below; more are stored at an offset.
    // The product of a 32-bit count and at most 8 fits in 64 bits.
    const std::uint64_t size = component_size(t.u16(std::size_t(e + 2))) * t.u32(std::size_t(e + 4));
    if (size > 4) {
      const std::uint64_t at = t.u32(std::size_t(e + 8));
      if (!t.holds(at, size)) return false;
      std::memset(block.data() + at, 0, std::size_t(size));
    }
    // Cleared only after its type, count and offset have been used to find the data.
    std::memset(block.data() + e, 0, 12);
  }
  t.put16(std::size_t(*gps), 0);
  return true;
}

}  // namespace

bool scrub_exif_gps(std::span<std::uint8_t> block) {
  if (!scrub_once(block)) return false;
  // GPS data laid over the block's own directories leaves a block that no
  // longer reads (or reads as a new GPS directory): such a block goes whole.
  Bytes again(block.begin(), block.end());
  // The second pass must succeed and change nothing. GPS data at offset 0, for example, zeroes the
  // byte order letters, so this pass fails.
  return scrub_once(again) && std::equal(again.begin(), again.end(), block.begin());
}

std::string upload_name(std::int64_t unix_seconds, std::uint16_t random, ImageKind kind) {
  const std::time_t t = unix_seconds < 0 ? 0 : std::time_t(unix_seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  // 29 characters for a four-digit year, the dot included; the extension follows it.
  std::snprintf(buf, sizeof buf, "korvane-%04d%02d%02d-%02d%02d%02d-%04x.", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec, unsigned(random));
  return std::string(buf) + std::string(extension_for(kind));
}

// Checks the shape alone: digits are counted, not read as a date or time.
bool is_upload_name(std::string_view name) {
  if (!terminal_safe_utf8(name)) return false;
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  const auto ext = name.substr(dot + 1);
  if (ext != "png" && ext != "jpg" && ext != "gif" && ext != "webp") return false;
  const auto stem = name.substr(0, dot);
  // Hex digits count only in lower case, as upload_name prints them.
  const auto all = [](std::string_view s, std::size_t n, bool hex) {
    if (s.size() != n) return false;
    for (char c : s)
      if (!((c >= '0' && c <= '9') || (hex && c >= 'a' && c <= 'f'))) return false;
    return true;
  };
  // Exactly four pieces: a fifth "-" leaves the last piece with a dash in it.
  std::array<std::string_view, 4> pieces;
  std::size_t from = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    // The fourth piece takes all that is left. `dash` is then npos and `from` wraps to 0, but is
    // not read again.
    const auto dash = i < 3 ? stem.find('-', from) : std::string_view::npos;
    if (i < 3 && dash == std::string_view::npos) return false;
    pieces[i] = stem.substr(from, dash == std::string_view::npos ? std::string_view::npos : dash - from);
    from = dash + 1;
  }
  return pieces[0] == "korvane" && all(pieces[1], 8, false) && all(pieces[2], 6, false) && all(pieces[3], 4, true);
}

Result<std::uint16_t> random_u16() {
  std::array<std::uint8_t, 2> b{};
  if (!crypto::random_bytes(b)) return std::unexpected(CodedError::internal());
  return std::uint16_t((b[0] << 8) | b[1]);
}

Expected<std::string, QuoteRefusal> shell_quote_path(std::string_view path, bool refuse_all) {
  // Some shells act on "!" or a backslash even within single quotes. This test comes before the
  // path form, so "/home/a!b" gives unsafe_character with `refuse_all` set too.
  if (!terminal_safe_utf8(path) || path.find_first_of("!\\") != std::string_view::npos)
    return std::unexpected(QuoteRefusal::unsafe_character);
  const bool drive = path.size() >= 3 && path[0] == '/' && path[2] == ':' &&
                     ((path[1] >= 'a' && path[1] <= 'z') || (path[1] >= 'A' && path[1] <= 'Z'));
  if (refuse_all || drive) return std::unexpected(QuoteRefusal::unsupported_form);
  // An empty path is not plain: left bare it would vanish from the command line, so it becomes ''.
  bool plain = !path.empty();
  for (char c : path) plain &= plain_path_char(static_cast<unsigned char>(c));
  if (plain) return std::string(path);
  std::string out = "'";
  for (char c : path) {
    // A single quote can't appear inside single quotes, so the word is closed, an escaped quote
    // added and the word reopened: o'neil becomes 'o'\''neil'.
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

}  // namespace korvane::core::image
