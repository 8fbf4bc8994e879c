#pragma once
// What the first-run screen shows beside its texts: a preview of the user's
// ~/.ssh/config and whether a TPM can hold a key. Gathered once per start on a
// pool thread (file reads and a TPM connection must not stall the window).
#include <functional>
#include <optional>
#include <string>

#include <QObject>

#include "core/hostbook/config_import.h"

namespace korvane::desktop::workspace::onboarding {

using core::config_import::SshConfigPreview;

struct OnboardingProbe {
  std::optional<SshConfigPreview> preview;
  bool tpm_available = false;
};

// Blocking. `home`: HOME as set (none, empty or relative: no preview); `tcti`:
// the TPM's channel as the environment gives it (none: no TPM).
OnboardingProbe probe(const char* home, const std::optional<std::string>& tcti);

// probe() for this process's HOME and TPM2TOOLS_TCTI on Qt's thread pool; `done`
// runs on the UI thread while `owner` lives, and the answer is wiped otherwise.
void start_probe(QObject* owner, std::function<void(OnboardingProbe)> done);

}  // namespace korvane::desktop::workspace::onboarding
