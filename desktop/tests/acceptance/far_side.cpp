/*
 * Sets up the login user at the far end of an SSH connection and drives the program's window
 * through the steps a user takes to reach it. RemoteUser writes the user's shell profile, which
 * records what each login shell receives below a folder named after the server's port, and reads
 * those logs back. The window steps share one pattern: wait for a look that shows what is needed,
 * act on that look, and give up with false or nothing once a wait comes back empty. For a first
 * connection the order is add_host, trust_key, give_password, then plain_shell where the host
 * offers sessions.
 */
#include "desktop/tests/acceptance/far_side.h"

#include <unistd.h>

#include <algorithm>
#include <regex>

namespace korvane::acceptance {
namespace {

// The login runs under `script`, which logs what the shell receives into a
// folder named after the server's port (each test process has its own sshd).
constexpr const char* kProfile =
    "if [ -z \"$KV_RECORDED\" ] && [ -t 0 ] && [ -n \"$SSH_CONNECTION\" ]; then\n"
    "  export KV_RECORDED=1\n"
    "  d=\"$HOME/in/${SSH_CONNECTION##* }\"; mkdir -p \"$d\"\n"
    "  exec script -q -f -I \"$d/$$.in\" -O /dev/null -c 'bash -l'\n"
    "fi\n"
    ". ~/.bashrc\n";
// The prompt is fixed because the steps wait for it, and PROMPT_COMMAND is unset so that nothing a
// system profile put there can alter it.
constexpr const char* kRc = "PS1='kv$ '\nunset PROMPT_COMMAND\nHISTFILE=\n";

// Hands the file to the far user, whose shell reads it. A file that already holds the text is left
// alone, so runs that share the user do not keep replacing it.
void put(const ts::TestUser& u, const std::string& name, const std::string& text) {
  const auto f = u.home / name;
  if (ts::read_file(f) != text) ts::write_file_atomic(f, text, 0644, int(u.uid), int(u.gid));
}

}  // namespace

// The pointers come from the look, which must outlive them. The length test tells rows from other
// items: a hyphenated id is 32 digits and 4 hyphens, so with "edit-" a row's name has 41
// characters, while "edit-connection" has 15 and is left out.
std::vector<const Item*> host_row_buttons(const Look& l, const std::string& prefix) {
  std::vector<const Item*> out;
  for (const auto* it : l.starting(prefix))
    if (it->visible && it->name.size() == prefix.size() + 36) out.push_back(it);  // a hyphenated id
  std::stable_sort(out.begin(), out.end(), [](const Item* a, const Item* b) { return a->y < b->y; });
  return out;
}

const Item* first_row_button(const Look& l, const std::string& prefix) {
  const auto all = host_row_buttons(l, prefix);
  return all.empty() ? nullptr : all.front();
}

// The tab titled `title` (any tab for an empty one) closed from its button,
// the question about its sessions answered; true once it is gone.
bool close_tab(Program& p, const std::string& title) {
  // Filled in by the predicate below. The wait ends on the look that satisfied it, so the key
  // belongs to a tab whose close button is in that look.
  std::string key;
  auto l = p.wait([&](const Look& m) {
    for (const auto* i : m.starting("tab-")) {
      const auto& n = i->name;
      if (!i->visible || n.size() <= 10 || !n.ends_with("-title") || (!title.empty() && i->text != title)) continue;
      // "tab-" takes 4 characters and "-title" 6: "tab-ab-title" has 12, so 2 characters from
      // position 4 give "ab". The size check above keeps out "tab-title", where the two overlap
      // and the subtraction would wrap around.
      key = n.substr(4, n.size() - 10);
      return m.shown("tab-close-" + key);
    }
    return false;
  }, "the tab " + title);
  if (!l) return false;
  p.click(*l, "tab-close-" + key);
  // A tab may close without a question, so the wait ends on either outcome, and the confirm button
  // is clicked only if it is there.
  if (auto q = p.wait([&](const Look& m) { return m.shown("dialog.close_sessions.confirm") || !m.shown("tab-close-" + key); },
                      "the tab closing");
      q && q->shown("dialog.close_sessions.confirm"))
    p.click(*q, "dialog.close_sessions.confirm");
  return p.wait([&](const Look& m) { return !m.shown("tab-close-" + key); }, "the tab gone").has_value();
}

std::vector<const Item*> visible_starting(const Look& l, const std::string& prefix) {
  std::vector<const Item*> out;
  for (const auto* it : l.starting(prefix))
    if (it->visible) out.push_back(it);
  return out;
}

bool add_group(Program& p, const std::string& name) {
  auto list = p.wait([](const Look& l) { return l.shown("manage-groups"); }, "the groups button");
  if (!list) return false;
  p.click(*list, "manage-groups");
  auto page = p.wait([](const Look& l) { return l.shown("groups-page") && l.shown("new-group"); }, "the groups page");
  if (!page) return false;
  // Counted before the form opens, since groups may exist already: with 2 rows now, the save is
  // taken as done at 3. The new row's name is not compared.
  const auto before = visible_starting(*page, "edit-group-").size();
  p.click(*page, "new-group");
  auto form = p.wait([](const Look& l) { return l.shown("group-name") && l.shown("save-group"); }, "the group form");
  if (!form) return false;
  p.click(*form, "group-name");
  p.type(name);
  p.click(*form, "save-group");
  return p.wait([&](const Look& l) { return visible_starting(l, "edit-group-").size() == before + 1; },
                "the group saved, in the list")
      .has_value();
}

bool put_first_host_in_group(Program& p) {
  auto hosts = p.wait([](const Look& l) { return l.shown("host-list-page") && first_row_button(l, "edit-"); },
                      "the host list with a host");
  if (!hosts) return false;
  p.click(*first_row_button(*hosts, "edit-"));
  auto editor = p.wait([](const Look& l) { return l.shown("choose-host-group"); }, "the host's editor");
  if (!editor) return false;
  p.click(*editor, "choose-host-group");
  // Nothing while "None" is the only entry visible, which keeps the wait below going until a real
  // group is listed.
  auto group = [](const Look& l) -> const Item* {
    for (const auto* it : visible_starting(l, "host-group-"))
      if (it->name != "host-group-None" && it->name != "host-groups") return it;
    return nullptr;
  };
  auto chooser = p.wait([&](const Look& l) { return group(l) != nullptr; }, "the group chooser");
  if (!chooser) return false;
  // Looked up anew in the look the wait returned, as the pointers found during the wait belong to
  // that moment's look. The predicate held for this one, so it cannot be null.
  p.click(*group(*chooser));
  if (!click_in_editor(p, "save")) return false;
  return p.wait([](const Look& l) { return l.shown("host-list-page") && !l.shown("host-address"); }, "the host saved")
      .has_value();
}

// A folder that is missing or cannot be opened counts as 0, and an error while walking on ends the
// count with what was found so far; neither throws.
std::size_t files_below(const fs::path& root) {
  std::size_t n = 0;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
    if (it->is_regular_file(ec) && !it->path().filename().string().ends_with(".korvane-part")) ++n;
  return n;
}

// The home can be shared by several test processes at once, so the profile files are compared and
// written under a lock.
RemoteUser::RemoteUser(const std::string& name) : user_(ts::ensure_login_user(name)) {
  {
    ts::FileLock lock("/tmp/korvane-" + name + "-files.lock");
    // Inside `script` the login shell reads this profile again; KV_RECORDED, exported before, then
    // skips the recording and goes on to .bashrc. Logins without a terminal, such as a single
    // remote command, are not recorded.
    put(user_, ".bash_profile", kProfile);
    put(user_, ".bashrc", kRc);
  }
  inputs_ = user_.home / "in" / std::to_string(World::get().sshd().port());
  std::error_code ec;
  // An earlier run may have had the same port; its logs would otherwise show up in received().
  fs::remove_all(inputs_, ec);
}

RemoteUser::~RemoteUser() {
  std::error_code ec;
  fs::remove_all(inputs_, ec);
  fs::remove_all(user_.home / ("files-" + std::to_string(::getpid())), ec);
}

// Empty until the first recorded login creates the folder. The logs are joined in directory order,
// which need not be the order of the logins.
std::string RemoteUser::received() const {
  std::string all;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(inputs_, ec)) all += ts::read_file(e.path());
  return all;
}

