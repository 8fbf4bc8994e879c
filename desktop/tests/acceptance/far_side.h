#pragma once
// The remote end of the journeys and the steps that reach it through the window.
//
// RemoteUser: a login user of the world's sshd whose every login shell runs
// under `script --log-in`, so what each remote shell received (every byte typed
// into it) lands in a file; prompt "kv$ " like the local tabs.
//
//   RemoteUser far;                                    // user "kvaccept"
//   HostSteps steps{p, far};
//   ASSERT_TRUE(steps.add_host("far-a", World::get().relay().port())) << p.report();
//   ASSERT_TRUE(steps.trust_key()) << p.report();      // the first-seen key question
//   ASSERT_TRUE(steps.give_password()) << p.report();  // typed into the question's field
//   ASSERT_TRUE(p.wait_prompt()) << p.report();        // the remote shell, keys on it
//   EXPECT_EQ(far.received().find(secret), std::string::npos);
#include <string>
#include <vector>

#include "desktop/tests/acceptance/desk.h"
#include "testsupport/ssh_client.h"

namespace korvane::acceptance {

class RemoteUser {
public:
  // Another name gives a user of its own, whose home no other journey shares.
  explicit RemoteUser(const std::string& name = "kvaccept");
  const ts::TestUser& user() const { return user_; }
  const std::string& name() const { return user_.name; }
  const std::string& password() const { return user_.password; }
  // Everything every recorded shell of this process's run has received so far.
  std::string received() const;
  // A file in the user's home for a command to write (removed at the end).
  fs::path file(const std::string& name) const;
  ~RemoteUser();

private:
  ts::TestUser user_;
  fs::path inputs_;  // one log per shell
};

// The host rows' own buttons of one kind ("connect-", "edit-" followed by the
// host id), top to bottom; section headings carry hidden ones without an id,
// and the connection error's "edit-connection" is not a row.
std::vector<const Item*> host_row_buttons(const Look& l, const std::string& prefix);
// The topmost row's, or nothing.
const Item* first_row_button(const Look& l, const std::string& prefix);

// The tab titled `title` (any tab for an empty one) closed from its button,
// the question about its sessions answered; true once it is gone.
bool close_tab(Program& p, const std::string& title);
// The visible items whose name starts with `prefix`, in look order.
std::vector<const Item*> visible_starting(const Look& l, const std::string& prefix);
// From the host list's "Manage groups": a new group of that name saved on
// the groups page, which stays in front; true once its row is listed.
bool add_group(Program& p, const std::string& name);
// On the host list: the first host's Edit, the group chooser's first group
// (not "None"), Save; true once the list is back.
bool put_first_host_in_group(Program& p);

// The password question with its field focused.
bool password_question(const Look& l);
// The recovery words a question shows, by their number ("7. word"): 24 slots.
std::vector<std::string> shown_words(const Look& l);
// The recovery words confirmed from the password question (a fresh vault
// saves no secret before), so its box saves the password; true once the
// password question is back with saving offered.
bool confirm_words_for_saving(Program& p);

// A language chosen on the general page, as a user switches: `choice` is its
// entry, `settings_text` the sidebar's Settings in it; true once the window
// speaks it and the settings are left with Escape.
bool switch_language(Program& p, const std::string& choice, const std::string& settings_text);
// German chosen so.
bool to_german(Program& p);

// The regular files below a folder, partial downloads left out.
std::size_t files_below(const fs::path& root);

// The open host editor scrolled until the named control is in the window, then clicked.
bool click_in_editor(Program& p, const std::string& name);

struct HostSteps {
  Program& p;
  const RemoteUser& far;

