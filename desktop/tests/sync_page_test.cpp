// The sync page's model over a backend whose answers the test releases one at
// a time (a dropped handle drops its answer, as the bridge's held calls do),
// and the page's rules as tables.
#include <gtest/gtest.h>

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickWindow>

#include <deque>
#include <set>

#include "desktop/tests/core_application.h"
#include "desktop/tests/gui_support.h"
#include "desktop/tests/workspace_fakes.h"
#include "desktop/workspace/frame/top_bar.h"
#include "desktop/workspace/frame/workspace.h"
#include "desktop/workspace/prompts/credential_field.h"
#include "desktop/workspace/sync/sync_attention.h"
#include "desktop/workspace/sync/sync_page.h"
#include "desktop/ui/workspace_pages.h"
#include "testsupport/testsupport.h"

namespace korvane::desktop::workspace::sync {
namespace {

using TK = cs::SyncTargetView::Kind;

// One backend call that waits for its answer. The handle is weak, so the queue does not keep the
// call alive: the only strong reference is the one hold() gave its caller. Once the caller lets go
// of it, release() takes the entry out without running the answer.
struct HeldAnswer {
  std::string what;
  std::weak_ptr<void> handle;
  std::function<void()> answer;
};

// What a join or a link confirmation carried, copied into plain strings so that a test can compare
// it. A `local` of nullopt means that no password was passed at all, which differs from an empty
// one. confirm_link() leaves `secret` empty and `recovery` false, as a link carries neither.
struct JoinSent {
  std::string secret;
  bool recovery = false, merge = false;
  std::optional<std::string> local;
};

// The backend the page talks to in these tests. Each call that has an answer records what it was
// given, then parks the answer in `held` under a short name that the tests release by. The three
// pointers lead to variables of the test or its fixture, so they must be set before the first call
// and stay valid as long as the fake does.
struct HeldSync final : SyncBackend {
  std::deque<HeldAnswer>* held;
  std::vector<ConnectRequest>* connects;
  int* joins_cancelled;
  // What the next answers say.
  std::function<Result<PageData>()> page = [] { return Result<PageData>(PageData{}); };
  // Like the other answer functions here, this one is copied into the queue when the call is made.
  // Assigning a new function later changes the calls that follow, not one already held, so a test
  // sets the answer before the action that triggers the call.
  std::function<Result<Connected>()> connected = [] { return Result<Connected>(Connected{}); };

  // Queues one call. `make` builds the result and `done` receives it, both only when the test
  // releases the entry. `make` comes by value, so the function is fixed at the call, but whatever
  // it captured by reference is read at the release.
  template <class R>
  SyncBackend::Held hold(std::string what, std::function<void(R)> done, std::function<R()> make) {
    // The number is of no interest: the object exists for its lifetime alone. The queue gets a
    // weak reference and the caller the strong one, so a caller that drops the returned handle has
    // cancelled its call.
    auto handle = std::make_shared<int>(0);
    held->push_back({std::move(what), handle, [done = std::move(done), make = std::move(make)] { done(make()); }});
    return handle;
  }
  SyncBackend::Held load(std::function<void(Result<PageData>)> done) override {
    // Passing the member copies it, so loads started one after another can each carry different
    // page data. With `page` changed between three calls, the queue holds three different answers
    // at once.
    return hold<Result<PageData>>("load", std::move(done), page);
  }
  // The WebDAV password each connect carried.
  std::vector<std::optional<std::string>> connect_passwords;
  SyncBackend::Held connect(ConnectRequest request, std::optional<SecretString> password,
                            std::function<void(Result<Connected>)> done) override {
    connects->push_back(std::move(request));
    // Grows in step with `connects`, so one index names the request and its password. A test that
    // clears one has to clear the other. Nullopt records that the page sent no password, which is
    // how it asks to keep the saved one.
    connect_passwords.push_back(password ? std::optional<std::string>(std::string(password->view())) : std::nullopt);
    return hold<Result<Connected>>("connect", std::move(done), connected);
  }
  // The default is a run that worked: idle, with a sync time set. The time matters, because an
  // idle status without one reads as "Not synced yet".
  std::function<Result<cs::SyncStatusView>()> synced = [] {
    cs::SyncStatusView s;
    s.state.kind = cs::SyncStateView::Kind::idle;
    s.last_synced_ms = 0;
    return Result<cs::SyncStatusView>(s);
  };
  SyncBackend::Held sync_now(std::function<void(Result<cs::SyncStatusView>)> done) override {
    return hold<Result<cs::SyncStatusView>>("sync_now", std::move(done), synced);
  }
  std::function<Result<cs::SyncStatusView>()> current = [] { return Result<cs::SyncStatusView>(cs::SyncStatusView{}); };
  SyncBackend::Held status(std::function<void(Result<cs::SyncStatusView>)> done) override {
    return hold<Result<cs::SyncStatusView>>("status", std::move(done), current);
  }
  std::function<Result<void>()> disconnected = [] { return Result<void>(); };
  SyncBackend::Held disconnect(std::function<void(Result<void>)> done) override {
    return hold<Result<void>>("disconnect", std::move(done), disconnected);
  }
  // Both strings are ignored and the answer is always success, so a test can hold a rename back
  // but cannot make it fail through this fake.
  SyncBackend::Held rename(std::string, std::string, std::function<void(Result<void>)> done) override {
    return hold<Result<void>>("rename", std::move(done), [] { return Result<void>(); });
  }
  std::vector<std::string> removed;
  std::vector<RemoveChoice> removals;
  std::function<Result<Removed>()> removal = [] { return Result<Removed>(Removed{}); };
  SyncBackend::Held remove(RemoveChoice choice, std::function<void(Result<Removed>)> done) override {
    // The id alone is kept next to the full choice, so a test can compare plain ids. The two lists
    // are independent once a test clears one of them, so an index into one need not fit the other
    // then.
    removed.push_back(choice.device_id);
    removals.push_back(choice);
    return hold<Result<Removed>>("remove", std::move(done), removal);
  }
  std::function<Result<std::vector<ReplacementKey>>()> plan = [] { return Result<std::vector<ReplacementKey>>(); };
  SyncBackend::Held replacement_plan(std::string, std::function<void(Result<std::vector<ReplacementKey>>)> done) override {
    return hold<Result<std::vector<ReplacementKey>>>("plan", std::move(done), plan);
  }
  std::vector<std::string> replacing;
  std::function<Result<std::vector<ReplacedKey>>()> replaced = [] { return Result<std::vector<ReplacedKey>>(); };
  SyncBackend::Held replace_keys(std::string id, std::string label,
                                 std::function<void(Result<std::vector<ReplacedKey>>)> done) override {
    // Checked inside the fake, so it covers each test that starts a replacement. The check does
    // not stop the call: a run with an empty label is still recorded and held, and the test fails
    // at its end.
    EXPECT_FALSE(label.empty()) << "the new keys' lines are marked";
    replacing.push_back(id);
    return hold<Result<std::vector<ReplacedKey>>>("replace", std::move(done), replaced);
  }
  std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>> installs;
  std::function<Result<std::vector<HostKeyResult>>()> installed = [] { return Result<std::vector<HostKeyResult>>(); };
  SyncBackend::Held install_device_key(std::string key_id, std::vector<std::pair<std::string, std::string>> hosts,
                                       std::function<void(Result<std::vector<HostKeyResult>>)> done) override {
    installs.emplace_back(std::move(key_id), std::move(hosts));
    return hold<Result<std::vector<HostKeyResult>>>("install", std::move(done), installed);
  }
  std::vector<JoinSent> joins;
  std::function<Result<cs::SyncStatusView>()> joined = [] { return Result<cs::SyncStatusView>(cs::SyncStatusView{}); };
  SyncBackend::Held join(SecretString secret, bool recovery, bool merge, std::optional<SecretString> local,
                         std::function<void(Result<cs::SyncStatusView>)> done) override {
    // The secrets arrive by value and end with this call, so their text is copied out now. Reading
    // them when the answer is released would be too late.
    joins.push_back({std::string(secret.view()), recovery, merge,
                     local ? std::optional<std::string>(std::string(local->view())) : std::nullopt});
    return hold<Result<cs::SyncStatusView>>("join", std::move(done), joined);
  }
  std::vector<std::pair<std::string, std::string>> adopted;
  std::function<Result<void>()> adopt_answer = [] { return Result<void>(); };
  SyncBackend::Held adopt_password(SecretString current, SecretString next, std::function<void(Result<void>)> done) override {
    adopted.emplace_back(std::string(current.view()), std::string(next.view()));
    return hold<Result<void>>("adopt", std::move(done), adopt_answer);
  }
  std::function<Result<void>()> regenerated = [] { return Result<void>(); };
  SyncBackend::Held regenerate_recovery(std::function<void(Result<void>)> done) override {
    return hold<Result<void>>("regenerate", std::move(done), regenerated);
  }
  // The code is two modules wide, listed row by row: dark, dark, then light, dark. That is the
  // smallest picture with a run longer than one module and a run that does not start at the left
  // edge, which the link test checks.
  std::function<Result<LinkOffer>()> offered = [] {
    LinkOffer o;
    o.text = "KORVANE-ENROLL:1:AQID";
    o.qr.side = 2;
    o.qr.modules = {1, 1, 0, 1};
    return Result<LinkOffer>(o);
  };
  SyncBackend::Held offer_link(std::function<void(Result<LinkOffer>)> done) override {
    return hold<Result<LinkOffer>>("offer", std::move(done), offered);
  }
  // Five digits on purpose of the display: the page has to pad it to six, so 12345 is shown as
  // "012 345".
  std::function<Result<std::uint32_t>()> answered = [] { return Result<std::uint32_t>(12345u); };
  std::vector<std::weak_ptr<void>> waits;
  SyncBackend::Held wait_link(std::function<void(Result<std::uint32_t>)> done) override {
    // The wait is also remembered apart from the queue, because release() erases the queue's
    // entry. The weak copy lets a test see whether the page still holds the wait, long after the
    // entry itself is gone.
    auto h = hold<Result<std::uint32_t>>("wait", std::move(done), answered);
    waits.push_back(h);
    return h;
  }
  std::vector<JoinSent> confirms;
  SyncBackend::Held confirm_link(bool merge, std::optional<SecretString> local,
                                 std::function<void(Result<cs::SyncStatusView>)> done) override {
    // Uses the same `joined` answer as join(), so a test that makes joins fail makes link
    // confirmations fail as well until it assigns a new one.
    confirms.push_back({{}, false, merge, local ? std::optional<std::string>(std::string(local->view())) : std::nullopt});
    return hold<Result<cs::SyncStatusView>>("confirm", std::move(done), joined);
  }
  // What the target being joined holds, read anew.
  std::function<Result<Connected>()> join_target = [] {
    // The false says that the target's vault does not take its password, which leaves the recovery
    // words as the way in.
    return Result<Connected>(Connected{Connected::Kind::other_vault, false});
  };
  SyncBackend::Held join_offer(std::function<void(Result<Connected>)> done) override {
    return hold<Result<Connected>>("join_offer", std::move(done), join_target);
  }
  // Has no answer, so nothing is queued. The count goes to the fixture and not to the fake, and
  // the tests compare it to tell an abandoned join from a panel that was merely closed.
  void cancel_join() override { ++*joins_cancelled; }
};

// The least data that makes the page show a target. Status, devices, keys and protection keep
// their defaults, so a test adds just the part it is about.
PageData folder_page(std::string path) {
  PageData d;
  d.target.kind = TK::folder;
  d.target.path = std::move(path);
  return d;
}

// Builds any sync error that the page tells apart by its key, not only one about certificates: the
// tests also use it for a vault mismatch and for unconfirmed recovery words. The code is the same
// sync_state throughout, so the key and the details carry the difference.
CodedError certificate_error(const char* key, std::initializer_list<std::pair<const char*, std::string>> details) {
  CodedError e("sync", ErrorCode::sync_state);
  e.key = key;
  for (const auto& [k, v] : details) e.details[k] = v;
  return e;
}

// Both values are 64 hex digits, the form that fingerprint_lines() breaks into pairs. A shorter or
// non-hex text would be shown as it is, and the comparisons in the certificate tests would no
// longer cover the layout.
const std::string kFp(64, 'a');
const std::string kFp2 = std::string(32, '0') + std::string(32, 'f');

// The page with a workspace around it and the held backend below it. The order of the fields
// matters: members are destroyed last to first, so the page, and the fake it owns, go before the
// queue and the records they point into, and the focus host goes after the workspace.
struct SyncPageModel : ::testing::Test {
  workspace::testing::FakeFocus focus;  // outlives the workspace and the page
  std::unique_ptr<Workspace> ws;
  std::deque<HeldAnswer> held;
  std::vector<ConnectRequest> connects;
  int joins_cancelled = 0;
  // Not owned. The page takes the fake over in SetUp, so this pointer is good only as long as that
  // page lives.
  HeldSync* backend = nullptr;
  std::unique_ptr<SyncPage> page;

