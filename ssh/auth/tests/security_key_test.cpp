/*
 * Tests signing with security keys, using a software authenticator in place of hardware. A Rig
 * enrolls credentials on that authenticator and signs through security_key_sign(), while
 * TestBackend answers PIN questions and holds or dismisses the notices shown to the user. Some
 * tests call the signer directly; others go through sk_sign_in() so that a real sshd judges the
 * signatures. Blocking device work runs on the rig's thread pool, which has to settle before the
 * io_context goes away. The last tests cover device listing and error mapping.
 */
#include <cstddef>  // before asio

#include <gtest/gtest.h>

#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>

#include "common/async/runtime.h"
#include "keys/signature.h"
#include "ssh/auth/security_key.h"
#include "testsupport/ssh/software_authenticator.h"
#include "ssh/auth/tests/sign_in_fixture.h"
#include "ssh/proto/tests/client_util.h"
#include "testsupport/sshd.h"
#include "testsupport/testsupport.h"

namespace korvane::ssh::auth {
namespace {

using proto::testing::run_io;
using namespace std::chrono_literals;
namespace ts = korvane::testsupport;

// Answers PINs from a list; notices are dismissed at once or never.
struct TestBackend : SecurityKeyBackend {
  std::vector<std::string> pins;
  std::vector<std::int32_t> numbers;
  bool dismiss_touch = false;
  bool other_key = false;
  int notices = 0;
  asio::awaitable<SshResult<SecretString>> ask_secret(SecurityKeySecretQuestion q) override {
    // Recorded before the list of PINs is checked, so a question that ends in cancellation is
    // counted too.
    numbers.push_back(q.number);
    if (pins.empty()) co_return fail(SshErrorKind::SignCancelled);
    SecretString s(pins.front());
    pins.erase(pins.begin());
    co_return s;
  }
  asio::awaitable<SshResult<Bytes>> device_request(SecurityKeyDeviceRequest) override {
    ++notices;
    if (other_key) co_return fail(SshErrorKind::OtherKeyChosen);
    // The notice stays up until the signer cancels this wait; an hour is far longer than a test
    // takes.
    if (!dismiss_touch) {
      asio::steady_timer t(co_await asio::this_coro::executor, 1h);
      co_await t.async_wait(asio::use_awaitable);
    }
    // Returning at all means that the user closed the notice, which the signer turns into
    // SignCancelled.
    co_return Bytes{};
  }
};

// A pool thread hands its answer to io and holds a copy of io's executor a
// moment longer: io must outlive that (the rig's pool has two threads).
void settle_pool(const asio::any_io_executor& pool) { async::settle_pool(pool, 2); }

struct Rig {
  // If this count changes, the 2 passed on by settle_pool() has to change with it.
  asio::thread_pool pool{2};
  std::shared_ptr<SoftwareAuthenticator> soft = std::make_shared<SoftwareAuthenticator>();
  std::shared_ptr<SecurityKeyRecord> enroll(std::size_t dev, keys::KeyType type, std::uint8_t flags) {
    auto r = soft->enroll(dev, type, flags);
    EXPECT_TRUE(r);
    auto rec = std::make_shared<SecurityKeyRecord>(std::move(*r));
    // The record shares the rig's authenticator, so changes made through with_device() after
    // enrolment affect later signing. Its executor belongs to the rig's pool, so a record must not
    // be used for signing once the rig is gone.
    rec->driver = soft;
    rec->blocking = pool.get_executor();
    return rec;
  }
  SshResult<Bytes> sign(std::shared_ptr<SecurityKeyRecord> rec, std::shared_ptr<TestBackend> backend, Bytes data) {
    SshResult<Bytes> out = fail(SshErrorKind::Transport);
    run_io([&](asio::io_context&) -> asio::awaitable<void> {
      SecurityKeySignRequest req{std::string("alice@h"), rec, data, backend, true, nullptr};
      auto op = security_key_sign(req);
      out = co_await std::move(op);
      // Called inside the coroutine, while run_io() still keeps the io_context alive.
      settle_pool(rec->blocking);
    });
    return out;
  }
};

TEST(SecurityKey, SignsAndChecksWithBothAlgorithms) {
  for (auto type : {keys::KeyType::sk_ed25519, keys::KeyType::sk_ecdsa}) {
    Rig rig;
    rig.soft->add_device("Soft key");
    auto rec = rig.enroll(0, type, 0x01);
    auto backend = std::make_shared<TestBackend>();
    // 65536 bytes is the largest input that is signed; the next test shows 65537 being refused.
    Bytes data(65536, 7);
    auto r = rig.sign(rec, backend, data);
    ASSERT_TRUE(r) << debug_text(r.error());
    EXPECT_TRUE(keys::check_sk_signature(rec->public_key, data, *r));
    EXPECT_EQ(backend->notices, 1) << "touch notice shown";
  }
}

TEST(SecurityKey, EntryChecksAndFailures) {
  struct Case {
    const char* name;
    // Bit 0x01 asks for a touch and bit 0x04 for the PIN, so 0x05 needs both and 0x00 neither.
    std::uint8_t flags;
    bool backend;
    std::size_t data_size;
    std::function<void(Rig&)> setup;
    SshErrorKind want;
  };
  // The two cases about a missing device or credential use flags 0x00, because a wanted touch
  // without a backend already ends in NeedsUser, as the second case shows. That way the error
  // comes from the device lookup.
  std::vector<Case> cases{
      {"65537 bytes", 0x01, true, 65537, {}, SshErrorKind::UnexpectedSignRequest},
      {"presence without backend", 0x01, false, 10, {}, SshErrorKind::NeedsUser},
      {"no device, no backend", 0x00, false, 10,
       [](Rig& r) { r.soft->with_device(0, [](auto& d) { d.present = false; }); }, SshErrorKind::SecurityKeyMissing},
      {"credential on no device", 0x00, false, 10,
       [](Rig& r) { r.soft->with_device(0, [](auto& d) { d.credentials.clear(); }); }, SshErrorKind::SignFailed},
      {"locked PIN", 0x05, true, 10,
       [](Rig& r) { r.soft->with_device(0, [](auto& d) { d.pin = "1234"; d.pin_retries = 0; }); },
       SshErrorKind::DevicePinLocked},
  };
  for (auto& c : cases) {
    Rig rig;
    rig.soft->add_device("Soft key");
    auto rec = rig.enroll(0, keys::KeyType::sk_ed25519, c.flags);
    // Runs after enrolment, so the credential exists before a case unplugs the device, clears its
    // credentials or locks its PIN. Cases with {} hold an empty std::function, which must not be
    // called.
    if (c.setup) c.setup(rig);
    auto backend = c.backend ? std::make_shared<TestBackend>() : nullptr;
    // The right PIN is on offer, so the locked case fails because of its zero retries and not for
    // want of a correct answer.
    if (backend) backend->pins = {"1234"};
    auto r = rig.sign(rec, backend, Bytes(c.data_size, 1));
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().kind, c.want) << c.name;
  }
}

TEST(SecurityKey, PinQuestionsAndRetries) {
  Rig rig;
  rig.soft->add_device("Soft key", "1234");
  auto rec = rig.enroll(0, keys::KeyType::sk_ed25519, 0x05);
  {
    // The first PIN is wrong and the second right, so two questions are asked. The opening
    // question has number 1; one that follows a wrong PIN carries the remaining retries as a
    // negative number.
    auto b = std::make_shared<TestBackend>();
    b->pins = {"0000", "1234"};
    auto r = rig.sign(rec, b, Bytes{1, 2});
    ASSERT_TRUE(r) << debug_text(r.error());
    EXPECT_EQ(b->numbers, (std::vector<std::int32_t>{1, -7}));  // the second question carries 7 retries left
  }
  {
    auto b = std::make_shared<TestBackend>();
    // A fourth answer is ready, so the stop after three questions is the signer's own limit. An
    // exhausted list would give SignCancelled instead.
    b->pins = {"0", "1", "2", "3"};
    auto r = rig.sign(rec, b, Bytes{1, 2});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, SshErrorKind::DevicePinRejected);
    EXPECT_EQ(b->numbers.size(), 3u) << "no fourth question";
  }
}