// The folder carries this process's id, so runs sharing the user keep apart, and belongs to the
// far user, whose commands write into it.
fs::path RemoteUser::file(const std::string& name) const {
  const auto d = user_.home / ("files-" + std::to_string(::getpid()));
  if (!fs::exists(d)) {
    fs::create_directories(d);
    if (::chown(d.c_str(), user_.uid, user_.gid) != 0) throw std::runtime_error("cannot hand " + d.string() + " over");
  }
  // Each call deletes what lies under that name, so the path handed out is free. Keep the path
  // rather than asking again for a file still in use.
  fs::remove(d / name);
  return d / name;
}

bool HostSteps::add_host(const std::string& name, int port, bool connect) {
  auto start = p.wait([](const Look& l) { return l.shown("add-host") || l.shown("sidebar-new-host"); },
                      "a way to add a host");
  if (!start) return false;
  p.click(*start, start->shown("add-host") ? "add-host" : "sidebar-new-host");
  const auto opened = [](const Look& l) { return l.shown("host-address"); };
  // A shorter wait than the usual one for this first try, as the click may have been lost and is
  // then repeated below.
  auto editor = p.wait(opened, "the host editor", 10s);
  if (!editor) {
    // A click in the moment a task holds the window's wait is swallowed, as
    // all input under the wait is, before the layer shows: a user clicks again.
    auto again = p.wait([](const Look& l) { return l.shown("add-host") || l.shown("sidebar-new-host"); },
                        "a way to add a host");
    if (!again) return false;
    p.click(*again, again->shown("add-host") ? "add-host" : "sidebar-new-host");
    editor = p.wait(opened, "the host editor");
  }
  if (!editor) return false;
  const std::vector<std::pair<std::string, std::string>> fields = {
      {"host-name", name}, {"host-address", "127.0.0.1"}, {"host-user", far.name()}, {"host-port", std::to_string(port)}};
  // All fields are clicked by the one look taken when the editor opened, so the form must not move
  // while it is filled in.
  for (const auto& [field, text] : fields) {
    p.click(*editor, field);
    p.type(text);
  }
  p.click(*editor, "choose-sign-in");
  auto chooser = p.wait([](const Look& l) { return l.shown("use-password"); }, "the sign-in chooser");
  if (!chooser) return false;
  p.click(*chooser, "use-password");
  // "save-connect" shows that the editor is back in front, also when plain "save" is the button
  // clicked next.
  auto chosen = p.wait([](const Look& l) { return !l.shown("use-password") && l.shown("save-connect"); },
                       "password sign-in chosen");
  if (!chosen) return false;
  // True means only that the button was clicked; whether the host was saved or reached shows in
  // the next step's wait.
  p.click(*chosen, connect ? "save-connect" : "save");
  return true;
}

