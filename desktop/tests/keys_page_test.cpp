// The keys page without QML, over a backend that answers when told: agent
// switches go to the core one at a time in the order they were asked (answers
// of two saves in flight could land out of order), and the 17th key is refused
// before anything is sent.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>

#include "desktop/tests/workspace_fakes.h"
#include "desktop/workspace/frame/error_text.h"
#include "desktop/workspace/keys/cert_detail.h"
#include "desktop/workspace/frame/workspace.h"
#include "desktop/workspace/keys/keys_page.h"
#include "desktop/ui/workspace_pages.h"

namespace korvane::desktop::workspace::keys {
namespace {

using vault::records::LocalSettings;

struct HeldInstall {
  RecordId key;
  std::string label;
  InstallTarget target;
  std::function<void(Result<core::keyring::Deployed>)> done;
};

struct Held {
  RecordId key;
  bool enabled;
  std::function<void(Result<LocalSettings>)> done;
};

class HeldBackend final : public KeyBackend {
public:
  KeysPageData data;
  std::deque<Held> switches;  // asked, not answered yet
  std::deque<HeldInstall> installs;
  int loads = 0;

  void load(bool, std::function<void(Result<KeysPageData>)> done) override {
    ++loads;
    done(data);
  }
  void create(core::keyring::NewKey, std::function<void(Result<KeyRow>)>) override {}
  void import_file(FileImport, std::function<void(Result<KeyRow>)>) override { ++file_imports; }
  void import_certificate(std::string, std::string, std::function<void(Result<RecordId>)>) override {}
  void set_private(RecordId key, std::filesystem::path path, std::function<void(Result<void>)> done) override {
    privates.push_back({key, std::move(path)});
    done(private_answer);
  }
  std::vector<std::pair<RecordId, std::filesystem::path>> privates;
  Result<void> private_answer;
  int file_imports = 0;
  void authorized_line(std::string, RecordId, std::function<void(Result<std::string>)>) override {}
  void qr(RecordId, vault::Bytes, std::function<void(Result<QrImage>)> done) override {
    if (qr_answer) done(*qr_answer);
  }
  std::optional<Result<QrImage>> qr_answer;
  // Device lines: every check answered with `device_check`, adds held.
  void check_device_line(std::string, std::function<void(Result<core::keyring::DeviceLineCheck>)> done) override {
    done(device_check);
  }
  Result<core::keyring::DeviceLineCheck> device_check;
  struct HeldDeviceAdd {
    std::string name, line, platform;
    std::function<void(Result<RecordId>)> done;
  };
  std::deque<HeldDeviceAdd> device_adds;
  void add_device_line(std::string name, std::string line, std::string platform,
                       std::function<void(Result<RecordId>)> done) override {
    device_adds.push_back({std::move(name), std::move(line), std::move(platform), std::move(done)});
  }
  void switch_agent(RecordId key, bool enabled, std::function<void(Result<LocalSettings>)> done) override {
    switches.push_back({key, enabled, std::move(done)});
  }
  void rename(RecordId, std::string, std::function<void(Result<void>)>) override {}
  void remove(RecordId, std::function<void(Result<void>)>) override {}
  void missing_hosts(RecordId, std::function<void(Result<std::vector<RecordId>>)> done) override { done(missing); }
  std::vector<RecordId> missing;  // of every key
  void install(RecordId key, std::string label, InstallTarget target,
               std::function<void(Result<core::keyring::Deployed>)> done) override {
    installs.push_back({key, std::move(label), target, std::move(done)});
  }
  bool tpm_ready() override { return false; }
  void create_tpm(TpmKeyRequest, std::function<void(Result<RecordId>)>) override {}
  bool security_keys_ready() override { return security_keys; }
  void create_security_key(SecurityKeyRequest request, std::function<void(Result<RecordId>)> done) override {
    security_key_asks.emplace_back(std::move(request), std::move(done));
  }
  void load_resident_keys(std::string name, std::function<void(Result<ResidentKeys>)> done) override {
    resident_asks.emplace_back(std::move(name), std::move(done));
  }
  bool security_keys = false;
  std::deque<std::pair<SecurityKeyRequest, std::function<void(Result<RecordId>)>>> security_key_asks;
  std::deque<std::pair<std::string, std::function<void(Result<ResidentKeys>)>>> resident_asks;
  void agent_socket(std::function<void(Result<AgentSocket>)> done) override { done(AgentSocket{}); }
  void switch_agent_socket(bool on, std::function<void(Result<AgentSocket>)> done) override {
    socket_switches.emplace_back(on, std::move(done));
  }
  std::deque<std::pair<bool, std::function<void(Result<AgentSocket>)>>> socket_switches;
  // What the sign-in after a line written answers.
  Result<void> sign_in_answer;
  // A replacement asked, held: its steps and its end come when the test says.
  struct HeldReplace {
    RecordId key;
    std::function<void(const core::keyring::ReplaceStep&)> progress;
    std::function<void(Result<core::keyring::KeyReplaced>)> done;
  };
  std::deque<HeldReplace> replaces;
  void replace(RecordId key, std::string, std::map<RecordId, RecordId>,
               std::function<void(const core::keyring::ReplaceStep&)> progress,
               std::function<void(Result<core::keyring::KeyReplaced>)> done) override {
    replaces.push_back({key, std::move(progress), std::move(done)});
  }
  // The line's outcome; a written line comes with `sign_in_answer`.
  void answer_install(Result<core::keyring::InstallOutcome> r) {
    auto h = std::move(installs.front());
    installs.pop_front();
    if (!r) return h.done(std::unexpected(std::move(r.error())));
    h.done(core::keyring::Deployed{*r, sign_in_answer});
  }