TEST(SecurityKey, DeferredPinSecondDeviceTouchAndPlugIn) {
  {
    // defer_pin: the first attempt goes without a PIN; kind 2 brings one question.
    Rig rig;
    rig.soft->add_device("Soft key", "1234");
    rig.soft->with_device(0, [](auto& d) { d.info.defer_pin = true; });
    auto rec = rig.enroll(0, keys::KeyType::sk_ed25519, 0x05);
    auto b = std::make_shared<TestBackend>();
    b->pins = {"1234"};
    ASSERT_TRUE(rig.sign(rec, b, Bytes{1}));
    EXPECT_EQ(b->numbers.size(), 1u);
  }
  {
    // The credential sits on the second device.
    Rig rig;
    // Takes index 0, which leaves it without the credential enrolled on index 1. A signer that
    // looked no further than the first device would fail here.
    rig.soft->add_device("Other key");
    rig.soft->add_device("Soft key");
    auto rec = rig.enroll(1, keys::KeyType::sk_ed25519, 0x01);
    ASSERT_TRUE(rig.sign(rec, std::make_shared<TestBackend>(), Bytes{1}));
  }
  {
    // Dismissing the touch notice cancels the device operation.
    Rig rig;
    rig.soft->add_device("Soft key");
    // No touch is coming, so it is the closed notice that has to end the operation.
    rig.soft->with_device(0, [](auto& d) { d.touch = false; });
    auto rec = rig.enroll(0, keys::KeyType::sk_ed25519, 0x01);
    auto b = std::make_shared<TestBackend>();
    b->dismiss_touch = true;
    auto r = rig.sign(rec, b, Bytes{1});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, SshErrorKind::SignCancelled);
    // device_request() looks at this before dismiss_touch, so the earlier setting can stay as it
    // is.
    b->other_key = true;
    r = rig.sign(rec, b, Bytes{1});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, SshErrorKind::OtherKeyChosen);
  }
  {
    // Plugged in after a second: the notice is withdrawn and the device used.
    Rig rig;
    rig.soft->add_device("Soft key");
    auto rec = rig.enroll(0, keys::KeyType::sk_ed25519, 0x01);
    // Unplugged only after enrolment, so the record is valid and just the device is missing.
    rig.soft->with_device(0, [](auto& d) { d.present = false; });
    std::thread plug([&] {
      std::this_thread::sleep_for(1s);
      rig.soft->with_device(0, [](auto& d) { d.present = true; });
    });
    // This backend never closes a notice itself. The signer has to withdraw the plug-in notice
    // once the device appears, or the call would hang on it.
    auto b = std::make_shared<TestBackend>();
    auto r = rig.sign(rec, b, Bytes{1});
    // Joined before the assertion: a failed ASSERT returns from the test, and destroying a thread
    // that is still joinable terminates the program.
    plug.join();
    ASSERT_TRUE(r) << debug_text(r.error());
    EXPECT_EQ(b->notices, 2) << "plug-in notice, then the touch notice";
  }
}