// For a first connection only: with the key already known no question comes, and the wait runs
// out.
bool HostSteps::trust_key() {
  auto q = p.wait([](const Look& l) { return l.shown("prompt-dialog") && l.shown("dialog-button-2"); },
                  "the host-key question");
  if (!q) return false;
  p.click(*q, "dialog-button-2");
  return true;
}

// Qualified, because the member of the same name hides the free function and would call itself.
bool HostSteps::click_in_editor(const std::string& name) { return acceptance::click_in_editor(p, name); }

bool click_in_editor(Program& p, const std::string& name) {
  auto in_view = p.wait([&](const Look& l) { return l.shown(name); }, "the editor's " + name);
  for (int i = 0; i < 20 && in_view; ++i) {
    const auto* item = in_view->find(name);
    // An item can count as shown while it lies outside the window, so its place is checked too. In
    // a window 700 high, a button at y 690 with height 30 ends at 720 and needs a scroll down; one
    // at y -40 needs a scroll up. The loop gives up after 20 rounds.
    if (item && item->visible && item->y >= 0 && item->y + item->h <= in_view->wh) {
      p.click(*item);
      return true;
    }
    // Below the window: the form scrolls up (wheel down); above it: back.
    const int notches = item && item->y < 0 ? 3 : -3;
    if (const auto* area = in_view->find("edit-host")) p.wheel(*area, notches);
    // This look may still show the old position; the next round measures again and scrolls further
    // if needed.
    in_view = p.wait([&](const Look& l) { return l.shown(name); }, "the editor scrolled");
  }
  return false;
}

