#pragma once
// The panel a refused server key shows in place of the connection error panel:
// what happened and where, the key the server presented, a way to the known
// hosts and a copy of the details.
#include <optional>
#include <string>
#include <vector>

#include "common/coded_error.h"
#include "common/record_id.h"
#include "desktop/i18n/text.h"

namespace korvane::desktop::workspace {

struct ConnectionFailure;

struct HostKeyRefusal {
  std::string host;
  std::string algorithm;
  std::string fingerprint;
  bool changed = false;
  std::vector<std::string> previous;  // "algorithm fingerprint" of each key trusted before
  // The saved host where the dial stopped: on a route, a jump host can refuse.
  std::optional<RecordId> station;
};
// A refusal of strict checking, or a changed key refused without a question
// (it names the presented key); nothing for any other error.
std::optional<HostKeyRefusal> refusal_details(const CodedError& e);

struct KeyReviewView {
  std::string title;
  std::string endpoint;
  std::string detail;
  std::string key_caption;  // the caption over the presented key
  std::string key_text;     // the presented key's fingerprint
  std::string previous_caption;  // over the keys trusted before (none: not a change)
  std::string previous_text;     // their fingerprints, one "algorithm · fingerprint" a line
  std::string review_label;
  std::string station_line;  // "Stopped at ..." for a refusal at another host than the tab's; else empty
  std::string copy_text;
  bool changed = false;     // drawn with a wider border
};
// Server texts in it are made display-safe; the search text is the host as received.
// `station_name`: the name of the saved host where the dial stopped (empty: none
// such, or unnamed; the refusal's host is named instead).
KeyReviewView key_review_view(i18n::Language lang, const ConnectionFailure& f, const HostKeyRefusal& r,
                              std::string_view station_name = {});

}  // namespace korvane::desktop::workspace
