// links: korvane_desktop
// The search palette over a large book:
//   media_palette_open_ms  opening the palette (its sections built, 500 snippets taken in,
//                          the rows its view shows made: the first 40) with 10000 hosts,
//                          20 groups and 30 tags in the book; median of 21 openings
//   media_palette_key_ms   one keystroke of a search typed into it (the matches and the rows
//                          in view), median over the keys
//   media_palette_rows     the rows of the open palette
#include <QAbstractItemModel>
#include <QGuiApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_common.h"
#include "bench/host_rows.h"
#include "desktop/workspace/frame/workspace.h"
#include "desktop/workspace/hosts/host_list_page.h"
#include "desktop/workspace/palette/command_palette.h"
#include "desktop/workspace/snippets/snippet_backend.h"
#include "desktop/workspace/snippets/snippets_page.h"
#include "desktop/workspace/terminals/terminal_tabs.h"
#include "desktop/ui/workspace_pages.h"

namespace ws = korvane::desktop::workspace;
namespace rec = korvane::vault::records;
using korvane::RecordId;
using korvane::Result;
using korvane::bench::Clock;

namespace {

// The host book's answer, at once: the palette's own work is what is timed.
class Snippets final : public ws::snippets::SnippetBackend {
public:
  explicit Snippets(std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
      rec::Snippet s;
      s.id = RecordId::make();
      s.name = "snippet " + std::to_string(i) + " restart service";
      s.body = "systemctl restart {{service}} && journalctl -u {{service}} -n {{lines=20}}";
      rows_.push_back(s);
    }
  }
  void list(std::function<void(Result<std::vector<ws::snippets::SnippetRow>>)> done) override { done(rows_); }
  void save(korvane::core::hostbook::snippets::Draft, std::vector<RecordId>, std::function<void(Result<RecordId>)>) override {}
  void remove(RecordId, korvane::core::hostbook::snippets::Baseline, std::function<void(Result<void>)>) override {}
  void fill(RecordId, std::function<void(Result<std::optional<ws::snippets::FillFields>>)>) override {}
  void prepare(korvane::core::hostbook::snippets::RunRequest,
               std::function<void(Result<korvane::core::hostbook::snippets::RunAnswer>)>) override {}

private:
  std::vector<ws::snippets::SnippetRow> rows_;
};

}  // namespace

int main(int argc, char** argv) {
  const std::string prefix = argc > 1 ? argv[1] : "";
  if (!korvane::bench::wants(prefix, "media_palette_open_ms") && !korvane::bench::wants(prefix, "media_palette_key_ms"))
    return 0;
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QGuiApplication app(argc, argv);
  ws::Workspace w(korvane::desktop::i18n::Language::English, std::make_unique<korvane::bench::NowClock>(), korvane::desktop::ui::workspace_pages);
  const auto book = korvane::bench::numbered_hosts(10000);
  w.host_list().set_host_book(book.hosts, book.groups, book.tags, book.endpoints);
  ws::snippets::SnippetsPage page(w, std::make_unique<Snippets>(500));
  ws::palette::CommandPalette palette(w, &page);

  // What the list view reads: the row count, then the rows it shows.
  auto* model = qobject_cast<QAbstractItemModel*>(palette.row_model());
  auto read_view = [model] {
    const int n = model->rowCount();
    for (int r = 0; r < std::min(n, 40); ++r)
      for (int role : {ws::palette::PaletteRows::heading, ws::palette::PaletteRows::title,
                       ws::palette::PaletteRows::usable, ws::palette::PaletteRows::current})
        (void)model->data(model->index(r, 0), role);
    return std::size_t(n);
  };
  std::vector<double> open, keys;
  std::size_t rows = 0;
  for (int i = 0; i < 21; ++i) {
    const auto t0 = Clock::now();
    palette.open_palette();
    rows = read_view();
    open.push_back(korvane::bench::ms_since(t0));
    if (i == 0) {
      for (const char* q : {"s", "se", "ser", "serv", "server-9", "server-99", "snip", "snippet 4", "group-1", "restart"}) {
        const auto k0 = Clock::now();
        palette.set_query(QString::fromLatin1(q));
        (void)read_view();
        keys.push_back(korvane::bench::ms_since(k0));
      }
    }
    palette.close();
  }
  std::printf("media_palette_rows: %zu\nmedia_palette_open_ms: %.2f\nmedia_palette_key_ms: %.2f\n", rows,
              korvane::bench::median(open), korvane::bench::median(keys));
  std::fflush(stdout);
  return 0;
}