// Signs in as root with one security-key credential.
SshResult<AuthOutcome> sk_sign_in(int port, std::shared_ptr<SecurityKeyRecord> rec,
                                  std::shared_ptr<TestBackend> backend, SignInLimits limits = {}) {
  // Stays a Transport error if the dial fails, so an accepted login can only come from run().
  SshResult<AuthOutcome> out = fail(SshErrorKind::Transport);
  run_io([&](asio::io_context&) -> asio::awaitable<void> {
    auto t = co_await testing::dial(port);
    if (!t) co_return;
    SignInTarget target{"127.0.0.1", std::uint16_t(port), "root", t.get()};
    target.use_agent = false;
    SignInUser u;
    // No other callback is needed, as publickey is the sole method and asks for neither passwords
    // nor prompts.
    u.signer.security_keys = backend;
    AuthParams p;
    p.auth_order = {Method::publickey};
    p.credentials.push_back(HostCredential{rec->public_key, {}, SecurityKey{rec}, {}});
    auto op = run(std::move(p), target, u, false, limits);
    out = co_await std::move(op);
    // The transport and request state are still alive here; the pool must let go of io's executor
    // before run_io() ends.
    settle_pool(rec->blocking);
  });
  return out;
}

// sshd itself accepts our security-key signatures.
TEST(SecurityKey, SshdAcceptsSoftwareAuthenticatorKeys) {
  KORVANE_REQUIRE_PEER(ts::Sshd::available(), "sshd");
  struct Case {
    const char* name;
    keys::KeyType type;
    std::uint8_t flags;
    std::string options;
    // What the device does, as opposed to what the record's flags ask for and what the sshd option
    // demands. The cases combine these three.
    bool touch;
    bool accepted;
  };
  // In the last case the device has a PIN and the backend knows it, but flags 0x01 do not ask for
  // it. The signature then carries no user verification, and sshd refuses it.
  std::vector<Case> cases{
      {"ed25519 touched", keys::KeyType::sk_ed25519, 0x01, "", true, true},
      {"ecdsa touched", keys::KeyType::sk_ecdsa, 0x01, "", true, true},
      {"no-touch-required", keys::KeyType::sk_ed25519, 0x00, "no-touch-required ", false, true},
      {"touch required but absent", keys::KeyType::sk_ed25519, 0x00, "", false, false},
      {"verify-required with PIN", keys::KeyType::sk_ed25519, 0x05, "verify-required ", true, true},
      {"verify-required without PIN", keys::KeyType::sk_ed25519, 0x01, "verify-required ", true, false},
  };
  for (auto& c : cases) {
    // A new server and rig for each case, so a key authorized in one cannot let another in.
    ts::Sshd sshd;
    Rig rig;
    rig.soft->add_device("Soft key", "1234");
    rig.soft->with_device(0, [&](auto& d) { d.touch = c.touch; });
    auto rec = rig.enroll(0, c.type, c.flags);
    // The options go straight in front of the key text, which is why the non-empty ones in the
    // table end with a space.
    sshd.authorize("root", c.options + keys::format_public_key_line(rec->public_key, "sk"));
    auto backend = std::make_shared<TestBackend>();
    backend->pins = {"1234"};
    auto out = sk_sign_in(sshd.port(), rec, backend);
    EXPECT_EQ(bool(out), c.accepted) << c.name << (out ? "" : " " + debug_text(out.error())) << sshd.log();
  }
}

