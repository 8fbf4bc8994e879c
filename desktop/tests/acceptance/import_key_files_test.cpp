// Key and certificate files chosen on the import page, made by ssh-keygen: a
// public key is told by its name and fingerprint and stored as public only;
// a user certificate for it is told with its key id made safe, its validity
// and its critical options, and goes to that key, once.
#include <algorithm>

#include "desktop/tests/acceptance/far_side.h"
#include "testsupport/ssh_keys.h"

namespace korvane::acceptance {
namespace {

class ImportKeyFiles : public ::testing::Test {
protected:
  void SetUp() override { KORVANE_REQUIRE_PEER(World::available(), "Xvfb, gnome-keyring and sshd as root"); }
};

using Lines = std::vector<std::pair<std::string, std::string>>;

Lines lines_of(const Look& l) {
  Lines out;
  const auto titles = l.all("import-line-title");
  const auto details = l.all("import-line-detail");
  for (std::size_t i = 0; i < titles.size() && i < details.size(); ++i)
    if (titles[i]->visible) out.emplace_back(titles[i]->text, details[i]->text);
  return out;
}

std::string joined(const Lines& lines) {
  std::string all;
  for (const auto& [t, d] : lines) all += t + " | " + d + "\n";
  return all;
}

// File → Import…, the path typed: the review of that file.
std::optional<Look> review_of(Program& p, const fs::path& file) {
  if (!choose_file_entry(p, "menu.file.import")) return std::nullopt;
  if (!p.wait([](const Look& l) { return l.focused("import-path"); }, "the path field")) return std::nullopt;
  p.type(file.string() + "\n");
  return p.wait([](const Look& l) { return l.shown("import-dialog") && l.shown("import-detail-0") && !l.shown("wait-layer"); },
                "the review", 30s);
}

// The one identity line's button shown (every line holds a hidden one).
const Item* shown_target(const Look& l) {
  const Item* found = nullptr;
  for (const auto* i : l.all("import-identity-target"))
    if (i->visible) {
      if (found) return nullptr;
      found = i;
    }
  return found;
}

bool applied(Program& p, const Look& review, const std::string& notice) {
  p.click(review, "apply-import");
  return p.wait([&](const Look& l) { return l.text("workspace-notice-text") == notice && !l.shown("import-dialog"); },
                "the notice " + notice, 30s)
      .has_value();
}

TEST_F(ImportKeyFiles, APublicKeyThenItsCertificateWithTheirLines) {
  Program p(World::get(), "import-key-files");
  auto ready = p.wait([](const Look& l) { return l.shown("new-session") && l.shown("menu-title-0"); }, "the workspace", 60s);
  ASSERT_TRUE(ready) << p.report();
  const auto dir = p.home()->path() / "keys";
  fs::create_directories(dir);
  const auto ca = ts::generate_key(dir, "team_ca");
  const auto user = ts::generate_key(dir, "id_laptop", "ed25519", "", 0, "me@laptop");
  const std::string fp = ts::key_fingerprint(user.public_key);

  auto review = review_of(p, user.public_key);
  ASSERT_TRUE(review) << p.report();
  EXPECT_EQ(lines_of(*review), (Lines{{"Name", "id_laptop"}, {"ssh-ed25519", fp}, {"Key comment", "me@laptop"},
                                      {"Public key only", "Store the public key. You can add the matching private key later."}}))
      << joined(lines_of(*review));
  EXPECT_FALSE(shown_target(*review));
  p.screenshot("import-key-file");
  ASSERT_TRUE(applied(p, *review, "Imported 1 record.")) << p.report();

  // The same file again meets the stored key.
  review = review_of(p, user.public_key);
  ASSERT_TRUE(review) << p.report();
  auto lines = lines_of(*review);
  ASSERT_EQ(lines.size(), 4u) << joined(lines);
  EXPECT_EQ(lines[3].first, "id_laptop");
  const Item* target = shown_target(*review);
  ASSERT_TRUE(target);
  EXPECT_EQ(target->text, "id_laptop · " + lines[3].second);
  p.click(*review, "cancel-import");
  ASSERT_TRUE(p.wait([](const Look& l) { return !l.shown("import-dialog"); }, "the review closed")) << p.report();

  const std::string key_id = "ops\u202Eroot";
  auto signed_ = ts::run({"ssh-keygen", "-q", "-s", ca.private_key.string(), "-I", key_id, "-O",
                          "force-command=uptime -p", "-V", "always:forever", user.public_key.string()});
  ASSERT_EQ(signed_.status, 0) << signed_.output;
  const auto cert = dir / "id_laptop-cert.pub";
  review = review_of(p, cert);
  ASSERT_TRUE(review) << p.report();
  lines = lines_of(*review);
  const Lines want = {{"Key ID", "ops\\u{202e}root"},
                      {"Fingerprint of the signed key", fp},
                      {"Certificate authority", ts::key_fingerprint(ca.public_key)},
                      {"id_laptop", lines.size() > 3 ? lines[3].second : ""},
                      {"Valid from", "1970-01-01 00:00:00 UTC"},
                      {"Valid until", "No expiry"},
                      {"Principals", "No principals listed"},
                      {"Critical options", "force-command = uptime -p"}};
  EXPECT_EQ(lines, want) << joined(lines);
  // The one key it certifies is chosen already: nothing blocks the apply.
  target = shown_target(*review);
  ASSERT_TRUE(target);
  EXPECT_FALSE(review->shown("import-blocked"));
  EXPECT_TRUE(review->shown("apply-import"));
  p.screenshot("import-certificate");
  ASSERT_TRUE(applied(p, *review, "Imported 1 record.")) << p.report();
  // Kept once: the same certificate again stores nothing.
  review = review_of(p, cert);
  ASSERT_TRUE(review) << p.report();
  ASSERT_TRUE(applied(p, *review, "Imported 0 records.")) << p.report();
  EXPECT_EQ(p.qml_warnings(), "");
}

}  // namespace
}  // namespace korvane::acceptance
