// A host row menu's export: the host's ssh_config block goes to the
// clipboard, and the notice line says so, or why the block was not written.
#include <QPointer>

#include "common/display_safe.h"
#include "desktop/i18n/text.h"
#include "desktop/workspace/frame/error_text.h"
#include "desktop/workspace/hosts/host_list_page.h"

namespace korvane::desktop::workspace {

namespace {

// The words of a refusal the host itself explains; none for other errors.
std::optional<std::string_view> refusal_key(const CodedError& e) {
  const auto f = e.details.find("field");
  if (e.code != ErrorCode::invalid_input || f == e.details.end()) return std::nullopt;
  if (f->second == "group") return "hosts.export.in_group";
  if (f->second == "jump") return "hosts.export.jump";
  if (f->second == "proxy_command") return "hosts.export.proxy";
  return std::nullopt;
}

i18n::LocalText host_text(std::string_view key, std::string name) {
  return i18n::LocalText([key = std::string(key), name = std::move(name)](i18n::Language l) {
    return i18n::tr_filled(l, key, "{host}", name);
  });
}

}  // namespace

void HostListPage::set_row_export(RowExport run, std::function<void(const QString&)> copy) {
  row_export_ = std::move(run);
  copy_ = std::move(copy);
}

void HostListPage::export_row(const QString& host_id) {
  const auto id = RecordId::parse(host_id.toStdString());
  if (!id || !row_export_) return;
  const auto* host = find_host(*id);
  if (!host) return;
  row_export_(*id, [self = QPointer<HostListPage>(this), name = display_safe(host->name)](Result<std::string> r) {
    if (!self) return;
    if (r) {
      if (self->copy_) self->copy_(QString::fromStdString(*r));
      self->notices_.set_notice(host_text("hosts.export.copied", name));
    } else if (auto key = refusal_key(r.error())) {
      self->notices_.set_notice(host_text(*key, name));
    } else {
      self->notices_.set_notice(error_notice(r.error()));
    }
    self->notify();
  });
}

}  // namespace korvane::desktop::workspace
