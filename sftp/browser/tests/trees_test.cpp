// Listings, walks and deletes over generated trees (100001 entries, 1001
// links, 65 levels), on both sides, against OpenSSH's sftp-server over pipes
// and a scripted server for names OpenSSH never sends.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>

#include "common/cancel.h"
#include "sftp/browser/listing.h"
#include "sftp/browser/local_tree.h"
#include "sftp/browser/ops.h"
#include "sftp/browser/tests/fixture.h"
#include "sftp/browser/tree.h"

namespace korvane::sftp::browser {
namespace {

using testing::rp;
using testing::write_file;
using K = BrowserError::Kind;
using proto::testing::FakeServer;
using proto::testing::Request;

#define REQUIRE_SFTP_SERVER() KORVANE_REQUIRE_PEER(proto::testing::sftp_server_available(), "OpenSSH sftp-server")

// Both sides of the comparison are optionals, so passing nullopt would count the links that carry
// no target state at all.
std::size_t count_links(const Listing& l, std::optional<LinkTarget> t) {
  std::size_t n = 0;
  for (const auto& e : l.entries)
    if (e.kind == EntryKind::Symlink && e.link == t) ++n;
  return n;
}

// Each limit is tested one step past its edge: one file more than a listing holds, and one link
// more than are resolved. The limit on entries is then tested at exactly its value too.
TEST(Listings, TruncatedAtTheLimitWithLinksResolved) {
  REQUIRE_SFTP_SERVER();
  testing::Scratch s;
  testing::make_files(s / "many", kMaxListing + 1);
  std::filesystem::create_directory(s / "links");
  // The links lead to "f0", which is removed further down, before this folder is listed. By then
  // the resolved ones are all Missing.
  for (int i = 0; i < 1001; ++i)
    std::filesystem::create_symlink(s.path() / "many" / "f0", s / ("links/l" + std::to_string(i)));
  std::filesystem::create_directory(s / "kinds");
  std::filesystem::create_directory(s / "kinds" / "sub");
  std::filesystem::create_symlink(s / "kinds" / "sub", s / "kinds" / "to_dir");
  std::filesystem::create_symlink(s / "nowhere", s / "kinds" / "dangling");
  write_file(s / "kinds" / ".hidden", "");
  ::mkfifo((s / "kinds" / "fifo").c_str(), 0600);
  testing::with_sftp_server([&](std::shared_ptr<Browser> b) -> asio::awaitable<void> {
    auto full = co_await listing::list(*b, rp(s / "many"));
    CO_ASSERT(full.has_value());
    EXPECT_EQ(full->entries.size(), kMaxListing);
    EXPECT_TRUE(full->truncated);
    // Brings the folder down to exactly kMaxListing entries and leaves every link in "links"
    // dangling.
    std::filesystem::remove(s / "many" / "f0");
    // A full result alone does not tell whether more entries follow; truncated may be set only
    // when one more really exists.
    auto exact = co_await listing::list(*b, rp(s / "many"));
    CO_ASSERT(exact.has_value());
    EXPECT_EQ(exact->entries.size(), kMaxListing);
    EXPECT_FALSE(exact->truncated) << "exactly the limit is complete";
    std::filesystem::remove_all(s / "many");

    auto links = co_await listing::list(*b, rp(s / "links"));
    CO_ASSERT(links.has_value());
    EXPECT_EQ(count_links(*links, LinkTarget::Missing), 1000u) << "the first 1000 links are resolved";
    // Unresolved means the target was not looked up, which must stay distinct from a target that
    // was looked up and is Missing.
    EXPECT_EQ(count_links(*links, LinkTarget::Unresolved), 1u);

    auto kinds = co_await listing::list(*b, rp(s / "kinds"));
    CO_ASSERT(kinds.has_value());
    std::vector<std::string> shown;
    // list has already filled visible with the default order. The loop below goes over entries
    // instead, which are not in display order.
    for (auto i : kinds->visible) shown.push_back(kinds->entries[i].name);
    EXPECT_EQ(shown, (std::vector<std::string>{"sub", "to_dir", "dangling", "fifo"}))
        << "folders and links to folders first; hidden names left out";
    for (const auto& e : kinds->entries) {
      if (e.name == "dangling") EXPECT_EQ(e.link, LinkTarget::Missing);
      if (e.name == "to_dir") EXPECT_EQ(e.link, LinkTarget::Directory);
      if (e.name == "fifo") EXPECT_EQ(e.kind, EntryKind::Other);
    }
    // A folder that cannot be opened makes the whole call fail with io; it does not give an empty
    // listing.
    auto missing = co_await listing::list(*b, rp(s / "none"));
    EXPECT_TRUE(!missing && missing.error().kind == K::io);
  });
}

TEST(Listings, NamesTheServerMustNotSend) {
  // A slash, an embedded NUL and an empty name. The NUL case states its length of 3, or the string
  // would end after "a" and be a valid name.
  for (std::string bad : {std::string("a/b"), std::string("a\0b", 3), std::string()}) {
    // Lives outside the script because it has to last from one request to the next.
    int batches = 0;
    auto script = [&](FakeServer& s, const Request& r) {
      if (r.type == proto::Type::init) return s.send(FakeServer::version(3));
      if (r.type == proto::Type::realpath) return s.send(FakeServer::names(r.id, {{"/", "/", {}}}));
      if (r.type == proto::Type::opendir) {
        // The listing and the walk below each open the folder, so the count starts again with
        // every opendir; otherwise the walk would get the end at once and see no names.
        batches = 0;
        return s.send(FakeServer::handle(r.id, "d"));
      }
      if (r.type == proto::Type::readdir) {
        // The first readdir gets the names and the next one the end of the folder, which is what
        // ends the client's reading.
        if (batches++) return s.send(FakeServer::status(r.id, proto::kEof));
        // The good name comes first, so the listing has to fail as a whole even after it has taken
        // a valid entry from the same reply.
        return s.send(FakeServer::names(r.id, {{"ok", "", {}}, {bad, "", {}}}));
      }
      // Whatever else the client sends is answered with ok, so that no request is left waiting for
      // a reply.
      s.send(FakeServer::status(r.id, proto::kOk));
    };
    testing::with_fake_server(script, [&](std::shared_ptr<Browser> b) -> asio::awaitable<void> {
      auto l = co_await listing::list(*b, *RemotePath::parse("/x"));
      EXPECT_TRUE(!l && l.error().kind == K::protocol) << bad.size();
      // The walk of a folder download only leaves such a name out (and the
      // entry without attributes as special).
      auto t = co_await tree::collect(*b, *RemotePath::parse("/x"));
      EXPECT_TRUE(t && t->skipped == (std::vector<Skipped>{{{"ok"}, SkipReason::Special}, {{bad}, SkipReason::UnsafeName}}))
          << bad.size();
    });
  }
}

// A folder download never follows a link out of the folder, by a relative or
// an absolute target; a link to a file inside is copied from that file.
TEST(Walks, RemoteLinksStayInsideTheFolder) {
  REQUIRE_SFTP_SERVER();
  testing::Scratch s;
  const auto root = s / "tree";
  std::filesystem::create_directories(root / "sub");
  std::filesystem::create_directory(s / "outside");
  write_file(s / "outside" / "target.txt", "secret");
  write_file(root / "plain", "12345");
  // A relative target is resolved from the folder that holds the link, so this one leaves "tree"
  // by one step, and the link inside "sub" needs two.
  std::filesystem::create_symlink("../outside/target.txt", root / "out_rel");
  std::filesystem::create_symlink(s.path() / "outside" / "target.txt", root / "out_abs");
  std::filesystem::create_symlink("../../outside/target.txt", root / "sub" / "out_deep");
  std::filesystem::create_symlink("../plain", root / "sub" / "up");
  // This target lies inside the folder, yet a link to a folder is still not walked. Only its
  // reason differs from that of the links that lead out.
  std::filesystem::create_symlink(root / "sub", root / "to_sub");
  testing::with_sftp_server([&](std::shared_ptr<Browser> b) -> asio::awaitable<void> {
    auto t = co_await tree::collect(*b, rp(root));
    CO_ASSERT(t.has_value());
    std::map<std::string, std::string> files;  // relative path -> remote path
    for (const auto& f : t->files) {
      std::string rel;
      // Joins the parts with slashes, and with none in front of the first: {"sub", "up"} becomes
      // "sub/up".
      for (const auto& n : f.relative) rel += (rel.empty() ? "" : "/") + n;
      files[rel] = f.path.text();
    }
    // The walk reports resolved paths, and the scratch folder's own path may contain links, so the
    // expected path is resolved as well.
    const std::string plain = std::filesystem::canonical(root / "plain").string();
    // "sub/up" keeps its own place in the copy but is read from the path of "plain". Comparing
    // whole maps also catches any file that should not be there.
    EXPECT_EQ(files, (std::map<std::string, std::string>{{"plain", plain}, {"sub/up", plain}}))
        << "no link out of the folder is copied";
    std::map<std::string, SkipReason> left;
    for (const auto& k : t->skipped) {
      std::string rel;
      for (const auto& n : k.relative) rel += (rel.empty() ? "" : "/") + n;
      left[rel] = k.reason;
    }
    EXPECT_EQ(left, (std::map<std::string, SkipReason>{{"out_rel", SkipReason::LinkOutside},
                                                       {"out_abs", SkipReason::LinkOutside},
                                                       {"sub/out_deep", SkipReason::LinkOutside},
                                                       {"to_sub", SkipReason::LinkToFolder}}))
        << "the three links out and the link to a folder stay behind, each named with its reason";
  });
}

// The chain is one level deeper than the walk goes, so the test sees both the last folder that is
// entered and the first that is left out.
TEST(Walks, RemoteTree) {
  REQUIRE_SFTP_SERVER();
  testing::Scratch s;
  const auto root = s / "tree";
  std::filesystem::create_directory(root);
  auto deepest = testing::make_chain(root, 65);
  write_file(root / "plain", "12345");
  std::filesystem::create_symlink(root / "plain", root / "to_file");
  std::filesystem::create_symlink(root / "d1", root / "to_dir");
  std::filesystem::create_symlink(root / "gone", root / "dangling");
  ::mkfifo((root / "fifo").c_str(), 0600);
  testing::with_sftp_server([&](std::shared_ptr<Browser> b) -> asio::awaitable<void> {
    auto t = co_await tree::collect(*b, rp(root));
    CO_ASSERT(t.has_value());
    EXPECT_EQ(t->folders.size(), 64u) << "the 65th level is not entered";
    std::size_t too_deep = 0, link_dir = 0, special = 0;
    for (const auto& k : t->skipped) {
      // Each comparison adds 0 or 1, so one pass counts the three reasons.
      too_deep += k.reason == SkipReason::TooDeep;
      link_dir += k.reason == SkipReason::LinkToFolder && k.relative == std::vector<std::string>{"to_dir"};
      special += k.reason == SkipReason::Special;
    }
    EXPECT_EQ(too_deep, 1u);
    EXPECT_EQ(link_dir, 1u);
    EXPECT_EQ(special, 2u) << "the fifo and the dangling link";
    bool via_link = false, in_64 = false;
    for (const auto& f : t->files) {
      // The 5 bytes are those of "12345": the size comes from the target, not from the link
      // itself, whose size would be the length of the path it holds.
      if (f.relative == std::vector<std::string>{"to_file"}) via_link = f.size == 5u;
      // A file in the 64th folder has 64 folder names and its own, 65 parts in all.
      if (f.relative.size() == 65 && f.relative.back() == "file") in_64 = true;
    }
    EXPECT_TRUE(via_link) << "a link to a file is copied under its own name";
    EXPECT_TRUE(in_64) << "files directly in the 64th level are found";

    auto made = co_await tree::ensure_dir(*b, rp(s / "made"));
    EXPECT_TRUE(made);
    EXPECT_TRUE(co_await tree::ensure_dir(*b, rp(s / "made"))) << "an existing folder is fine";
    auto file = co_await tree::ensure_dir(*b, rp(root / "plain"));
    EXPECT_TRUE(!file && file.error().kind == K::already_exists);
    // The entry itself is judged without following it. If the link were accepted, later writes
    // below this path would land in its target.
    auto link = co_await tree::ensure_dir(*b, rp(root / "to_dir"));
    EXPECT_TRUE(!link && link.error().kind == K::already_exists) << "a link to a folder is no folder";
    // Only the last folder of the path is made; a missing parent is an error and is not created.
    auto orphan = co_await tree::ensure_dir(*b, rp(s / "no" / "parent"));
    EXPECT_TRUE(!orphan && orphan.error().kind == K::io);
  });
  (void)deepest;
}

// "keep" lies outside the tree and is reachable only through a link, so its file shows whether a
// delete ever follows one.
TEST(Walks, RemoteDelete) {
  REQUIRE_SFTP_SERVER();
  testing::Scratch s;
  std::filesystem::create_directory(s / "keep");
  write_file(s / "keep" / "precious", "p");
  const auto tree = s / "tree";
  std::filesystem::create_directory(tree);
  testing::make_files(tree / "a", 30);
  std::filesystem::create_symlink(s / "keep", tree / "link_to_keep");
  const auto deep = s / "deep";
  std::filesystem::create_directory(deep);
  // Seventy levels are more than the delete goes down, so its lowest folders have to stay.
  testing::make_chain(deep, 70);
  testing::with_sftp_server([&](std::shared_ptr<Browser> b) -> asio::awaitable<void> {
    std::vector<RemotePath> with_root{rp(tree), RemotePath()}, just_tree{rp(tree)},
        tree_and_gone{rp(tree), rp(s / "vanished")}, just_deep{rp(deep)}, just_keep{rp(s / "keep")};
    // The root stands second in the list. The tree before it must still exist afterwards, so all
    // paths have to be checked before the first removal.
    auto root = co_await ops::delete_paths(*b, with_root, true, Cancel());
    EXPECT_TRUE(!root && root.error().kind == K::invalid_path) << "the root refuses the whole list";
    EXPECT_TRUE(std::filesystem::exists(tree));

    // A folder that cannot be removed is listed in failures while the call itself succeeds; an
    // error is kept for a request refused as a whole, as above.
    auto flat = co_await ops::delete_paths(*b, just_tree, false, Cancel());
    CO_ASSERT(flat.has_value());
    EXPECT_EQ(flat->removed, 0u);
    EXPECT_EQ(flat->failures.size(), 1u) << "a full folder without recursive";

    // The count is 30 files, the link, "a" and the tree itself, 33 in all. The path that does not
    // exist becomes one failure and does not stop the rest.
    auto r = co_await ops::delete_paths(*b, tree_and_gone, true, Cancel());
    CO_ASSERT(r.has_value());
    EXPECT_EQ(r->removed, 30u + 1 + 1 + 1) << "files, the link, the folders";
    EXPECT_EQ(r->failures.size(), 1u);
    if (!r->failures.empty()) EXPECT_EQ(r->failures[0].second.kind, K::not_found);
    EXPECT_FALSE(std::filesystem::exists(tree));
    EXPECT_EQ(testing::read_all(s / "keep" / "precious"), "p") << "a link is removed, never followed";

    auto d = co_await ops::delete_paths(*b, just_deep, true, Cancel());
    CO_ASSERT(d.has_value());
    bool too_deep = false;
    // Looks for one too_deep among the failures without fixing their number, because folders above
    // the limit may be reported too when they cannot be emptied.
    for (const auto& [p, e] : d->failures) too_deep |= e.kind == K::too_deep;
    EXPECT_TRUE(too_deep);
    EXPECT_TRUE(std::filesystem::exists(deep / "d1")) << "ancestors of what stays cannot go";

    Cancel cancel;
    // Cancelled before the call starts, so nothing may be removed. The result is a value with
    // cancelled set, not an error, which lets a caller still read how much was done.
    cancel.cancel();
    auto c = co_await ops::delete_paths(*b, just_keep, true, cancel);
    EXPECT_TRUE(c && c->cancelled && c->removed == 0);
    EXPECT_TRUE(std::filesystem::exists(s / "keep" / "precious"));

    auto entry = co_await ops::stat_entry(*b, rp(s / "keep"), false);
    EXPECT_TRUE(entry && entry->name == "keep" && entry->kind == EntryKind::Directory);
  });
}

TEST(Walks, LocalTreeForAnUpload) {
  testing::Scratch s;
  const auto root = s / "up";
  std::filesystem::create_directory(root);
  testing::make_chain(root, 65);
  write_file(root / "inside", "in");
  std::filesystem::create_symlink(root / "inside", root / "link_in");
  // Lies beside the folder to upload, not in it, so it can only be reached through "link_out".
  write_file(s / "secret", "private key");
  std::filesystem::create_symlink(s / "secret", root / "link_out");
  std::filesystem::create_symlink(root / "d1", root / "link_dir");
  ::mkfifo((root / "fifo").c_str(), 0600);
  auto t = local::walk(root.string());
  ASSERT_TRUE(t);
  EXPECT_EQ(t->folders.size(), 64u);
  std::map<SkipReason, int> skipped;
  for (const auto& k : t->skipped) ++skipped[k.reason];
  EXPECT_EQ(skipped[SkipReason::LinkOutside], 1) << "a link out of the folder never sends its target";
  EXPECT_TRUE(std::find(t->skipped.begin(), t->skipped.end(), Skipped{{"link_out"}, SkipReason::LinkOutside}) !=
              t->skipped.end())
      << "named as it stays behind";
  // "link_dir" leads to a folder inside the tree and is still left out, so nothing under "d1" is
  // sent twice.
  EXPECT_EQ(skipped[SkipReason::LinkToFolder], 1);
  EXPECT_EQ(skipped[SkipReason::Special], 1);
  EXPECT_EQ(skipped[SkipReason::TooDeep], 1);
  bool link_in = false;
  for (const auto& f : t->files) {
    // Reads every file the walk would send, so the secret is noticed under whatever name or path
    // it came in.
    EXPECT_NE(testing::read_all(f.path), "private key");
    // relative keeps the link's own name for the remote side, while path is the target that gets
    // opened.
    if (f.relative == std::vector<std::string>{"link_in"}) link_in = f.path == (root / "inside").string();
  }
  EXPECT_TRUE(link_in) << "a link inside is read from its target, a path without links";

  // 200000 entries are walked; one more is too many.
  testing::make_files(s / "wide", 199999);
  // 199999 files and this folder make 200000. The folder the walk starts in is not counted.
  std::filesystem::create_directory(s / "wide" / "sub");
  auto full = local::walk((s / "wide").string());
  EXPECT_TRUE(full) << "exactly 200000";
  // The extra entry goes into the subfolder, which shows that the limit covers the whole tree and
  // not each folder by itself.
  write_file(s / "wide" / "sub" / "one_more", "");
  auto over = local::walk((s / "wide").string());
  // Going over the limit fails the whole walk, unlike a listing, which is cut short and marked as
  // truncated.
  EXPECT_TRUE(!over && over.error().kind == K::too_many_items);
}

TEST(Walks, LocalListingAndCount) {
  testing::Scratch s;
  testing::make_files(s / "many", kMaxListing + 1);
  auto l = local::list_dir((s / "many").string());
  ASSERT_TRUE(l);
  EXPECT_EQ(l->entries.size(), kMaxListing);
  EXPECT_TRUE(l->truncated);
  // A folder this large gives a number and no error, and that number is kMaxCount itself.
  EXPECT_EQ(local::count_entries((s / "many").string()).value(), kMaxCount);
  std::filesystem::create_directory(s / "empty");
  EXPECT_EQ(local::count_entries((s / "empty").string()).value(), 0u);
  EXPECT_FALSE(local::count_entries("relative"));
  EXPECT_FALSE(local::list_dir("relative"));
  std::filesystem::create_directory(s / "k");
  std::filesystem::create_symlink(s / "nowhere", s / "k" / "dangling");
  // The target is the folder above "k". Listing reads one level only, so this loop is harmless
  // here.
  std::filesystem::create_symlink(s.path(), s / "k" / "to_dir");
  auto k = local::list_dir((s / "k").string());
  ASSERT_TRUE(k);
  // Checked with ASSERT because the lines below index the first two elements.
  ASSERT_EQ(k->visible.size(), 2u);
  // By name alone "dangling" would come first, so this order can only come from grouping the link
  // with the folders.
  EXPECT_EQ(k->entries[k->visible[0]].name, "to_dir") << "a link to a folder sorts with the folders";
  EXPECT_EQ(k->entries[k->visible[1]].link, LinkTarget::Missing);
}

// The folders of a folder download are made one level at a time without
// following links: a link planted in the tree cannot send writes elsewhere.
TEST(Walks, LocalFoldersOfADownload) {
  testsupport::TempDir tmp("korvane-sftp-dl");
  const std::string base = tmp.path().string();
  EXPECT_EQ(download::local_path(base, {"a", "b"}), base + "/a/b");
  // The parts are joined with exactly one slash, whether or not the base already ends in one.
  EXPECT_EQ(download::local_path(base + "/", {"a"}), base + "/a");
  EXPECT_EQ(download::local_path(base, {}), base);
  // The bad part stands second, behind a valid one, so every part has to be checked and not just
  // the first.
  for (std::string bad : {"..", ".", "", "a/b"}) EXPECT_FALSE(download::local_path(base, {"a", bad})) << bad;
  EXPECT_TRUE(download::ensure_dir(base, {"a", "b", "c"}));
  EXPECT_TRUE(std::filesystem::is_directory(tmp / "a" / "b" / "c"));
  EXPECT_TRUE(download::ensure_dir(base, {"a", "b"})) << "existing folders are fine";
  std::filesystem::create_directory(tmp / "outside");
  // The target is a real folder, so making "x" by its plain path would succeed and create it in
  // "outside".
  std::filesystem::create_directory_symlink(tmp / "outside", tmp / "a" / "planted");
  EXPECT_FALSE(download::ensure_dir(base, {"a", "planted", "x"}));
  // The refusal alone is not enough: nothing may have been made through the link before the call
  // failed.
  EXPECT_FALSE(std::filesystem::exists(tmp / "outside" / "x"));
  write_file(tmp / "a" / "file", "");
  // A regular file where a folder is wanted is an error; it is neither replaced nor taken as
  // existing.
  EXPECT_FALSE(download::ensure_dir(base, {"a", "file"}));
  // The base has to exist already; only the parts below it are created.
  EXPECT_FALSE(download::ensure_dir(base + "/missing/parent", {"x"}));
}

}  // namespace
}  // namespace korvane::sftp::browser