  void SetUp() override {
    desktop::testing::ensure_core_application();
    ws = std::make_unique<Workspace>(i18n::Language::English, std::make_unique<workspace::testing::FakeClock>(), korvane::desktop::ui::workspace_pages);
    ws->set_focus_host(&focus);
    auto b = std::make_unique<HeldSync>();
    // Wired before the fake moves into the page, so that no call can reach it with the queue
    // pointer unset.
    b->held = &held;
    b->connects = &connects;
    b->joins_cancelled = &joins_cancelled;
    backend = b.get();
    // The page's clock stands still at this instant, so relative times come out the same on each
    // run. A test places a sync "a second ago" by subtracting 1000 from the same number.
    page = std::make_unique<SyncPage>(*ws, std::move(b), [] { return std::int64_t(1'700'000'000'000); });
  }
  // Releases the oldest held answer of that kind; false when none is held.
  bool release(const std::string& what, std::size_t nth = 0) {
    // `nth` counts from zero among the entries of that name only, since the name is compared
    // first. release("load", 2) over three loads passes two matches while nth goes 2, 1, 0, and
    // takes the third. Entries with other names in between do not count.
    for (auto it = held.begin(); it != held.end(); ++it) {
      if (it->what != what || nth-- > 0) continue;
      // Taken out of the queue before it runs: an answer often makes the page start another call,
      // which appends to the deque and would invalidate the iterator.
      auto h = std::move(*it);
      held.erase(it);
      // A dropped call is skipped but still reported as true. So a true from release() says that
      // the call had been made, not that its answer arrived, and a test that cares about the
      // arrival has to look at the page.
      if (!h.handle.expired()) h.answer();
      return true;
    }
    return false;
  }
  // Also drains the calls that the answers themselves start, such as the load after a connect. It
  // goes from the front, so the answers arrive in the order in which the calls were made.
  void release_all() {
    while (!held.empty()) release(held.front().what);
  }
};

TEST_F(SyncPageModel, OnlyTheNewestLoadWrites) {
  page->enter();
  // Set after the first enter(), so that load still carries the default empty page. The queue ends
  // up with an empty page, "/old" and "/new", in that order.
  backend->page = [] { return Result<PageData>(folder_page("/old")); };
  // A second opening and a reload while the first load runs.
  page->enter();
  backend->page = [] { return Result<PageData>(folder_page("/new")); };
  page->reload();
  ASSERT_EQ(held.size(), 3u);
  // The newest answers first, the older ones after it: they are dropped.
  ASSERT_TRUE(release("load", 2));
  // Read once here and once after the older answers are released. The second reading would show
  // "/old" or no location if an overtaken load could still write.
  EXPECT_EQ(page->target_q()["location"].toString(), "/new");
  release_all();
  EXPECT_EQ(page->target_q()["location"].toString(), "/new");
  EXPECT_TRUE(page->loaded());
}

// A load that fails still counts as ended: loaded() turns true and the set up is offered beside
// the error. Without that a user with a broken status could not choose a target at all.
TEST_F(SyncPageModel, AFailedLoadShowsItsErrorAndOffersTheSetUp) {
  backend->page = [] { return Result<PageData>(std::unexpected(CodedError::core(ErrorCode::internal))); };
  page->enter();
  EXPECT_FALSE(page->set_up_shown()) << "not before the load ended";
  release_all();
  EXPECT_TRUE(page->loaded());
  EXPECT_FALSE(page->error_q().isEmpty());
  EXPECT_TRUE(page->set_up_shown());
}

// A join cut short leaves a target that holds another vault: the page offers
// that vault's join again by itself, once per stop (a failed read says why);
// the panel left, the state line says so and "Sync now" offers it again.
// Statuses the engine publishes are shown as they come.
TEST_F(SyncPageModel, ATargetOfAnotherVaultOffersItsJoinAgain) {
  cs::SyncStatusView stopped;
  stopped.state.kind = cs::SyncStateView::Kind::stopped;
  stopped.state.reason = "sync.vault_mismatch";
  // The first load says "syncing", not "stopped", so the offer to join can only come from the
  // status that is published afterwards through status_seen().
  backend->page = [] {
    PageData d = folder_page("/share");
    d.status.state.kind = cs::SyncStateView::Kind::syncing;
    return Result<PageData>(d);
  };
  page->enter();
  ASSERT_TRUE(release("load"));
  EXPECT_EQ(page->target_q()["stateLine"].toString().toStdString(), "Syncing now…");
  // The first attempt to read the target fails on purpose. It shows that a failed read uses up the
  // one attempt for this stop: the same status seen again starts no second one.
  backend->join_target = [] { return Result<Connected>(std::unexpected(CodedError("sync", ErrorCode::network_unreachable))); };
  page->status_seen(stopped);
  EXPECT_EQ(page->target_q()["stateLine"].toString().toStdString(),
            "This device has not joined the vault on this storage yet.");
  ASSERT_TRUE(release("join_offer"));
  EXPECT_FALSE(page->error_q().isEmpty()) << "the read that failed is said";
  EXPECT_FALSE(page->join_q()["shown"].toBool());
  page->status_seen(stopped);
  EXPECT_FALSE(release("join_offer")) << "once per stop";

  // From here both ways agree that the vault is a different one: the run fails with the mismatch
  // key, and the load after it reports the stopped status. Pressing "Sync now" is what permits
  // another join offer after the one already spent.
  backend->synced = [] { return Result<cs::SyncStatusView>(std::unexpected(certificate_error("sync.vault_mismatch", {}))); };
  backend->page = [stopped] {
    PageData d = folder_page("/share");
    d.status = stopped;
    return Result<PageData>(d);
  };
  // The true says that this vault also takes its password, which is why the panel offers a choice
  // of method below.
  backend->join_target = [] { return Result<Connected>(Connected{Connected::Kind::other_vault, true}); };
  page->sync_now();
  ASSERT_TRUE(release("sync_now"));
  EXPECT_TRUE(page->error_q().isEmpty()) << "no error: the join is offered";
  ASSERT_TRUE(release("load"));
  ASSERT_TRUE(release("join_offer"));
  EXPECT_TRUE(page->join_q()["shown"].toBool());
  EXPECT_TRUE(page->join_q()["offerMethod"].toBool());
  EXPECT_FALSE(page->target_q()["shown"].toBool());
  page->status_seen(stopped);
  EXPECT_FALSE(release("join_offer")) << "not while the panel is open";

  // Not over the target form: the join waits for it to be closed.
  page->join_cancel();
  ASSERT_TRUE(release("load"));
  // Opened before the run, so the form is already up when the mismatch arrives. The offer is then
  // put off, not lost: closing the form starts the read without another press of "Sync now".
  page->show_form();
  page->sync_now();
  ASSERT_TRUE(release("sync_now"));
  ASSERT_TRUE(release("load"));
  EXPECT_FALSE(release("join_offer")) << "over the form";
  page->cancel_form();
  ASSERT_TRUE(release("join_offer"));
  EXPECT_TRUE(page->join_q()["shown"].toBool());

  // Left: the target with its line; nothing is read again until "Sync now".
  page->join_cancel();
  ASSERT_TRUE(release("load"));
  // The load after leaving the panel still reports the mismatch. If that alone could bring the
  // offer back, the user could not get out of the panel.
  EXPECT_FALSE(release("join_offer"));
  EXPECT_TRUE(page->target_q()["shown"].toBool());
  EXPECT_TRUE(page->target_q()["syncNow"].toBool());
  page->sync_now();
  ASSERT_TRUE(release("sync_now"));
  ASSERT_TRUE(release("load"));
  ASSERT_TRUE(release("join_offer"));
  EXPECT_TRUE(page->join_q()["shown"].toBool());
}

// A locked vault is no error here but a state of its own: an introduction with one button, no
// error line and no set up. The detail named "vault" picks the button's text: "none" gives "Create
// vault", while "existing" or no detail gives "Unlock".
TEST_F(SyncPageModel, ALockedVaultShowsTheIntroductionAndItsUnlock) {
  backend->page = [] { return Result<PageData>(std::unexpected(CodedError::core(ErrorCode::vault_locked))); };
  int unlocks = 0;
  page->on_unlock = [&] { ++unlocks; };
  page->enter();
  release_all();
  EXPECT_TRUE(page->locked_intro());
  EXPECT_FALSE(page->set_up_shown());
  EXPECT_TRUE(page->error_q().isEmpty());
  EXPECT_EQ(page->unlock_label().toStdString(), "Unlock");
  page->unlock();
  EXPECT_EQ(unlocks, 1);
  // No vault on this computer yet: the click makes the first one.
  backend->page = [] {
    return Result<PageData>(std::unexpected(CodedError::core(ErrorCode::vault_locked).with_detail("vault", "none")));
  };
  page->reload();
  release_all();
  EXPECT_EQ(page->unlock_label().toStdString(), "Create vault");
  backend->page = [] {
    return Result<PageData>(std::unexpected(CodedError::core(ErrorCode::vault_locked).with_detail("vault", "existing")));
  };
  page->reload();
  release_all();
  EXPECT_EQ(page->unlock_label().toStdString(), "Unlock");
  backend->page = [] { return Result<PageData>(PageData{}); };
  page->reload();
  release_all();
  EXPECT_FALSE(page->locked_intro());
  EXPECT_TRUE(page->set_up_shown());
}

// Leaving drops the handles of whatever is under way, so the sync and the reload queued here are
// thrown away when they are released. The workspace's wait has to end at the leave itself, because
// no answer will come to end it.
TEST_F(SyncPageModel, ResultsAfterLeavingChangeNothing) {
  backend->page = [] { return Result<PageData>(folder_page("/share")); };
  page->enter();
  release_all();
  page->sync_now();
  EXPECT_EQ(ws->wait_count(), 1u);
  page->reload();
  page->leave();
  EXPECT_EQ(joins_cancelled, 0) << "no join was started: leaving calls nothing";
  EXPECT_EQ(ws->wait_count(), 0u) << "the wait ends with the page";
  release_all();
  EXPECT_FALSE(page->is_open());
  EXPECT_TRUE(page->target_q()["shown"].toBool() == false);
  // Coming back starts from a fresh state.
  page->enter();
  // False until the new visit's own load has answered. What the earlier visit had read does not
  // carry over.
  EXPECT_FALSE(page->loaded());
}

// Follows a refused certificate from the question to the second connect. The first request goes
// out without a fingerprint, the error brings the presented one in its details, and trusting it
// sends the same target again with that value pinned.
TEST_F(SyncPageModel, AnUntrustedCertificateIsAskedAndPinnedAsShown) {
  page->enter();
  release_all();
  page->show_form();
  page->set_kind(1);
  // The blanks around the address and the user are there to be trimmed; the port and the path
  // stay. The question names host and port only, so "dav.example:8443" is expected from this
  // address.
  page->set_address("  https://dav.example:8443/files/  ");
  page->set_user(" me ");
  backend->connected = [] {
    return Result<Connected>(std::unexpected(certificate_error("sync.untrusted_certificate", {{"fingerprint", kFp}})));
  };
  page->connect_target();
  ASSERT_EQ(connects.size(), 1u);
  EXPECT_EQ(std::get<WebDavRequest>(connects[0]), (WebDavRequest{"https://dav.example:8443/files/", "me", {}, false}));
  // A second press while the first connect runs sends nothing.
  page->connect_target();
  EXPECT_EQ(connects.size(), 1u);
  release_all();
  auto q = page->question_q();
  ASSERT_EQ(q["kind"].toString(), "certificate");
  EXPECT_EQ(q["title"].toString(), "Trust the certificate of dav.example:8443?");
  EXPECT_EQ(q["fingerprint"].toString().toStdString(), fingerprint_lines(kFp));
  EXPECT_TRUE(q["cancelFirst"].toBool()) << "Cancel before Trust";
  EXPECT_TRUE(page->error_q().isEmpty());
  // Trusting connects again with the fingerprint pinned.
  backend->connected = [] { return Result<Connected>(Connected{}); };
  // The page kept the refused request, so confirming needs nothing typed again. The answer is set
  // one step earlier because the connect is queued inside this call.
  page->confirm_question();
  ASSERT_EQ(connects.size(), 2u);
  EXPECT_EQ(std::get<WebDavRequest>(connects[1]).pinned_fingerprint, kFp);
  ASSERT_TRUE(release("connect"));
  EXPECT_EQ(page->message_q(), "Sync is set up.");
  EXPECT_FALSE(page->form_q()["shown"].toBool());
  EXPECT_TRUE(page->question_q().isEmpty());
  // One entry is left although the connect was released: the load that its success started. It is
  // how the page comes to show the new target.
  EXPECT_EQ(held.size(), 1u) << "a load follows";
}

// "Add device" is offered only with a target; it opens and closes its
// explanation, which a new visit starts closed.
TEST_F(SyncPageModel, AddDeviceTogglesItsExplanationOnlyWithATarget) {
  page->enter();
  release_all();
  EXPECT_FALSE(page->add_device_shown()) << "no target";
  page->leave();
  backend->page = [] { return Result<PageData>(folder_page("/share")); };
  page->enter();
  release_all();
  ASSERT_TRUE(page->add_device_shown());
  EXPECT_FALSE(page->add_device_help());
  page->toggle_add_device_help();
  EXPECT_TRUE(page->add_device_help());
  page->toggle_add_device_help();
  EXPECT_FALSE(page->add_device_help()) << "twice closes it again";
  page->toggle_add_device_help();
  page->leave();
  // Pressed on a page that is no longer open, after it was left with the explanation open. The
  // next visit must start closed, so neither the state before leaving nor this press may survive
  // into it.
  page->toggle_add_device_help();
  page->enter();
  release_all();
  EXPECT_FALSE(page->add_device_help());
}

// A vault whose recovery words are not written down yet is asked about, not
// refused with a line: the question leads to the words and stays until a
// later connect answers; cancel drops the request.
TEST_F(SyncPageModel, ATargetRefusedUntilTheRecoveryWordsAreConfirmedAsksForThem) {
  int security_opened = 0;
  bool security_words = false;  // the words to show there at once
  page->on_security = [&](bool words) {
    ++security_opened;
    security_words = words;
  };
  page->enter();
  release_all();
  page->show_form();
  page->set_folder_path("/srv/share");
  backend->connected = [] {
    // The same refusal under the vault's own key. The second half of the test uses the sync
    // engine's key, and both have to lead to the same question.
    return Result<Connected>(std::unexpected(certificate_error("vault.recovery_unconfirmed", {})));
  };
  page->connect_target();
  release_all();
  auto q = page->question_q();
  ASSERT_EQ(q["kind"].toString(), "recovery_first");
  EXPECT_EQ(q["title"].toString(), "Recovery key");
  EXPECT_EQ(q["body"].toString(), "Write down your recovery words before you set up sync.");
  EXPECT_EQ(q["confirmId"].toString(), "sync-recovery-first");
  EXPECT_EQ(q["confirm"].toString(), "Show recovery key");
  EXPECT_TRUE(page->error_q().isEmpty()) << "the question in place of the error line";
  // Confirming here only opens the security settings. It neither answers the question nor sends
  // the target, since the words are still unconfirmed and the backend would refuse again.
  page->confirm_question();
  EXPECT_EQ(security_opened, 1);
  EXPECT_TRUE(security_words) << "the question's button shows the words";
  EXPECT_EQ(page->question_q()["kind"].toString(), "recovery_first") << "it stays";
  EXPECT_EQ(connects.size(), 1u) << "nothing sent again";
  // Connecting again once the words are confirmed answers it.
  backend->connected = [] { return Result<Connected>(Connected{}); };
  page->connect_target();
  release_all();
  EXPECT_TRUE(page->question_q().isEmpty());
  EXPECT_EQ(page->message_q(), "Sync is set up.");

  page->show_form();
  page->set_folder_path("/srv/other");
  // The same refusal as the sync engine words it.
  backend->connected = [] {
    return Result<Connected>(std::unexpected(certificate_error("sync.recovery_unconfirmed", {})));
  };
  page->connect_target();
  release_all();
  ASSERT_EQ(page->question_q()["kind"].toString(), "recovery_first");
  // Cancelling drops the held request as well as the question, and it does not open the security
  // settings: the count stays at the one from the first half.
  page->cancel_question();
  EXPECT_TRUE(page->question_q().isEmpty());
  EXPECT_FALSE(page->pending_connect().has_value());
  EXPECT_EQ(security_opened, 1);
}
// "Show recovery key" takes the user to the security settings, which the
// page leaves for: the target being set waits there, as filled, and is set
// once the words are confirmed. Coming back before that asks again.
TEST_F(SyncPageModel, ATargetWaitingForTheRecoveryWordsIsSetOnceTheyAreConfirmed) {
  int security_opened = 0;
  bool security_words = false;  // the words to show there at once
  page->on_security = [&](bool words) {
    ++security_opened;
    security_words = words;
  };
  const auto refused = [] {
    return Result<Connected>(std::unexpected(certificate_error("sync.recovery_unconfirmed", {})));
  };
  struct Case {
    const char* what;
    bool dav;
  };
  // The same path for both kinds of target, because they lose different things if the page fails
  // to keep them: a folder its path, a server its address, its user and a password that is not
  // kept in the form's own data.
  for (const Case c : {Case{"a folder", false}, Case{"a WebDAV server with its password", true}}) {
    SCOPED_TRACE(c.what);
    // Both lists are cleared together, so in each round index 0 is the refused connect and index 1
    // the one sent after the words are confirmed.
    connects.clear();
    backend->connect_passwords.clear();
    CredentialField password;
    page->enter();
    release_all();
    page->show_form();
    page->attach_password(&password);
    if (c.dav) {
      page->set_kind(1);
      page->set_address("https://dav.example/korvane/");
      page->set_user("alice");
      password.insert_text(std::string_view("app secret"));
    } else {
      page->set_folder_path("/srv/share");
    }
    backend->connected = refused;
    page->connect_target();
    release_all();
    ASSERT_EQ(page->question_q()["kind"].toString(), "recovery_first");
    // This press is what makes the page keep the target over the leave that follows. A target left
    // without it is forgotten.
    page->confirm_question();
    page->leave();
    // Back by the settings' column, the words not confirmed: the form as filled, asked again.
    page->enter();
    // Checked before the load is released: the question and the filled form come from what was
    // kept, not from the backend's answer.
    EXPECT_EQ(page->question_q()["kind"].toString(), "recovery_first");
    EXPECT_EQ(page->form_q()["kind"].toInt(), c.dav ? 1 : 0);
    if (c.dav) {
      EXPECT_EQ(page->form_q()["address"].toString(), "https://dav.example/korvane/");
      EXPECT_EQ(page->form_q()["user"].toString(), "alice");
    } else {
      EXPECT_EQ(page->form_q()["folderPath"].toString(), "/srv/share");
    }
    release_all();
    EXPECT_EQ(connects.size(), 1u) << "nothing sent while the words wait";
    page->confirm_question();
    EXPECT_EQ(page->question_q()["kind"].toString(), "recovery_first");
    page->leave();
    // Says whether a target was waiting for the words. With the page left it sends nothing yet:
    // the connect goes out on the next enter().
    EXPECT_TRUE(page->recovery_confirmed());
    backend->connected = [] { return Result<Connected>(Connected{}); };
    page->enter();
    ASSERT_EQ(connects.size(), 2u) << "set at once on the way back";
    EXPECT_EQ(connects[1], connects[0]);
    // The password is compared apart from the request, since it travels beside it. It has to be
    // the one typed before the user went to the settings, although nobody typed it a second time.
    EXPECT_EQ(backend->connect_passwords[1], backend->connect_passwords[0]);
    if (c.dav) EXPECT_EQ(backend->connect_passwords[1], std::optional<std::string>("app secret"));
    release_all();
    EXPECT_TRUE(page->question_q().isEmpty());
    EXPECT_FALSE(page->form_q()["shown"].toBool());
    EXPECT_EQ(page->message_q(), "Sync is set up.");
    EXPECT_FALSE(page->recovery_confirmed()) << "nothing waits any more";
    page->leave();
  }
  // Two presses in each round, one before leaving and one after coming back, over two rounds.
  EXPECT_EQ(security_opened, 4);
}

// What is kept for the words' return goes when the user gives up on it (the
// settings closed, the vault locked) or never asked for the words; words
// confirmed while the page still asks send the target at once.
TEST_F(SyncPageModel, AKeptTargetGoesWithTheSettingsAndWaitsOnlyForTheWords) {
  // Brings the page to the point where a target was refused and the question is up; each use adds
  // one connect. The assertion inside ends only this lambda, not the test that calls it.
  auto refused_target = [&] {
    page->enter();
    release_all();
    page->show_form();
    page->set_folder_path("/srv/share");
    backend->connected = [] {
      return Result<Connected>(std::unexpected(certificate_error("sync.recovery_unconfirmed", {})));
    };
    page->connect_target();
    release_all();
    ASSERT_EQ(page->question_q()["kind"].toString(), "recovery_first");
  };
  refused_target();
  page->confirm_question();
  page->leave();
  // What the settings call when the user gives up on them. The confirmation of the words then
  // finds nothing to send, and the next visit opens without form or question.
  page->drop_kept_target();
  EXPECT_FALSE(page->recovery_confirmed());
  page->enter();
  release_all();
  EXPECT_TRUE(page->question_q().isEmpty());
  EXPECT_FALSE(page->form_q()["shown"].toBool());
  EXPECT_EQ(connects.size(), 1u);
  page->leave();

  // Left without asking for the words: the page starts afresh.
  refused_target();
  page->leave();
  EXPECT_FALSE(page->recovery_confirmed());
  page->enter();
  release_all();
  EXPECT_TRUE(page->question_q().isEmpty());
  EXPECT_EQ(connects.size(), 2u);

  // Confirmed while the page is still shown and asking.
  refused_target();
  backend->connected = [] { return Result<Connected>(Connected{}); };
  // With the page open and still asking there is no return to wait for, so this call itself sends
  // the target. The third refused target was connect 3, which makes this one connect 4, with the
  // same request.
  EXPECT_TRUE(page->recovery_confirmed());
  ASSERT_EQ(connects.size(), 4u);
  EXPECT_EQ(connects[3], connects[2]);
  release_all();
  EXPECT_EQ(page->message_q(), "Sync is set up.");
}

// The error brings two fingerprints, the trusted one and the one presented now, and the question
// shows both with their captions. Unlike the question about an unknown certificate, this one does
// not put cancel first.
TEST_F(SyncPageModel, AChangedCertificateShowsBothAndCancelDropsTheRequest) {
  page->enter();
  release_all();
  page->show_form();
  page->set_kind(1);
  page->set_address("https://dav.example/");
  backend->connected = [] {
    return Result<Connected>(std::unexpected(
        certificate_error("sync.certificate_changed", {{"pinned", kFp}, {"presented", kFp2}})));
  };
  page->connect_target();
  release_all();
  auto q = page->question_q();
  ASSERT_EQ(q["kind"].toString(), "certificate_changed");
  EXPECT_EQ(q["previousCaption"].toString(), "Previously trusted");
  EXPECT_EQ(q["pinned"].toString().toStdString(), fingerprint_lines(kFp));
  EXPECT_EQ(q["nowCaption"].toString(), "Fingerprint now");
  EXPECT_EQ(q["presented"].toString().toStdString(), fingerprint_lines(kFp2));
  EXPECT_FALSE(q["cancelFirst"].toBool()) << "accepting comes first here";
  page->cancel_question();
  EXPECT_TRUE(page->question_q().isEmpty());
  // The kept request has to go with the question; otherwise a later confirmation could still send
  // it.
  EXPECT_FALSE(page->pending_connect().has_value());
  EXPECT_TRUE(page->form_q()["shown"].toBool()) << "the form stays for another try";
}

// The engine's own question about a changed certificate: trusting it
// connects the target in use again with the new fingerprint and the
// password it has (none sent); a password that no longer opens it brings the
// form, the new fingerprint shown there. "Don't connect" puts it away, the
// target's line says why sync waits, and Sync now asks again.
TEST_F(SyncPageModel, TheEnginesCertificateQuestionReconnectsWithTheKeptPassword) {
  // Here the question comes from the status in the loaded page and not from a failed connect. The
  // status brings no request, so the page builds one from the target's address and user and the
  // presented fingerprint.
  backend->page = [] {
    PageData d;
    d.target.kind = TK::web_dav;
    d.target.url = "https://dav.example/";
    d.target.user = "me";
    d.status.state.kind = cs::SyncStateView::Kind::needs_action;
    d.status.state.action.kind = cs::SyncActionView::Kind::certificate_changed;
    d.status.state.action.pinned = kFp;
    d.status.state.action.presented = kFp2;
    return Result<PageData>(d);
  };
  page->enter();
  release_all();
  ASSERT_EQ(page->question_q()["kind"].toString(), "certificate_changed");
  EXPECT_TRUE(page->target_q()["stateLine"].toString().isEmpty()) << "the question speaks instead";
  page->confirm_question();
  ASSERT_EQ(connects.size(), 1u);
  // A reference into the vector, good only until the next connect is appended. It is read
  // completely before that happens.
  const auto& sent = std::get<WebDavRequest>(connects[0]);
  EXPECT_EQ(sent.url, "https://dav.example/");
  EXPECT_EQ(sent.user, "me");
  EXPECT_EQ(sent.pinned_fingerprint, kFp2);
  EXPECT_EQ(backend->connect_passwords[0], std::nullopt) << "the saved password is kept";
  EXPECT_FALSE(page->form_q()["shown"].toBool());
  release("connect");
  EXPECT_EQ(page->message_q(), "Sync is set up.");

  // The saved password refused: the form asks for one, the fingerprint shown.
  backend->connected = [] {
    // A refused login with the key that the page turns into its own text. It is assigned after the
    // previous connect was released, so just the following connects meet it.
    CodedError e("sync", ErrorCode::auth_failed);
    e.key = "sync.unauthorized";
    return Result<Connected>(std::unexpected(e));
  };
  // The load still reports the changed certificate, because the fake's page data stays as it was.
  // That brings the question back for the next part.
  release_all();
  page->confirm_question();
  ASSERT_EQ(connects.size(), 2u);
  release("connect");
  auto f = page->form_q();
  ASSERT_TRUE(f["shown"].toBool());
  EXPECT_EQ(f["address"].toString(), "https://dav.example/");
  EXPECT_EQ(f["trust"].toString().toStdString(), fingerprint_lines(kFp2));
  EXPECT_EQ(page->error_q(), "The storage did not accept the user name or app password.");
  // Connect with the field left empty keeps the saved password too; a typed one goes along.
  page->connect_target();
  ASSERT_EQ(connects.size(), 3u);
  EXPECT_EQ(std::get<WebDavRequest>(connects[2]).pinned_fingerprint, kFp2);
  // The field is empty, and on this form that means "keep what is saved". So nullopt is sent, not
  // an empty password, which the server would refuse.
  EXPECT_EQ(backend->connect_passwords[2], std::nullopt);
  release("connect");
  ASSERT_TRUE(page->form_q()["shown"].toBool()) << "refused again: the form stays";
  CredentialField typed;
  page->attach_password(&typed);
  typed.insert_text(std::string_view("app pass"));
  page->connect_target();
  ASSERT_EQ(connects.size(), 4u);
  EXPECT_EQ(backend->connect_passwords[3], std::optional<std::string>("app pass"));
  // Detached by hand, as the field is a local of this test while the page belongs to the fixture
  // and lives longer.
  page->attach_password(nullptr);
  page->cancel_form();
  release_all();

  // "Don't connect": the question goes and stays away; the line says why.
  ASSERT_EQ(page->question_q()["cancel"].toString(), "Don't connect");
  page->cancel_question();
  EXPECT_TRUE(page->question_q().isEmpty());
  EXPECT_EQ(page->target_q()["stateLine"].toString(), "Not connected: the server's certificate changed.");
  page->reload();
  release_all();
  // The page remembers that this question was declined, so a reload with an unchanged status keeps
  // quiet. The state line takes over the explanation that the question gave before.
  EXPECT_TRUE(page->question_q().isEmpty()) << "not asked again by the same status";
  // Asks at once, before any answer is released. The press is what makes the page forget that the
  // question was declined.
  page->sync_now();
  EXPECT_EQ(page->question_q()["kind"].toString(), "certificate_changed") << "Sync now asks again";
}

// The status in the page data asks for nothing here, so the question has to be built from the
// failed run's details. Apart from that it behaves like the one the status brings: the same cancel
// text, the new fingerprint pinned and no password sent.
TEST_F(SyncPageModel, ACertificateChangedAtSyncNowIsAskedAndTrustingItReconnects) {
  backend->page = [] {
    PageData d;
    d.target.kind = TK::web_dav;
    d.target.url = "https://dav.example/";
    return Result<PageData>(d);
  };
  page->enter();
  release_all();
  backend->synced = [] {
    return Result<cs::SyncStatusView>(std::unexpected(
        certificate_error("sync.certificate_changed", {{"pinned", kFp}, {"presented", kFp2}})));
  };
  page->sync_now();
  ASSERT_TRUE(release("sync_now"));
  EXPECT_EQ(page->question_q()["kind"].toString(), "certificate_changed");
  EXPECT_EQ(page->question_q()["cancel"].toString(), "Don't connect");
  EXPECT_TRUE(page->error_q().isEmpty());
  page->confirm_question();
  ASSERT_EQ(connects.size(), 1u);
  EXPECT_EQ(std::get<WebDavRequest>(connects[0]).pinned_fingerprint, kFp2);
  EXPECT_EQ(backend->connect_passwords[0], std::nullopt);
  // Empty before the connect has answered: the question closes at the press, not at the result.
  EXPECT_TRUE(page->question_q().isEmpty());
}

// The form is checked before anything is sent, so a faulty one costs no call and stays open with
// its reason. A folder of blanks counts as none, and an HTTP address needs the user's explicit
// consent.
TEST_F(SyncPageModel, FormChecksKeepTheFormAndSayWhy) {
  page->enter();
  release_all();
  page->show_form();
  EXPECT_EQ(page->form_q()["kind"].toInt(), 0);
  EXPECT_FALSE(page->form_q()["cancellable"].toBool()) << "no target, no fingerprint";
  page->set_folder_path("   ");
  page->connect_target();
  EXPECT_EQ(page->error_q(), "The sync folder no longer exists. Choose it again.");
  EXPECT_TRUE(connects.empty());
  page->set_kind(1);
  // Leading blanks and capitals are both there to be seen through: the warning must not depend on
  // how the scheme is written.
  page->set_address("  HTTP://dav.example/");
  EXPECT_TRUE(page->form_q()["httpWarning"].toBool());
  page->connect_target();
  EXPECT_TRUE(page->error_q().startsWith("Without HTTPS"));
  EXPECT_TRUE(connects.empty());
  page->set_allow_http(true);
  page->connect_target();
  ASSERT_EQ(connects.size(), 1u);
  EXPECT_TRUE(std::get<WebDavRequest>(connects[0]).allow_http);
}

// Asking and doing are two steps: ask_disconnect() queues nothing, and only the confirmation does.
// The success message and the empty target then come from two answers, the disconnect and the load
// that follows it.
TEST_F(SyncPageModel, DisconnectAsksFirstAndSyncNowWaits) {
  backend->page = [] { return Result<PageData>(folder_page("/share")); };
  page->enter();
  release_all();
  EXPECT_TRUE(page->target_q()["syncNow"].toBool());
  page->ask_disconnect();
  EXPECT_EQ(page->question_q()["kind"].toString(), "disconnect");
  EXPECT_TRUE(held.empty()) << "only asked";
  page->confirm_question();
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(held.front().what, "disconnect");
  // Assigned while the disconnect is held. The load is queued only when that answer runs, so it
  // picks up the page without a target.
  backend->page = [] { return Result<PageData>(PageData{}); };
  release_all();
  EXPECT_EQ(page->message_q(), "Sync is off. Korvane keeps your data on this device.");
  EXPECT_FALSE(page->target_q()["shown"].toBool());
  EXPECT_TRUE(page->set_up_shown());
}

// A disconnect that fails still closes the question and the form; the page
// says why and reads the status again.
TEST_F(SyncPageModel, AFailedDisconnectClosesTheFormAndSaysWhy) {
  backend->page = [] { return Result<PageData>(folder_page("/share")); };
  page->enter();
  release_all();
  page->show_form();
  page->ask_disconnect();
  // Has to be in place before the confirmation, because the answer is fixed when the call is
  // queued.
  backend->disconnected = [] { return Result<void>(fail_core(ErrorCode::local_io)); };
  page->confirm_question();
  ASSERT_TRUE(release("disconnect"));
  EXPECT_FALSE(page->form_q()["shown"].toBool());
  EXPECT_TRUE(page->question_q().isEmpty());
  EXPECT_FALSE(page->error_q().isEmpty());
  EXPECT_TRUE(page->message_q().isEmpty());
  EXPECT_TRUE(release("load")) << "the status read again";
}

// A target made before the recovery words were confirmed waits for them: the
// target panel offers to show the words, only in that state, and a run that
// syncs once they are confirmed takes the button away.
TEST_F(SyncPageModel, ARunWaitingForTheRecoveryWordsOffersToShowThem) {
  using SK = cs::SyncStateView::Kind;
  using AK = cs::SyncActionView::Kind;
  // Both parts decide: the state must be needs_action and the action confirm_recovery. The rows
  // with idle and removed carry the action without the state, so a check of the action alone would
  // wrongly offer the button there.
  struct Case {
    SK state;
    AK action;
    bool offered;
  };
  for (const auto& c : {Case{SK::needs_action, AK::confirm_recovery, true}, Case{SK::needs_action, AK::reauthenticate, false},
                        Case{SK::needs_action, AK::update_app, false}, Case{SK::idle, AK::confirm_recovery, false},
                        Case{SK::removed, AK::confirm_recovery, false}}) {
    // A number that names the row when it fails: the state's value times ten plus the action's.
    SCOPED_TRACE(int(c.state) * 10 + int(c.action));
    // Captured by value, because the function is stored in the fake and must not depend on the
    // loop's own variable.
    backend->page = [c] {
      auto d = folder_page("/share");
      d.status.state.kind = c.state;
      d.status.state.action.kind = c.action;
      return Result<PageData>(d);
    };
    page->enter();
    release_all();
    EXPECT_EQ(page->target_q()["showWords"].toBool(), c.offered);
    page->leave();
  }
  int security_opened = 0;
  bool security_words = false;  // the words to show there at once
  page->on_security = [&](bool words) {
    ++security_opened;
    security_words = words;
  };
  backend->page = [] {
    auto d = folder_page("/share");
    d.status.state.kind = SK::needs_action;
    d.status.state.action.kind = AK::confirm_recovery;
    return Result<PageData>(d);
  };
  page->enter();
  release_all();
  auto t = page->target_q();
  ASSERT_TRUE(t["showWords"].toBool());
  EXPECT_EQ(t["stateLine"].toString(), "Confirm your recovery words to continue syncing.");
  EXPECT_TRUE(t["syncNow"].toBool()) << "Sync now stays beside it";
  page->show_recovery_words();
  EXPECT_EQ(security_opened, 1);
  EXPECT_TRUE(security_words) << "the button shows the words";
  // The words confirmed there, the next run syncs; the page reads the status again.
  cs::SyncStatusView synced;
  synced.state.kind = SK::idle;
  // One second before the page's fixed clock, so the line starts with "Last synced" and the state
  // has nothing more to ask.
  synced.last_synced_ms = 1'700'000'000'000 - 1000;
  backend->synced = [synced] { return Result<cs::SyncStatusView>(synced); };
  backend->page = [synced] {
    auto d = folder_page("/share");
    d.status = synced;
    return Result<PageData>(d);
  };
  page->sync_now();
  release_all();
  EXPECT_FALSE(page->target_q()["showWords"].toBool());
  EXPECT_TRUE(page->target_q()["stateLine"].toString().startsWith("Last synced")) << page->target_q()["stateLine"].toString().toStdString();
}

// A run of Sync now may bring other devices' changes: the host view reads
// the vault again after one that ran, not after one that failed.
TEST_F(SyncPageModel, ASyncNowThatRanHasTheHostViewReadAgain) {
  backend->page = [] { return Result<PageData>(folder_page("/share")); };
  int reads = 0;
  // Counts how often the page asks the window to read the hosts anew. Set before the first run, it
  // goes to 1 with the run that worked and has to stay there after the one that failed.
  page->on_hosts_changed = [&] { ++reads; };
  page->enter();
  release_all();
  page->sync_now();
  ASSERT_TRUE(release("sync_now"));
  EXPECT_EQ(reads, 1);
  release_all();
  backend->synced = [] { return Result<cs::SyncStatusView>(fail(CodedError::core(ErrorCode::connection_refused))); };
  page->sync_now();
  ASSERT_TRUE(release("sync_now"));
  EXPECT_EQ(reads, 1);
  EXPECT_FALSE(page->error_q().isEmpty());
}

// The list shows this computer first and no removed device; a row's buttons
// act on the device the row shows.
TEST_F(SyncPageModel, TheDeviceListPutsThisComputerFirstAndLeavesRemovedDevicesOut) {
  backend->page = [] {
    // Four devices with the removed one second and this computer third, so the rows shown differ
    // in order and number from the data: Desk, Laptop, Tablet come from the places 2, 0 and 3.
    PageData d = folder_page("/share");
    d.devices.resize(4);
    const char* ids[] = {"aaaaaaaa-0000-0000-0000-000000000000", "bbbbbbbb-0000-0000-0000-000000000000",
                         "cccccccc-0000-0000-0000-000000000000", "dddddddd-0000-0000-0000-000000000000"};
    const char* names[] = {"Laptop", "Old box", "Desk", "Tablet"};
    for (int i = 0; i < 4; ++i) {
      d.devices[i].id = ids[i];
      d.devices[i].name = names[i];
    }
    d.devices[1].removed = true;
    d.devices[2].this_device = true;
    return Result<PageData>(d);
  };
  page->enter();
  release_all();
  const auto rows = page->devices_q();
  ASSERT_EQ(rows.size(), 3);
  EXPECT_EQ(rows[0].toMap()["id"].toString().toStdString(), "cccccccc-0000-0000-0000-000000000000");
  EXPECT_TRUE(rows[0].toMap()["thisDevice"].toBool());
  EXPECT_EQ(rows[1].toMap()["name"].toString().toStdString(), "Laptop");
  EXPECT_EQ(rows[2].toMap()["name"].toString().toStdString(), "Tablet");
  // Row 2 is Tablet, though place 2 of the data is Desk. Used on the unsorted list, the index
  // would ask about this very computer.
  page->ask_remove(2);
  EXPECT_EQ(page->remove_question_q()["deviceId"].toString().toStdString(), "dddddddd-0000-0000-0000-000000000000");
  // The same the other way round: row 1 is Laptop, while place 1 of the data holds the removed
  // device.
  page->start_rename(1);
  EXPECT_EQ(page->rename_text().toStdString(), "Laptop");
  EXPECT_TRUE(page->devices_q()[1].toMap()["renaming"].toBool());
}

TEST_F(SyncPageModel, RemovingAnotherDeviceAsksAndThenSaysWhatIsLeft) {
  backend->page = [] {
    PageData d = folder_page("/share");
    d.devices.resize(2);
    d.devices[0].id = "11111111-0000-0000-0000-000000000000";
    d.devices[0].name = "Desk";
    d.devices[0].this_device = true;
    d.devices[1].id = "22222222-0000-0000-0000-000000000000";
    d.devices[1].name = "Old\u202Elaptop";
    return Result<PageData>(d);
  };
  page->enter();
  release_all();
  // This computer is row 0, and asking to remove it does nothing at all, not even an error.
  page->ask_remove(0);
  EXPECT_TRUE(page->remove_question_q().isEmpty()) << "never this device";
  // A rename is open in the row when the removal is asked for. Only one of the two can have the
  // row, and the question wins: the typed text is dropped.
  page->start_rename(1);
  page->ask_remove(1);
  EXPECT_TRUE(page->rename_text().isEmpty()) << "the question closes the rename";
  EXPECT_TRUE(page->question_q().isEmpty()) << "asked in the device's row, not on the card";
  auto q = page->remove_question_q();
  EXPECT_EQ(q["deviceId"].toString().toStdString(), "22222222-0000-0000-0000-000000000000");
  EXPECT_EQ(q["title"].toString().toStdString(), "Remove Old\\u{202e}laptop?");
  EXPECT_EQ(q["newKey"].toString().toStdString(),
            "\u2022 The vault is encrypted with a new key, so that Old\\u{202e}laptop cannot read new changes.");
  EXPECT_EQ(q["readable"].toString().toStdString(), "\u2022 Old\\u{202e}laptop keeps what it has already downloaded.");
  auto rows = page->devices_q();
  ASSERT_EQ(rows.size(), 2);
  EXPECT_FALSE(rows[0].toMap()["asking"].toBool());
  EXPECT_TRUE(rows[1].toMap()["asking"].toBool());
  // The card's buttons leave it alone; its own cancel closes it, and it can be asked again.
  page->confirm_question();
  // The removal has its own confirm and cancel. The card's pair must not touch it, or a press
  // meant for another question could remove a device.
  page->cancel_question();
  EXPECT_TRUE(backend->removed.empty());
  ASSERT_FALSE(page->remove_question_q().isEmpty());
  page->cancel_remove();
  EXPECT_TRUE(page->remove_question_q().isEmpty());
  EXPECT_FALSE(page->devices_q()[1].toMap()["asking"].toBool());
  page->ask_remove(1);
  page->confirm_remove();
  EXPECT_TRUE(page->remove_question_q().isEmpty()) << "closed at once";
  ASSERT_EQ(backend->removed, std::vector<std::string>{"22222222-0000-0000-0000-000000000000"});
  ASSERT_TRUE(release("remove"));
  EXPECT_EQ(page->message_q().toStdString(), "Old\\u{202e}laptop was removed from your vault.");
  const auto after = page->removal_q();
  // The page data counted no vault key, so the summary leaves out the part about replacing keys.
  // The advice on the recovery words, the password and the storage is there in any case.
  EXPECT_FALSE(after.contains("vaultKeys")) << "no vault key it could read";
  EXPECT_FALSE(after["recovery"].toString().isEmpty());
  EXPECT_FALSE(after["password"].toString().isEmpty());
  EXPECT_NE(after["storage"].toString().toStdString().find("Old\\u{202e}laptop"), std::string::npos)
      << after["storage"].toString().toStdString();
  page->dismiss_removal();
  EXPECT_TRUE(page->removal_q().isEmpty());
}

// This computer in row 0 and Phone in row 1, so ask_remove(1) means Phone. The first argument is
// the number of hosts that hold Phone's own key, the second the number of keys in the vault: the
// two numbers that decide which check boxes the question offers.
PageData two_devices(std::uint32_t key_hosts, std::uint32_t readable) {
  PageData d = folder_page("/share");
  d.devices.resize(2);
  d.devices[0].id = "11111111-0000-0000-0000-000000000000";
  d.devices[0].name = "Desk";
  d.devices[0].this_device = true;
  d.devices[1].id = "22222222-0000-0000-0000-000000000000";
  d.devices[1].name = "Phone";
  d.devices[1].key_host_count = key_hosts;
  d.vault_key_count = readable;
  return d;
}

// The removal question's two choices as sent: the device's key comes off only
// when a host holds it; the replacement goes as chosen, also when the last
// load counted no key (the count may be older than the vault).
TEST_F(SyncPageModel, TheRemovalChoicesAreSentAsMadeAndTheKeyResultsShownPerHost) {
  // One row per combination of what the load counted and what the user set. The key removal is
  // sent only if a host holds the key: with 0 hosts a chosen true goes out as false. The
  // replacement goes out as chosen, so with 0 keys counted a true stays true. Whether the summary
  // offers it afterwards follows the count.
  struct Case {
    const char* what;
    std::uint32_t hosts, keys;
    std::optional<bool> remove_keys, replace_keys;  // none: left as offered
    bool sent_remove, sent_replace, offered;
  } cases[] = {
      {"as offered", 2, 3, {}, {}, true, false, true},
      {"both off", 2, 3, false, false, false, false, true},
      {"no host holds its key", 0, 3, true, true, false, true, false},
      {"replacement chosen while none was counted", 1, 0, {}, true, true, true, false},
      {"nothing to replace, nothing chosen", 1, 0, {}, {}, true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    backend->removals.clear();
    backend->page = [&c] { return Result<PageData>(two_devices(c.hosts, c.keys)); };
    page->enter();
    release_all();
    page->ask_remove(1);
    auto q = page->remove_question_q();
    // The defaults: taking the device's key off the hosts is on, replacing the vault's keys is
    // off. The same values hold when the box itself is not offered, as here nothing depends on the
    // counts.
    EXPECT_TRUE(q["removeKeysOn"].toBool());
    EXPECT_FALSE(q["replaceKeysOn"].toBool());
    // Each check box is there only when it is about something.
    EXPECT_EQ(q["offerRemoveKeys"].toBool(), c.hosts > 0);
    EXPECT_EQ(q["offerReplaceKeys"].toBool(), c.keys > 0);
    EXPECT_EQ(q["replaceKeys"].toString().toStdString(),
              c.keys == 1 ? "Replace 1 key from the vault" : "Replace " + std::to_string(c.keys) + " keys from the vault");
    if (c.remove_keys) page->set_remove_keys(*c.remove_keys);
    if (c.replace_keys) page->set_replace_keys(*c.replace_keys);
    page->confirm_remove();
    ASSERT_EQ(backend->removals.size(), 1u);
    EXPECT_EQ(backend->removals[0].remove_keys, c.sent_remove);
    EXPECT_EQ(backend->removals[0].replace_keys, c.sent_replace);
    backend->removal = [] { return Result<Removed>(Removed{}); };
    release_all();
    EXPECT_EQ(page->removal_q()["replace"].toBool(), c.offered);
    EXPECT_EQ(page->removal_q().contains("vaultKeys"), c.offered);
    page->leave();
  }

  // The device key's outcome on each host, by the host's label; a failed part says why.
  backend->page = [] { return Result<PageData>(two_devices(2, 0)); };
  // The removal works as a whole while each host has a result of its own, either an outcome or an
  // error. The rows keep the order of the list, so the test can read them by place.
  backend->removal = [] {
    Removed r;
    r.keys = std::vector<HostKeyResult>{{"web\u202E1", HostKeyOutcome::removed},
                                        {"db", HostKeyOutcome::not_present},
                                        {"gone", fail_core(ErrorCode::timeout)}};
    return Result<Removed>(std::move(r));
  };
  page->enter();
  release_all();
  page->ask_remove(1);
  page->confirm_remove();
  release_all();
  auto keys = page->removal_q()["keys"].toList();
  ASSERT_EQ(keys.size(), 3);
  EXPECT_EQ(keys[0].toString().toStdString(), "web\\u{202e}1 \u00b7 Removed");
  EXPECT_EQ(keys[1].toString().toStdString(), "db \u00b7 Not present");
  EXPECT_TRUE(keys[2].toString().startsWith("gone \u00b7 Failed: ")) << keys[2].toString().toStdString();
  EXPECT_EQ(page->message_q().toStdString(), "Phone was removed from your vault.");

  backend->removal = [] {
    Removed r;
    // The removal itself succeeds here and two of its parts fail. They are reported in different
    // places: the keys' failure in the summary, the plan's on the page's error line. The device is
    // gone either way.
    r.keys = fail_core(ErrorCode::vault_locked);
    r.plan = fail_core(ErrorCode::vault_locked);
    return Result<Removed>(std::move(r));
  };
  page->ask_remove(1);
  page->set_replace_keys(true);
  page->confirm_remove();
  release_all();
  EXPECT_FALSE(page->removal_q()["keysError"].toString().isEmpty());
  EXPECT_FALSE(page->error_q().isEmpty()) << "the plan's failure is said";
  EXPECT_TRUE(page->replacement_q().isEmpty());
  // The user chose the replacement but no plan came, so the panel stays shut. The summary has to
  // offer it again, or the choice would be lost with the failed part.
  EXPECT_TRUE(page->removal_q()["replace"].toBool()) << "and the replacement can be asked for again";
}

ReplacementKey planned_key(std::string id, std::string name, std::vector<std::string> hosts, std::uint32_t certificates = 0) {
  return ReplacementKey{std::move(id), std::move(name), "SHA256:abc", std::move(hosts), {}, certificates};
}

// Starts where a removal with replacement has just succeeded: Phone is gone, its plan of two keys
// is in the open panel, and the queue is empty. The tests built on it need not ask for the removal
// again.
struct SyncPageReplacement : SyncPageModel {
  void SetUp() override {
    SyncPageModel::SetUp();
    backend->page = [] { return Result<PageData>(two_devices(1, 2)); };
    page->enter();
    release_all();
    backend->removal = [] {
      Removed r;
      // The keys differ on purpose: the first is on no host, the second on two and with two
      // certificates. Each shows a different text in the panel.
      r.plan = std::vector<ReplacementKey>{planned_key("k1", "laptop", {}), planned_key("k2", "deploy", {"web", "db"}, 2)};
      return Result<Removed>(std::move(r));
    };
    page->ask_remove(1);
    page->set_replace_keys(true);
    page->confirm_remove();
    ASSERT_TRUE(release("remove"));
    release_all();
  }
};

// One run from the plan to its outcomes. The panel goes through three states: the plan with
// "Replace keys" and "Later", a running state in which both buttons have no text, and the results,
// with "Continue replacing" as long as a host is open.
TEST_F(SyncPageReplacement, ThePlanListsEachKeyAndTheRunShowsItsOutcomes) {
  auto p = page->replacement_q();
  EXPECT_EQ(p["body"].toString().toStdString(), "These keys were readable on Phone. Replace them on your hosts.");
  auto keys = p["keys"].toList();
  ASSERT_EQ(keys.size(), 2);
  EXPECT_EQ(keys[0].toMap()["hosts"].toString().toStdString(), "This key is not installed on any host.");
  EXPECT_EQ(keys[1].toMap()["hosts"].toString().toStdString(), "On 2 hosts");
  EXPECT_EQ(keys[1].toMap()["certificates"].toString().toStdString(), "2 certificates must be issued again");
  EXPECT_EQ(p["startText"].toString().toStdString(), "Replace keys");
  EXPECT_EQ(p["closeText"].toString().toStdString(), "Later");
  EXPECT_FALSE(page->removal_q()["replace"].toBool()) << "the panel is open: the summary does not offer it";

  int host_reloads = 0;
  page->on_hosts_changed = [&] { ++host_reloads; };
  backend->replaced = [] {
    std::vector<ReplacedKey> out(2);
    out[0] = {std::nullopt, "k1", "laptop", "SHA256:new", {}, true};
    out[1] = {std::nullopt, "k2", "deploy", "SHA256:new2", {}, true};
    using O = HostReplacement::Outcome;
    // One host for each outcome that reads differently. The failed one also has its `unconfirmed`
    // flag set, which adds " Not confirmed yet" after the reason, and its label holds a character
    // that has to be shown escaped.
    out[1].hosts = {{O::replaced, std::nullopt, "web", false, false},
                    {O::not_verified, std::nullopt, "db", false, false},
                    {O::failed, CodedError::core(ErrorCode::timeout), "old\u202Ehost", true, false}};
    return Result<std::vector<ReplacedKey>>(std::move(out));
  };
  page->start_replacement();
  // The second press meets a run under way and must not reach the backend. A second run beside the
  // first would replace the same keys twice.
  page->start_replacement();
  ASSERT_EQ(backend->replacing, std::vector<std::string>{"22222222-0000-0000-0000-000000000000"}) << "one run at a time";
  p = page->replacement_q();
  EXPECT_TRUE(p["running"].toBool());
  EXPECT_TRUE(p["startText"].toString().isEmpty());
  EXPECT_TRUE(p["closeText"].toString().isEmpty());
  page->close_replacement();
  EXPECT_FALSE(page->replacement_q().isEmpty()) << "not closed while it runs";

  ASSERT_TRUE(release("replace"));
  // The run changed which keys the hosts use, so the host view has to read them again. The page's
  // own load follows separately.
  EXPECT_EQ(host_reloads, 1);
  EXPECT_TRUE(release("load")) << "the devices and the status are read again";
  p = page->replacement_q();
  EXPECT_FALSE(p["running"].toBool());
  EXPECT_TRUE(p["keys"].toList().isEmpty()) << "the outcome takes the plan's place";
  auto results = p["results"].toList();
  ASSERT_EQ(results.size(), 2);
  EXPECT_EQ(results[0].toMap()["state"].toString().toStdString(), "laptop replaced");
  EXPECT_EQ(results[0].toMap()["fingerprint"].toString().toStdString(), "New fingerprint: SHA256:new");
  auto hosts = results[1].toMap()["hosts"].toList();
  ASSERT_EQ(hosts.size(), 3);
  EXPECT_EQ(hosts[0].toString().toStdString(), "web \u00b7 Replaced");
  EXPECT_EQ(hosts[1].toString().toStdString(), "db \u00b7 Not verified");
  EXPECT_TRUE(hosts[2].toString().startsWith("old\\u{202e}host \u00b7 Failed: ")) << hosts[2].toString().toStdString();
  EXPECT_TRUE(hosts[2].toString().endsWith(" Not confirmed yet"));
  EXPECT_EQ(results[1].toMap()["certificates"].toString().toStdString(), "2 certificates issued again");
  // A single host that is neither replaced nor excused keeps the whole run open, so the button
  // offers to go on and no closing text appears.
  EXPECT_EQ(p["startText"].toString().toStdString(), "Continue replacing") << "db is not verified: not complete";
  EXPECT_TRUE(p["doneText"].toString().isEmpty());

  // A failed run keeps the outcomes it had and says why.
  backend->replaced = [] { return Result<std::vector<ReplacedKey>>(fail_core(ErrorCode::cancelled)); };
  page->start_replacement();
  ASSERT_TRUE(release("replace"));
  EXPECT_FALSE(page->error_q().isEmpty());
  // The results are still the two from the first run. Wiping them with the failure would hide
  // which hosts already have their new key.
  EXPECT_EQ(page->replacement_q()["results"].toList().size(), 2);
  EXPECT_FALSE(page->replacement_q()["running"].toBool());

  // Closed after a run: the summary does not offer it again.
  page->close_replacement();
  EXPECT_TRUE(page->replacement_q().isEmpty());
  EXPECT_FALSE(page->removal_q()["replace"].toBool());
}

// Departed devices whose keys are not all replaced: one line each, except the
// one the panel shows; "Continue replacing" brings its plan into the panel.
TEST_F(SyncPageReplacement, UnfinishedReplacementsAreListedAndContinued) {
  // Both departed devices are unfinished according to the backend, but Phone's plan is already in
  // the panel. The page filters that one out, so a single line is left.
  backend->page = [] {
    PageData d = two_devices(1, 2);
    d.devices.resize(3);
    d.devices[2].id = "33333333-0000-0000-0000-000000000000";
    d.devices[2].name = "Old\u202Etablet";
    d.devices[2].removed = true;
    d.unfinished = {"22222222-0000-0000-0000-000000000000", "33333333-0000-0000-0000-000000000000"};
    return Result<PageData>(d);
  };
  page->reload();
  release_all();
  auto rows = page->unfinished_q();
  ASSERT_EQ(rows.size(), 1) << "the panel's own device is not listed again";
  EXPECT_EQ(rows[0].toMap()["text"].toString().toStdString(),
            "Some keys that Old\\u{202e}tablet could read are not replaced yet.");
  backend->plan = [] { return Result<std::vector<ReplacementKey>>(std::vector<ReplacementKey>{planned_key("k9", "ci", {"build"})}); };
  // The index comes from the row's own data and not from its place in the list, since the list
  // leaves out the device that the panel shows.
  page->continue_replacement(rows[0].toMap()["index"].toInt());
  ASSERT_TRUE(release("plan"));
  auto p = page->replacement_q();
  EXPECT_EQ(p["body"].toString().toStdString(), "These keys were readable on Old\\u{202e}tablet. Replace them on your hosts.");
  // The filter follows the panel: with the tablet's plan in it the tablet's line goes and Phone's
  // appears. The number of lines stays 1 though the line is a different one.
  EXPECT_EQ(page->unfinished_q().size(), 1) << "now the first device is listed and this one is in the panel";
  EXPECT_EQ(page->unfinished_q()[0].toMap()["index"].toInt(), 0);
  page->continue_replacement(7);
  EXPECT_FALSE(release("plan")) << "no such line";
}

// Another removal while a run goes on: the panel keeps the running one; the
// new device's replacement waits in the summary until the panel closes.
TEST_F(SyncPageReplacement, ARemovalDuringARunLeavesTheRunInThePanel) {
  // Set before the run starts and released near the end of the test, so the run is under way
  // during the whole second removal.
  backend->replaced = [] {
    std::vector<ReplacedKey> out(1);
    out[0] = {std::nullopt, "k1", "laptop", "SHA256:n", {}, true};
    return Result<std::vector<ReplacedKey>>(std::move(out));
  };
  page->start_replacement();
  // Adds a third device that is still a member, so that there is one to remove during the run. The
  // load is released by name: release_all() would end the run as well.
  backend->page = [] {
    PageData d = two_devices(1, 2);
    d.devices.resize(3);
    d.devices[2].id = "33333333-0000-0000-0000-000000000000";
    d.devices[2].name = "Tablet";
    return Result<PageData>(d);
  };
  page->reload();
  ASSERT_TRUE(release("load"));
  backend->removal = [] {
    Removed r;
    r.plan = std::vector<ReplacementKey>{planned_key("k7", "tablet key", {})};
    return Result<Removed>(std::move(r));
  };
  page->ask_remove(2);
  page->set_replace_keys(true);
  page->confirm_remove();
  ASSERT_TRUE(release("remove"));
  auto p = page->replacement_q();
  EXPECT_TRUE(p["running"].toBool());
  // Two keys are still Phone's plan; the tablet's has one. The plan that came with the second
  // removal must not replace the running one, whose results belong to the first device.
  EXPECT_EQ(p["keys"].toList().size(), 2) << "still the first device's plan";
  EXPECT_FALSE(page->removal_q()["replace"].toBool()) << "not while the panel is open";
  ASSERT_TRUE(release("replace"));
  page->close_replacement();
  ASSERT_TRUE(page->removal_q()["replace"].toBool()) << "the second device's turn";
  // Asks the backend for the plan anew instead of using the one that came with the removal, so the
  // panel shows what is to be replaced now.
  page->open_replacement();
  ASSERT_TRUE(release("plan"));
  EXPECT_EQ(page->replacement_q()["body"].toString().toStdString(),
            "These keys were readable on Tablet. Replace them on your hosts.");
}

// Closing before any run leaves the work undone, so the summary offers it again; closing after a
// run does not. Leaving the page drops the run's handle, and its answer then finds nothing to
// change.
TEST_F(SyncPageReplacement, ClosingBeforeTheRunOffersItAgainAndLeavingDropsTheRun) {
  page->close_replacement();
  EXPECT_TRUE(page->replacement_q().isEmpty());
  ASSERT_TRUE(page->removal_q()["replace"].toBool());
  release_all();
  backend->plan = [] { return Result<std::vector<ReplacementKey>>(std::vector<ReplacementKey>{planned_key("k1", "laptop", {"web"})}); };
  page->open_replacement();
  ASSERT_TRUE(release("plan"));
  ASSERT_EQ(page->replacement_q()["keys"].toList().size(), 1);
  page->start_replacement();
  // The user leaves and comes back: the old run's answer never lands.
  page->leave();
  page->enter();
  // Looked up in the queue because release() would return true for a dropped call as well. The
  // expired handle is the proof that the page gave the run up.
  auto run = std::find_if(held.begin(), held.end(), [](const HeldAnswer& h) { return h.what == "replace"; });
  ASSERT_NE(run, held.end());
  EXPECT_TRUE(run->handle.expired()) << "the run's handle went with the page";
  release_all();
  EXPECT_TRUE(page->replacement_q().isEmpty());

  // Everything done and every unconfirmed host counted: complete, dismiss only.
  std::vector<ReplacedKey> all(1);
  // A host that could not be verified counts as finished only if it is marked unconfirmed.
  // Clearing that one flag turns the same list from complete to open.
  all[0] = {std::nullopt, "k1", "laptop", "", {{HostReplacement::Outcome::not_verified, std::nullopt, "web", true, false}}, true};
  EXPECT_TRUE(replacement_complete(all));
  all[0].hosts[0].unconfirmed = false;
  EXPECT_FALSE(replacement_complete(all));
  // An empty list is not complete, though no host in it is open. Otherwise the panel would report
  // success before the first run.
  EXPECT_FALSE(replacement_complete({})) << "nothing ran yet";
}

// The vault password changed on another device: the panel shows while the
// sync asks for it, sends both passwords and empties its fields; a wrong
// current password is said and the panel stays.
TEST_F(SyncPageModel, TheNewPasswordPanelTakesBothPasswordsWhileTheSyncAsksForThem) {
  // The status that opens the panel. The test swaps it in and out, because the panel depends on
  // what the last load said and not on anything the user pressed.
  auto asking = [] {
    PageData d = folder_page("/share");
    d.status.state.kind = cs::SyncStateView::Kind::needs_action;
    d.status.state.action.kind = cs::SyncActionView::Kind::new_password;
    return Result<PageData>(d);
  };
  page->enter();
  release_all();
  EXPECT_TRUE(page->new_password_q().isEmpty()) << "not while the sync does not ask";
  backend->page = asking;
  page->reload();
  release_all();
  auto panel = page->new_password_q();
  ASSERT_TRUE(panel["shown"].toBool());
  EXPECT_EQ(panel["title"].toString(), "New sync password");
  EXPECT_EQ(panel["currentLabel"].toString(), "Current password");
  CredentialField current, next;
  page->attach_current_password(&current);
  page->attach_next_password(&next);
  current.insert_text(std::string_view("the old one here"));
  next.insert_text(std::string_view("the new one, längér"));
  // This error usually means a locked vault. As the answer to a password change it says that the
  // current password was wrong, so the page gives it that text here.
  backend->adopt_answer = [] { return Result<void>(fail_core(ErrorCode::vault_locked)); };
  page->apply_new_password();
  ASSERT_EQ(backend->adopted.size(), 1u);
  EXPECT_EQ(backend->adopted[0], (std::pair<std::string, std::string>{"the old one here", "the new one, längér"}));
  // Both fields are emptied as soon as the passwords are sent, before the answer is known. That is
  // why the test has to type them again for the second try.
  EXPECT_EQ(current.length(), 0);
  EXPECT_EQ(next.length(), 0);
  ASSERT_TRUE(release("adopt"));
  EXPECT_EQ(page->error_q().toStdString(), "That is not the vault password.") << "the password this device knew was wrong";
  release_all();
  EXPECT_TRUE(page->new_password_q()["shown"].toBool()) << "still asked";

  backend->adopt_answer = [] { return Result<void>(); };
  backend->page = [] { return Result<PageData>(folder_page("/share")); };
  current.insert_text(std::string_view("the old one here"));
  next.insert_text(std::string_view("the new one, längér"));
  page->apply_new_password();
  ASSERT_TRUE(release("adopt"));
  EXPECT_EQ(page->message_q(), "The sync password is changed.");
  // The sync that waited for it runs, also with the page left meanwhile.
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(held.front().what, "sync_now");
  page->leave();
  // The exception to the rule that leaving drops the page's calls. This run belongs to the
  // password change, which is already done, so it goes on without the page.
  EXPECT_FALSE(held.front().handle.expired()) << "leaving the page does not stop it";
  release_all();
  page->enter();
  release_all();
  EXPECT_TRUE(page->new_password_q().isEmpty()) << "the next load no longer asks";
}

// The sidebar's attention: read once when the vault opens, only for what the
// user must do outside the page's own questions, kept until a status that no
// longer asks is seen.
TEST_F(SyncPageModel, TheSidebarSaysWhatSyncWaitsForUntilAStatusNoLongerAsks) {
  // A queue and records of its own, because the attention has its own backend. With the fixture's
  // queue its reads would mix with the page's calls. They stand before `attention`, so they
  // outlive it and the fake it owns.
  std::deque<HeldAnswer> reads;
  std::vector<ConnectRequest> unused;
  int cancelled = 0;
  auto b = std::make_unique<HeldSync>();
  b->held = &reads;
  b->connects = &unused;
  b->joins_cancelled = &cancelled;
  auto* fake = b.get();
  SyncAttention attention(std::move(b), [] { return i18n::Language::English; });
  auto waiting = [](cs::SyncActionView::Kind k) {
    cs::SyncStatusView s;
    s.state.kind = cs::SyncStateView::Kind::needs_action;
    s.state.action.kind = k;
    return s;
  };
  // The same steps as the fixture's release() over this test's queue: taken out first, then run
  // only if the attention still holds the handle.
  auto answer = [&] {
    auto h = std::move(reads.front());
    reads.pop_front();
    if (!h.handle.expired()) h.answer();
  };
  using A = cs::SyncActionView::Kind;
  // Three kinds of answer leave the sidebar empty: an action that the page asks about itself, a
  // status that waits for nothing, and a read that failed. The others give one line of text each.
  struct Case {
    Result<cs::SyncStatusView> status;
    const char* text;
  } cases[] = {
      {waiting(A::remote_empty), "The sync storage is empty. Check the target or set it up again."},
      {waiting(A::reauthenticate), "Sign in to the sync storage again."},
      {waiting(A::certificate_untrusted), ""},
      {waiting(A::new_password), ""},
      {cs::SyncStatusView{}, ""},
      {fail_core(ErrorCode::vault_locked), ""},
  };
  for (const auto& c : cases) {
    fake->current = [&c] { return c.status; };
    attention.refresh();
    ASSERT_EQ(reads.size(), 1u);
    answer();
    EXPECT_EQ(attention.text_q().toStdString(), c.text);
    // Clears the attention between the rows. One still shown would keep the next refresh() from
    // reading, and the row after it would find an empty queue.
    attention.seen(cs::SyncStatusView{});
  }
  fake->current = [&] { return Result<cs::SyncStatusView>(waiting(A::quota_exceeded)); };
  attention.refresh();
  answer();
  // A different answer is ready, but the refresh must not fetch it while an attention is shown.
  // The old text staying proves it, and a published status then replaces that text at once.
  fake->current = [&] { return Result<cs::SyncStatusView>(waiting(A::remote_empty)); };
  attention.refresh();
  EXPECT_TRUE(reads.empty()) << "an attention shown is not read again";
  EXPECT_EQ(attention.text_q().toStdString(), "The sync storage is full. Free up space there.");
  attention.seen(waiting(A::remote_empty));
  EXPECT_EQ(attention.text_q().toStdString(), "The sync storage is empty. Check the target or set it up again.");
  attention.seen(cs::SyncStatusView{});
  EXPECT_TRUE(attention.text_q().isEmpty());
  int opened = 0;
  attention.on_open = [&] { ++opened; };
  attention.open();
  EXPECT_EQ(opened, 1);
}

// The page after a connect found another vault at the target: the join panel.
struct SyncPageJoin : SyncPageModel {
  CredentialField secret, local;
  void SetUp() override {
    SyncPageModel::SetUp();
    // The target's vault also takes its password.
    backend->connected = [] { return Result<Connected>(Connected{Connected::Kind::other_vault, true}); };
    open_join();
    page->attach_join_secret(&secret);
    page->attach_local_password(&local);
  }
  // The page entered afresh and connected to the target, whose vault it joins.
  void open_join() {
    // The whole way to the panel, so it can also be used after a leave. The connect's answer
    // depends on what `connected` holds at that moment.
    page->enter();
    release_all();
    page->show_form();
    page->set_folder_path("/srv/share");
    page->connect_target();
    release_all();
  }
  // A password join that the core answers with "merge first".
  void submit_into_merge() {
    // Method 1 is the vault password, method 0 the recovery words. A password join needs no
    // password for this device, so the secret is the only field filled.
    page->set_join_method(1);
    secret.insert_text(std::string_view("the vault password"));
    backend->joined = [] {
      CodedError e("sync", ErrorCode::invalid_input);
      e.key = "sync.merge_required";
      return Result<cs::SyncStatusView>(std::unexpected(e));
    };
    // Returns with the join still held. The caller releases "join" to bring up the merge question.
    page->join_submit();
  }
};

// Walks through the two refusals on the page before the join that is sent. Both leave the words in
// their field and send nothing; the short password is wiped, so the third try types a new one
// instead of adding to it.
TEST_F(SyncPageJoin, TheRecoveryWordsJoinWithThisDevicesOwnPassword) {
  ASSERT_TRUE(page->join_q()["shown"].toBool());
  EXPECT_FALSE(page->target_q()["shown"].toBool());
  EXPECT_FALSE(page->form_q()["shown"].toBool());
  EXPECT_FALSE(page->set_up_shown());
  EXPECT_EQ(page->join_q()["method"].toInt(), 0) << "the recovery words come first";
  secret.insert_text(std::string_view("abandon ability able"));
  // The recovery words need a password for this device's copy.
  page->join_submit();
  EXPECT_EQ(page->error_q().toStdString(), i18n::tr(i18n::Language::English, "workspace.vault_password_length"));
  EXPECT_TRUE(backend->joins.empty());
  // Nine scalar values (17 bytes) are too few: refused here, the field wiped, nothing sent.
  local.insert_text(std::string_view("ääääääääa"));
  page->join_submit();
  EXPECT_EQ(page->error_q().toStdString(), i18n::tr(i18n::Language::English, "workspace.vault_password_length"));
  EXPECT_EQ(local.length(), 0);
  EXPECT_TRUE(backend->joins.empty());
  EXPECT_EQ(secret.length(), 20) << "the secret stays for another try";
  // Ten characters in 20 bytes, exactly the least that is allowed. One character less was refused
  // just before, so the two tries mark the limit from both sides.
  local.insert_text(std::string_view("ääääääääää"));
  page->join_submit();
  ASSERT_EQ(backend->joins.size(), 1u);
  EXPECT_EQ(backend->joins[0].secret, "abandon ability able");
  EXPECT_TRUE(backend->joins[0].recovery);
  EXPECT_FALSE(backend->joins[0].merge);
  EXPECT_EQ(backend->joins[0].local, "ääääääääää");
  // Wiped when the join goes out, not when it succeeds, so the words do not stay in the field
  // while the backend works.
  EXPECT_EQ(secret.length(), 0);
  int joined = 0;
  // Set before the answer is released, because the page calls it while it handles that answer.
  page->on_joined = [&] { ++joined; };
  ASSERT_TRUE(release("join"));
  EXPECT_EQ(page->message_q(), "This device has joined your vault.");
  EXPECT_FALSE(page->join_q()["shown"].toBool());
  EXPECT_EQ(joined, 1) << "the window reads the joined vault's hosts";
}

// Leaving the settings tells the core to abandon a join only when one went to it.
TEST_F(SyncPageJoin, LeavingAbandonsOnlyAJoinThatWasStarted) {
  ASSERT_TRUE(page->join_q()["shown"].toBool());
  page->leave();
  EXPECT_EQ(joins_cancelled, 0) << "the panel was only open";
  open_join();
  // The fields are attached again for the new visit, then filled for a join that does reach the
  // backend.
  page->attach_join_secret(&secret);
  page->attach_local_password(&local);
  page->set_join_method(1);
  secret.insert_text(std::string_view("the vault password"));
  page->join_submit();
  ASSERT_TRUE(release("join"));
  EXPECT_EQ(page->message_q(), "This device has joined your vault.");
  page->leave();
  // The join is over when the page is left. Telling the core to abandon it then would reset a
  // state that nobody is waiting in.
  EXPECT_EQ(joins_cancelled, 0) << "a finished join is nothing to abandon";
}

// A device whose vault the keyring alone opens has its joined copy open the
// same way: no password of its own is asked for, by the words or by the link.
// One with a vault password keeps being asked for one.
TEST_F(SyncPageJoin, OnlyAVaultThatTakesAPasswordIsAskedForOneWhenJoining) {
  // The mode of this device's vault decides whether a password for the joined copy is asked for.
  // The platform mode does without one; password and combined both ask, since either takes a
  // password to open.
  struct Case {
    const char* what;
    Protection::Mode mode;
    bool asked;
  } cases[] = {
      {"opened by the keyring", Protection::Mode::platform, false},
      {"opened by a password", Protection::Mode::password, true},
      {"opened by both", Protection::Mode::combined, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The fixture opened the panel in SetUp, and the mode is read by the load at the start of a
    // visit. So each round leaves first and comes in again with its own page data.
    page->leave();
    backend->joins.clear();
    backend->confirms.clear();
    backend->page = [mode = c.mode] {
      PageData d;
      d.protection = Protection{mode, true};
      return Result<PageData>(d);
    };
    open_join();
    ASSERT_TRUE(page->join_q()["shown"].toBool());
    EXPECT_EQ(page->join_q()["localPassword"].toBool(), c.asked);
    secret.insert_text(std::string_view("abandon ability able"));
    backend->joined = [] { return Result<cs::SyncStatusView>(std::unexpected(CodedError("sync", ErrorCode::auth_failed))); };
    page->join_submit();
    if (c.asked) {
      EXPECT_EQ(page->error_q().toStdString(), i18n::tr(i18n::Language::English, "workspace.vault_password_length"));
      EXPECT_TRUE(backend->joins.empty());
      // A refusal on the page keeps the secret in its field, and the field is shared by all the
      // rounds. Without this the next round's words would be appended to these.
      secret.clear();
      continue;
    }
    EXPECT_TRUE(page->error_q().isEmpty()) << page->error_q().toStdString();
    ASSERT_EQ(backend->joins.size(), 1u);
    EXPECT_TRUE(backend->joins[0].recovery);
    EXPECT_EQ(backend->joins[0].local, std::nullopt);
    // Refused words: the panel stays, and the link's codes confirm without a password too.
    ASSERT_TRUE(release("join"));
    EXPECT_TRUE(page->join_q()["shown"].toBool());
    // Replaces the refusal before the link is confirmed, because confirm_link() answers with the
    // same function as join().
    backend->joined = [] { return Result<cs::SyncStatusView>(cs::SyncStatusView{}); };
    page->show_code();
    ASSERT_TRUE(release("offer"));
    ASSERT_TRUE(release("wait"));
    page->codes_match();
    ASSERT_EQ(backend->confirms.size(), 1u);
    EXPECT_EQ(backend->confirms[0].local, std::nullopt);
    ASSERT_TRUE(release("confirm"));
    EXPECT_EQ(page->message_q(), "This device has joined your vault.");
  }
}

// The field was wiped with the first join, so the second one shows that the page itself kept the
// secret while the question was up. Only the merge flag differs between the two.
TEST_F(SyncPageJoin, AJoinThatMustMergeAsksAndGoesAgainWithTheSameSecret) {
  submit_into_merge();
  ASSERT_TRUE(release("join"));
  ASSERT_EQ(page->question_q()["kind"].toString(), "merge");
  EXPECT_EQ(page->question_q()["confirmId"].toString(), "sync-merge");
  EXPECT_EQ(page->question_q()["cancelId"].toString(), "sync-merge-cancel");
  backend->joined = [] { return Result<cs::SyncStatusView>(cs::SyncStatusView{}); };
  page->confirm_question();
  ASSERT_EQ(backend->joins.size(), 2u);
  EXPECT_EQ(backend->joins[1].secret, "the vault password");
  EXPECT_FALSE(backend->joins[1].recovery);
  EXPECT_TRUE(backend->joins[1].merge);
  EXPECT_EQ(backend->joins[1].local, std::nullopt) << "no local password typed";
}

// Declining the merge ends the join: the panel goes with the typed secret,
// the core's pending step is reset and the page reads its state again.
TEST_F(SyncPageJoin, DecliningTheMergeEndsTheJoin) {
  submit_into_merge();
  ASSERT_TRUE(release("join"));
  ASSERT_EQ(page->question_q()["kind"].toString(), "merge");
  // The count is taken before the answer and compared as a difference, so the test depends on this
  // one cancel and not on what came before it.
  const int cancelled = joins_cancelled;
  page->cancel_question();
  EXPECT_TRUE(page->question_q().isEmpty());
  EXPECT_FALSE(page->join_q()["shown"].toBool());
  EXPECT_EQ(joins_cancelled, cancelled + 1);
  EXPECT_TRUE(release("load")) << "the state read again";
  EXPECT_EQ(backend->joins.size(), 1u) << "nothing sent again";
}

// The vault password is a way in only where the target's vault takes it;
// elsewhere the recovery words are the one way and no choice is offered.
TEST_F(SyncPageModel, TheVaultPasswordIsOfferedOnlyWhereTheTargetTakesIt) {
  for (const bool takes_password : {false, true}) {
    SCOPED_TRACE(takes_password ? "takes the password" : "recovery words only");
    page->enter();
    release_all();
    page->show_form();
    page->set_folder_path("/srv/share");
    // Captures the loop's variable by reference, which works because each round releases its
    // connect before the variable changes.
    backend->connected = [&] { return Result<Connected>(Connected{Connected::Kind::other_vault, takes_password}); };
    page->connect_target();
    release_all();
    auto j = page->join_q();
    ASSERT_TRUE(j["shown"].toBool());
    EXPECT_EQ(j["offerMethod"].toBool(), takes_password);
    EXPECT_EQ(j["method"].toInt(), 0);
    page->set_join_method(1);
    // Where the password is not taken, choosing it is ignored and the method stays 0. The panel
    // hides the choice there, and the model holds to the rule as well.
    EXPECT_EQ(page->join_q()["method"].toInt(), takes_password ? 1 : 0);
    page->set_join_method(0);
    EXPECT_EQ(page->join_q()["method"].toInt(), 0);
    page->leave();
  }
}

// The same error key reads differently by method: a wrong secret is "the password" for method 1
// and "the recovery words" for method 0. The last part leaves with a join under way, whose answer
// is dropped and whose step the core is told to abandon.
TEST_F(SyncPageJoin, RefusalsSayWhichSecretAndALateAnswerChangesNothing) {
  struct Case {
    int method;
    CodedError error;
    const char* want;
  };
  CodedError wrong("sync", ErrorCode::auth_failed);
  wrong.key = "sync.wrong_password";
  const Case cases[] = {
      {1, wrong, "The password is not correct."},
      {0, wrong, "The recovery words do not match this vault."},
      // Only the local password field's refusal reads as the length rule.
      {1, CodedError::core(ErrorCode::invalid_input).with_detail("field", "local_password"),
       "Use at least 10 characters and at most 256 UTF-8 bytes."},
  };
  for (const auto& c : cases) {
    page->set_join_method(c.method);
    secret.insert_text(std::string_view("something"));
    // Only the recovery words ask for a password of this device. With method 1 the field stays
    // empty, so nothing is left in it for a later round.
    if (c.method == 0) local.insert_text(std::string_view("a long local password"));
    backend->joined = [e = c.error] { return Result<cs::SyncStatusView>(std::unexpected(e)); };
    page->join_submit();
    ASSERT_TRUE(release("join"));
    EXPECT_EQ(page->error_q().toStdString(), c.want);
    EXPECT_TRUE(page->join_q()["shown"].toBool());
  }
  secret.insert_text(std::string_view("something"));
  page->join_submit();
  page->leave();
  EXPECT_TRUE(release("join"));
  EXPECT_FALSE(page->is_open());
  // The release two steps above returned true because the join had been queued. This count shows
  // the other half: the page told the core to give it up.
  EXPECT_EQ(joins_cancelled, 1);
}

// The link's way through the panel: "secret", then "waiting" once the offer has come, then
// "verify" once another device has answered. The wait is queued by the offer's answer, so the two
// can be released only in this order.
TEST_F(SyncPageJoin, TheLinkWaitsForAMemberAndMatchingCodesJoin) {
  EXPECT_EQ(page->join_q()["step"].toString(), "secret");
  page->show_code();
  ASSERT_TRUE(release("offer"));
  auto j = page->join_q();
  EXPECT_EQ(j["step"].toString(), "waiting");
  EXPECT_EQ(j["link"].toString(), "KORVANE-ENROLL:1:AQID");
  EXPECT_EQ(j["qrSide"].toInt(), 2);
  // Rows first, each run of dark modules as [column, row, length].
  const auto runs = j["qrRuns"].toList();
  // From the modules 1, 1 over 0, 1: the first row is one run from column 0 with length 2, the
  // second a single module at column 1. Light modules give no entry.
  ASSERT_EQ(runs.size(), 2);
  EXPECT_EQ(runs[0].toList(), (QVariantList{0, 0, 2}));
  EXPECT_EQ(runs[1].toList(), (QVariantList{1, 1, 1}));
  EXPECT_FALSE(j.contains("code"));
  ASSERT_TRUE(release("wait"));
  j = page->join_q();
  EXPECT_EQ(j["step"].toString(), "verify");
  EXPECT_EQ(j["code"].toString(), "012 345");
  // The link brings no password: this device's own is asked for first.
  page->codes_match();
  EXPECT_EQ(page->error_q().toStdString(), i18n::tr(i18n::Language::English, "workspace.vault_password_length"));
  EXPECT_TRUE(backend->confirms.empty());
  // Typed only after the refusal. The codes stay valid over it, so the second press confirms the
  // same link without a new code.
  local.insert_text(std::string_view("this device's password"));
  page->codes_match();
  ASSERT_EQ(backend->confirms.size(), 1u);
  EXPECT_EQ(backend->confirms[0].local, "this device's password");
  EXPECT_FALSE(backend->confirms[0].merge);
  EXPECT_TRUE(backend->joins.empty()) << "no secret join";
  ASSERT_TRUE(release("confirm"));
  EXPECT_EQ(page->message_q(), "This device has joined your vault.");
  EXPECT_FALSE(page->join_q()["shown"].toBool());
}

// Each new code ends the last one's wait; a code that comes after the user
// went to the secret changes nothing there.
TEST_F(SyncPageJoin, ANewCodeEndsTheOldWaitAndALateCodeKeepsTheSecretStep) {
  page->show_code();
  ASSERT_TRUE(release("offer"));
  ASSERT_EQ(backend->waits.size(), 1u);
  page->show_code();
  // Both waits are in the queue, but the page holds one handle at most. Asking for another code
  // gives up the first at once, before the new offer has answered.
  EXPECT_TRUE(backend->waits[0].expired()) << "the old wait's token fired";
  ASSERT_TRUE(release("offer"));
  ASSERT_EQ(backend->waits.size(), 2u);
  EXPECT_FALSE(backend->waits[1].expired());
  page->no_other_device();
  EXPECT_TRUE(backend->waits[1].expired());
  EXPECT_EQ(page->join_q()["step"].toString(), "secret");
  // Runs over two waits whose handles are gone, so neither delivers its number. If one did, the
  // step would jump to "verify" under a user who is typing the secret.
  release_all();
  EXPECT_EQ(page->join_q()["step"].toString(), "secret");
  EXPECT_FALSE(page->join_q().contains("code"));
  // Leaving the page while a code is shown abandons the join.
  page->show_code();
  ASSERT_TRUE(release("offer"));
  page->leave();
  EXPECT_TRUE(backend->waits.back().expired());
  EXPECT_EQ(joins_cancelled, 1);
}

// Two ways for a code to end badly. An expired one takes the user to the secret with the reason;
// codes that differ are never confirmed, and the page asks for a new offer by itself while the
// warning stays in view.
TEST_F(SyncPageJoin, AnExpiredCodeGoesToTheSecretAndDifferingCodesShowANewOne) {
  backend->answered = [] {
    CodedError e("sync", ErrorCode::sync_state);
    e.key = "sync.enrollment_expired";
    return Result<std::uint32_t>(std::unexpected(e));
  };
  page->show_code();
  ASSERT_TRUE(release("offer"));
  ASSERT_TRUE(release("wait"));
  EXPECT_EQ(page->join_q()["step"].toString(), "secret");
  EXPECT_EQ(page->error_q(), "The code has expired. Start again.");

  // Has to be set before the offer is released, since the wait that uses it is queued by the
  // offer's answer.
  backend->answered = [] { return Result<std::uint32_t>(999999u); };
  page->show_code();
  ASSERT_TRUE(release("offer"));
  EXPECT_TRUE(page->error_q().isEmpty());
  ASSERT_TRUE(release("wait"));
  EXPECT_EQ(page->join_q()["code"].toString(), "999 999");
  page->codes_differ();
  EXPECT_TRUE(backend->confirms.empty()) << "nothing confirmed";
  ASSERT_TRUE(release("offer"));
  EXPECT_EQ(page->join_q()["step"].toString(), "waiting") << "a new code";
  EXPECT_EQ(page->error_q().toStdString(), i18n::tr(i18n::Language::English, "devices.link.manipulated"));
}

TEST_F(SyncPageModel, TheProtectionBlocksFollowTheVaultAndANewRecoveryKeyIsShownInTheSecuritySettings) {
  page->enter();
  release_all();
  EXPECT_TRUE(page->protection_q().isEmpty()) << "nothing loaded, no panels";
  // Each row is one protection state and the texts expected for it. `regenerate` defaults to true,
  // as only the vault whose words are unavailable on this device is refused a new recovery key.
  struct Case {
    Protection p;
    const char* state;
    bool show;
    const char* mode;
    const char* button;
    bool regenerate = true;
  };
  Protection dated{Protection::Mode::password, true};
  dated.confirmed_ms = 1'700'000'000'000;
  // A date that cannot be written with a four-digit year is left out: the line falls back to
  // "Recovery words confirmed" instead of showing a wrong date.
  Protection beyond = dated;
  beyond.confirmed_ms = 253'402'300'800'000;  // the year 10000
  Protection unavailable{Protection::Mode::platform, false, true};
  const Case cases[] = {
      {dated, "Last confirmed on 2023-11-14", false, "Encrypted · unlocked with a vault password", "Change password"},
      {beyond, "Recovery words confirmed", false, "Encrypted · unlocked with a vault password", "Change password"},
      {unavailable, "Recovery words unavailable on this device", false,
       "Encrypted · unlocked with the system credential store", "Set password", false},
      {{Protection::Mode::password, false}, "Not written down yet", true, "Encrypted · unlocked with a vault password",
       "Change password"},
      {{Protection::Mode::platform, true}, "Recovery words confirmed", false,
       "Encrypted · unlocked with the system credential store", "Set password"},
      {{Protection::Mode::combined, true}, "Recovery words confirmed", false,
       "Encrypted · unlocked with the system credential store and a vault password", "Change password"},
  };
  for (const auto& c : cases) {
    // Copied into the function, because the fake keeps it longer than the round that made it.
    backend->page = [p = c.p] {
      PageData d;
      d.protection = p;
      return Result<PageData>(d);
    };
    page->reload();
    release_all();
    const auto m = page->protection_q();
    EXPECT_EQ(m["recoveryState"].toString().toStdString(), c.state);
    EXPECT_EQ(m["showRecovery"].toBool(), c.show);
    EXPECT_EQ(m["regenerate"].toBool(), c.regenerate);
    EXPECT_EQ(m["mode"].toString().toStdString(), c.mode);
    EXPECT_EQ(m["passwordButton"].toString().toStdString(), c.button);
  }
  int security_opened = 0;
  bool security_words = false;  // the words to show there at once
  page->on_security = [&](bool words) {
    ++security_opened;
    security_words = words;
  };
  // The question opens inside the protection block. It is separate from the page's question panel,
  // so its confirm and cancel are separate calls too.
  page->ask_regenerate();
  EXPECT_TRUE(page->protection_q()["asking"].toBool());
  EXPECT_FALSE(page->protection_q()["regenerate"].toBool()) << "its button hides while asked";
  EXPECT_TRUE(page->question_q().isEmpty()) << "the page's question panel stays empty";
  page->cancel_regenerate();
  EXPECT_FALSE(page->protection_q()["asking"].toBool());
  // A refusal is said on the page; the question closed at the click.
  backend->regenerated = [] { return Result<void>(std::unexpected(CodedError::core(ErrorCode::vault_locked))); };
  page->ask_regenerate();
  page->regenerate();
  // Closed at the press, while the backend's answer is still held. A refusal therefore appears on
  // the error line and not in the question.
  EXPECT_FALSE(page->protection_q()["asking"].toBool());
  ASSERT_TRUE(release("regenerate"));
  EXPECT_FALSE(page->error_q().isEmpty());
  EXPECT_EQ(security_opened, 0);
  backend->regenerated = [] { return Result<void>(); };
  page->ask_regenerate();
  page->regenerate();
  ASSERT_TRUE(release("regenerate"));
  EXPECT_EQ(security_opened, 1) << "the new words are shown and confirmed there";
  EXPECT_TRUE(security_words) << "with the words shown at once";
}

// ---- the rules

TEST(SyncRules, VerificationCodes) {
  // Six digits in two groups of three, padded with zeros. Larger numbers keep their last six
  // digits: 1234567 becomes "234 567", and the largest 32-bit value, 4294967295, becomes "967
  // 295".
  const std::pair<std::uint32_t, const char*> cases[] = {
      {0, "000 000"}, {7, "000 007"}, {12345, "012 345"}, {999999, "999 999"},
      {1000000, "000 000"}, {1234567, "234 567"}, {4294967295u, "967 295"},
  };
  for (const auto& [v, want] : cases) EXPECT_EQ(verification_code(v), want) << v;
}

// A known id gives the device's name; an unknown one gives its first eight characters. They are
// counted as characters, not bytes: nine times a two-byte letter is cut to eight letters, or 16
// bytes, so none is split in the middle.
TEST(SyncRules, DeviceNames) {
  std::vector<cs::DeviceSummary> known(1);
  known[0].id = "abc";
  known[0].name = "Laptop";
  const std::pair<const char*, const char*> cases[] = {
      {"abc", "Laptop"},
      {"xyz", "xyz"},
      {"0123456789", "01234567"},
      {"\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9",
       "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9"},
  };
  for (const auto& [id, want] : cases) EXPECT_EQ(device_name(known, id), want) << id;
}

TEST(SyncRules, FormChecks) {
  // The wanted side is either the request to send or the key of the message to show. One
  // comparison covers both, and a form that is wrongly accepted fails like one refused for the
  // wrong reason.
  struct Case {
    FormInput in;
    std::variant<ConnectRequest, std::string> want;
  };
  // The user has blanks around it in every server row, so each accepted row also checks that they
  // are trimmed.
  auto dav = [](std::string url, bool allow) {
    FormInput i;
    i.kind = TargetKind::web_dav;
    i.address = std::move(url);
    i.user = " u ";
    i.allow_http = allow;
    return i;
  };
  auto folder = [](std::string path, std::string bytes = {}) {
    FormInput i;
    i.folder_path = std::move(path);
    i.folder_bytes = std::move(bytes);
    return i;
  };
  // A folder name whose bytes are not valid UTF-8. The field can only show it with a replacement
  // character, so the real bytes travel beside the text. They are used while the text still
  // matches them; once another path is typed, the text counts.
  const std::string latin1_name = "/srv/caf\xE9";  // not UTF-8
  const Case cases[] = {
      {dav("  HTTP://x  ", false), std::string("sync.webdav.http_warning")},
      {dav("  HTTP://x  ", true), ConnectRequest(WebDavRequest{"HTTP://x", "u", {}, true})},
      {dav("https://x", false), ConnectRequest(WebDavRequest{"https://x", "u", {}, false})},
      {dav("http:/", false), ConnectRequest(WebDavRequest{"http:/", "u", {}, false})},
      {dav(" \t ", false), std::string("host_edit.invalid")},
      {folder("  "), std::string("sync.error.folder_missing")},
      {folder(" /srv/share "), ConnectRequest(FolderRequest{"/srv/share"})},
      // The chooser's bytes are sent as they are while the field shows them.
      {folder("/srv/caf\xEF\xBF\xBD", latin1_name), ConnectRequest(FolderRequest{latin1_name})},
      // A replacement character with no bytes behind it names no folder.
      {folder("/srv/caf\xEF\xBF\xBD"), std::string("sync.error.folder_missing")},
      {folder("/srv/other", latin1_name), ConnectRequest(FolderRequest{"/srv/other"})},
  };
  for (const auto& c : cases) EXPECT_EQ(check_form(c.in), c.want) << c.in.address << c.in.folder_path;
}

// Every failure a storage back end reports reads as its own line: none is
// the generic one, an answer too large is no full storage, and a redirect
// names where it sends and says it is not followed.
TEST(SyncRules, EachStorageFailureHasItsOwnLine) {
  using SE = ::korvane::sync::StorageError;
  const auto en = i18n::Language::English;
  // Turns a storage error into the text that a user reads, through the same two conversions on
  // each call, so that the rows differ only by the error itself.
  auto line = [&](SE e) { return error_text(en, CodedError::from_sync(::korvane::sync::SyncError::from_storage(std::move(e)))); };
  const std::string generic = line(SE::other_failure("worker failed"));
  // Starts with the generic text in it, so any error that falls back to the generic line counts as
  // a repeat.
  std::set<std::string> seen{generic};
  std::vector<SE> errors;
  for (auto k : {SE::Kind::not_found, SE::Kind::conflict, SE::Kind::unauthorized, SE::Kind::denied, SE::Kind::full,
                 SE::Kind::unavailable, SE::Kind::invalid_path, SE::Kind::too_large, SE::Kind::cancelled,
                 SE::Kind::insecure_http, SE::Kind::verifier_unavailable})
    errors.push_back(SE::of(k));
  // The same kind as one in the list above, but with the server's answer in its message. The
  // message alone has to give it another text: a server that answered is not an unreachable one.
  SE answered = SE::of(SE::Kind::unavailable);
  answered.message = "HTTP 500";
  for (auto e : {SE::answer_too_large(), SE::redirected("https://elsewhere.example:8443"), SE::redirected(""),
                 SE::other_failure("HTTP 418"), SE::other_failure("listing"), SE::other_failure("no version after write"),
                 answered, SE::timed_out()})
    errors.push_back(e);
  for (const auto& e : errors) {
    const auto text = line(e);
    EXPECT_FALSE(text.empty()) << e.display();
    // insert() reports false when the text is already there, so the loop finds two errors that
    // read alike without comparing each pair.
    EXPECT_TRUE(seen.insert(text).second) << e.display() << " reads like another: " << text;
  }
  EXPECT_NE(generic, error_text(en, CodedError::internal())) << "a storage failure still says it is the storage";
  EXPECT_EQ(line(SE::answer_too_large()), "The storage sent an answer too large to read. Check the server address.");
  EXPECT_EQ(line(SE::of(SE::Kind::full)), "The sync storage is full. Free up space there.");
  EXPECT_EQ(line(SE::redirected("https://elsewhere.example:8443")),
            "The server redirected to https://elsewhere.example:8443. Korvane does not follow redirects: set that "
            "address as the target if you trust it.");
  EXPECT_EQ(line(answered), "The storage answered with an unexpected status (HTTP 500).") << "not an unreachable server";
  EXPECT_EQ(line(SE::timed_out()), "The sync storage did not answer in time.");
  // Left out of the list above, because it shares its text with `conflict` on purpose and would
  // count as a repeat there.
  EXPECT_EQ(line(SE::of(SE::Kind::already_exists)), line(SE::of(SE::Kind::conflict))) << "one race, one line";
  // What a server names is shown escaped.
  const auto odd = line(SE::redirected("https://a\u202eb"));
  EXPECT_EQ(odd.find("\u202e"), std::string::npos) << odd;
  EXPECT_NE(odd.find("\\u{202e}"), std::string::npos) << odd;
}

TEST(SyncRules, PasswordLengthCountsScalarValues) {
  const std::string nine = "ääääääääa";  // 9 scalar values, 17 bytes
  // Counted by characters: 17 bytes would be long enough, nine characters are not. One more
  // character of four bytes makes it ten.
  EXPECT_FALSE(password_long_enough(nine));
  EXPECT_TRUE(password_long_enough(nine + "\xF0\x9F\x94\x91"));  // a 4-byte one makes 10
  // Ten bytes of which none is valid UTF-8. They must not pass as ten characters.
  EXPECT_FALSE(password_long_enough("\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"));
}

// The code invalid_input is shared by several causes, so it does not decide the text alone. The
// length rule appears only if the detail "field" names the local password; another field or no
// detail gives a different text.
TEST(SyncRules, OnlyTheLocalPasswordFieldGetsTheLengthText) {
  const auto en = i18n::Language::English;
  const std::string length = i18n::tr(en, "workspace.vault_password_length");
  auto field = CodedError::core(ErrorCode::invalid_input).with_detail("field", "local_password");
  EXPECT_EQ(join_error_text(en, field), length);
  auto other = CodedError::core(ErrorCode::invalid_input).with_detail("field", "secret");
  EXPECT_NE(join_error_text(en, other), length);
  EXPECT_NE(join_error_text(en, CodedError::core(ErrorCode::invalid_input)), length);
  CodedError wrong("sync", ErrorCode::auth_failed);
  wrong.key = "sync.wrong_password";
  EXPECT_EQ(join_error_text(en, wrong), "The password is not correct.");
}

TEST(SyncRules, TimeAgo) {
  // The first number of each row is the age in milliseconds. Units are rounded down, so one
  // millisecond below an hour is still 59 minutes, and a time in the future reads "just now".
  constexpr std::int64_t now = 1'700'000'000'000;
  const std::pair<std::int64_t, const char*> cases[] = {
      {0, "just now"},           {59'999, "just now"},       {-5'000, "just now"},
      {60'000, "1 minute ago"},  {3'599'999, "59 minutes ago"}, {3'600'000, "1 hour ago"},
      {86'399'999, "23 hours ago"}, {86'400'000, "1 day ago"}, {10 * 86'400'000LL, "10 days ago"},
  };
  for (const auto& [d, want] : cases) EXPECT_EQ(time_ago(i18n::Language::English, now, now - d), want) << d;
  // The difference between these two does not fit into 64 bits. The expected number is INT64_MAX
  // milliseconds in whole days, so the age is held at the largest value instead of wrapping to a
  // negative one.
  EXPECT_EQ(time_ago(i18n::Language::English, INT64_MAX, INT64_MIN), "106751991167 days ago");
}

TEST(SyncRules, FingerprintLines) {
  // Sixteen pairs to a line: 64 digits make two such lines, in capitals.
  const std::string upper = "AA:AA:AA:AA:AA:AA:AA:AA:AA:AA:AA:AA:AA:AA:AA:AA";
  EXPECT_EQ(fingerprint_lines(kFp), upper + "\n" + upper);
  EXPECT_EQ(fingerprint_lines("  " + kFp + " "), upper + "\n" + upper);
  // One digit short, so the text comes back as it was, without capitals or colons. The next case
  // has the right length but one character that is no hex digit, and is left alone too.
  EXPECT_EQ(fingerprint_lines(std::string(63, 'a')), std::string(63, 'a'));
  EXPECT_EQ(fingerprint_lines(std::string(63, 'a') + "g"), std::string(63, 'a') + "g");
  EXPECT_EQ(fingerprint_lines("ab\u202Ecd"), "ab\\u{202e}cd") << "display-safe";
}

// A status in state `kind`, stopped for `reason` where one is given.
cs::SyncStatusView status_in(cs::SyncStateView::Kind kind, std::string reason = {}) {
  // Leaves the sync time, the pending mark and the last failure at their defaults, so a plain idle
  // status from here means "not synced yet".
  cs::SyncStatusView s;
  s.state.kind = kind;
  s.state.reason = std::move(reason);
  return s;
}

TEST(SyncRules, StateLines) {
  constexpr std::int64_t now = 1'700'000'000'000;
  using SK = cs::SyncStateView::Kind;
  auto synced = status_in(SK::idle);
  // 59 seconds, just under the first full minute, so the line reads "just now".
  synced.last_synced_ms = now - 59'000;
  auto pending = synced;
  pending.pending = true;
  auto asked = status_in(SK::needs_action);
  asked.state.action.kind = cs::SyncActionView::Kind::certificate_untrusted;
  // After a good run, one that failed: why, and when the good one was.
  using SE = ::korvane::sync::StorageError;
  auto redirected = synced;
  redirected.last_failure = ::korvane::sync::SyncError::from_storage(SE::redirected(""));
  // The failure without a good run before it. The line then ends with "Not synced yet" in place of
  // the time of the last good sync.
  auto never = status_in(SK::idle);
  never.last_failure = ::korvane::sync::SyncError::from_storage(SE::answer_too_large());
  SE answered = SE::of(SE::Kind::unavailable);
  answered.message = "HTTP 503";
  auto busy = status_in(SK::backoff);
  busy.last_synced_ms = now - 3 * 60'000;
  busy.last_failure = ::korvane::sync::SyncError::from_storage(answered);
  // The same status as `busy` but without an answer from the server. The message decides: with
  // "HTTP 503" the line names the status, without it the storage counts as unreachable.
  auto unreachable = busy;
  unreachable.last_failure = ::korvane::sync::SyncError::from_storage(SE::of(SE::Kind::unavailable));
  // A few rows show what takes precedence: a recorded failure comes before the plain sync time, a
  // stop is worded by its reason with "Sync is off" for a reason not known, and a status that the
  // page asks about gives no line at all.
  const std::pair<cs::SyncStatusView, const char*> cases[] = {
      {redirected, "Last sync failed: The server redirected to another address. Korvane does not follow redirects: check "
                   "the server address. Last good sync just now."},
      {never, "Last sync failed: The storage sent an answer too large to read. Check the server address. Not synced yet"},
      {busy, "Last sync failed: The storage answered with an unexpected status (HTTP 503). Last good sync 3 minutes ago."},
      {unreachable, "Storage unreachable, trying again later"},
      {status_in(SK::no_status), ""},
      {status_in(SK::idle), "Not synced yet"},
      {synced, "Last synced just now"},
      {pending, "Last synced just now changes pending"},
      {status_in(SK::removed), "This device was removed from the vault."},
      {status_in(SK::stopped, "sync.device_removed"), "This device was removed from the vault."},
      {status_in(SK::stopped, "sync.vault_mismatch"), "This device has not joined the vault on this storage yet."},
      {status_in(SK::stopped, "sync.other"), "Sync is off"},
      {asked, ""},
  };
  for (const auto& [s, want] : cases) EXPECT_EQ(state_line(i18n::Language::English, s, now), want) << want;
  EXPECT_TRUE(device_removed(status_in(SK::stopped, "sync.device_removed")));
  EXPECT_FALSE(device_removed(status_in(SK::stopped, "sync.vault_mismatch")));
}

// The top bar's sign says what the state line says, in its own short words.
TEST(SyncRules, TheTopBarSignFollowsTheStatus) {
  using SK = cs::SyncStateView::Kind;
  using AK = cs::SyncActionView::Kind;
  auto action = [&](AK kind) {
    auto s = status_in(SK::needs_action);
    s.state.action.kind = kind;
    return s;
  };
  auto synced = status_in(SK::idle);
  synced.last_synced_ms = 1'700'000'000'000;
  auto pending = synced;
  pending.pending = true;
  // Pending changes on a device that has not synced yet. It still reads "Sync pending", since
  // "Changes pending" needs a good run before it.
  auto never_pending = status_in(SK::idle);
  never_pending.pending = true;
  const std::pair<cs::SyncStatusView, const char*> cases[] = {
      {status_in(SK::no_status), "Sync off"},
      {status_in(SK::idle), "Sync pending"},
      {never_pending, "Sync pending"},
      {synced, "Synced"},
      {pending, "Changes pending"},
      {status_in(SK::syncing), "Syncing now…"},
      {status_in(SK::backoff), "Sync pending"},
      {status_in(SK::stopped, "sync.vault_mismatch"), "Sync stopped"},
      {status_in(SK::stopped, "sync.device_removed"), "Sync stopped"},
      {status_in(SK::removed), "Sync stopped"},
      {action(AK::reauthenticate), "Review sync"},
      {action(AK::remote_empty), "Review sync"},
      {action(AK::certificate_changed), "Review sync"},
      {action(AK::new_password), "Review sync"},
  };
  for (const auto& [s, want] : cases)
    EXPECT_EQ(i18n::tr(i18n::Language::English, sync_state_key(indicator_code(s), s.pending)), want) << want;
  // The codes keep apart what the short words do not: both kinds of stop read "Sync stopped" but
  // have the numbers 6 and 5. A change to the numbering has to keep this difference.
  EXPECT_EQ(indicator_code(status_in(SK::stopped, "sync.device_removed")), 6);
  EXPECT_EQ(indicator_code(status_in(SK::stopped, "sync.vault_mismatch")), 5);
  EXPECT_EQ(indicator_code(action(AK::update_app)), 7);
  EXPECT_EQ(indicator_code(action(AK::certificate_untrusted)), 8);
}

TEST(SyncRules, UtcDates) {
  // The row with -1 is one millisecond before 1970 and must fall on the day before; dividing with
  // rounding towards zero would give 1970-01-01. The last row is a leap day in a year divisible by
  // 400.
  const std::pair<std::int64_t, const char*> cases[] = {
      {1'700'000'000'000, "2023-11-14"}, {0, "1970-01-01"}, {-1, "1969-12-31"}, {951'782'400'000, "2000-02-29"},
  };
  for (const auto& [ms, want] : cases) EXPECT_EQ(utc_date(ms), want) << ms;
}

TEST(SyncRules, PlaceholdersAreFilledInOnePass) {
  // The value put in for "{devices}" looks like another placeholder. It has to stay as text:
  // replacing one after the other would turn it into "B" as well.
  EXPECT_EQ(fill("{devices} removed by {device}.", {{"{devices}", "{device}"}, {"{device}", "B"}}),
            "{device} removed by B.");
  std::vector<cs::DeviceSummary> devices(2);
  devices[0].id = "11111111-0000-0000-0000-000000000000";
  // The same trap by way of a device's name, which a user can choose freely. The warning must
  // print it and not fill in the name of the device that did the removing.
  devices[0].name = "{device}";
  devices[1].id = "22222222-0000-0000-0000-000000000000";
  devices[1].name = "Laptop\u202E";
  cs::SyncWarningView w;
  w.kind = cs::SyncWarningView::Kind::devices_removed;
  // The second id belongs to no known device, so the warning shows its first eight characters in
  // place of a name.
  w.device_ids = {devices[0].id, "33333333-aaaa-0000-0000-000000000000"};
  w.by = devices[1].id;
  EXPECT_EQ(warning_text(i18n::Language::English, w, devices), "{device}, 33333333 removed by Laptop\\u{202e}.");
}

TEST(SyncRules, DeviceRows) {
  constexpr std::int64_t now = 1'700'000'000'000;
  const auto en = i18n::Language::English;
  cs::DeviceSummary d;
  d.added_ms = 1'700'000'000'000;
  EXPECT_EQ(device_meta(en, d), "Added on 2023-11-14");
  d.pending = true;
  EXPECT_EQ(device_meta(en, d), "Added on 2023-11-14 \u00B7 Waiting for confirmation");
  // So far ahead that the year has more than four digits. The date is left out together with its
  // separator, and the rest of the line stands alone.
  d.added_ms = INT64_MAX;
  EXPECT_EQ(device_meta(en, d), "Waiting for confirmation") << "a date past year 9999 is left out";
  // The platform, this computer's own name before it (once when they are the
  // same), and where a device key lives on that platform.
  struct Meta {
    // The row's own name appears only for this computer, and only once when it equals the
    // platform's. An unknown platform, here 255, gives neither a platform name nor a place for the
    // key, even if the device has one.
    std::uint8_t platform;
    bool this_device, device_key;
    const char* name;
    const char* want;
  } metas[] = {
      {0, false, false, "desk", "Linux \u00B7 Added on 2023-11-14"},
      {0, true, false, "desk", "desk \u00B7 Linux \u00B7 Added on 2023-11-14"},
      {0, true, true, "Linux", "Linux \u00B7 Added on 2023-11-14 \u00B7 Key in the TPM"},
      {2, false, true, "mac", "macOS \u00B7 Added on 2023-11-14 \u00B7 Key in the Secure Enclave"},
      {5, false, true, "phone", "Android \u00B7 Added on 2023-11-14 \u00B7 Key in the Android Keystore"},
      {255, true, true, "desk\u202E", "desk\\u{202e} \u00B7 Added on 2023-11-14"},
      {255, false, true, "desk", "Added on 2023-11-14"},
  };
  for (const auto& m : metas) {
    cs::DeviceSummary row;
    row.added_ms = 1'700'000'000'000;
    row.platform = m.platform;
    row.this_device = m.this_device;
    row.has_device_key = m.device_key;
    row.name = m.name;
    EXPECT_EQ(device_meta(en, row), m.want);
  }
  // Another device: synced below 7 days, last seen from 7 days on, nothing unseen.
  struct Case {
    std::optional<std::int64_t> age;
    const char* want;
  };
  // The limit is seven days. One millisecond below it is still "Synced 6 days ago", exactly on it
  // becomes "Last seen 7 days ago". A device with no time gets an empty text, and a time ahead of
  // the clock reads as just now.
  const Case others[] = {{kSeenWithinMs - 1, "Synced 6 days ago"}, {kSeenWithinMs, "Last seen 7 days ago"},
                         {std::nullopt, ""}, {-60'000, "Synced just now"}};
  for (const auto& c : others) {
    cs::DeviceSummary o;
    if (c.age) o.last_seen_ms = now - *c.age;
    EXPECT_EQ(device_time(en, o, nullptr, now), c.want);
  }
  // This device reads its own status.
  cs::DeviceSummary self;
  self.this_device = true;
  // Twice the limit, so this value would read as last seen 14 days ago. The empty text below shows
  // that it is not used for this device, whose own status counts instead.
  self.last_seen_ms = now - 2 * kSeenWithinMs;
  cs::SyncStatusView s;
  EXPECT_EQ(device_time(en, self, nullptr, now), "");
  EXPECT_EQ(device_time(en, self, &s, now), "") << "never synced";
  // Two minutes old, yet the text is "Up to date": without pending changes the age does not
  // matter. With changes waiting the same time is spelled out.
  s.last_synced_ms = now - 120'000;
  EXPECT_EQ(device_time(en, self, &s, now), "Up to date");
  s.pending = true;
  EXPECT_EQ(device_time(en, self, &s, now), "Synced 2 minutes ago");
}

// The page's view over fifty devices: the rows near the view are made with
// the page, the others as the page scrolls to them, each in the place a made
// row takes, so the page scrolls over all of them.
struct SyncPageRows : SyncPageModel {
  // What the view warns about (a binding loop among the rows), gathered while the test runs.
  static inline std::vector<std::string>* warnings = nullptr;
  // Where the gathered warnings end up. The static pointer above leads here because Qt takes a
  // plain function as message handler, so the handler cannot capture the fixture.
  std::vector<std::string> seen;
  QtMessageHandler before = nullptr;
  std::unique_ptr<QQmlEngine> engine;
  std::unique_ptr<desktop::testing::ShellStub> shell;
  std::unique_ptr<QQuickWindow> window;
  QQuickItem* view = nullptr;
  void SetUp() override {
    // Comes before the base SetUp, which makes sure of a core application. A Qt process can have
    // one application object, and a window needs the GUI kind, so the GUI one has to be there
    // first.
    KORVANE_REQUIRE_PEER(desktop::testing::ensure_gui_application(), "a QGuiApplication (run on its own)");
    register_secure_types();
    warnings = &seen;
    // Keeps messages that mention a QML file and passes nothing on to the handler before it. Debug
    // output is left out, but QtInfoMsg has a higher value than QtWarningMsg, so an info message
    // that names a .qml file counts as well.
    before = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& msg) {
      if (warnings && type >= QtWarningMsg && msg.contains(QStringLiteral(".qml:"))) warnings->push_back(msg.toStdString());
    });
    engine = std::make_unique<QQmlEngine>();
    SyncPageModel::SetUp();
  }
  void TearDown() override {
    // Deleted by hand: the window's content item is only its visual parent and does not own it.
    // The order matters, since the view has to go before the window it stands in and before the
    // engine that made it.
    delete view;
    window.reset();
    engine.reset();
    // The pointer is set just before the handler is installed, so it tells whether there is a
    // handler to put back. A SetUp that ended earlier leaves the current one as it is.
    if (warnings) qInstallMessageHandler(before);
    warnings = nullptr;
  }
  QQuickItem* item(const QString& name) const { return desktop::testing::find_item(window->contentItem(), name); }
  QQuickItem* row(int i) const { return item(QStringLiteral("sync-device-%1").arg(i)); }
  int rows_made() const {
    int n = 0;
    // A row that was not made has no item under its name, so the lookup itself tells the made rows
    // from the slots that keep their places.
    for (int i = 0; i < 50; ++i) n += row(i) ? 1 : 0;
    return n;
  }
  // Where an item stands in the page's content (as the page scrolls, rows keep these).
  double content_y(QQuickItem* it) const {
    auto* page = item("sync-settings");
    // The place on the screen plus the distance scrolled. A row 300 below the view's top with the
    // page scrolled by 500 stands at 800 and still does after any other scrolling, so places taken
    // at different times can be compared.
    return it->mapToItem(page, QPointF(0, 0)).y() + page->property("contentY").toDouble();
  }
  void settle() {
    // Several rounds, because handling one event can post others: rows that are made change the
    // layout, which in turn may bring more rows near the view.
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
  }
};

TEST_F(SyncPageRows, FiftyDevicesMakeTheRowsInViewAndTheRestAsThePageScrolls) {
  backend->page = [] {
    PageData d = folder_page("/srv/share");
    for (int i = 0; i < 50; ++i) {
      cs::DeviceSummary s;
      s.id = "device-id-" + std::to_string(i);
      s.name = "device-" + std::to_string(i);
      s.added_ms = 1'690'000'000'000 + i;
      s.last_seen_ms = 1'700'000'000'000 - i * 3'600'000;
      s.this_device = i == 0;
      d.devices.push_back(std::move(s));
    }
    return Result<PageData>(d);
  };
  shell = std::make_unique<desktop::testing::ShellStub>("korvane-dark");
  QQmlComponent c(engine.get(), QUrl::fromLocalFile(QStringLiteral(KORVANE_SOURCE_DIR "/desktop/qml/SyncPage.qml")));
  window = std::make_unique<QQuickWindow>();
  window->resize(1000, 800);
  // The shell and the page are handed over as initial properties, so the bindings find them when
  // they are first evaluated. Set after the creation, they would be missing at first, and that
  // could raise the very warnings the test collects.
  view = qobject_cast<QQuickItem*>(c.createWithInitialProperties(
      {{"shell", QVariant::fromValue<QObject*>(shell.get())}, {"page", QVariant::fromValue<QObject*>(page.get())}}));
  ASSERT_TRUE(view) << c.errorString().toStdString();
  view->setParentItem(window->contentItem());
  view->setSize({1000, 800});
  window->show();
  // The test does not enter the page itself. The load answered here was started by the view, and
  // the device rows exist only once it has its data.
  release_all();
  settle();
  ASSERT_TRUE(row(0) && row(1));
  EXPECT_EQ(item("sync-device-name-1")->property("text").toString(), "device-1");
  // The rows are made from the top without gaps at this point, so the count also gives the last
  // one: its index is one less.
  const int first = rows_made();
  EXPECT_LT(first, 25) << "not every row with the page";
  auto* page_view = item("sync-settings");
  const double height = page_view->height();
  // Each row made lies where the one above ends, one gap further; this
  // device's own row is drawn apart, the others are alike.
  EXPECT_DOUBLE_EQ(content_y(row(1)) - content_y(row(0)), row(0)->height() + 14);
  // The distance from one row to the next: a row's height and the gap of 14. It is taken from row
  // 1, because row 0 is this computer's and less tall.
  const double step = row(1)->height() + 14;
  EXPECT_LT(row(0)->height(), row(1)->height());
  EXPECT_DOUBLE_EQ(content_y(row(2)) - content_y(row(1)), step);
  EXPECT_GT(content_y(row(first - 1)), height) << "a little below the view is ready too";

  // Scrolled to the end: the last rows are made, each where the slots held its place.
  const double top1 = content_y(row(1));
  // The furthest the page can scroll: the height of the content less the height of the view.
  page_view->setProperty("contentY", page_view->property("contentHeight").toDouble() - height);
  settle();
  ASSERT_TRUE(row(49)) << rows_made();
  EXPECT_EQ(item("sync-device-name-49")->property("text").toString(), "device-49");
  // From row 1 to row 49 there are 48 steps. The rows between are partly not made, so this holds
  // only if each empty slot is as tall as the row it stands for.
  EXPECT_DOUBLE_EQ(content_y(row(49)) - top1, 48 * step);
  EXPECT_LT(rows_made(), 50) << "the rows scrolled past are made only when near";
  const auto y49 = row(49)->mapToItem(page_view, QPointF(0, 0)).y();
  EXPECT_GE(y49, 0);
  EXPECT_LE(y49 + row(49)->height(), height) << "the last row in view";

  // Back at the top: the rows made stay where they were.
  page_view->setProperty("contentY", 0.0);
  settle();
  EXPECT_DOUBLE_EQ(content_y(row(1)), top1);
  EXPECT_DOUBLE_EQ(content_y(row(49)) - top1, 48 * step);
  // Wheeled through the middle, every row comes as it nears the view.
  for (double y = 0; y < page_view->property("contentHeight").toDouble(); y += height / 2) {
    // Half a view at a time, so two stops in a row overlap and no row can be passed without coming
    // near the view.
    page_view->setProperty("contentY", y);
    settle();
  }
  EXPECT_EQ(rows_made(), 50);
  // Starts at 2, because the distance from row 0 to row 1 depends on the lower first row, which
  // was checked above.
  for (int i = 2; i < 50; ++i) EXPECT_DOUBLE_EQ(content_y(row(i)) - content_y(row(i - 1)), step) << i;
  // The message is built only if the check fails, so front() is not called on an empty list.
  EXPECT_TRUE(seen.empty()) << seen.front();
}

}  // namespace
}  // namespace korvane::desktop::workspace::sync

namespace korvane::desktop::workspace::sync {
namespace {

// A key that the given number of hosts lacks. The number is also the last character of the id, so
// keys with different numbers have different ids, and the same arguments give the same key again,
// which the test uses for its comparison. The number has to stay at one digit to keep the id's
// length.
DeviceKey device_key(std::string name, std::size_t hosts) {
  DeviceKey k{"01890a5d-ac96-7a3c-8b2e-0c1d2e3f4a7" + std::to_string(hosts), "dev", std::move(name), "SHA256:abc", {}};
  for (std::size_t i = 0; i < hosts; ++i) k.hosts.emplace_back("host-id-" + std::to_string(i), "box" + std::to_string(i));
  return k;
}

// Each key that hosts lack is listed in its counted form with the device's
// name made safe (a name holding "{count}" stays as it is); "Install now"
// sends the key and its hosts, waits, then shows each host's outcome and
// reads the page again. A join hides the block; an answer after leaving
// changes nothing.
TEST_F(SyncPageModel, TheDevicesKeysThatHostsLackAreListedAndInstalled) {
  struct Case {
    std::string name;
    std::size_t hosts;
    std::string text;
  };
  // The first two rows cover the singular and the plural. The third has a name that looks like the
  // placeholder for the number: the 2 belongs to the sentence and must not appear in the name.
  const std::vector<Case> cases = {
      {"laptop", 1, "The key of laptop is missing on 1 host."},
      {"desk", 3, "The key of desk is missing on 3 hosts."},
      {"{count}\u202e", 2, "The key of {count}\\u{202e} is missing on 2 hosts."},
  };
  backend->page = [&] {
    PageData d = folder_page("/share");
    for (const auto& c : cases) d.device_keys.push_back(device_key(c.name, c.hosts));
    return Result<PageData>(d);
  };
  page->enter();
  ASSERT_TRUE(release("load"));
  auto block = page->device_keys_q();
  ASSERT_TRUE(block["shown"].toBool());
  EXPECT_EQ(block["title"].toString(), "Device keys on your hosts");
  EXPECT_EQ(block["install"].toString(), "Install now");
  const auto keys = block["keys"].toList();
  ASSERT_EQ(keys.size(), qsizetype(cases.size()));
  for (std::size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(keys[qsizetype(i)].toMap()["text"].toString().toStdString(), cases[i].text) << cases[i].name;
  EXPECT_EQ(keys[0].toMap()["fingerprint"].toString(), "SHA256:abc");

  // One result of each kind: added, already there and failed. They are shown by the host's label
  // in this order, and only the failed one brings a reason.
  backend->installed = [] {
    std::vector<HostKeyResult> rows;
    rows.push_back({"box0", HostKeyOutcome::added});
    rows.push_back({"box1", HostKeyOutcome::already_present});
    rows.push_back({"box2", fail(CodedError::core(ErrorCode::connection_refused))});
    return Result<std::vector<HostKeyResult>>(rows);
  };
  page->install_device_key(1);
  // Index 1 is the key of desk, so its id and its three hosts have to arrive. The page looks them
  // up from the index alone.
  ASSERT_EQ(backend->installs.size(), 1u);
  EXPECT_EQ(backend->installs[0].first, device_key("desk", 3).key_id);
  EXPECT_EQ(backend->installs[0].second, device_key("desk", 3).hosts);
  EXPECT_EQ(ws->wait_count(), 1u);
  page->install_device_key(0);
  EXPECT_EQ(backend->installs.size(), 1u) << "one action at a time";
  // Assigned while the install is held, so the load that its answer starts finds one key fewer on
  // the list. The drop from three lines to one shows that this load was used.
  backend->page = [] {
    PageData d = folder_page("/share");
    d.device_keys.push_back(device_key("laptop", 1));
    return Result<PageData>(d);
  };
  ASSERT_TRUE(release("install"));
  EXPECT_EQ(ws->wait_count(), 0u);
  // Read before the load is released and again after it: the outcomes belong to the action and
  // have to survive the new data.
  auto results = page->device_keys_q()["results"].toList();
  ASSERT_EQ(results.size(), 3);
  EXPECT_EQ(results[0].toString(), "box0 \u00b7 Added");
  EXPECT_EQ(results[1].toString(), "box1 \u00b7 Already present");
  EXPECT_EQ(results[2].toString().startsWith("box2 \u00b7 Failed: "), true) << results[2].toString().toStdString();
  ASSERT_TRUE(release("load")) << "the page is read again";
  EXPECT_EQ(page->device_keys_q()["keys"].toList().size(), 1);
  EXPECT_EQ(page->device_keys_q()["results"].toList().size(), 3) << "the outcome stays after the reload";

  // A failed install says why on the page.
  backend->installed = [] { return Result<std::vector<HostKeyResult>>(fail(CodedError::core(ErrorCode::not_found))); };
  page->install_device_key(0);
  ASSERT_TRUE(release("install"));
  EXPECT_FALSE(page->error_q().isEmpty());
  // Unlike a failed replacement run, a failed install does not leave the former outcomes in place,
  // so the error is not read beside results that belong to another key.
  EXPECT_TRUE(page->device_keys_q()["results"].toList().isEmpty());
  release_all();

  // Leaving before the answer: nothing changes, the wait ends with the page.
  page->install_device_key(0);
  page->leave();
  // The wait has to end at the leave, because the install's answer is dropped and would not end
  // it.
  EXPECT_EQ(ws->wait_count(), 0u);
  release_all();
  EXPECT_FALSE(page->device_keys_q()["shown"].toBool());

  // The join panel takes the page: the block is hidden and its button does nothing.
  page->enter();
  release_all();
  ASSERT_TRUE(page->device_keys_q()["shown"].toBool());
  page->show_form();
  page->set_folder_path("/srv/other");
  backend->connected = [] { return Result<Connected>(Connected{Connected::Kind::other_vault}); };
  page->connect_target();
  release_all();
  ASSERT_TRUE(page->join_q()["shown"].toBool());
  EXPECT_FALSE(page->device_keys_q()["shown"].toBool());
  // The count up to here is taken first, as the earlier parts of the test have sent installs too.
  // The press behind the join panel must not add another one, although the page still has the key
  // it would send.
  const auto sent = backend->installs.size();
  page->install_device_key(0);
  EXPECT_EQ(backend->installs.size(), sent);
}

}  // namespace
}  // namespace korvane::desktop::workspace::sync