// The signer's limit applies only while it is not waiting for a person.
TEST(SecurityKey, SignerLimitPausesWhileWaitingForTouch) {
  KORVANE_REQUIRE_PEER(ts::Sshd::available(), "sshd");
  struct Case {
    const char* name;
    std::uint8_t flags;
    std::chrono::milliseconds touch_delay, work_delay;
    bool ok;
  };
  // Both delays are 1500 ms against a limit of 500 ms. Waiting for the touch does not use up the
  // limit, so the first case passes; the same time spent in the device does, so the second times
  // out. Flags 0x00 keep a touch wait from pausing the clock there.
  for (const Case& c : {Case{"slow touch", 0x01, 1500ms, 0ms, true}, Case{"slow device", 0x00, 0ms, 1500ms, false}}) {
    ts::Sshd sshd;
    Rig rig;
    rig.soft->add_device("Soft key");
    rig.soft->with_device(0, [&](auto& d) {
      d.touch_delay = c.touch_delay;
      d.work_delay = c.work_delay;
    });
    auto rec = rig.enroll(0, keys::KeyType::sk_ed25519, c.flags);
    // With flags 0 the signature shows no touch, which sshd accepts only for a key marked this
    // way.
    sshd.authorize("root", std::string(c.flags ? "" : "no-touch-required ") +
                               keys::format_public_key_line(rec->public_key, "sk"));
    auto backend = std::make_shared<TestBackend>();
    SignInLimits limits;
    limits.signer_busy = 500ms;
    auto out = sk_sign_in(sshd.port(), rec, backend, limits);
    EXPECT_EQ(bool(out), c.ok) << c.name;
    // If the sign-in succeeds against expectation there is no error to read, and the check above
    // has already reported it.
    if (!c.ok && !out) {
      EXPECT_EQ(out.error().kind, SshErrorKind::Timeout) << c.name;
    }
  }
}

