/*
 * Checks the image code on inputs built byte by byte, mostly in tables that pair an input with the
 * exact bytes expected or with none for a refusal. Small builders make TIFF blocks, JPEG segments,
 * PNG chunks and RIFF chunks, so a case can damage one field and leave the rest well formed. The
 * fixed payloads are not real image data, since the strippers look only at structure. The last
 * test does use real files: outside tools write the tags, the code strips them, and the tools look
 * again.
 */
#include "core/image/image_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <variant>
#include <filesystem>
#include <string>
#include <vector>

#include "testsupport/testsupport.h"

namespace korvane::core::image {
namespace {

namespace ts = korvane::testsupport;
using namespace std::literals;

// A plain literal ends at its first zero byte when it turns into a string_view. Inputs with zeros
// inside therefore use the sv suffix or give their length.
Bytes bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
void put_be16(Bytes& b, std::uint32_t v) {
  b.push_back(std::uint8_t(v >> 8));
  b.push_back(std::uint8_t(v));
}
void put_le32(Bytes& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(std::uint8_t(v >> (8 * i)));
}

// A TIFF block: IFD0 with one ordinary entry and, when asked, the GPS
// pointer; a GPS directory with a latitude (out of line, 24 bytes) and a
// version (in line).
struct TiffBlock {
  // Set both flags before make(), which starts `b` afresh and returns a copy of it.
  bool little = true;
  bool with_gps = true;
  Bytes b;
  void u16(std::uint32_t v) {
    if (little) b.insert(b.end(), {std::uint8_t(v), std::uint8_t(v >> 8)});
    else put_be16(b, v);
  }
  void u32(std::uint32_t v) {
    if (little) put_le32(b, v);
    else b.insert(b.end(), {std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)});
  }
  // 2 + 2 + 4 + 4 = 12 bytes in the block's byte order. `value` is either the data itself or the
  // offset where the data lies.
  void entry(std::uint32_t tag, std::uint32_t type, std::uint32_t count, std::uint32_t value) {
    u16(tag), u16(type), u32(count), u32(value);
  }
  // Header 8, count 2, two entries of 12 and the 4-byte link to a next directory: the GPS
  // directory starts at 38. By the same sum the latitude starts at 68, and the block ends at 92.
  // Adding an entry in make() means changing these.
  static constexpr std::uint32_t kGps = 8 + 2 + 2 * 12 + 4;  // after IFD0
  static constexpr std::uint32_t kLat = kGps + 2 + 2 * 12 + 4;
  Bytes make() {
    b = little ? bytes("II") : bytes("MM");
    u16(42), u32(8);
    u16(2);
    entry(0x010F, 2, 4, 0x41424300);  // Make, in line
    // Without the pointer an ordinary entry takes its place, so the offsets stay the same. The GPS
    // directory is still written but nothing leads to it, and the scrubber must leave such a block
    // as it is.
    if (with_gps) entry(0x8825, 4, 1, kGps);
    else entry(0x0110, 2, 4, 0x44454600);
    u32(0);
    u16(2);
    entry(0x0000, 1, 4, 0x02030000);  // GPSVersionID, in line
    entry(0x0002, 5, 3, kLat);        // GPSLatitude: 3 rationals
    u32(0);
    // The bytes 0x50 to 0x67: none is zero, so each one left behind would show in a comparison.
    for (int i = 0; i < 24; ++i) b.push_back(std::uint8_t(0x50 + i));
    return b;
  }
};

Bytes jpeg_segment(std::uint8_t marker, const Bytes& payload) {
  Bytes s{0xFF, marker};
  // The length field counts itself, so a 7-byte payload is written with a length of 9.
  put_be16(s, std::uint32_t(payload.size() + 2));
  s.insert(s.end(), payload.begin(), payload.end());
  return s;
}
Bytes exif_app1(const Bytes& tiff) { return jpeg_segment(0xE1, cat({bytes(std::string_view("Exif\0\0", 6)), tiff})); }
const Bytes kSoi{0xFF, 0xD8};
// Holds a stuffed FF 00 and the end marker after the scan header. A walker that went on parsing
// here would stumble over the picture data, which must be copied as it is.
const Bytes kScan = cat({jpeg_segment(0xDA, bytes("sos-hdr")), bytes("\x12\x34\xFF\x00\x56"sv), {0xFF, 0xD9}});
const Bytes kJfif = jpeg_segment(0xE0, bytes(std::string_view("JFIF\0\1\1", 7)));
const Bytes kIcc = jpeg_segment(0xE2, bytes("ICC_PROFILE"));
// Shares marker E1 with Exif but has another header, so it is told apart by its payload and
// dropped.
const Bytes kXmp = jpeg_segment(0xE1, bytes("http://ns.adobe.com/xap/1.0/\0<x:xmpmeta/>"sv));

std::size_t find(const Bytes& hay, const Bytes& needle) {
  auto it = std::search(hay.begin(), hay.end(), needle.begin(), needle.end());
  return it == hay.end() ? std::string::npos : std::size_t(it - hay.begin());
}

// Each case gives the whole expected file, so a kept segment that changed or moved fails as well
// as a dropped one that stayed. The cases from "no marker byte" on are broken structures and
// expect none.
TEST(ImageFile, JpegKeepsImageSegmentsAndDropsDescriptiveOnes) {
  const auto plain_exif = exif_app1(TiffBlock{true, false}.make());
  struct Case {
    const char* name;
    Bytes in;
    std::optional<Bytes> want;
  } cases[] = {
      {"xmp out, jfif and icc stay", cat({kSoi, kJfif, kXmp, kIcc, kScan}), cat({kSoi, kJfif, kIcc, kScan})},
      {"exif without gps byte for byte", cat({kSoi, plain_exif, kScan}), cat({kSoi, plain_exif, kScan})},
      {"comment, app3..13 and app15 out, app14 stays",
       cat({kSoi, jpeg_segment(0xFE, bytes("where I was")), jpeg_segment(0xED, bytes("Photoshop 3.0")),
            jpeg_segment(0xE3, bytes("x")), jpeg_segment(0xEF, bytes("y")), jpeg_segment(0xEE, bytes("Adobe")), kScan}),
       cat({kSoi, jpeg_segment(0xEE, bytes("Adobe")), kScan})},
      {"an exif block that cannot be read goes whole", cat({kSoi, exif_app1(bytes("XX*\0\x08\0\0\0"sv)), kScan}),
       cat({kSoi, kScan})},
      {"app1 shorter than an exif header goes", cat({kSoi, jpeg_segment(0xE1, bytes("Exif")), kScan}), cat({kSoi, kScan})},
      {"fill bytes vanish, restart markers stay", cat({kSoi, {0xFF, 0xFF}, kJfif, {0xFF, 0xD0}, kScan}),
       cat({kSoi, kJfif, {0xFF, 0xD0}, kScan})},
      {"end of image ends it", cat({kSoi, kJfif, {0xFF, 0xD9}, bytes("trailing gps")}), cat({kSoi, kJfif, {0xFF, 0xD9}})},
      {"no marker byte", cat({kSoi, {0x00, 0x01}}), std::nullopt},
      {"a segment past the end", cat({kSoi, {0xFF, 0xE0, 0x00, 0x20, 'J'}}), std::nullopt},
      {"a length below 2", cat({kSoi, {0xFF, 0xE1, 0x00, 0x01}, kScan}), std::nullopt},
      {"ends before scan or end", cat({kSoi, kJfif}), std::nullopt},
      {"a restart marker last", cat({kSoi, {0xFF, 0xD3}}), std::nullopt},
      {"a lone FF last", cat({kSoi, {0xFF}}), std::nullopt},
      {"one byte", {0xFF}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(strip_metadata(ImageKind::jpg, c.in), c.want);
    // The head alone, from the first bytes: with the rest of the file as it
    // is, the same image, wherever those bytes end past the scan's start.
    const bool scans = c.want && find(c.in, kScan) != std::string::npos;
    // With the whole file as prefix, a head exists exactly when the image is accepted and has a
    // scan. The "end of image" case is accepted but has none, so the head is refused there.
    EXPECT_EQ(strip_jpeg_head(c.in).has_value(), scans);
    // Every prefix length from 0 to the full size is tried. Short ones may give none; as soon as
    // one gives a head, that head and the untouched rest must make the same image as
    // strip_metadata.
    for (std::size_t n = 0; n <= c.in.size(); ++n) {
      auto h = strip_jpeg_head(ByteView(c.in.data(), n));
      if (!h) continue;
      Bytes joined = h->head;
      joined.insert(joined.end(), c.in.begin() + std::ptrdiff_t(h->rest_at), c.in.end());
      EXPECT_EQ(std::optional<Bytes>(joined), c.want) << "from the first " << n << " bytes";
    }
  }
}

// Little-endian and big-endian blocks have the same layout, so one set of offsets serves both
// rounds.
TEST(ImageFile, TheGpsDirectoryIsEmptiedInBothByteOrders) {
  for (bool little : {true, false}) {
    SCOPED_TRACE(little ? "II" : "MM");
    const auto tiff = TiffBlock{little, true}.make();
    const auto in = cat({kSoi, kJfif, exif_app1(tiff), kScan});
    auto out = strip_metadata(ImageKind::jpg, in);
    ASSERT_TRUE(out);
    // Scrubbing zeroes bytes but removes none. The equal size also shows that the Exif segment was
    // not simply dropped.
    ASSERT_EQ(out->size(), in.size());
    // The TIFF block begins right after the six bytes of the Exif header.
    const std::size_t at = find(*out, bytes(std::string_view("Exif\0\0", 6))) + 6;
    Bytes got(out->begin() + std::ptrdiff_t(at), out->begin() + std::ptrdiff_t(at + tiff.size()));
    Bytes want = tiff;
    // The GPS count, both entries and the latitude's 24 bytes are zero; IFD0
    // and its pointer to the GPS directory are as they were.
    std::fill(want.begin() + TiffBlock::kGps, want.begin() + TiffBlock::kGps + 2 + 24, 0);
    // From 68 to the end of the block, the 24 bytes of the latitude.
    std::fill(want.begin() + TiffBlock::kLat, want.end(), 0);
    EXPECT_EQ(got, want);
    EXPECT_TRUE(std::equal(kScan.begin(), kScan.end(), out->end() - std::ptrdiff_t(kScan.size())));
    // A second pass finds nothing more to do.
    EXPECT_EQ(strip_metadata(ImageKind::jpg, *out), out);
  }
}

// Each case damages one field of a valid little-endian block, where the low byte of a number comes
// first. `keep` is the expected answer: true for a block that can stay, false for one that must be
// dropped.
TEST(ImageFile, AnExifBlockThatPointsOutsideItselfIsRefused) {
  auto valid = TiffBlock{}.make();
  struct Case {
    const char* name;
    std::function<void(Bytes&)> damage;
    bool keep;
  } cases[] = {
      {"as made", [](Bytes&) {}, true},
      {"no byte order", [](Bytes& b) { b[0] = 'X'; }, false},
      {"not 42", [](Bytes& b) { b[2] = 43; }, false},
      {"first directory beyond", [](Bytes& b) { b[4] = 0xF0; }, false},
      {"more entries than the block holds", [](Bytes& b) { b[8] = 0xFF; }, false},
      {"gps directory beyond", [](Bytes& b) { b[8 + 2 + 12 + 8] = 0xF0; }, false},
      {"gps data beyond", [](Bytes& b) { b[TiffBlock::kGps + 2 + 12 + 8] = 0xF0; }, false},
      // Zeroing it would turn the rest into a block that reads differently.
      {"gps data laid over the header", [](Bytes& b) { b[TiffBlock::kGps + 2 + 12 + 8] = 0; }, false},
      {"gps entries beyond", [](Bytes& b) { b[TiffBlock::kGps] = 0x40; }, false},
      {"a huge count of an unknown type", [](Bytes& b) {
         // Byte 54 is the low byte of the latitude entry's type. An unknown type has a component
         // size of 0, so the huge count asks for no data and the entry is just zeroed.
         b[TiffBlock::kGps + 2 + 12 + 2] = 0x77;
         // Byte 59 is the top byte of the same entry's count. With the type left as rational, this
         // change alone makes the data far larger than the block, which is the refused case that
         // follows.
         b[TiffBlock::kGps + 2 + 12 + 7] = 0xFF;
       }, true},
      {"a huge count of rationals", [](Bytes& b) { b[TiffBlock::kGps + 2 + 12 + 7] = 0xFF; }, false},
      {"empty first directory", [](Bytes& b) { b.resize(10), b[8] = 0, b[9] = 0; }, true},
      {"short", [](Bytes& b) { b.resize(7); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh copy for each case, as both the damage and the scrubbing change the block.
    Bytes b = valid;
    c.damage(b);
    EXPECT_EQ(scrub_exif_gps(b), c.keep);
  }
}

Bytes png_chunk(std::string_view type, std::string_view data) {
  Bytes c;
  c.insert(c.end(), {std::uint8_t(data.size() >> 24), std::uint8_t(data.size() >> 16), std::uint8_t(data.size() >> 8),
                     std::uint8_t(data.size())});
  c.insert(c.end(), type.begin(), type.end());
  c.insert(c.end(), data.begin(), data.end());
  // A filler instead of a real checksum. The kept chunks must come out with the same four bytes,
  // which shows that they are copied whole.
  c.insert(c.end(), {0xC1, 0xC2, 0xC3, 0xC4});  // never recomputed
  return c;
}

// Covers the four dropped chunk types beside an ancillary one that stays, the cut after IEND, and
// lengths that do not fit the input.
TEST(ImageFile, PngLosesTextAndExifChunksOnly) {
  const Bytes sig = bytes("\x89PNG\r\n\x1a\n");
  // 13 bytes, as long as a real IHDR, though the stripper doesn't look inside it.
  const auto ihdr = png_chunk("IHDR", "0123456789abc"), idat = png_chunk("IDAT", "pixels"), iend = png_chunk("IEND", "");
  struct Case {
    const char* name;
    Bytes in;
    std::optional<Bytes> want;
  } cases[] = {
      {"text chunks out",
       cat({sig, ihdr, png_chunk("tEXt", "Comment\0hi"sv), png_chunk("iTXt", "XML:com.adobe.xmp"), png_chunk("zTXt", "z"),
            png_chunk("eXIf", "MM"), png_chunk("gAMA", "gama"), idat, iend}),
       cat({sig, ihdr, png_chunk("gAMA", "gama"), idat, iend})},
      {"cut right after IEND", cat({sig, ihdr, idat, iend, bytes("after the end")}), cat({sig, ihdr, idat, iend})},
      {"ends without IEND at a chunk's end", cat({sig, ihdr, idat}), cat({sig, ihdr, idat})},
      {"the signature alone", sig, sig},
      {"last chunk cut short", [&] {
         auto b = cat({sig, ihdr, idat});
         // The IDAT chunk takes 18 bytes, 6 of them data. With 17 left it is cut inside its
         // checksum and the whole image is refused.
         b.resize(b.size() - 1);
         return b;
       }(), std::nullopt},
      {"three bytes left over", cat({sig, ihdr, bytes("abc")}), std::nullopt},
      {"a length past the end", cat({sig, {0xFF, 0xFF, 0xFF, 0xFF}, bytes("IDATxxxx")}), std::nullopt},
      {"seven bytes", bytes("\x89PNG\r\n\x1a"), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(strip_metadata(ImageKind::png, c.in), c.want);
  }
}

// Comments and XMP are taken out wherever they stand, before or after the picture. The refused
// cases end early, hold an unknown block or have an application name that does not fit its
// extension.
TEST(ImageFile, GifLosesCommentsAndXmpButKeepsOtherExtensions) {
  // 2x1 with a two-colour global table.
  const Bytes head = cat({bytes("GIF89a"), {2, 0, 1, 0, 0x80, 0, 0}, {0, 0, 0, 255, 255, 255}});
  // A 10-byte descriptor without a colour table, the code size 2, one sub-block of two bytes and
  // the terminator.
  const Bytes image = {0x2C, 0, 0, 0, 0, 2, 0, 1, 0, 0x00, 0x02, 0x02, 0x44, 0x01, 0x00};
  // The flags byte 0x80 announces a local table of two colours, the bytes 1 to 6. Were it not
  // skipped, the 1 would be read as the code size and the 2 as a sub-block length.
  const Bytes local = {0x2C, 0, 0, 0, 0, 2, 0, 1, 0, 0x80, 1, 2, 3, 4, 5, 6, 0x02, 0x02, 0x44, 0x01, 0x00};
  const Bytes comment = cat({{0x21, 0xFE, 5}, bytes("hello"), {0}});
  // An application extension like XMP, with the same label 0xFF. It must survive, so the label
  // alone can't decide.
  const Bytes loop = cat({{0x21, 0xFF, 11}, bytes("NETSCAPE2.0"), {3, 1, 0, 0, 0}});
  // The 11 bytes are the 8 of the name that the stripper compares and 3 more that it ignores. Two
  // sub-blocks of 4 and 1 bytes follow, and all of them must go with the extension.
  const Bytes xmp = cat({{0x21, 0xFF, 11}, bytes("XMP DataXMP"), {4}, bytes("<x/>"), {1, 0x01, 0}});
  const Bytes control = {0x21, 0xF9, 4, 0, 0, 0, 0, 0};
  struct Case {
    const char* name;
    Bytes in;
    std::optional<Bytes> want;
  } cases[] = {
      {"comment and xmp out", cat({head, loop, comment, control, image, xmp, {0x3B}}),
       cat({head, loop, control, image, {0x3B}})},
      {"local colour table", cat({head, local, {0x3B}}), cat({head, local, {0x3B}})},
      {"after the trailer dropped", cat({head, image, {0x3B}, bytes("tail")}), cat({head, image, {0x3B}})},
      {"no trailer", cat({head, image}), std::nullopt},
      {"unknown block", cat({head, {0x99}, {0x3B}}), std::nullopt},
      {"sub-blocks run out", cat({head, {0x21, 0xFE, 9, 'a'}}), std::nullopt},
      {"application block too short to name", cat({head, {0x21, 0xFF, 3, 'X', 'M', 'P'}}), std::nullopt},
      {"application block named only by what follows it", cat({head, {0x21, 0xFF, 2, 'X', 'M', 0}, image, {0x3B}}),
       std::nullopt},
      {"colour table missing", bytes("GIF89a\2\0\1\0\x87\0\0"sv), std::nullopt},
      {"ten bytes", bytes("GIF89a\2\0\1\0"sv), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(strip_metadata(ImageKind::gif, c.in), c.want);
  }
}

Bytes riff_chunk(std::string_view type, const Bytes& data) {
  Bytes c(type.begin(), type.end());
  put_le32(c, std::uint32_t(data.size()));
  c.insert(c.end(), data.begin(), data.end());
  // The pad byte comes after the size was written and is not counted in it: "frame" has size 5 and
  // takes 14 bytes in all.
  if (data.size() & 1) c.push_back(0);
  return c;
}
// The size is the caller's to choose, so a case can put a wrong one in its input and the right one
// in the expected output.
Bytes riff(const Bytes& chunks, std::uint32_t size_field) {
  Bytes b = bytes("RIFF");
  put_le32(b, size_field);
  return cat({b, bytes("WEBP"), chunks});
}

// Inputs carry a wrong RIFF size, 7 or 0, and the output must have the true one. In the empty VP8X
// case, the byte where the flags would be is the backslash of the next chunk's type; clearing bit
// 0x04 there would turn 0x5C into 0x58 and make that type "XMP ".
TEST(ImageFile, WebpLosesXmpAndItsFlagAndGetsItsSizeAnew) {
  // The flags are the first of the 10 payload bytes, which is the byte the stripper edits.
  const auto vp8x = [](std::uint8_t flags) { return riff_chunk("VP8X", {flags, 0, 0, 0, 1, 0, 0, 1, 0, 0}); };
  const auto vp8 = riff_chunk("VP8 ", bytes("frame"));  // odd: one pad byte
  const auto tiff = TiffBlock{}.make();
  auto scrubbed = tiff;
  // The expected Exif data comes from the scrubber itself. What the scrubber does to a block is
  // pinned down by the GPS tests above; here it matters that the chunk gets exactly that and keeps
  // its size.
  ASSERT_TRUE(scrub_exif_gps(scrubbed));
  struct Case {
    const char* name;
    Bytes in;
    std::optional<Bytes> want;
  } cases[] = {
      {"xmp out, flag cleared", riff(cat({vp8x(0x0C | 0x10), vp8, riff_chunk("XMP ", bytes("<x/>"))}), 7),
       cat({vp8x(0x08 | 0x10), vp8})},
      {"exif cleaned in place", riff(cat({vp8x(0x08), vp8, riff_chunk("EXIF", tiff)}), 0),
       cat({vp8x(0x08), vp8, riff_chunk("EXIF", scrubbed)})},
      {"exif after its own header", riff(cat({vp8, riff_chunk("EXIF", cat({bytes(std::string_view("Exif\0\0", 6)), tiff}))}), 0),
       cat({vp8, riff_chunk("EXIF", cat({bytes(std::string_view("Exif\0\0", 6)), scrubbed}))})},
      {"unreadable exif out", riff(cat({vp8, riff_chunk("EXIF", bytes("garbage!"))}), 0), vp8},
      {"a chunk past the end taken as far as it goes", riff(bytes("VP8 \x40\0\0\0abc"sv), 0), bytes("VP8 \x40\0\0\0abc"sv)},
      {"an empty VP8X leaves the next chunk's type alone",
       riff(cat({riff_chunk("VP8X", {}), riff_chunk("\\MP ", bytes("<x/")), riff_chunk("XMP ", bytes("<x/>"))}), 0),
       cat({riff_chunk("VP8X", {}), riff_chunk("\\MP ", bytes("<x/"))})},
      {"bare header", bytes("RIFF\0\0\0\0WEBP"sv), Bytes{}},
      {"seven bytes after a chunk", riff(cat({vp8, bytes("VP8L\1\0\0"sv)}), 0), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = strip_metadata(ImageKind::webp, c.in);
    // Checked apart from the comparison below, which needs a value on both sides.
    if (!c.want) {
      EXPECT_FALSE(got);
      continue;
    }
    ASSERT_TRUE(got);
    // `want` lists only the chunks. The header is put around them here, with 4 added to the size
    // for "WEBP", so an image without chunks must say 4.
    EXPECT_EQ(*got, riff(*c.want, std::uint32_t(c.want->size() + 4)));
  }
}

// Most kinds come with a near miss: a signature one byte short, a wrong version, or a RIFF file
// that is not WebP.
TEST(ImageFile, KindsComeFromTheFirstBytes) {
  struct Case {
    std::string_view data;
    std::optional<ImageKind> kind;
  } cases[] = {
      {"\x89PNG\r\n\x1a\n", ImageKind::png}, {"\x89PNG\r\n\x1a", std::nullopt}, {"\xFF\xD8\xFF", ImageKind::jpg},
      {"\xFF\xD8", std::nullopt},           {"GIF87a", ImageKind::gif},          {"GIF89a..", ImageKind::gif},
      {"GIF90a", std::nullopt},             {"RIFF\0\0\0\0WEBP"sv, ImageKind::webp}, {"RIFF\0\0\0\0WEB"sv, std::nullopt},
      {"RIFF\0\0\0\0WAVEfmt"sv, std::nullopt}, {"BM", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(image_kind(as_bytes(c.data)), c.kind) << c.data;
}

TEST(ImageFile, UploadNamesAndTheirRecogniser) {
  // 3723 seconds are 1 hour, 2 minutes and 3 seconds, which shows as 010203 after the date. The
  // random number is padded to four lower-case hex digits.
  EXPECT_EQ(upload_name(1798761600 + 3723, 0x0a3f, ImageKind::jpg), "korvane-20270101-010203-0a3f.jpg");
  EXPECT_EQ(upload_name(-5, 0xffff, ImageKind::webp), "korvane-19700101-000000-ffff.webp");
  EXPECT_EQ(upload_name(0, 0, ImageKind::png), "korvane-19700101-000000-0000.png");
  struct Case {
    std::string_view name;
    bool ok;
  } cases[] = {
      {"korvane-20270101-010203-0a3f.jpg", true}, {"korvane-20270101-010203-0a3f.webp", true},
      {"korvane-20270101-010203-0A3F.jpg", false}, {"korvane-20270101-010203-0a3f-1.jpg", false},
      {"korvane-20270101-010203-0a3.jpg", false}, {"korvane-2027010-010203-0a3f.jpg", false},
      {"korvane-20270101-010203-0a3f.jpeg", false}, {"korvane-20270101-010203-0a3f", false},
      {"Korvane-20270101-010203-0a3f.png", false}, {"korvane-2027010a-010203-0a3f.png", false},
      {"x.korvane-20270101-010203-0a3f.png", false}, {"korvane-20270101-010203-0a3f.tar.gif", false},
  };
  // The refused names differ from a good one in a single point, such as a piece one digit short,
  // an upper-case letter, a fifth piece or a second extension.
  for (const auto& c : cases) EXPECT_EQ(is_upload_name(c.name), c.ok) << c.name;
}

// A text in `want` is the exact shell word, and a QuoteRefusal is the expected error. "/home/a!b"
// with `windows` set has two grounds for refusal and must report the character, so the order of
// the checks is part of the contract.
TEST(ImageFile, PathsAreQuotedForTheShellOrRefused) {
  using R = QuoteRefusal;
  struct Case {
    std::string_view path;
    bool windows;
    std::variant<std::string_view, R> want;
  } cases[] = {
      {"/home/u/.cache/korvane/images/korvane-20270101-010203-0a3f.png", false,
       "/home/u/.cache/korvane/images/korvane-20270101-010203-0a3f.png"},
      {"/srv/a+b,c=d@e%f:g", false, "/srv/a+b,c=d@e%f:g"},
      {"/home/o'neil/my pics/x.png", false, "'/home/o'\\''neil/my pics/x.png'"},
      {"/home/$USER/`id`/*.png", false, "'/home/$USER/`id`/*.png'"},
      {"/home/jörg/x.png", false, "'/home/jörg/x.png'"},
      {"", false, "''"},
      {"/home/a!b", false, R::unsafe_character},
      {"/home/a\\b", false, R::unsafe_character},
      {"/home/a\nb", false, R::unsafe_character},
      {"/home/a\x1b[31mb", false, R::unsafe_character},
      {"/home/a\x7f", false, R::unsafe_character},
      {"/home/a\xc2\x9b" "31m", false, R::unsafe_character},  // C1 CSI
      {"/home/a\xff", false, R::unsafe_character},
      {"/home/a\xc0\xaf", false, R::unsafe_character},  // overlong "/"
      {"/C:/Users/x.png", false, R::unsupported_form},
      {"/home/u/x.png", true, R::unsupported_form},
      {"/home/a!b", true, R::unsafe_character},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path));
    auto got = shell_quote_path(c.path, c.windows);
    // Tells the two kinds of case apart: get_if gives null when `want` holds a refusal.
    if (auto* s = std::get_if<std::string_view>(&c.want)) {
      ASSERT_TRUE(got);
      EXPECT_EQ(*got, *s);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), std::get<R>(c.want));
    }
  }
}

// Files that imagemagick and exiftool write, as a user's camera or editor
// would leave them: after stripping, exiftool finds none of the metadata and
// identify still decodes the picture.
TEST(ImageFile, RealImagesLoseTheirMetadataAndStillDecode) {
  const auto exiftool = ts::find_program("exiftool");
  const auto convert = ts::find_program("/usr/bin/convert");
  const auto identify = ts::find_program("identify");
  // All three tools are needed. With one missing the test is skipped, not failed.
  if (!exiftool || !convert || !identify) GTEST_SKIP() << "exiftool and imagemagick are needed";
  ts::TempDir dir("korvane-image");
  struct Case {
    const char* ext;
    ImageKind kind;
    std::vector<std::string> tags;
    std::vector<std::string> gone;  // tag names exiftool must no longer show
  } cases[] = {
      {"jpg", ImageKind::jpg,
       {"-GPSLatitude=48.8584", "-GPSLatitudeRef=N", "-GPSLongitude=2.2945", "-GPSLongitudeRef=E",
        "-XMP-dc:Description=at the tower", "-Comment=our flat", "-IPTC:City=Paris", "-Artist=kept"},
       {"GPSLatitude", "GPSLongitude", "Description", "Comment", "City"}},
      {"png", ImageKind::png,
       {"-XMP-dc:Description=at the tower", "-PNG:Comment=our flat", "-XMP:GPSLatitude=48.8584"},
       {"GPSLatitude", "Description", "Comment"}},
      {"gif", ImageKind::gif, {"-Comment=our flat", "-XMP-dc:Description=at the tower"}, {"Comment", "Description"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ext);
    const auto in = dir.path() / (std::string("in.") + c.ext);
    const auto out = dir.path() / (std::string("out.") + c.ext);
    // The picture is made anew for each format. Its size of 64x48 is what the last check reads
    // back.
    ASSERT_EQ(ts::run({convert->string(), "-size", "64x48", "plasma:fractal", in.string()}).status, 0);
    std::vector<std::string> argv{exiftool->string(), "-q", "-overwrite_original"};
    argv.insert(argv.end(), c.tags.begin(), c.tags.end());
    argv.push_back(in.string());
    auto tagged = ts::run(argv);
    ASSERT_EQ(tagged.status, 0) << tagged.output;
    // The -s option prints tag names without spaces, as `gone` spells them, and -a also shows tags
    // that occur more than once.
    const auto before = ts::run_stdout({exiftool->string(), "-s", "-a", in.string()}).output;
    // A tag that was not written could not be found later either, and its absence would prove
    // nothing. So each one must be there before stripping.
    for (const auto& g : c.gone) ASSERT_NE(before.find(g), std::string::npos) << g << " was not written:\n" << before;

    const auto data = bytes(ts::read_file(in));
    // The kind is read from the content, as the extension of the file plays no part here.
    ASSERT_EQ(image_kind(data), c.kind);
    auto stripped = strip_metadata(c.kind, data);
    ASSERT_TRUE(stripped);
    ts::write_file(out, std::string(stripped->begin(), stripped->end()));
    const auto after = ts::run_stdout({exiftool->string(), "-s", "-a", out.string()}).output;
    for (const auto& g : c.gone) EXPECT_EQ(after.find(g), std::string::npos) << g << " is still there:\n" << after;
    // A damaged structure makes exiftool print a warning, even when the unwanted tags are gone.
    EXPECT_EQ(after.find("Warning"), std::string::npos) << after;
    if (c.kind == ImageKind::jpg) {
      // Artist sits in the Exif block beside the GPS pointer. Its presence shows that the block
      // was scrubbed and not dropped whole.
      EXPECT_NE(after.find("Artist"), std::string::npos) << "the rest of Exif stays";
    }
    // With -regard-warnings a mere decoder warning also gives a failing status, so the picture has
    // to decode without complaint.
    auto decoded = ts::run_stdout({identify->string(), "-regard-warnings", "-format", "%wx%h", out.string()});
    EXPECT_EQ(decoded.status, 0) << decoded.errors;
    EXPECT_EQ(decoded.output, "64x48");
  }
}

}  // namespace
}  // namespace korvane::core::image
