/*
 * Carries the group page's save and delete requests to the host book, and turns a view of the book
 * into the lists the group page and host editor show. Saving first compares the page's opened form
 * with the record read last, then hands the old and the new record to the book together. Deleting
 * takes two steps: plan_delete() makes a plan, and remove() carries it out. The list builders only
 * read the BookView; the result of route_hosts() has the type the choice builders take to word a
 * route.
 */
#include "desktop/workspace/groups/group_backend.h"

#include <chrono>

#include "common/display_safe.h"
#include "core/hostbook/group_calls.h"
#include "desktop/workspace/hosts/host_book_calls.h"

namespace korvane::desktop::workspace {
namespace {

using core::hostbook::HostBook;

std::int64_t now_ms() { return core::hostbook::epoch_millis(std::chrono::system_clock::now()); }

}  // namespace

// Without r.saved the group is new: the values start from defaults and no expected record is
// passed. The refusal below calls `done` directly, before any work is queued.
void HostBookGroups::save(groups::SaveRequest r, std::function<void(Result<void>)> done) {
  vault::records::Group values;
  std::optional<core::hostbook::groups::ExpectedGroup> expected;
  if (r.saved) {
    // Compares whole forms. If the page opened with one port and the record read since has
    // another, the save ends here and the book is not asked.
    auto it = records_.find(r.saved->id);
    // The page opened another state of the group than the one read last.
    if (it == records_.end() || core::hostbook::groups::form_of(it->second) != r.saved->form)
      return done(fail(CodedError::core(ErrorCode::already_exists)));
    values = it->second;  // notes, sort key and the other settings stay
    // Holds the record as it was before the edits below, so save_group() gets both the state the
    // change was based on and the new one.
    expected = core::hostbook::groups::ExpectedGroup{it->first, it->second};
  }
  const auto& f = r.form;
  // Only the form's fields are copied over the record. A field added to the form needs its own
  // line here, or its edits are lost without an error.
  values.name = f.name;
  values.parent_id = f.parent_id;
  values.params.user = f.user;
  values.params.auth_order = f.auth_order;
  values.params.key_ids = f.key_ids;
  values.params.port = f.port;
  values.params.session_attach = f.session_attach;
  backend_.run<Result<void>>(
      [expected = std::move(expected), values = std::move(values)](HostBook& book) -> asio::awaitable<Result<void>> {
        // The time is read when this work runs, not when save() was called.
        co_return co_await core::hostbook::groups::save_group(book, expected, values, now_ms());
      },
      std::move(done));
}

// First step of a delete. The form goes along with the id, so the plan is made against the group
// as the caller knows it.
void HostBookGroups::plan_delete(groups::GroupValues g,
                                 std::function<void(Result<core::hostbook::groups::GroupDeletePlan>)> done) {
  using R = Result<core::hostbook::groups::GroupDeletePlan>;
  backend_.run<R>(
      [g = std::move(g)](HostBook& book) -> asio::awaitable<R> {
        co_return co_await core::hostbook::groups::plan_group_delete(book, g.id, g.form);
      },
      std::move(done));
}

void HostBookGroups::remove(core::hostbook::groups::GroupDeletePlan p, std::function<void(Result<void>)> done) {
  backend_.run<Result<void>>(
      [p = std::move(p)](HostBook& book) -> asio::awaitable<Result<void>> {
        co_return co_await core::hostbook::groups::delete_group(book, p, now_ms());
      },
      std::move(done));
}

std::vector<groups::GroupRow> page_rows(const BookView& v) {
  std::vector<groups::GroupRow> out;
  out.reserve(v.groups.size());
  for (const auto& g : v.groups) {
    groups::GroupRow row;
    row.values.id = g.entry.id;
    // A group without a record still gets its row, with just the name filled in and the rest of
    // the form at its defaults.
    if (auto it = v.group_records.find(g.entry.id); it != v.group_records.end())
      row.values.form = core::hostbook::groups::form_of(it->second);
    else
      row.values.form.name = g.entry.name;
    row.label = g.path;
    // Reversed on the way: ancestors {b, a} become the path {a, b}.
    row.path.assign(g.ancestors.rbegin(), g.ancestors.rend());
    row.height = g.height;
    out.push_back(std::move(row));
  }
  return out;
}

// Entries that are not hosts are listed too, with their flag false and no jumps.
std::vector<host_editor::HostListEntry> route_hosts(const BookView& v) {
  std::vector<host_editor::HostListEntry> out;
  out.reserve(v.hosts.size());
  for (const auto& e : v.hosts) {
    host_editor::HostListEntry h{entry_id(e), entry_name(e), {}, std::holds_alternative<vault::records::Host>(e), {}};
    if (auto it = v.endpoints.find(h.id); it != v.endpoints.end()) h.endpoint = it->second;
    if (const auto* host = std::get_if<vault::records::Host>(&e)) {
      // The host's own jump wins, and the group's is looked up only when the host has none. A jump
      // of its own that is not a chain therefore leaves `jumps` empty instead of taking the
      // group's chain.
      std::optional<vault::records::JumpSpec> jump = host->params.jump;
      if (!jump && host->group_id)
        if (auto g = v.group_params.find(*host->group_id); g != v.group_params.end()) jump = g->second.jump.value;
      if (jump)
        if (const auto* chain = std::get_if<vault::records::JumpChain>(&*jump)) h.jumps = chain->hosts;
    }
    out.push_back(std::move(h));
  }
  return out;
}

namespace {
// Each text names the group its value comes from. Sign-in and route are set in every case, user
// and port only when there is a value to inherit.
void inherit(i18n::Language l, const std::vector<host_editor::HostListEntry>& hosts,
             const core::hostbook::InheritedParams& e, host_editor::GroupChoice& c) {
  c.auth = host_editor::Inherited{e.auth_order.value, e.auth_order.group};
  const auto route = host_editor::route_text(l, host_editor::route_from_jump(e.jump.value), hosts, e.jump.value,
                                             std::nullopt);
  c.route = host_editor::inherited_text(l, route, e.jump.group);
  if (e.user.value) c.user = host_editor::inherited_text(l, display_safe(*e.user.value), e.user.group);
  if (!e.port.value.empty()) c.port = host_editor::inherited_text(l, e.port.value, e.port.group);
}
}  // namespace

std::vector<host_editor::GroupChoice> group_choices(i18n::Language l, const BookView& v,
                                                    const std::vector<host_editor::HostListEntry>& hosts) {
  std::vector<host_editor::GroupChoice> out;
  out.reserve(v.groups.size());
  for (const auto& g : v.groups) {
    host_editor::GroupChoice c{g.entry.id, g.path, std::nullopt, std::nullopt};
    // A group without resolved parameters stays a choice, with its id and path but no inherited
    // texts.
    if (auto it = v.group_params.find(g.entry.id); it != v.group_params.end()) inherit(l, hosts, it->second, c);
    out.push_back(std::move(c));
  }
  return out;
}

std::optional<host_editor::GroupChoice> ungrouped_choice(i18n::Language l, const BookView& v,
                                                         const std::vector<host_editor::HostListEntry>& hosts) {
  // No value here means the view has no parameters for hosts outside a group; otherwise the choice
  // carries a default id and an empty path, as it stands for no group.
  if (!v.ungrouped_params) return std::nullopt;
  host_editor::GroupChoice c{RecordId{}, {}, std::nullopt, std::nullopt};
  inherit(l, hosts, *v.ungrouped_params, c);
  return c;
}

std::vector<host_editor::VaultTag> vault_tags(const BookView& v) {
  std::vector<host_editor::VaultTag> out;
  out.reserve(v.tags.size());
  for (const auto& t : v.tags) out.push_back({t.id, t.name});
  return out;
}

}  // namespace korvane::desktop::workspace
