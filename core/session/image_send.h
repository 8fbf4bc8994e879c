#pragma once
// Sending an image into a terminal session: the file is read here, checked
// to be an image, stripped of its metadata, written over the session's SFTP
// into the upload folder under a name nobody else holds (the server refuses
// an existing one, never a listing), and its quoted path then pasted at the
// prompt, never followed by Enter.
#include <cstddef>  // before asio: it picks its allocator from libstdc++ macros

#include <asio/awaitable.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "common/bytes.h"
#include "common/cancel.h"
#include "common/coded_error.h"
#include "common/record_id.h"

namespace korvane::core::session {

class SessionRegistry;

inline constexpr std::string_view kImageFolder = "~/.cache/korvane/images";
// Larger files are refused before they are read.
inline constexpr std::uint64_t kMaxImageBytes = 256ull * 1024 * 1024;
// Names tried after the first one is taken.
inline constexpr int kImageNameTries = 32;

struct SendImageRequest {
  RecordId session;
  RecordId attachment;  // the terminal that gets the path
  std::filesystem::path file;
  bool strip = true;
  std::string folder = std::string(kImageFolder);
  // Images this program sent earlier that are older than this many days are
  // cleared from the folder after a send; 0 keeps them all.
  std::uint16_t retention_days = 7;
  // The clock (seconds since the epoch) and the first name's random part;
  // the system's when unset.
  std::function<std::int64_t()> now;
  std::function<Result<std::uint16_t>()> random;
};

struct SendImageOutcome {
  enum class Typed : std::uint8_t {
    refused = 0,  // on the server, but its path holds what must not reach the terminal
    windows = 1,  // on the server, not typed: the server runs Windows
    typed = 2,    // on the server and its path at the prompt
  };
  std::string remote_path;
  Typed typed = Typed::typed;
};

// "core.not_found" / "core.permission_denied" / "core.local_io" for the local
// file, "image.unsupported" for no known image, "image.invalid_input" for a
// damaged one or one over the size limit, "core.cancelled" before anything is
// written, "image.already_exists" when every name tried is taken, the SFTP
// errors as they come, and the terminal's refusal of the path.
asio::awaitable<Result<SendImageOutcome>> send_image(SessionRegistry& registry, SendImageRequest request,
                                                     Cancel cancel);

// The upload folder for the configured text: "~" and "~/..." under `home`,
// every trailing "/" dropped; the result must be an absolute remote path.
Result<std::string> image_upload_folder(std::string_view home, std::string_view configured);

// A local file error in the core's words.
CodedError local_read_error(const std::error_code& ec);

}  // namespace korvane::core::session
