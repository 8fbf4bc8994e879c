#include "desktop/workspace/onboarding/onboarding_probe.h"

#include <cstdlib>
#include <filesystem>
#include <memory>

#include <QPointer>
#include <QThreadPool>

#include "desktop/bridge/ui_executor.h"
#include "desktop/platform/tpm_probe.h"
#include "desktop/platform/tpm_worker.h"

namespace korvane::desktop::workspace::onboarding {

OnboardingProbe probe(const char* home, const std::optional<std::string>& tcti) {
  OnboardingProbe out;
  if (home && home[0] == '/') out.preview = core::config_import::ssh_config_preview(std::filesystem::path(home) / ".ssh/config");
  out.tpm_available = platform::tpm_available(tcti);
  return out;
}

void start_probe(QObject* owner, std::function<void(OnboardingProbe)> done) {
  // Read on the UI thread: the environment is not to be read beside setenv calls elsewhere.
  const char* env_home = std::getenv("HOME");
  std::optional<std::string> home = env_home ? std::optional<std::string>(env_home) : std::nullopt;
  auto tcti = platform::tcti_from_env();
  QThreadPool::globalInstance()->start([owner = QPointer<QObject>(owner), done = std::move(done),
                                        home = std::move(home), tcti = std::move(tcti)]() mutable {
    auto result = std::make_shared<OnboardingProbe>(probe(home ? home->c_str() : nullptr, tcti));
    // The answer's text is wiped by SecretString wherever the last copy goes.
    bridge::ui_executor().execute([owner, done = std::move(done), result] {
      if (owner) done(std::move(*result));
    });
  });
}

}  // namespace korvane::desktop::workspace::onboarding
