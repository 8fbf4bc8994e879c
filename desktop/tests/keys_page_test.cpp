// The keys page without QML, over a backend that answers when told: agent
// switches go to the core one at a time in the order they were asked (answers
// of two saves in flight could land out of order), and the 17th key is refused
// before anything is sent.
#include <gtest/gtest.h>

#include <deque>

#include "desktop/tests/workspace_fakes.h"
#include "desktop/workspace/frame/workspace.h"
#include "desktop/workspace/keys/keys_page.h"

namespace korvane::desktop::workspace::keys {
namespace {

using vault::records::LocalSettings;

struct Held {
  RecordId key;
  bool enabled;
  std::function<void(Result<LocalSettings>)> done;
};

class HeldBackend final : public KeyBackend {
public:
  KeysPageData data;
  std::deque<Held> switches;  // asked, not answered yet
  int loads = 0;

  void load(bool, std::function<void(Result<KeysPageData>)> done) override {
    ++loads;
    done(data);
  }
  void create(core::keyring::NewKey, std::function<void(Result<KeyRow>)>) override {}
  void import_file(FileImport, std::function<void(Result<KeyRow>)>) override {}
  void import_certificate(std::string, std::string, std::function<void(Result<RecordId>)>) override {}
  void authorized_line(std::string, RecordId, std::function<void(Result<std::string>)>) override {}
  void qr(RecordId, vault::Bytes, std::function<void(Result<QrImage>)>) override {}
  void check_device_line(std::string, std::function<void(Result<core::keyring::DeviceLineCheck>)>) override {}
  void add_device_line(std::string, std::string, std::function<void(Result<RecordId>)>) override {}
  void switch_agent(RecordId key, bool enabled, std::function<void(Result<LocalSettings>)> done) override {
    switches.push_back({key, enabled, std::move(done)});
  }
  void rename(RecordId, std::string, std::function<void(Result<void>)>) override {}
  void remove(RecordId, std::function<void(Result<void>)>) override {}
  void missing_hosts(RecordId, std::function<void(Result<std::vector<RecordId>>)> done) override { done(std::vector<RecordId>{}); }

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
  std::unique_ptr<Workspace> ws = std::make_unique<Workspace>(i18n::Language::English, std::make_unique<testing::FakeClock>());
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

}  // namespace
}  // namespace korvane::desktop::workspace::keys