bool HostSteps::save_and_connect() { return click_in_editor("save-connect"); }

// The typed keys go to whatever has the focus, so the dialog alone is not enough: the field must
// hold it first.
bool HostSteps::give_password() {
  auto q = p.wait([](const Look& l) { return l.shown("prompt-dialog") && l.focused("credential"); },
                  "the password question with its field focused");
  if (!q) return false;
  p.type(far.password() + "\n");
  return true;
}

bool HostSteps::plain_shell() {
  auto c = p.wait([](const Look& l) { return l.shown("session-chooser") && l.shown("plain-shell"); },
                  "the session chooser", 90s);
  if (!c) return false;
  p.click(*c, "plain-shell");
  return true;
}

// The first step that fails ends the chain, so the later ones do not wait for questions that
// cannot come.
bool HostSteps::sign_in_to_plain_shell(const std::string& name, int port) {
  return add_host(name, port) && trust_key() && give_password() && plain_shell();
}

std::optional<Look> HostSteps::saved_host_beside_a_local_tab(const std::string& name) {
  if (!add_host(name, World::get().relay().port(), false)) return std::nullopt;
  // The editor has to be gone as well, since the local tab is opened from this look.
  auto list = p.wait([](const Look& l) { return l.shown("new-session") && !l.shown("edit-host"); }, "the host saved", 60s);
  if (!list) return std::nullopt;
  p.new_local_tab(*list);
  if (!p.wait_prompt(60s)) return std::nullopt;
  return p.wait([](const Look& l) { return l.shown("host-search"); }, "the sidebar's host search");
}

bool HostSteps::connect_again() {
  auto button = [](const Look& m) -> const Item* {
    for (const auto* i : m.starting("connect-"))
      if (i->visible) return i;
    return nullptr;
  };
  p.click(*p.look(), "hosts");
  auto hosts = p.wait([&](const Look& m) { return button(m) != nullptr; }, "the host's Connect");
  if (!hosts) return false;
  p.click(*button(*hosts));
  return true;
}

bool HostSteps::dial_from_chooser(const std::string& host) {
  auto l = p.look();
  if (!l) return false;
  // The new tab is recognised by the count alone: with 2 tabs now, the step waits for 3.
  const auto before = strip_keys(*l).size();
  p.click(*l, "new-session");
  if (!p.wait([](const Look& m) { return m.focused("palette-search"); }, "the new-session chooser")) return false;
  p.type(host);
  // The host's entry alone ("relay-key · user@address:port").
  const auto entries = [](const Look& m) {
    std::vector<std::string> out;
    for (const auto* it : m.starting("palette-entry-"))
      if (it->visible) out.push_back(it->text);
    return out;
  };
  // Return takes an entry unseen, so exactly one may be left. The separator after the name
  // matters: for "far-a", an entry of "far-ab" does not match.
  if (!p.wait([&](const Look& m) {
        const auto e = entries(m);
        return e.size() == 1 && e[0].starts_with(host + " \u00b7 ");
      }, "only " + host))
    return false;
  p.key("Return");
  // The address's key is asked about once; the password every time.
  auto q = p.wait([](const Look& m) { return m.shown("prompt-dialog") && (m.focused("credential") || m.shown("dialog-button-2")); },
                  "a question of " + host, 60s);
  if (!q) return false;
  // Both questions use the same dialog; a focused credential field tells the password question,
  // which comes straight away when the key is already trusted.
  if (!q->focused("credential")) p.click(*q, "dialog-button-2");
  if (!give_password()) return false;
  return p.wait([&](const Look& m) { return strip_keys(m).size() == before + 1; }, "the tab of " + host, 60s) &&
         p.wait_prompt(60s);
}