  // The editor opened (from the host list or the sidebar), filled in with the
  // address, user, port and password sign-in, then "Save and connect" (or
  // "Save" alone).
  bool add_host(const std::string& name, int port, bool connect = true);
  // The host-key question of a first connection, answered with trust.
  bool trust_key();
  // The password question with its field focused: the password typed, then Enter.
  bool give_password();
  // The open host editor scrolled until its "Save and connect" is in the window, then clicked.
  bool save_and_connect();
  // The open host editor scrolled until the named control is in the window, then clicked.
  bool click_in_editor(const std::string& name);
  // The session chooser a host with tmux or herdr sessions shows on connect, answered with the plain shell.
  bool plain_shell();
  // A new host added with a connect, its key trusted, its password given and
  // its session chooser answered with the plain shell.
  bool sign_in_to_plain_shell(const std::string& name, int port);
  // The host list opened and the saved host's Connect clicked (the list's only host).
  bool connect_again();
  // "+", the saved host typed and taken, its questions answered (its key when
  // asked, the password): a new tab with the server's shell, the keys on it.
  bool dial_from_chooser(const std::string& host);
  // A host saved without connecting, then a local tab: the look once the
  // sidebar shows its host search beside the tab.
  std::optional<Look> saved_host_beside_a_local_tab(const std::string& name);
};

// A login user of a server of the journey's own, which reads the user's own
// ~/.ssh/authorized_keys: what the window installs there is what signs in.
// Without `reads_home` the server reads only its own folder's keys
// (Sshd::authorize), as a server whose AuthorizedKeysFile is elsewhere.
struct InstallFarSide {
  explicit InstallFarSide(const std::string& name, bool reads_home = true)
      // Not the user lock ensure_login_user takes itself.
      : lock("/tmp/korvane-" + name + "-journey.lock"), user(ts::ensure_login_user(name)) {
    wipe();
    ts::write_file_atomic(user.home / ".bashrc", "PS1='kv$ '\nunset PROMPT_COMMAND\nHISTFILE=\n", 0644, int(user.uid),
                          int(user.gid));
    ts::write_file_atomic(user.home / ".bash_profile", ". ~/.bashrc\n", 0644, int(user.uid), int(user.gid));
    ts::SshdOptions o;
    o.host_key_types = {"ed25519"};
    o.password_user = false;
    if (reads_home) o.authorized_keys_files = {"%h/.ssh/authorized_keys"};
    sshd = std::make_unique<ts::Sshd>(o);
  }
  ~InstallFarSide() {
    sshd.reset();
    wipe();
  }
  void wipe() const {
    std::error_code ec;
    fs::remove_all(user.home / ".ssh", ec);
  }
  fs::path authorized() const { return user.home / ".ssh" / "authorized_keys"; }
  // OpenSSH's client signs in with the private key file.
  bool signs_in(const fs::path& key) const {
    auto r = ts::run_stdout(ts::ssh_key_command(sshd->port(), user.name, key, {"echo", "in"}));
    return r.status == 0 && r.output == "in\n";
  }

  ts::FileLock lock;
  ts::TestUser user;
  std::unique_ptr<ts::Sshd> sshd;
};

// A new host `name` for the far side's user, filled in in the editor with
// password sign-in; then `button` ("save-connect", "save") clicked.
inline bool fill_host_for(Program& p, const InstallFarSide& far, const std::string& name, const std::string& button) {
  auto start = p.wait([](const Look& l) { return l.shown("add-host") || l.shown("sidebar-new-host"); },
                      "a way to add a host", 60s);
  if (!start) return false;
  p.click(*start, start->shown("add-host") ? "add-host" : "sidebar-new-host");
  auto editor = p.wait([](const Look& l) { return l.shown("host-address"); }, "the host editor");
  if (!editor) return false;
  for (const auto& [field, text] : std::vector<std::pair<std::string, std::string>>{
           {"host-name", name}, {"host-address", "127.0.0.1"}, {"host-user", far.user.name},
           {"host-port", std::to_string(far.sshd->port())}}) {
    p.click(*editor, field);
    p.type(text);
  }
  p.click(*editor, "choose-sign-in");
  auto chooser = p.wait([](const Look& l) { return l.shown("use-password"); }, "the sign-in chooser");
  if (!chooser) return false;
  p.click(*chooser, "use-password");
  auto chosen = p.wait([](const Look& l) { return !l.shown("use-password") && l.shown("save-connect"); }, "password sign-in");
  if (!chosen) return false;
  p.click(*chosen, button);
  return true;
}

// A new host `name` for the far side's user, added in the editor with
// password sign-in and connected: its host key trusted, the password typed.
// True once the shell is there.
inline bool connect_by_password(Program& p, const InstallFarSide& far, const std::string& name) {
  if (!fill_host_for(p, far, name, "save-connect")) return false;
  auto q = p.wait([](const Look& l) { return l.shown("prompt-dialog") && l.shown("dialog-button-2"); }, "the host-key question");
  if (!q) return false;
  p.click(*q, "dialog-button-2");
  auto pw = p.wait([](const Look& l) { return l.shown("prompt-dialog") && l.focused("credential"); }, "the password question");
  if (!pw) return false;
  p.type(far.user.password + "\n");
  return p.wait_prompt(60s).has_value();
}

}  // namespace korvane::acceptance