// The first device: none without a driver or a device, the first listed of
// two, a listing error passed on, and a job that throws as "worker failed".
TEST(SecurityKey, FirstDeviceOfTheDriversList) {
  // Overrides just the listing, so the exception is thrown inside the blocking job that
  // first_device() starts.
  struct Throwing final : SoftwareAuthenticator {
    Expected<std::vector<SecurityKeyDevice>, SecurityKeyError> list_devices() override {
      throw std::runtime_error("usb");
    }
  };
  run_io([](asio::io_context&) -> asio::awaitable<void> {
    auto none = co_await first_device(nullptr);
    // A missing driver is no error: the call succeeds and holds an empty optional. An
    // authenticator with no devices gives the same below.
    EXPECT_TRUE(none && !*none);
    auto soft = std::make_shared<SoftwareAuthenticator>();
    auto empty = co_await first_device(soft);
    EXPECT_TRUE(empty && !*empty);
    soft->add_device("First Key");
    soft->add_device("Second Key");
    auto first = co_await first_device(soft);
    // Checked in this order because each part guards the next: the call worked, a device was
    // found, its name fits.
    EXPECT_TRUE(first && *first && (*first)->product == "First Key");
    auto all = co_await list_devices_blocking(soft);
    EXPECT_TRUE(all && all->size() == 2u);
    // The exception must come back as an error value and not escape through co_await.
    auto thrown = co_await first_device(std::make_shared<Throwing>());
    EXPECT_FALSE(thrown);
    if (!thrown) {
      EXPECT_EQ(thrown.error().kind, SecurityKeyError::other);
      EXPECT_EQ(thrown.error().text, "worker failed");
    }
  });
}

// The user's refusals fold into one cancellation; what a device reports,
// its own cancellation included, reaches the caller as it was.
TEST(SecurityKey, OnlyTheUsersRefusalsBecomeTheCancellation) {
  using SK = SecurityKeyError;
  struct Case {
    SK in;
    SK out;
  };
  // Whole values are compared, text included. A dismissed notice with the text "gone" must equal
  // user_cancelled without text, so folding drops the text, while the device's own errors keep
  // theirs. Kinds given as bare numbers pass through unchanged.
  const Case cases[] = {
      {SK::of(SK::no_device, "none"), SK::of(SK::no_device, "none")},
      {SK::of(SK::pin_blocked), SK::of(SK::pin_blocked)},
      {SK::of(SK::pin_auth_blocked), SK::of(SK::pin_auth_blocked)},
      {SK::of(SK::timeout), SK::of(SK::timeout)},
      {SK::of(SK::cancelled), SK::of(SK::cancelled)},
      {SK::of(SK::unsupported, "ed25519"), SK::of(SK::unsupported, "ed25519")},
      {SK::of(SK::other, "worker failed"), SK::of(SK::other, "worker failed")},
      {SK::of(SK::user_dismissed, "gone"), SK::of(SK::user_cancelled)},
      {SK::of(SK::other_key_chosen, "gone"), SK::of(SK::user_cancelled)},
      {SK::of(16), SK::of(16)},
      {SK::of(SK::user_cancelled), SK::of(SK::user_cancelled)},
      {SK::of(19), SK::of(19)},
      {SK::of(23, "text"), SK::of(23, "text")},
  };
  for (const auto& c : cases) EXPECT_EQ(map_error(c.in), c.out) << c.in.kind;
  SK wrong = SK::of(SK::pin_invalid);
  // Set by hand, since the calls to SK::of() above take only a kind and a text.
  wrong.retries = 2;
  EXPECT_EQ(map_error(wrong).retries, 2u) << "the retries report stays";
}

}  // namespace
}  // namespace korvane::ssh::auth