  // Answers the oldest switch as the core would: the list with that change.
  void answer_next() {
    auto h = std::move(switches.front());
    switches.pop_front();
    auto& list = data.settings.agent_key_ids;
    std::erase(list, h.key);
    if (h.enabled) list.push_back(h.key);
    h.done(data.settings);
  }
};

KeyRow row(std::string name) {
  KeyRow r;
  r.id = RecordId::make();
  r.name = std::move(name);
  r.fingerprint = "SHA256:" + r.name;
  return r;
}

struct PageFixture {
  std::unique_ptr<Workspace> ws = std::make_unique<Workspace>(i18n::Language::English, std::make_unique<testing::FakeClock>(), korvane::desktop::ui::workspace_pages);
  HeldBackend* backend = nullptr;
  std::unique_ptr<KeysPage> page;
  explicit PageFixture(std::vector<KeyRow> rows, std::vector<RecordId> offered = {}) {
    auto b = std::make_unique<HeldBackend>();
    b->data.keys = std::move(rows);
    b->data.settings.agent_key_ids = std::move(offered);
    backend = b.get();
    page = std::make_unique<KeysPage>(*ws, std::move(b));
    page->reload();
  }
  QString id(std::size_t i) const { return QString::fromStdString(backend->data.keys[i].id.to_string()); }
};

TEST(KeysPageAgent, SwitchesGoOneAtATimeInTheOrderAsked) {
  PageFixture f({row("a"), row("b")});
  const auto a = f.backend->data.keys[0].id, b = f.backend->data.keys[1].id;
  f.page->toggle_agent(f.id(0));  // on
  f.page->toggle_agent(f.id(1));  // on
  ASSERT_EQ(f.backend->switches.size(), 1u) << "a second save went out while the first was in flight";
  EXPECT_EQ(f.backend->switches.front().key, a);
  EXPECT_TRUE(f.backend->switches.front().enabled);
  f.backend->answer_next();
  ASSERT_EQ(f.backend->switches.size(), 1u);
  EXPECT_EQ(f.backend->switches.front().key, b);
  f.backend->answer_next();
  EXPECT_TRUE(f.backend->switches.empty());
  EXPECT_EQ(f.page->data()->settings.agent_key_ids, (std::vector<RecordId>{a, b}));
  EXPECT_EQ(f.page->agent_text(), "The agent offers 2 of at most 16 keys.");
  // Offered now: the switch turns it off; a second click before the save
  // answers turns it on again.
  f.page->toggle_agent(f.id(0));
  f.page->toggle_agent(f.id(0));
  ASSERT_EQ(f.backend->switches.size(), 1u);
  EXPECT_FALSE(f.backend->switches.front().enabled);
  f.backend->answer_next();
  ASSERT_EQ(f.backend->switches.size(), 1u);
  EXPECT_TRUE(f.backend->switches.front().enabled);
  f.backend->answer_next();
  EXPECT_EQ(f.page->data()->settings.agent_key_ids, (std::vector<RecordId>{b, a}));
}

// The agent socket's switch: one call at a time; clicks while one is out
// leave only the last state asked, sent once the call answers (and none when
// it is what the answer says already).
TEST(KeysPageAgent, SocketSwitchesSendOnlyTheLastStateAsked) {
  PageFixture f({row("a")});
  auto& sent = f.backend->socket_switches;
  auto answer = [&](AgentSocket::State state, std::string line = {}) {
    auto done = std::move(sent.front().second);
    sent.pop_front();
    AgentSocket s;
    s.state = state;
    s.line = std::move(line);
    done(std::move(s));
  };
  EXPECT_FALSE(f.page->agent_on());
  f.page->toggle_agent_socket();  // on
  f.page->toggle_agent_socket();  // off
  f.page->toggle_agent_socket();  // on
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(sent.front().first);
  EXPECT_TRUE(f.page->agent_busy());
  answer(AgentSocket::State::serving, "IdentityAgent ~/.korvane/agent.sock");
  EXPECT_TRUE(sent.empty()) << "the state asked last is the one answered";
  EXPECT_FALSE(f.page->agent_busy());
  EXPECT_TRUE(f.page->agent_on());
  EXPECT_EQ(f.page->agent_line().toStdString(), "IdentityAgent ~/.korvane/agent.sock");
  f.page->toggle_agent_socket();  // off
  f.page->toggle_agent_socket();  // on
  f.page->toggle_agent_socket();  // off
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_FALSE(sent.front().first);
  f.page->toggle_agent_socket();  // on again while the off is out
  answer(AgentSocket::State::off);
  ASSERT_EQ(sent.size(), 1u) << "the later click goes out after the first answer";
  EXPECT_TRUE(sent.front().first);
  answer(AgentSocket::State::failed);
  EXPECT_TRUE(f.page->agent_on());
  EXPECT_TRUE(f.page->agent_line().isEmpty());
  EXPECT_FALSE(f.page->agent_error().isEmpty());
}

TEST(KeysPageAgent, TheSeventeenthKeyIsRefusedBeforeAnySave) {
  std::vector<KeyRow> rows;
  for (int i = 0; i < 17; ++i) rows.push_back(row("k" + std::to_string(i)));
  std::vector<RecordId> offered;
  for (int i = 0; i < 16; ++i) offered.push_back(rows[std::size_t(i)].id);
  PageFixture f(rows, offered);
  f.page->toggle_agent(f.id(16));
  EXPECT_TRUE(f.backend->switches.empty());
  EXPECT_EQ(f.page->notice_q().toStdString(), "The agent offers at most 16 keys. Stop offering another key first.");
  // Switching one of the sixteen off still goes through.
  f.page->toggle_agent(f.id(3));
  ASSERT_EQ(f.backend->switches.size(), 1u);
  EXPECT_FALSE(f.backend->switches.front().enabled);
}

// Saved hosts, and tabs with sessions open on some of them.
struct InstallFixture : PageFixture {
  std::vector<vault::records::Host> saved;
  InstallFixture() : PageFixture({row("laptop")}) {
    for (const char* n : {"alpha", "beta", "gamma", "delta"}) {
      vault::records::Host h;
      h.id = RecordId::make();
      h.name = n;
      saved.push_back(h);
    }
    page->hosts = [this] {
      std::vector<HostEntry> out(saved.begin(), saved.end());
      return out;
    };
    page->select_key(id(0));
  }
  // A tab on host `i` with a fresh session; its id.
  RecordId open_tab(std::size_t i) {
    SessionTab t;
    t.tab_key = ws->tabs().size() + 1;
    const auto session = RecordId::make();
    t.session_id = session.to_string();
    t.entry.host_id = saved[i].id.to_string();
    ws->tabs().push_back(t);
    return session;
  }
  std::vector<std::string> offered() const {
    std::vector<std::string> out;
    for (const auto& h : page->install().hosts_q()) out.push_back(h.toMap()["label"].toString().toStdString());
    return out;
  }
  QString host(std::size_t i) const { return QString::fromStdString(saved[i].id.to_string()); }
  // The device line panel opened and `line` read; `known` are the vault's keys it stands for.
  void read_device_line(const std::string& line, std::vector<RecordId> known = {}) {
    backend->device_check = core::keyring::DeviceLineCheck{"SHA256:" + line, std::move(known), false};
    page->open_panel("device");
    page->set_device_line(QString::fromStdString(line));
    page->check_device_line();
  }
  std::vector<std::string> report() const {
    std::vector<std::string> out;
    for (const auto& r : page->install().report_q()) out.push_back(r.toString().toStdString());
    return out;
  }
};

TEST(KeysPageInstall, OffersEverySavedHostByNameAndInstallsOneAfterAnother) {
  InstallFixture f;
  const auto delta_session = f.open_tab(3);
  f.open_tab(1);
  f.open_tab(3);  // a second tab on delta: its first session is used
  f.ws->tabs().push_back(SessionTab{});  // a tab without a session
  std::vector<RecordId> dialled;
  f.page->install().connect = [&](const RecordId& h) { dialled.push_back(h); };
  f.page->toggle_install();
  ASSERT_TRUE(f.page->install().open());
  // The host list's order, each host once, by its name: with a session or not.
  EXPECT_EQ(f.offered(), (std::vector<std::string>{"alpha", "beta", "gamma", "delta"}));

  // Ticking twice leaves it as it was; nothing ticked runs nothing.
  f.page->install().toggle(f.host(1));
  f.page->install().toggle(f.host(1));
  f.page->install().run();
  EXPECT_TRUE(f.backend->installs.empty());
  EXPECT_TRUE(dialled.empty());

  // Ticked in another order than the list's: the run follows the list.
  f.page->install().toggle(f.host(3));
  f.page->install().toggle(f.host(1));
  f.page->install().toggle(f.host(0));  // no session: connected first
  EXPECT_EQ(f.page->install().chosen_count(), 3);
  const int loads = f.backend->loads;
  f.page->install().run();
  EXPECT_TRUE(f.backend->installs.empty()) << "alpha has no session yet";
  ASSERT_EQ(dialled, std::vector<RecordId>{f.saved[0].id});
  EXPECT_TRUE(f.page->install().running());
  // Another host's session coming up changes nothing; alpha's carries its install.
  f.page->install().session_opened(f.saved[2].id, RecordId::make().to_string());
  EXPECT_TRUE(f.backend->installs.empty());
  const auto alpha_session = RecordId::make();
  f.page->install().session_opened(f.saved[0].id, alpha_session.to_string());
  ASSERT_EQ(f.backend->installs.size(), 1u);
  EXPECT_EQ(f.backend->installs.front().target.host, f.saved[0].id);
  EXPECT_EQ(f.backend->installs.front().target.session, alpha_session);
  EXPECT_EQ(f.backend->installs.front().key, f.backend->data.keys[0].id);
  EXPECT_EQ(f.backend->installs.front().label, "laptop");
  // A second run while one goes on says so and starts nothing.
  f.page->install().run();
  EXPECT_EQ(f.backend->installs.size(), 1u);
  EXPECT_EQ(f.page->install().notice_q().toStdString(), "An installation is already running.");
  f.backend->answer_install(core::keyring::InstallOutcome::installed);
  ASSERT_EQ(f.backend->installs.size(), 1u) << "the second host was asked before the first answered";
  EXPECT_EQ(f.backend->installs.front().target.host, f.saved[1].id);
  f.backend->answer_install(fail_core(ErrorCode::invalid_input));
  ASSERT_EQ(f.backend->installs.size(), 1u);
  EXPECT_EQ(f.backend->installs.front().target.host, f.saved[3].id);
  EXPECT_EQ(f.backend->installs.front().target.session, delta_session);
  f.backend->answer_install(core::keyring::InstallOutcome::installed);
  EXPECT_FALSE(f.page->install().running());
  EXPECT_EQ(f.report(), (std::vector<std::string>{"alpha · Installation finished. The server accepted the key.",
                                                  "beta · The server's identity changed. Nothing was installed.",
                                                  "delta · Installation finished. The server accepted the key."}));
  // Coverage moved: the page read its data again.
  EXPECT_EQ(f.backend->loads, loads + 1);
  EXPECT_EQ(dialled.size(), 1u) << "the hosts with a session were not dialled";
}

// A host that cannot be connected is reported with the reason, and the run
// goes on; a connection given up in its questions installs nothing, without a fault.
TEST(KeysPageInstall, AHostThatCannotBeConnectedIsReportedAndTheRunGoesOn) {
  InstallFixture f;
  f.open_tab(2);
  std::vector<RecordId> dialled;
  std::map<RecordId, CodedError> failures{{f.saved[0].id, CodedError::core(ErrorCode::auth_failed)}};
  auto& pick = f.page->install();
  pick.connect = [&](const RecordId& h) { dialled.push_back(h); };
  pick.failure = [&](const RecordId& h) -> std::optional<CodedError> {
    auto it = failures.find(h);
    return it == failures.end() ? std::nullopt : std::optional(it->second);
  };
  f.page->toggle_install();
  for (int i : {0, 1, 2}) pick.toggle(f.host(std::size_t(i)));
  pick.run();
  ASSERT_EQ(dialled, std::vector<RecordId>{f.saved[0].id});
  pick.session_failed(f.saved[1].id);  // not the one waited for
  EXPECT_EQ(dialled.size(), 1u);
  pick.session_failed(f.saved[0].id);
  ASSERT_EQ(dialled.size(), 2u);
  EXPECT_EQ(dialled[1], f.saved[1].id);
  pick.session_failed(f.saved[1].id);  // given up: no failure recorded
  ASSERT_EQ(f.backend->installs.size(), 1u);
  EXPECT_EQ(f.backend->installs.front().target.host, f.saved[2].id);
  f.backend->answer_install(core::keyring::InstallOutcome::already_present);
  EXPECT_FALSE(pick.running());
  EXPECT_EQ(f.report(), (std::vector<std::string>{"alpha · The server did not accept the sign-in.",
                                                  "beta · The installation failed.",
                                                  "gamma · Installation finished. The server accepted the key."}));
}

// The selected key's hosts: the button of the hosts that lack it counts them,
// the verified ones have their own; each click unfolds its list or folds it
// again, one list at a time; another key starts folded.
TEST(KeysPageHosts, TheMissingAndVerifiedListsUnfoldOneAtATime) {
  InstallFixture f;
  f.backend->data.keys[0].deployed_on = {f.saved[2].id, f.saved[0].id};
  f.backend->data.keys.push_back(row("other"));
  f.backend->missing = {f.saved[1].id, f.saved[3].id};
  f.page->reload();
  f.page->select_key(f.id(0));
  const auto names = [&](const char* list) {
    std::vector<std::string> out;
    for (const auto& h : f.page->detail_q()[list].toList()) out.push_back(h.toMap()["label"].toString().toStdString());
    return out;
  };
  const auto shown = [&] { return f.page->detail_q()["hostList"].toInt(); };
  EXPECT_EQ(f.page->detail_q()["missingLabel"].toString(), "Missing on 2 hosts");
  EXPECT_EQ(names("missingHosts"), (std::vector<std::string>{"beta", "delta"}));
  EXPECT_EQ(names("verifiedHosts"), (std::vector<std::string>{"alpha", "gamma"}));  // the host list's order
  EXPECT_EQ(shown(), 0);
  const struct {
    int click, then;
  } steps[] = {{1, 1}, {1, 0}, {1, 1}, {2, 2}, {2, 0}, {2, 2}, {1, 1}, {7, 1}};
  for (const auto& s : steps) {
    f.page->toggle_host_list(s.click);
    EXPECT_EQ(shown(), s.then) << "after a click on " << s.click;
  }
  f.page->select_key(f.id(1));
  EXPECT_EQ(shown(), 0);
  f.backend->missing = {f.saved[1].id};
  f.page->select_key(f.id(0));
  EXPECT_EQ(f.page->detail_q()["missingLabel"].toString(), "Missing on 1 host");
}

// A replacement says where it is: which host gets the new key, then which
// one loses the old, counted; its end leaves the plain line and the result.
TEST(KeysPageReplace, TheRunningLineNamesEachHostAsItsStepStarts) {
  using K = core::keyring::ReplaceStep::Kind;
  for (auto lang : {i18n::Language::English, i18n::Language::German}) {
    InstallFixture f;
    f.ws->set_language(lang);
    f.backend->data.keys[0].deployed_on = {f.saved[0].id, f.saved[2].id};
    f.page->reload();
    f.page->select_key(f.id(0));
    auto running = [&] { return f.page->replacement_q()["runningText"].toString().toStdString(); };
    const std::string plain = i18n::tr(lang, "devices.replace.running");
    f.page->ask_replace();
    ASSERT_TRUE(f.ws->dialog());
    f.ws->submit_dialog(3);
    ASSERT_EQ(f.backend->replaces.size(), 1u);
    EXPECT_TRUE(f.page->replacement_q()["running"].toBool());
    EXPECT_EQ(running(), plain) << "no step has started yet";
    const auto& held = f.backend->replaces.front();
    const struct {
      core::keyring::ReplaceStep step;
      const char* en;
      const char* de;
    } steps[] = {
        {{K::installing, f.saved[0].id, 1, 2}, "Installing the new key on alpha (1 of 2)…",
         "Neuer Schlüssel wird auf alpha installiert (1 von 2)…"},
        {{K::installing, f.saved[2].id, 2, 2}, "Installing the new key on gamma (2 of 2)…",
         "Neuer Schlüssel wird auf gamma installiert (2 von 2)…"},
        {{K::removing, f.saved[0].id, 1, 2}, "Removing the old key from alpha (1 of 2)…",
         "Alter Schlüssel wird von alpha entfernt (1 von 2)…"},
        // A host the list no longer has: the plain line.
        {{K::removing, RecordId::make(), 2, 2}, nullptr, nullptr},
    };
    for (const auto& s : steps) {
      held.progress(s.step);
      EXPECT_EQ(running(), s.en ? (lang == i18n::Language::German ? s.de : s.en) : plain);
    }
    core::keyring::KeyReplaced out;
    out.new_key = RecordId::make();
    out.fingerprint = "SHA256:new";
    held.done(out);
    EXPECT_FALSE(f.page->replacement_q()["running"].toBool());
    EXPECT_EQ(running(), plain);
    // A step heard after the end changes nothing.
    held.progress(steps[0].step);
    EXPECT_EQ(running(), plain);
    EXPECT_NE(f.page->notice_q().toStdString().find("SHA256:new"), std::string::npos);
  }
}

// Each host's install of the new key is reported as it ends, with what its
// sign-in found; the lines stay once the run has failed, naming the host
// that refused the key.
TEST(KeysPageReplace, EachHostsInstallIsReportedWithItsSignIn) {
  using K = core::keyring::ReplaceStep::Kind;
  using core::keyring::InstallOutcome;
  using core::keyring::SignInCheck;
  InstallFixture f;
  f.backend->data.keys[0].deployed_on = {f.saved[0].id, f.saved[2].id};
  f.page->reload();
  f.page->select_key(f.id(0));
  auto report = [&] {
    std::vector<std::string> out;
    for (const auto& v : f.page->replacement_q()["report"].toList()) out.push_back(v.toString().toStdString());
    return out;
  };
  f.page->ask_replace();
  ASSERT_TRUE(f.ws->dialog());
  f.ws->submit_dialog(3);
  ASSERT_EQ(f.backend->replaces.size(), 1u);
  const auto& held = f.backend->replaces.front();
  held.progress({K::installing, f.saved[0].id, 1, 2});
  EXPECT_TRUE(report().empty()) << "nothing is done yet";
  held.progress({K::installed, f.saved[0].id, 1, 2, InstallOutcome::installed, SignInCheck::accepted});
  held.progress({K::installing, f.saved[2].id, 2, 2});
  held.progress({K::installed, f.saved[2].id, 2, 2, InstallOutcome::already_present, SignInCheck::refused});
  EXPECT_EQ(f.page->replacement_q()["runningText"].toString().toStdString(),
            "Installing the new key on gamma (2 of 2)…") << "a finished install is no step under way";
  held.done(fail_core(ErrorCode::auth_failed));
  const std::vector<std::string> want{"alpha · The key is in authorized_keys now. The server accepted the key.",
                                      "gamma · The key was already in authorized_keys. The server rejected the key."};
  EXPECT_EQ(report(), want);
  EXPECT_EQ(f.page->notice_q().toStdString(), "laptop: The server did not accept the sign-in.");
  // A new run starts a new report.
  f.page->ask_replace();
  ASSERT_TRUE(f.ws->dialog());
  f.ws->submit_dialog(3);
  EXPECT_TRUE(report().empty());
}

// The choice is shown once more before anything is written; the run is
// that plan, whatever is ticked or opened meanwhile.
TEST(KeysPageInstall, TheReviewShowsThePlanAndRunsExactlyIt) {
  InstallFixture f;
  const auto beta_session = f.open_tab(1);
  f.open_tab(2);
  f.page->toggle_install();
  auto& pick = f.page->install();
  // Each host by its name and where the key goes; one without an endpoint line by its name.
  pick.endpoint = [&](const RecordId& h) { return h == f.saved[1].id ? std::string("ops@[fd00::1]:2222") : std::string(); };
  pick.review();
  EXPECT_FALSE(pick.reviewing()) << "nothing ticked: nothing to review";
  pick.toggle(f.host(2));
  pick.toggle(f.host(1));
  pick.review();
  ASSERT_TRUE(pick.reviewing());
  std::vector<std::string> shown;
  for (const auto& v : pick.review_q()) shown.push_back(v.toString().toStdString());
  EXPECT_EQ(shown, (std::vector<std::string>{"beta · ops@[fd00::1]:2222", "gamma"}));
  EXPECT_TRUE(f.backend->installs.empty()) << "a review writes nothing";

  // Back to the choice: the ticks stay; untick one and review again.
  pick.back();
  EXPECT_FALSE(pick.reviewing());
  EXPECT_EQ(pick.chosen_count(), 2);
  pick.toggle(f.host(2));
  pick.review();
  // While the plan is shown, ticking changes nothing and a new tab is no target.
  pick.toggle(f.host(2));
  f.open_tab(3);
  EXPECT_EQ(pick.chosen_count(), 1);
  pick.confirm();
  EXPECT_FALSE(pick.reviewing());
  ASSERT_EQ(f.backend->installs.size(), 1u);
  EXPECT_EQ(f.backend->installs.front().target.host, f.saved[1].id);
  EXPECT_EQ(f.backend->installs.front().target.session, beta_session);
  f.backend->sign_in_answer = fail_core(ErrorCode::auth_failed);
  f.backend->answer_install(core::keyring::InstallOutcome::already_present);
  EXPECT_TRUE(f.backend->installs.empty());
  EXPECT_EQ(f.report(), std::vector<std::string>{"beta · Installation finished. The server rejected the key."});
  pick.confirm();
  EXPECT_TRUE(f.backend->installs.empty()) << "a plan runs once";
}

// A key the QR code cannot hold, and one the encoder cannot make: each said
// on the page, no code shown; any other failure by its own text.
TEST(KeysPageQr, TooLongAndUnavailableAreSaid) {
  const std::pair<ErrorCode, std::string> cases[] = {
      {ErrorCode::invalid_input, "This key is too long for a QR code."},
      {ErrorCode::resource_exhausted, "No QR code available"},
  };
  for (const auto& [code, said] : cases) {
    PageFixture f({row("big")});
    f.page->select_key(f.id(0));
    f.backend->qr_answer = fail(CodedError::core(code));
    f.page->toggle_qr();
    EXPECT_EQ(f.page->notice_q().toStdString(), said);
    EXPECT_TRUE(f.page->qr_runs().isEmpty());
  }
}

// A hardware key's review names its device first, with where the key lives;
// a key the vault tells no device for (a software key, one of a removed
// device) starts with its hosts.
TEST(KeysPageInstall, AHardwareKeysReviewNamesItsDeviceFirst) {
  struct Case {
    const char* what;
    vault::inventory::KeyClass kind;
    std::optional<std::string> device;
    std::vector<std::string> shown;
  };
  using vault::inventory::KeyClass;
  const Case cases[] = {
      {"a TPM key of this device", KeyClass::hardware, "work\u202elaptop",
       {"Key of work\\u{202e}laptop", "Key in the TPM", "beta"}},
      {"a key of a removed device", KeyClass::hardware, std::nullopt, {"beta"}},
      {"a software key", KeyClass::software, std::nullopt, {"beta"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto key = row("tpm");
    key.key_class = c.kind;
    if (c.kind == KeyClass::hardware) key.backend = vault::records::HardwareBackend::tpm2;
    key.device_name = c.device;
    InstallFixture f;
    f.backend->data.keys = {key};
    f.page->reload();
    f.page->select_key(QString::fromStdString(key.id.to_string()));
    f.page->toggle_install();
    auto& pick = f.page->install();
    pick.toggle(f.host(1));
    pick.review();
    ASSERT_TRUE(pick.reviewing());
    std::vector<std::string> shown;
    for (const auto& v : pick.review_q()) shown.push_back(v.toString().toStdString());
    EXPECT_EQ(shown, c.shown);
  }
}

// Several tabs on one host: the host is offered once, and the install goes
// over the first tab's session, or the next one's once that tab is gone.
TEST(KeysPageInstall, AHostWithSeveralTabsIsOfferedOnce) {
  InstallFixture f;
  const auto first = f.open_tab(3);
  f.open_tab(1);
  const auto third = f.open_tab(3);
  f.page->toggle_install();
  auto& pick = f.page->install();
  EXPECT_EQ(f.offered(), (std::vector<std::string>{"alpha", "beta", "gamma", "delta"}));
  EXPECT_EQ(pick.live_sessions(), (std::map<RecordId, RecordId>{{f.saved[1].id, RecordId::parse(f.ws->tabs()[1].session_id).value()},
                                                                {f.saved[3].id, first}}));
  pick.toggle(f.host(3));
  EXPECT_EQ(pick.chosen_count(), 1);
  pick.run();
  ASSERT_EQ(f.backend->installs.size(), 1u);
  EXPECT_EQ(f.backend->installs.front().target.session, first);
  f.backend->answer_install(core::keyring::InstallOutcome::installed);

  // The first tab closed: the other one's session.
  f.ws->tabs().erase(f.ws->tabs().begin());
  pick.toggle(f.host(3));
  pick.run();
  ASSERT_EQ(f.backend->installs.size(), 1u);
  EXPECT_EQ(f.backend->installs.front().target.session, third);
}

TEST(KeysPageInstall, SignInTexts) {
  const auto EN = i18n::Language::English;
  struct Case {
    Result<void> r;
    std::string want;
  };
  const Case cases[] = {
      {Result<void>{}, "The server accepted the key."},
      {fail_core(ErrorCode::auth_failed), "The server rejected the key."},
      // The check itself could not be made: nothing is said of the server.
      {fail_core(ErrorCode::key_unavailable), "Installed, but sign-in not verified."},
      {fail_core(ErrorCode::connection_lost), "Installed, but sign-in not verified."},
      {fail_core(ErrorCode::user_cancelled), "Installed, but sign-in not verified."},
  };
  for (const auto& c : cases) EXPECT_EQ(sign_in_outcome_text(EN, c.r), c.want) << c.want;
}

TEST(KeysPageInstall, OutcomeTexts) {
  using core::keyring::InstallOutcome;
  const auto EN = i18n::Language::English;
  struct Case {
    Result<InstallOutcome> r;
    std::string want;
  };
  const Case cases[] = {
      {InstallOutcome::installed, "The key is in authorized_keys now."},
      {InstallOutcome::already_present, "The key was already in authorized_keys."},
      {fail_core(ErrorCode::not_found), "The server's identity changed. Nothing was installed."},
      {fail(CodedError::core(ErrorCode::transfer_failed).with_key("keys.authorized_keys_backup_exists")),
       "Check the backup of authorized_keys on the server."},
      {fail_core(ErrorCode::connection_lost), error_text(EN, CodedError::core(ErrorCode::connection_lost))},
  };
  for (const auto& c : cases) EXPECT_EQ(install_outcome_text(EN, c.r), c.want);
}

TEST(KeysPageInstall, AnotherKeyOrTheDeviceLinePanelStartsAnEmptyPicker) {
  InstallFixture f;
  f.open_tab(0);
  f.page->toggle_install();
  f.page->install().toggle(f.host(0));
  // Toggling again closes it; opening again starts with nothing ticked.
  f.page->toggle_install();
  EXPECT_FALSE(f.page->install().open());
  f.page->toggle_install();
  EXPECT_EQ(f.page->install().chosen_count(), 0);
  f.page->install().toggle(f.host(0));
  f.page->open_panel("device");
  EXPECT_FALSE(f.page->install().open());
}

// The device line panel: a new key needs its device's platform and goes to
// the core with it; a key the vault knows is taken as it is.
TEST(KeysPageDeviceLine, ANewKeyNeedsAPlatformAndIsAddedWithIt) {
  InstallFixture f;
  const auto lang = i18n::Language::English;
  const std::string missing = i18n::tr(lang, "keys.device_line.platform_missing");
  f.backend->device_check = core::keyring::DeviceLineCheck{"SHA256:phone", {}, false};
  f.page->open_panel("device");
  f.page->set_device_line("ssh-ed25519 AAAA phone");
  // Before the line is read, Add does nothing, not even the error.
  f.page->add_device_line();
  EXPECT_TRUE(f.page->device_error_q().isEmpty());
  f.page->check_device_line();
  ASSERT_TRUE(f.page->device_checked());

  f.page->add_device_line();
  EXPECT_EQ(f.page->device_error_q().toStdString(), missing);
  EXPECT_TRUE(f.backend->device_adds.empty());
  // An index outside the options is no choice.
  f.page->set_device_platform(int(device_platform_options().size()));
  EXPECT_EQ(f.page->device_platform(), -1);
  EXPECT_FALSE(f.page->device_error_q().isEmpty());
  const auto ios = std::find_if(device_platform_options().begin(), device_platform_options().end(),
                                [](const auto& o) { return std::string(o.text) == "ios"; });
  ASSERT_NE(ios, device_platform_options().end());
  f.page->set_device_platform(int(ios - device_platform_options().begin()));
  EXPECT_TRUE(f.page->device_error_q().isEmpty()) << "choosing a platform clears the error";

  f.page->set_form_name("phone");
  f.page->add_device_line();
  ASSERT_EQ(f.backend->device_adds.size(), 1u);
  EXPECT_EQ(f.backend->device_adds.front().platform, "ios");
  EXPECT_EQ(f.backend->device_adds.front().line, "ssh-ed25519 AAAA phone");
  const auto added = RecordId::make();
  f.backend->device_adds.front().done(added);
  EXPECT_EQ(f.page->device_added_key(), added);
  EXPECT_EQ(f.page->notice_q().toStdString(),
            i18n::tr_filled(lang, "keys.device_line.added", "{device}", "phone"));
  ASSERT_TRUE(f.page->install().open());
  EXPECT_EQ(f.page->install().key(), added);
}

TEST(KeysPageDeviceLine, AKnownKeyIsTakenWithoutACoreCallWhateverThePlatform) {
  for (const bool chosen : {false, true}) {
    InstallFixture f;
    const auto known = f.backend->data.keys[0].id;
    f.read_device_line("ssh-ed25519 AAAA laptop", {known});
    if (chosen) f.page->set_device_platform(0);
    f.page->add_device_line();
    EXPECT_TRUE(f.backend->device_adds.empty()) << chosen;
    EXPECT_TRUE(f.page->device_error_q().isEmpty()) << chosen;
    EXPECT_EQ(f.page->device_added_key(), known) << chosen;
    // The stored key's own name marks its line on the servers.
    f.open_tab(1);
    f.page->install().toggle(f.host(1));
    f.page->install().run();
    ASSERT_EQ(f.backend->installs.size(), 1u) << chosen;
    EXPECT_EQ(f.backend->installs.front().key, known);
    EXPECT_EQ(f.backend->installs.front().label, "laptop");
  }
}

TEST(KeysPageDeviceLine, TicksAreASetAndInstallWithoutATickDoesNothing) {
  InstallFixture f;
  f.open_tab(3);
  f.open_tab(1);
  f.read_device_line("ssh-ed25519 AAAA phone");
  f.page->set_device_platform(0);
  f.page->add_device_line();
  ASSERT_EQ(f.backend->device_adds.size(), 1u);
  f.backend->device_adds.front().done(RecordId::make());
  auto& inst = f.page->install();
  // Ticked and unticked: as before; no tick installs nothing.
  inst.toggle(f.host(3));
  inst.toggle(f.host(3));
  EXPECT_EQ(inst.chosen_count(), 0);
  inst.run();
  EXPECT_TRUE(f.backend->installs.empty());
  EXPECT_FALSE(inst.running());
  // Ticked in reverse: the hosts go in the list's order.
  inst.toggle(f.host(3));
  inst.toggle(f.host(1));
  EXPECT_EQ(inst.chosen_count(), 2);
  inst.run();
  ASSERT_EQ(f.backend->installs.size(), 1u);
  EXPECT_EQ(f.backend->installs.front().target.host, f.saved[1].id);
}

TEST(KeysPageDeviceLine, ClosingAndOpeningAgainStartsEmpty) {
  InstallFixture f;
  const auto known = f.backend->data.keys[0].id;
  f.read_device_line("ssh-ed25519 AAAA laptop", {known});
  f.page->set_device_platform(2);
  f.page->add_device_line();
  ASSERT_TRUE(f.page->device_added());
  f.page->close_panel();
  f.page->open_panel("device");
  EXPECT_TRUE(f.page->device_line().isEmpty());
  EXPECT_FALSE(f.page->device_checked());
  EXPECT_EQ(f.page->device_platform(), -1);
  EXPECT_TRUE(f.page->device_error_q().isEmpty());
  EXPECT_FALSE(f.page->device_added());
  EXPECT_FALSE(f.page->install().open());
}

TEST(KeysPageCertificates, ValidityAsOfNow) {
  const auto EN = i18n::Language::English;
  ::korvane::keys::Certificate c;
  c.valid_after = 1000;
  c.valid_before = 1000 + 7200;
  struct Case {
    std::int64_t now;
    const char* want;
  };
  const Case cases[] = {
      {999, "Not valid yet"},       {1000, "Valid"},    {1000 + 3599, "Valid"}, {1000 + 3600, "Expires within the hour"},
      {1000 + 7199, "Expires within the hour"}, {1000 + 7200, "Expired"}, {-5, "Not valid yet"},
  };
  for (const auto& k : cases) EXPECT_EQ(validity_text(EN, c, k.now), k.want) << k.now;
  c.valid_before = UINT64_MAX;
  EXPECT_EQ(validity_text(EN, c, 1000 + 86400 * 365), "Valid");
  EXPECT_EQ(cert_time_text(EN, UINT64_MAX), "No expiry");
  EXPECT_EQ(cert_time_text(EN, 0), "1970-01-01 00:00:00 UTC");
  EXPECT_EQ(cert_time_text(EN, 1767225600), "2026-01-01 00:00:00 UTC");
}

// A certificate of the page's one key, valid for two hours from `from`.
vault::certificates::CertificateRow cert_row(const KeyRow& key, std::uint64_t from) {
  vault::certificates::CertificateRow c;
  c.id = RecordId::make();
  c.name = "work\x1b[31m";
  c.key_id = key.id;
  c.key_fingerprint = key.fingerprint;
  c.signing_key_fingerprint = "SHA256:ca";
  c.certificate.valid_after = from;
  c.certificate.valid_before = from + 7200;
  c.certificate.principals = {"alice", "ops\n"};
  c.certificate.serial = 7;
  c.certificate.key_id = "alice@corp";
  return c;
}

TEST(KeysPageCertificates, DetailIdentityAndTheRedrawWhileShown) {
  PageFixture f({row("laptop")});
  std::int64_t now = 5000;
  f.page->unix_now = [&] { return now; };
  f.backend->data.certificates = {cert_row(f.backend->data.keys[0], 1000)};
  // Not on the page: no redraw runs.
  f.page->reload();
  EXPECT_FALSE(f.page->refreshing());
  f.ws->show_keys();
  f.page->reload();
  ASSERT_TRUE(f.page->refreshing());
  const auto cert = QString::fromStdString(f.backend->data.certificates[0].id.to_string());
  f.page->select_key(f.id(0));
  f.page->select_certificate(cert);
  EXPECT_FALSE(f.page->selected_key());
  auto d = f.page->cert_detail_q();
  EXPECT_EQ(d["status"].toString().toStdString(), "Expires within the hour");
  EXPECT_EQ(d["principals"].toString().toStdString(), "alice, ops\\u{a}");
  EXPECT_EQ(d["name"].toString().toStdString(), "work\\u{1b}[31m");
  EXPECT_EQ(d["identity"].toString().toStdString(), "laptop");
  EXPECT_EQ(d["serial"].toString().toStdString(), "7");

  // Thirty seconds on the page: drawn again, and the time moved the status.
  now = 1000 + 7200;
  int redraws = 0;
  QObject::connect(f.page.get(), &KeysPage::changed, [&] { ++redraws; });
  static_cast<testing::FakeClock&>(f.ws->clock()).advance(std::chrono::seconds(29));
  EXPECT_EQ(redraws, 0);
  static_cast<testing::FakeClock&>(f.ws->clock()).advance(std::chrono::seconds(1));
  EXPECT_EQ(redraws, 1);
  EXPECT_EQ(f.page->cert_detail_q()["status"].toString().toStdString(), "Expired");
  EXPECT_TRUE(f.page->refreshing());
  static_cast<testing::FakeClock&>(f.ws->clock()).advance(std::chrono::seconds(30));
  EXPECT_EQ(redraws, 2);

  // The identity button selects the certificate's key.
  f.page->select_key(d["identityId"].toString());
  EXPECT_EQ(f.page->selected_key(), f.backend->data.keys[0].id);
  EXPECT_TRUE(f.page->cert_detail_q().isEmpty());

  // The page left: the next tick draws nothing and the redraw ends.
  f.ws->show_hosts();
  redraws = 0;
  static_cast<testing::FakeClock&>(f.ws->clock()).advance(std::chrono::seconds(30));
  EXPECT_EQ(redraws, 0);
  EXPECT_FALSE(f.page->refreshing());
}

TEST(KeysPagePrivateHalf, TheKeyFilePanelStoresTheSelectedKeysHalf) {
  auto phone = row("phone");
  phone.public_only = true;
  auto token = row("token");
  token.key_class = vault::inventory::KeyClass::hardware;
  PageFixture f({phone, token});
  // A hardware key has no private half to give.
  f.page->select_key(f.id(1));
  f.page->open_private_file();
  EXPECT_EQ(f.page->panel(), Panel::none);

  f.page->select_key(f.id(0));
  f.page->open_private_file();
  ASSERT_EQ(f.page->panel(), Panel::import_file);
  EXPECT_TRUE(f.page->private_file());
  f.page->set_import_path("/home/u/.ssh/id_phone");
  // A file of another key: told so, nothing else happens, the panel stays.
  f.backend->private_answer = fail_core(ErrorCode::invalid_input);
  f.page->import_file();
  ASSERT_EQ(f.backend->privates.size(), 1u);
  EXPECT_EQ(f.backend->privates[0].first, f.backend->data.keys[0].id);
  EXPECT_EQ(f.backend->privates[0].second, "/home/u/.ssh/id_phone");
  EXPECT_EQ(f.backend->file_imports, 0) << "no second key imported";
  EXPECT_EQ(f.page->notice_q().toStdString(), "This file holds another key. Nothing was stored.");
  EXPECT_EQ(f.page->panel(), Panel::import_file);

  const int loads = f.backend->loads;
  f.backend->private_answer = Result<void>{};
  f.page->import_file();
  EXPECT_EQ(f.page->panel(), Panel::none);
  EXPECT_FALSE(f.page->private_file());
  EXPECT_EQ(f.page->selected_key(), f.backend->data.keys[0].id);
  EXPECT_EQ(f.page->notice_q().toStdString(), "Done");
  EXPECT_EQ(f.backend->loads, loads + 1);

  // The panel opened plainly afterwards imports a key again.
  f.page->open_panel("import");
  EXPECT_FALSE(f.page->private_file());
  f.page->set_import_path("/home/u/.ssh/id_new");
  f.page->import_file();
  EXPECT_EQ(f.backend->file_imports, 1);
  EXPECT_EQ(f.backend->privates.size(), 2u);
}

// The security-key location of the new-key form: offered only once the
// library has loaded; its algorithm choice counts only there and is forgotten
// when another location is chosen; the request carries the form's choices and
// each outcome lands as the user expects (a cancel says nothing, a refusal is
// told, success selects the new key).
TEST(KeysPageSecurityKeys, TheFormsChoicesAndWhatTheCreationAnswers) {
  PageFixture f({row("a")});
  f.page->open_panel("new");
  f.page->set_form_where(2);
  EXPECT_EQ(f.page->form_where(), 0) << "no library, no security keys";
  f.backend->security_keys = true;
  f.page->reload();
  f.page->set_form_sk_type(1);
  EXPECT_EQ(f.page->form_sk_type(), 0) << "an algorithm of a security key while the vault is chosen";
  f.page->set_form_where(2);
  f.page->set_form_sk_type(1);
  f.page->set_form_where(2);
  EXPECT_EQ(f.page->form_sk_type(), 1) << "choosing it twice keeps the algorithm";
  f.page->set_form_where(0);
  f.page->set_form_where(2);
  EXPECT_EQ(f.page->form_sk_type(), 0) << "another location in between forgets it";
  f.page->set_form_sk_type(1);
  f.page->set_form_resident(true);
  f.page->set_form_sk_pin(true);
  f.page->set_form_name("yubi");

  f.page->create();
  ASSERT_EQ(f.backend->security_key_asks.size(), 1u);
  auto [request, done] = std::move(f.backend->security_key_asks.front());
  f.backend->security_key_asks.pop_front();
  EXPECT_EQ(request.name, "yubi");
  EXPECT_TRUE(request.ed25519);
  EXPECT_TRUE(request.resident);
  EXPECT_TRUE(request.verify_required);
  EXPECT_TRUE(f.page->busy());
  f.page->create();
  EXPECT_TRUE(f.backend->security_key_asks.empty()) << "one creation at a time";

  struct Case {
    CodedError error;
    std::string notice;
  };
  const Case cases[] = {
      {CodedError::core(ErrorCode::user_cancelled), ""},
      {CodedError::core(ErrorCode::device_pin_locked), error_text(i18n::Language::English,
                                                                  CodedError::core(ErrorCode::device_pin_locked))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error.key);
    if (!done) {
      f.page->create();
      ASSERT_EQ(f.backend->security_key_asks.size(), 1u);
      done = std::move(f.backend->security_key_asks.front().second);
      f.backend->security_key_asks.pop_front();
    }
    std::exchange(done, nullptr)(fail(c.error));
    EXPECT_FALSE(f.page->busy());
    EXPECT_EQ(f.page->notice_q().toStdString(), c.notice);
    EXPECT_EQ(f.page->panel(), Panel::new_key) << "the form stays with its choices";
    EXPECT_EQ(f.page->form_where(), 2);
  }
  EXPECT_FALSE(error_text(i18n::Language::English, CodedError::core(ErrorCode::device_pin_locked)).empty());
  f.page->create();
  ASSERT_EQ(f.backend->security_key_asks.size(), 1u);
  auto made_row = row("yubi");
  const auto made = made_row.id;
  f.backend->data.keys.push_back(made_row);  // the list read again holds it
  const int loads = f.backend->loads;
  f.backend->security_key_asks.front().second(made);
  f.backend->security_key_asks.clear();
  EXPECT_EQ(f.page->panel(), Panel::none);
  EXPECT_EQ(f.page->selected_key(), made);
  EXPECT_EQ(f.page->notice_q().toStdString(), "Key created");
  EXPECT_EQ(f.backend->loads, loads + 1);
  EXPECT_EQ(f.page->form_where(), 0);
  EXPECT_FALSE(f.page->form_resident());
}

// A device that keeps a key for the account already: the user is asked
// whether to replace it, and only a yes makes the key again, replacing.
TEST(KeysPageSecurityKeys, AKeptKeyIsReplacedOnlyWhenTheUserSaysSo) {
  PageFixture f({row("a")});
  f.backend->security_keys = true;
  f.page->reload();
  f.page->open_panel("new");
  f.page->set_form_where(2);
  f.page->set_form_resident(true);
  f.page->set_form_name("yubi");
  f.page->create();
  ASSERT_EQ(f.backend->security_key_asks.size(), 1u);
  EXPECT_FALSE(f.backend->security_key_asks.front().first.replace_existing);
  f.backend->security_key_asks.front().second(fail_core(ErrorCode::already_exists));
  f.backend->security_key_asks.clear();
  ASSERT_TRUE(f.ws->dialog());
  EXPECT_EQ(f.ws->dialog()->title, "Replace the key on the security key?");
  EXPECT_EQ(f.ws->dialog()->confirm_key, "keys.new.sk.replace");
  EXPECT_EQ(f.page->panel(), Panel::new_key) << "the form stays behind the question";
  EXPECT_TRUE(f.page->notice_q().isEmpty());
  ASSERT_TRUE(f.ws->dialog()->on_confirm);
  auto yes = f.ws->dialog()->on_confirm;
  f.ws->dismiss_dialog();
  yes(*f.ws);
  ASSERT_EQ(f.backend->security_key_asks.size(), 1u);
  EXPECT_TRUE(f.backend->security_key_asks.front().first.replace_existing);
  EXPECT_TRUE(f.backend->security_key_asks.front().first.resident);
}

// Loading a security key's keys: its counts told, the list read again only
// when a key came; a cancel says nothing; no library, no call.
TEST(KeysPageSecurityKeys, ResidentKeysLoadedAreCounted) {
  PageFixture f({row("a")});
  f.page->load_resident_keys();
  EXPECT_TRUE(f.backend->resident_asks.empty());
  f.backend->security_keys = true;
  f.page->reload();
  struct Case {
    Result<ResidentKeys> answer;
    std::string notice;
    int reloads;
  };
  const Case cases[] = {
      {ResidentKeys{2, 1}, "2 keys added, 1 already present", 1},
      {ResidentKeys{0, 3}, "0 keys added, 3 already present", 0},
      {fail_core(ErrorCode::user_cancelled), "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.notice);
    f.page->load_resident_keys();
    ASSERT_EQ(f.backend->resident_asks.size(), 1u);
    EXPECT_EQ(f.backend->resident_asks.front().first, "Security key");
    const int loads = f.backend->loads;
    f.backend->resident_asks.front().second(c.answer);
    f.backend->resident_asks.clear();
    EXPECT_EQ(f.page->notice_q().toStdString(), c.notice);
    EXPECT_EQ(f.backend->loads, loads + c.reloads);
    EXPECT_FALSE(f.page->busy());
  }
}

}  // namespace
}  // namespace korvane::desktop::workspace::keys
