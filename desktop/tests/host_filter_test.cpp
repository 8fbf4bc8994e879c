// The host filter, the sections and the sidebar rows, the status level, and
// the name lookup.
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "desktop/workspace/hosts/host_list.h"

namespace korvane::desktop::workspace {
namespace {
using i18n::Language;

// Builds a group the way the book would hold it. The chain lists its parents outermost first, so
// Berlin under Servers and Europe gets the path "Servers / Europe / Berlin", and the last in the
// chain becomes parent_id. An empty chain makes a top-level group without a parent_id.
GroupRow group(const std::string& name, const std::vector<const GroupRow*>& chain = {}) {
  GroupRow g;
  g.entry.id = RecordId::make();
  g.entry.name = name;
  std::string path;
  for (auto* a : chain) path += a->entry.name + " / ";
  g.path = path + name;
  // A group is its own first ancestor. The chain is then walked backwards, so the nearest parent
  // comes next: Berlin, Europe, Servers.
  g.ancestors.push_back(g.entry.id);
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) g.ancestors.push_back((*it)->entry.id);
  if (!chain.empty()) g.entry.parent_id = chain.back()->entry.id;
  return g;
}

// Without g the host has no group at all. An id that no group carries is stored unchecked, which
// is how tests make a host of an unknown group.
vault::records::Host host(const std::string& name, const std::string& address, std::optional<RecordId> g = {},
                 std::vector<RecordId> tags = {}) {
  vault::records::Host h;
  h.id = RecordId::make();
  h.name = name;
  h.address = address;
  h.group_id = g;
  for (auto& t : tags) h.tag_ids[t] = true;
  return h;
}

// The data one filter works on. Tests pass the query as a user would type it, since filter()
// normalizes it before the HostFilter sees it.
struct Book {
  std::vector<GroupRow> groups;
  std::vector<TagRow> tags;
  std::vector<HostEntry> hosts;
  Endpoints endpoints;
  HostFilter filter(std::string q, GroupFilter f = {}, bool subgroups = false) const {
    return HostFilter(normalize_query(q), f, subgroups, groups, tags, endpoints);
  }
};

// Servers > Europe > Berlin, two groups called "Lab" under different parents.
Book fixture() {
  // Tests name groups and hosts by their position here, so an insertion in the middle shifts their
  // expectations; new entries belong at the end.
  Book b;
  b.groups.push_back(group("Servers"));
  // The pointers into b.groups are read only inside group(), which returns by value before
  // push_back can move the vector's storage.
  b.groups.push_back(group("Europe", {&b.groups[0]}));
  b.groups.push_back(group("Berlin", {&b.groups[0], &b.groups[1]}));
  b.groups.push_back(group("Lab", {&b.groups[0]}));
  b.groups.push_back(group("Lab"));
  b.tags.push_back({RecordId::make(), "prod", {}});
  // This tag answers to a second id in "also". Mail carries just that second id, so the query "db"
  // finds it only if further ids are resolved to the tag's name.
  b.tags.push_back({RecordId::make(), "db", {RecordId::make()}});
  b.hosts.push_back(host("web1", "10.0.0.1", b.groups[0].entry.id, {b.tags[0].id}));
  b.hosts.push_back(host("Mail", "mail.example.org", b.groups[2].entry.id, {b.tags[1].also[0]}));
  b.hosts.push_back(host("lab-a", "192.168.1.2", b.groups[3].entry.id));
  b.hosts.push_back(host("lab-b", "192.168.1.3", b.groups[4].entry.id));
  b.hosts.push_back(host("loose", "loose.example.org"));
  b.hosts.push_back(host("orphan", "orphan.example.org", RecordId::make()));  // unknown group
  b.hosts.push_back(UnsupportedEntry{RecordId::make(), "future record"});
  // Only web1 has a cached endpoint, so text such as "root@" can match no other host.
  b.endpoints[std::get<vault::records::Host>(b.hosts[0]).id] = "root@10.0.0.1:22";
  return b;
}

// Lists the admitted entries in book order, unsupported ones included, so the expectations check
// order as well as membership.
std::vector<std::string> names(const Book& b, const HostFilter& f) {
  std::vector<std::string> out;
  for (const auto& e : b.hosts)
    if (f.matches(e)) out.push_back(entry_name(e));
  return out;
}

using Names = std::vector<std::string>;

TEST(HostFilter, QueryFieldModeSubgroupsTable) {
  const Book b = fixture();
  const GroupFilter all{};
  // Ungrouped means no group id at all. The orphan has one, though unknown, so this mode leaves it
  // out and lists "loose" alone.
  const GroupFilter ungrouped{GroupFilterMode::ungrouped, {}};
  const GroupFilter servers{GroupFilterMode::group, b.groups[0].entry.id};
  const GroupFilter europe{GroupFilterMode::group, b.groups[1].entry.id};
  struct Case {
    const char* what;
    std::string query;
    GroupFilter filter;
    bool subgroups;
    Names expect;
  };
  // Subgroups follow the ancestors, not the names: Servers with subgroups takes Mail through
  // Berlin and Europe, and lab-a through "Servers / Lab", but not lab-b, whose "Lab" is a
  // top-level group. Europe alone is empty because its only host sits one level down in Berlin.
  const std::vector<Case> cases = {
      {"empty query lists all", "", all, false, {"web1", "Mail", "lab-a", "lab-b", "loose", "orphan", "future record"}},
      {"name, any case, trimmed", "  WEB ", all, false, {"web1"}},
      {"address", "192.168.1.3", all, false, {"lab-b"}},
      {"endpoint text", "root@", all, false, {"web1"}},
      {"group label is the path", "servers / europe", all, false, {"Mail"}},
      {"group label of a child", "berlin", all, false, {"Mail"}},
      {"tag name", "prod", all, false, {"web1"}},
      {"further tag id", "db", all, false, {"Mail"}},
      {"unsupported by name", "future", all, false, {"future record"}},
      {"nothing", "zzz", all, false, {}},
      {"hosts without group", "", ungrouped, false, {"loose"}},
      {"one group without subgroups", "", servers, false, {"web1"}},
      {"one group with subgroups", "", servers, true, {"web1", "Mail", "lab-a"}},
      {"subgroups and a query", "lab", servers, true, {"lab-a"}},
      {"middle group with subgroups", "", europe, true, {"Mail"}},
      {"middle group alone", "", europe, false, {}},
      {"unsupported hidden by a group filter", "future", ungrouped, false, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(names(b, b.filter(c.query, c.filter, c.subgroups)), c.expect) << c.what;
}

TEST(HostFilter, SubgroupToggleTwiceReturnsTheFirstResult) {
  const Book b = fixture();
  const GroupFilter servers{GroupFilterMode::group, b.groups[0].entry.id};
  auto first = names(b, b.filter("", servers, false));
  // Shows that the switch has an effect here: one host without subgroups, three with them.
  // Otherwise the comparison below would hold for a switch that did nothing.
  EXPECT_NE(first, names(b, b.filter("", servers, true)));
  EXPECT_EQ(first, names(b, b.filter("", servers, false)));
}

TEST(HostFilter, UnicodeQueryIsLowerCased) {
  Book b = fixture();
  // The capital Ä is outside ASCII, so lower-casing only A to Z would miss this host. The result
  // still shows the name in its own spelling.
  b.hosts.push_back(host("ÄRZTE-Server", "x"));
  EXPECT_EQ(names(b, b.filter(" ärzte ")), Names{"ÄRZTE-Server"});
}

TEST(NameLookup, LaterEntryWinsAndEmptyListsMiss) {
  RecordId shared = RecordId::make();
  // Both tags claim the same further id, so list order decides which name the lookup keeps for it.
  std::vector<TagRow> tags = {{RecordId::make(), "first", {shared}}, {RecordId::make(), "second", {shared}}};
  auto n = name_lookup({}, tags);
  EXPECT_EQ(n.tags.at(shared), "second");
  auto empty = name_lookup({}, {});
  EXPECT_TRUE(empty.groups.empty());
  EXPECT_TRUE(empty.tags.empty());
}

// Follows the fixture through host_sections and sidebar_rows. Both leave out groups without a
// listed host and put what has no known group at the end, but they differ in titles and in
// unsupported entries.
TEST(HostSections, OtherHostsLastWithUnknownGroupAndUnsupported) {
  const Book b = fixture();
  auto s = host_sections(b.hosts, b.groups, b.filter(""), true);
  ASSERT_EQ(s.size(), 5u);  // Servers, Berlin, Lab, Lab, other (Europe has no host)
  EXPECT_EQ(s[1].index, 2u);  // the index is the group's position, not a running count
  EXPECT_EQ(section_title(Language::English, s[2], b.groups), "Servers / Lab");
  EXPECT_EQ(section_title(Language::English, s[3], b.groups), "Lab");
  EXPECT_FALSE(s[4].group);
  // For the other section the index is one past the last group, here 5, so it must not be used to
  // look up a group; check the group flag first.
  EXPECT_EQ(s[4].index, b.groups.size());
  // Entries are positions in b.hosts: loose has no group, orphan an unknown one, and the future
  // record cannot be read as a host.
  EXPECT_EQ(s[4].entries, (std::vector<std::size_t>{4, 5, 6}));
  EXPECT_EQ(section_title(Language::English, s[4], b.groups), "Other hosts");
  // The sidebar heads each group by its own name, not its path.
  std::vector<std::string> headings;
  for (const auto& r : sidebar_rows(Language::English, b.hosts, b.groups, b.filter("")))
    if (r.kind == SidebarRow::heading) headings.push_back(r.title);
  EXPECT_EQ(headings, (std::vector<std::string>{"Servers", "Berlin", "Lab", "Lab", "Other hosts"}));
}

// Tells a book without hosts from a filter that admits none: both have no sections, so the host
// list itself decides. An empty key means there is something to show.
TEST(HostSections, EmptyStateKeys) {
  const Book b = fixture();
  EXPECT_EQ(empty_state_key({}, {}), "hosts.empty");
  EXPECT_EQ(empty_state_key(b.hosts, host_sections(b.hosts, b.groups, b.filter("zzz"), true)), "hosts.no_results");
  EXPECT_EQ(empty_state_key(b.hosts, host_sections(b.hosts, b.groups, b.filter(""), true)), "");
}

TEST(SidebarRows, NoGroupsGivesOneOtherHeadingAndCounts) {
  Book b;
  for (int i = 0; i < 1000; ++i) b.hosts.push_back(host("h" + std::to_string(i), "a"));
  auto rows = sidebar_rows(Language::English, b.hosts, b.groups, b.filter(""));
  // A thousand host rows and the one heading above them, which carries the count.
  ASSERT_EQ(rows.size(), 1001u);
  EXPECT_EQ(rows[0].title, "Other hosts");
  EXPECT_EQ(host_count_text(Language::English, rows[0].count), "1000 hosts");
  EXPECT_EQ(host_count_text(Language::English, 1), "1 host");
  EXPECT_EQ(host_count_text(Language::English, 0), "0 hosts");
}

// Property-style: over random books, the sidebar rows keep their invariants and
// list exactly the usable hosts the filter admits.
TEST(SidebarRows, InvariantsOverRandomBooks) {
  // A fixed seed, so the random draws are the same on each run and a failure can be repeated.
  std::mt19937 rng(7);
  for (int round = 0; round < 200; ++round) {
    Book b;
    const int groups = int(rng() % 6);
    for (int g = 0; g < groups; ++g) {
      std::vector<const GroupRow*> chain;
      // The chain holds the direct parent alone, even if that parent has one too, so these paths
      // are at most two names long.
      if (g > 0 && rng() % 2) chain.push_back(&b.groups[rng() % b.groups.size()]);
      // The first pass makes room for eight, more than the five groups a round can have. Later
      // pushes therefore never move the vector, and the pointer in chain stays valid.
      b.groups.reserve(8);
      // Two draws in three give "Lab", so equal names are common and rows cannot be told apart by
      // title. No group is ever called "Other hosts", which the heading check below relies on.
      b.groups.push_back(group(rng() % 3 ? "Lab" : "G" + std::to_string(g), chain));
    }
    const int hosts = int(rng() % 30);
    for (int h = 0; h < hosts; ++h) {
      if (rng() % 10 == 0) {
        b.hosts.push_back(UnsupportedEntry{RecordId::make(), "u" + std::to_string(h)});
        continue;
      }
      std::optional<RecordId> gid;
      // 1 picks a known group if there is one, 2 an id no group has, and 0 and 3 leave the host
      // ungrouped.
      auto pick = rng() % 4;
      if (pick == 1 && !b.groups.empty()) gid = b.groups[rng() % b.groups.size()].entry.id;
      if (pick == 2) gid = RecordId::make();
      b.hosts.push_back(host((rng() % 2 ? "web" : "db") + std::to_string(h), "10.0.0." + std::to_string(h), gid));
    }
    GroupFilter f;
    if (!b.groups.empty() && rng() % 2) f = {GroupFilterMode::group, b.groups[rng() % b.groups.size()].entry.id};
    const char* queries[] = {"", "web", "db1", "lab", "10.0.0.1"};
    auto filter = b.filter(queries[rng() % 5], f, rng() % 2);
    auto rows = sidebar_rows(Language::English, b.hosts, b.groups, filter);

    std::set<std::size_t> seen;
    std::size_t other_headings = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (rows[i].kind == SidebarRow::heading) {
        // Has to come before the look at the next row, which would otherwise read past the end.
        ASSERT_LT(i + 1, rows.size()) << "ends with a heading";
        ASSERT_EQ(rows[i + 1].kind, SidebarRow::host) << "adjacent headings";
        std::size_t n = 0;
        // Counts the host rows up to the next heading or the end, which is what the heading's own
        // count must equal.
        for (std::size_t j = i + 1; j < rows.size() && rows[j].kind == SidebarRow::host; ++j) ++n;
        EXPECT_EQ(rows[i].count, n);
        if (rows[i].title == "Other hosts") ++other_headings;
        else EXPECT_EQ(other_headings, 0u) << "Other hosts is the last heading";
      } else {
        ASSERT_LT(rows[i].index, b.hosts.size());
        const auto* h = std::get_if<vault::records::Host>(&b.hosts[rows[i].index]);
        ASSERT_NE(h, nullptr) << "unsupported records never appear";
        EXPECT_TRUE(filter.matches(*h));
        EXPECT_TRUE(seen.insert(rows[i].index).second) << "each host once";
      }
    }
    EXPECT_LE(other_headings, 1u);
    std::size_t admitted = 0;
    for (const auto& e : b.hosts) admitted += std::holds_alternative<vault::records::Host>(e) && filter.matches(e);
    // The loop above showed that each listed row is an admitted host and appears once. Equal
    // counts then mean that no admitted host was left out.
    EXPECT_EQ(seen.size(), admitted);
  }
}

TEST(TagLine, SortedByBytesJoinedWithDots) {
  std::vector<TagRow> tags = {{RecordId::make(), "prod", {}}, {RecordId::make(), "db", {}}, {RecordId::make(), "eu", {}}};
  // The fourth id belongs to no tag, so it must vanish from the line without leaving an empty part
  // or a stray dot.
  auto h = host("x", "y", {}, {tags[0].id, tags[1].id, tags[2].id, RecordId::make()});
  EXPECT_EQ(tag_line(h, name_lookup({}, tags)), "db · eu · prod");
  EXPECT_EQ(tag_line(host("x", "y"), name_lookup({}, tags)), "");
}

// A cached endpoint replaces the whole text. Without one the address still shows, followed by the
// reason the login is missing.
TEST(EndpointText, CachedOrFallbackWithAddress) {
  auto h = host("x", "10.1.1.1");
  Endpoints e;
  EXPECT_EQ(endpoint_text(Language::English, h, e), "10.1.1.1 · Login settings unavailable");
  e[h.id] = "me@10.1.1.1:22";
  EXPECT_EQ(endpoint_text(Language::English, h, e), "me@10.1.1.1:22");
}

// One status function for the host list, the tab strip and the sidebar.
TEST(HostStatus, OneFunctionTable) {
  const RecordId h = RecordId::make();
  const RecordId other = RecordId::make();
  struct Case {
    const char* what;
    std::vector<AttemptState> attempts;
    std::optional<RecordId> shown;
    bool dialog;
    std::map<RecordId, std::uint8_t> levels;
    std::uint8_t expect;
  };
  auto attempt = [&](bool failed, bool waiting, bool aside) {
    AttemptState a;
    a.host = h;
    a.failed = failed;
    a.prompt_waiting = waiting;
    a.prompt_set_aside = aside;
    return a;
  };
  const std::vector<Case> cases = {
      {"nothing", {}, {}, false, {}, 0},
      {"tabs only: highest", {}, {}, false, {{h, 5}}, 5},
      {"failure", {attempt(true, true, false)}, {}, false, {{h, 5}}, 0},
      {"prompt waiting", {attempt(false, true, false)}, {}, false, {}, 6},
      {"prompt set aside", {attempt(false, false, true)}, {}, false, {}, 6},
      {"shown with an open prompt dialog", {attempt(false, false, false)}, h, true, {}, 6},
      {"shown without a dialog", {attempt(false, false, false)}, h, false, {}, 3},
      {"another host shown with a dialog", {attempt(false, false, false)}, other, true, {}, 3},
      {"the attempt wins over tabs", {attempt(false, false, false)}, {}, false, {{h, 5}}, 3},
  };
  for (const auto& c : cases) {
    // The inputs point into the case, so the case must outlive the call; here the cases vector
    // holds it throughout.
    StatusInputs in{&c.attempts, c.shown, c.dialog, &c.levels};
    EXPECT_EQ(host_status(h, in), c.expect) << c.what;
  }
}

TEST(HostStatus, LevelsKeepTheHighestAndSkipLocalTabs) {
  const RecordId h = RecordId::make();
  // The lower level comes second, so keeping the last one seen would give 4. The entry without a
  // host adds no key, hence one level in all.
  auto levels = host_session_levels({{h, 5}, {h, 4}, {std::nullopt, 2}});
  EXPECT_EQ(levels.size(), 1u);
  EXPECT_EQ(levels.at(h), 5);
  EXPECT_EQ(status_key(5), "status.connected");
}

}  // namespace
}  // namespace korvane::desktop::workspace