bool switch_language(Program& p, const std::string& choice, const std::string& settings_text) {
  p.key("ctrl+shift+s");
  // Input under the wait layer is swallowed, so the click has to hold off until it is gone.
  auto general = p.wait([](const Look& l) { return l.shown("choose-language") && !l.shown("wait-layer"); }, "the general page");
  if (!general) return false;
  p.click(*general, "choose-language");
  auto languages = p.wait([&](const Look& l) { return l.shown(choice); }, "the languages");
  if (!languages) return false;
  p.click(*languages, choice);
  // The sidebar's text is the proof of the switch, so `settings_text` must be the word as the
  // chosen language writes it.
  if (!p.wait([&](const Look& l) { return l.text("sidebar-settings") == settings_text; }, "the window switched")) return false;
  p.key("Escape");
  return p.wait([](const Look& l) { return !l.shown("choose-language"); }, "the settings left").has_value();
}

bool to_german(Program& p) { return switch_language(p, "settings.general.language_german", "Einstellungen"); }

bool password_question(const Look& l) { return l.shown("prompt-dialog") && l.focused("credential"); }

// "7. word" fills slot 6. A text of another form or a number outside 1 to 24 is skipped, and a
// slot without a word stays empty.
std::vector<std::string> shown_words(const Look& l) {
  std::vector<std::string> out(24);
  static const std::regex re(R"(^(\d+)\. (\S+)$)");
  for (const auto* it : l.all("recovery-word")) {
    std::smatch m;
    if (!std::regex_match(it->text, m, re)) continue;
    const int n = std::stoi(m[1]);
    if (n >= 1 && n <= 24) out[std::size_t(n - 1)] = m[2];
  }
  return out;
}

bool confirm_words_for_saving(Program& p) {
  auto q = p.wait([](const Look& l) { return password_question(l) && l.shown("password-save-recovery"); },
                  "the password question offering the recovery words");
  if (!q) return false;
  p.click(*q, "password-save-recovery");
  auto shown = p.wait([](const Look& l) { return l.all("recovery-word").size() == 24 && l.shown("recovery-word"); },
                      "the recovery words");
  if (!shown) return false;
  // Read before Return, which leads on to the check that asks for three of these words.
  const auto words = shown_words(*shown);
  p.key("Return");
  auto check = p.wait([](const Look& l) { return l.all("recovery-label").size() == 3 && l.focused("recovery-credential"); },
                      "the recovery check");
  if (!check) return false;
  std::string typed;
  for (const auto* label : check->all("recovery-label")) {
    // The number is what follows the label's last space: a label ending in " 7" asks for words[6].
    const int n = std::stoi(label->text.substr(label->text.rfind(' ') + 1));
    if (n < 1 || n > 24) return false;
    // The words go out in one typing, each with Enter after it, starting in the field seen focused
    // above; the labels' order therefore has to be the order of the fields.
    typed += words[std::size_t(n - 1)] + "\n";
  }
  p.type(typed);
  // The save box must be enabled, not just present, and the recovery page gone, before the caller
  // can go on with the password.
  return p.wait([](const Look& l) {
    const auto* box = l.find("password-save");
    return password_question(l) && !l.shown("recovery-words") && box && box->enabled;
  }, "the password question back with saving offered").has_value();
}

}  // namespace korvane::acceptance
