/*
 * Drives the first-run screen: start() shows it and sends a probe to a pool thread, and the
 * probe's answer refines the cards that are already on display. The cards are derived on each read
 * from the probe's answer, the language and which actions are set. A button press closes the
 * screen and then runs its action, while skipping waits for the core's answer before it closes.
 * Whether the screen is shown is kept in the navigation, not here, and late answers are checked
 * against it.
 */
#include "desktop/workspace/onboarding/onboarding_screen.h"

#include <algorithm>

#include "desktop/workspace/frame/error_text.h"
#include "desktop/workspace/frame/window_events.h"
#include "desktop/workspace/hosts/host_list.h"

namespace korvane::desktop::workspace::onboarding {

// Derives the layout from the window's width. At 1000 the inset is 60, which leaves 880, so the
// layout is wide; at 900 it is 54, which leaves 792, so it is narrow. The change comes at a width
// of about 964.
ScreenMetrics metrics_for(double width) {
  ScreenMetrics m;
  m.inset = std::clamp(0.06 * width, 20.0, 96.0);
  m.narrow = width - 2 * m.inset < 848;
  m.vertical_inset = m.narrow ? 24 : 56;
  m.gap = m.narrow ? 24 : 48;
  // At 1000 this gives 46 with a line of 48.3. Below about 739 the size stays at 34, and above
  // about 1217 at 56.
  m.heading_size = std::clamp(0.046 * width, 34.0, 56.0);
  m.heading_line = 1.05 * m.heading_size;
  return m;
}

// Builds three cards in a fixed order: hosts, device key, other devices. The first holds the one
// primary button, and a button whose action is missing stays visible but disabled.
std::vector<StepCard> step_cards(i18n::Language lang, const CardInputs& in) {
  std::vector<StepCard> out;
  StepCard hosts;
  // A preview makes importing the primary step and puts its counts into the text; without one,
  // adding a host by hand is primary. Both buttons are there in either case, with the same ids, so
  // press() need not know which card was shown.
  if (in.preview) {
    const auto& p = *in.preview;
    hosts.title_key = "onboarding.import.title";
    auto summary = i18n::tr(lang, "onboarding.import.summary");
    i18n::replace_all(summary, "{hosts}", host_count_text(lang, p.hosts));
    i18n::replace_all(summary, "{jump_hosts}", i18n::plural(lang, "onboarding.import.jump_count", p.jump_hosts));
    hosts.description = std::move(summary);
    hosts.buttons = {{"setup-import", i18n::plural(lang, "onboarding.import.review", p.hosts), true, in.can_import},
                     {"setup-add-host", i18n::tr(lang, "hosts.add"), false, true}};
  } else {
    hosts.title_key = "onboarding.add_host.title";
    hosts.description = i18n::tr(lang, "onboarding.add_host.body");
    hosts.buttons = {{"setup-add-host", i18n::tr(lang, "hosts.add"), true, true},
                     {"setup-import", i18n::tr(lang, "import.open"), false, in.can_import}};
  }
  out.push_back(std::move(hosts));
  StepCard key;
  key.title_key = "onboarding.device_key.title";
  key.description = i18n::tr(lang, in.tpm_available ? "onboarding.device_key.body" : "onboarding.device_key.vault");
  key.buttons = {{"setup-create", i18n::tr(lang, "keys.create"), false, in.can_create_key}};
  out.push_back(std::move(key));
  StepCard devices;
  devices.title_key = "onboarding.other_devices.title";
  devices.description = i18n::tr(lang, "onboarding.other_devices.body");
  devices.buttons = {{"setup-connect", i18n::tr(lang, "onboarding.other_devices.connect"), false, in.can_connect}};
  out.push_back(std::move(devices));
  // Titles are filled in at the end from the keys, so a card added above needs only its title_key.
  for (auto& c : out) c.title = i18n::tr(lang, c.title_key);
  return out;
}

OnboardingScreen::OnboardingScreen(WindowParts<WaitLayer, Navigation, CoreActions> window, OnboardingActions actions,
                                   QObject* parent)
    : QObject(parent),
      wait_layer_(window.get<WaitLayer>()),
      window_actions_(window.get<CoreActions>()),
      nav_(window.get<Navigation>()),
      actions_(std::move(actions)) {}

OnboardingScreen::~OnboardingScreen() { *alive_ = false; }

void OnboardingScreen::start(bool pending) {
  // The screen appears before the probe is done, so the window does not wait for file reads or the
  // TPM. When nothing is pending it is hidden and no probe is started.
  nav_.set_onboarding(pending);
  wait_layer_.notify();
  emit changed();
  if (!pending) return;
  // Passing this as the owner is what makes capturing it sound: start_probe() drops the answer if
  // the screen is destroyed first.
  start_probe(this, [this](OnboardingProbe p) { apply_probe(std::move(p)); });
}

void OnboardingScreen::apply_probe(OnboardingProbe probe) {
  // A step taken before the answer came: the answer goes, its text wiped.
  if (!nav_.onboarding_shown()) return;
  preview_ = std::move(probe.preview);
  tpm_available_ = probe.tpm_available;
  wait_layer_.notify();
  emit changed();
}

bool OnboardingScreen::shown() const { return nav_.onboarding_shown(); }

std::vector<StepCard> OnboardingScreen::cards() const {
  CardInputs in;
  // Points into preview_ and is used only during the step_cards() call below, which returns text
  // of its own.
  in.preview = preview_ ? &*preview_ : nullptr;
  in.tpm_available = tpm_available_;
  in.can_import = bool(actions_.import);
  in.can_create_key = bool(actions_.create_key);
  in.can_connect = bool(actions_.connect);
  return step_cards(wait_layer_.language(), in);
}

// Also drops the preview, so whoever still needs it must take it out first, as press() does for
// the import.
void OnboardingScreen::close() {
  nav_.set_onboarding(false);
  preview_.reset();
  wait_layer_.notify();
  emit changed();
}

void OnboardingScreen::hosts_arrived() {
  // While a skip is under way the closing is left to its answer.
  if (shown() && !skipping_) close();
}

void OnboardingScreen::press(const QString& id) {
  // Presses are ignored while a skip waits for its answer, so dismiss is not asked twice and no
  // page opens behind it.
  if (!shown() || skipping_) return;
  const auto name = id.toStdString();
  if (name == "setup-skip") return skip();
  if (name == "setup-import" && actions_.import) {
    // Moved out before close(), which would otherwise reset it and leave the import with nothing.
    auto preview = std::exchange(preview_, std::nullopt);
    close();
    return actions_.import(std::move(preview));
  }
  // Taken before the screen closes; the action then opens its page.
  std::function<void()> action = name == "setup-add-host" ? actions_.add_host
                                 : name == "setup-create" ? actions_.create_key
                                 : name == "setup-connect" ? actions_.connect
                                                           : nullptr;
  // An unknown id or an action that is not set leaves the screen open.
  if (!action) return;
  close();
  action();
}

void OnboardingScreen::skip() {
  if (!actions_.dismiss) return;
  // Set before the action starts: if the answer came at once, setting it afterwards would leave
  // the screen ignoring presses.
  skipping_ = true;
  auto start = [this](auto answer) { actions_.dismiss(std::move(answer)); };
  // The answer may come after the screen is gone. The weak pointer can no longer be locked once
  // alive_ is destroyed with it, so this has to be tested before any member is touched.
  window_actions_.run_core_action<Result<void>>(std::move(start), [this, alive = std::weak_ptr<bool>(alive_)](Result<void> r) {
    if (!alive.lock()) return;
    skipping_ = false;
    // The screen closes either way; without a marker the next first start shows it again.
    close();
    // The notice carries the error and a function of the language, not finished text, so it can be
    // worded in the language asked for when it is shown.
    if (!r && actions_.notice)
      actions_.notice(i18n::LocalText([e = r.error()](i18n::Language l) { return error_text(l, e); }));
  });
}

QVariantMap OnboardingScreen::metrics(double width) const {
  const auto m = metrics_for(width);
  return {{"inset", m.inset},
          {"narrow", m.narrow},
          {"verticalInset", m.vertical_inset},
          {"gap", m.gap},
          {"headingSize", m.heading_size},
          {"headingLine", m.heading_line}};
}

// The keys of these maps and the button ids are what the view works with: an id comes back
// unchanged through press(), so the two must stay in step.
QVariantList OnboardingScreen::cards_q() const {
  QVariantList out;
  for (const auto& c : cards()) {
    QVariantList buttons;
    for (const auto& b : c.buttons)
      buttons.push_back(QVariantMap{{"id", QString::fromStdString(b.id)},
                                    {"label", QString::fromStdString(b.label)},
                                    {"primary", b.primary},
                                    {"enabled", b.enabled}});
    out.push_back(QVariantMap{{"key", QString::fromStdString(c.title_key)},
                              {"title", QString::fromStdString(c.title)},
                              {"description", QString::fromStdString(c.description)},
                              {"buttons", buttons}});
  }
  return out;
}

QStringList OnboardingScreen::headlines_q() const {
  QStringList out;
  // The order here is the order in which the view receives the headlines.
  for (const char* key : {"onboarding.headline.servers", "onboarding.headline.keys", "onboarding.headline.no_account"})
    out.push_back(QString::fromStdString(i18n::tr(wait_layer_.language(), key)));
  return out;
}

QString OnboardingScreen::intro_q() const {
  return QString::fromStdString(i18n::tr(wait_layer_.language(), "onboarding.intro_desktop"));
}
QString OnboardingScreen::skip_q() const {
  return QString::fromStdString(i18n::tr(wait_layer_.language(), "onboarding.skip"));
}
QString OnboardingScreen::privacy_q() const {
  return QString::fromStdString(i18n::tr(wait_layer_.language(), "onboarding.privacy_desktop"));
}

}  // namespace korvane::desktop::workspace::onboarding
