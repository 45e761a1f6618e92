/*
 * Runs the built program as root, an ordinary user or a container's root over private views of the
 * system folders. The place methods, bind and add_accounts only write below a temporary folder;
 * each run enters a fresh mount namespace, where enter.sh lays overlays on /etc, /usr, /var and
 * /run, copies the staged tree in and starts the program. Staging must therefore come before the
 * run, and what a run writes to those four trees is gone when it ends.
 */
#include "sandbox.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "built_binary.h"

namespace kapstats_cli::testing_support {
namespace {

namespace fs = std::filesystem;

// The namespace's set-up, run by /bin/sh inside `unshare --mount --propagation private`:
// $1 sandbox folder, $2 binary to install (none when empty), $3 caller, $4 user id, then the
// program's arguments.
constexpr const char* ENTER_SCRIPT = R"sh(set -e
root=$1; binary=$2; caller=$3; uid=$4; shift 4
fail() { echo "sandbox set-up failed: $*" >&2; exit 97; }
mount -t tmpfs tmpfs "$root/overlay" || fail "tmpfs"
for top in etc usr var run; do
  mkdir -p "$root/overlay/$top/upper" "$root/overlay/$top/work"
  mount -t overlay overlay \
    -o "lowerdir=/$top,upperdir=$root/overlay/$top/upper,workdir=$root/overlay/$top/work" "/$top" \
    || fail "overlay on /$top"
  if [ -d "$root/stage/$top" ]; then cp -a "$root/stage/$top/." "/$top/" || fail "copy to /$top"; fi
done
if [ -n "$binary" ]; then install -m 0755 "$binary" /usr/bin/orvane-statistics || fail "install"; fi
if [ -f "$root/binds" ]; then
  while IFS="$(printf '\t')" read -r source target; do
    mkdir -p "$(dirname "$target")" && touch "$target" && mount --bind "$source" "$target" \
      || fail "bind $source on $target"
  done < "$root/binds"
fi
set +e
case "$caller" in
  root) exec /usr/bin/orvane-statistics "$@" ;;
  user) exec setpriv --reuid="$uid" --regid="$uid" --clear-groups -- /usr/bin/orvane-statistics "$@" ;;
  container-root) exec unshare --user --map-root-user -- /usr/bin/orvane-statistics "$@" ;;
  command) exec "$@" ;;
esac
fail "unknown caller $caller"
)sh";

constexpr const char* DEFAULT_PANELINK_ANSWERS = R"sh(case "$1" in
  panel-feature) echo true ;;
  admins|reseller-users) echo '[]' ;;
  user-info-sys) echo '{"users":[],"unresolved":[]}' ;;
  *) exit 1 ;;
esac
)sh";

void write_text(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << content;
  if (!file) throw std::runtime_error("cannot write " + path.string());
}

std::string read_text(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream content;
  content << file.rdbuf();
  return content.str();
}

// /var/run is a link to /run on most systems; a file staged below it goes to /run.
std::string staged_path(std::string path) {
  if (path.rfind("/var/run/", 0) == 0 && fs::is_symlink("/var/run")) path = path.substr(4);
  for (const char* top : {"/etc/", "/usr/", "/var/", "/run/"}) {
    // Dropping the leading slash matters: joining a folder with an absolute path yields the
    // absolute path alone, and the file would land on the real system. /var/run/a.sock becomes
    // run/a.sock where /var/run is a link.
    if (path.rfind(top, 0) == 0) return path.substr(1);
  }
  throw std::runtime_error("not below /etc, /usr, /var or /run: " + path);
}

// These words must match the case labels in ENTER_SCRIPT; a word it does not know ends the run
// with status 97.
const char* caller_word(Caller caller) {
  switch (caller) {
    case Caller::Root:
      return "root";
    case Caller::User:
      return "user";
    case Caller::ContainerRoot:
      return "container-root";
  }
  return "";
}

}  // namespace

std::optional<std::string> Sandbox::unavailable_reason() {
  if (::geteuid() != 0) return "the end-to-end sandbox needs root";
  for (const char* tool : {"/usr/bin/unshare", "/usr/bin/setpriv"}) {
    if (::access(tool, X_OK) != 0) return std::string("the end-to-end sandbox needs ") + tool;
  }
  // Root inside a container may still be denied mount namespaces, so the last test is to make one.
  const ProcessOutput probe =
      run_process({"/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/true"});
  if (probe.exit_status != 0) return "unshare --mount does not work here: " + probe.err;
  return std::nullopt;
}

Sandbox::Sandbox() {
  std::string pattern = (fs::temp_directory_path() / "kapstats-e2e.XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  // mkdtemp has replaced the X characters in place, so pattern now holds the real name. It creates
  // the folder with mode 0700, and the chmod below opens it for programs that run as an ordinary
  // user.
  root_ = pattern;
  ::chmod(root_.c_str(), 0755);
  stage_ = root_ + "/stage";
  scratch_ = root_ + "/scratch";
  // This stays empty on the host: the script mounts its tmpfs here inside the namespace, and the
  // overlays' upper and work folders live there.
  fs::create_directories(root_ + "/overlay");
  fs::create_directories(scratch_);
  write_text(root_ + "/enter.sh", ENTER_SCRIPT);
  // The statistics database at its default place, empty until a test fills it.
  place_file("/var/kap/kapstats2.db", "", 0644);
  // A control panel with the KAP feature and nothing else to say.
  place_script(PANELINK_HELPER, DEFAULT_PANELINK_ANSWERS);
}

Sandbox::~Sandbox() {
  std::error_code ignored;
  fs::remove_all(root_, ignored);
}

void Sandbox::place_file(const std::string& path, const std::string& content, mode_t mode,
                         uid_t owner, gid_t group) {
  // Mode and owner are set explicitly, independent of the umask, and cp -a carries both into the
  // namespace.
  const fs::path target = fs::path(stage_) / staged_path(path);
  write_text(target, content);
  ::chmod(target.c_str(), mode);
  if (::chown(target.c_str(), owner, group) != 0) throw std::runtime_error("chown failed");
}

void Sandbox::place_directory(const std::string& path, mode_t mode, uid_t owner, gid_t group) {
  const fs::path target = fs::path(stage_) / staged_path(path);
  fs::create_directories(target);
  ::chmod(target.c_str(), mode);
  if (::chown(target.c_str(), owner, group) != 0) throw std::runtime_error("chown failed");
}

void Sandbox::bind(const std::string& source, const std::string& target) {
  // The script splits each line at the tab, so a path must hold neither a tab nor a line feed.
  // Binds are mounted after the staged files are copied and hide a staged file at the same target.
  binds_ += source + "\t" + target + "\n";
  write_text(root_ + "/binds", binds_);
}

void Sandbox::remove_file(const std::string& path) {
  // Only the staged copy goes; a host file at that path shows through the overlay again.
  fs::remove(fs::path(stage_) / staged_path(path));
}

void Sandbox::place_script(const std::string& path, const std::string& body) {
  place_file(path, "#!/bin/sh\n" + body, 0755);
}

void Sandbox::add_account(const std::string& name, uid_t uid) { add_accounts({{name, uid}}); }

ProcessOutput Sandbox::enter(const std::string& caller_word, uid_t uid,
                             const std::vector<std::string>& args,
                             const std::vector<std::string>& extra_env, bool install_binary) {
  // The order is that of the script's $1 to $4, so an empty binary still has to take its place.
  // The script ends in exec, which makes the exit status the program's own.
  std::vector<std::string> argv = {"/usr/bin/unshare",
                                   "--mount",
                                   "--propagation",
                                   "private",
                                   "/bin/sh",
                                   root_ + "/enter.sh",
                                   root_,
                                   install_binary ? built_binary() : "",
                                   caller_word,
                                   std::to_string(uid)};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_process(argv, extra_env);
}

namespace {

Sandbox::OutputCheck& output_check() {
  // One check serves all sandboxes of the process; it is made on first use and tests false until
  // one is set.
  static Sandbox::OutputCheck check;
  return check;
}

}  // namespace

void Sandbox::set_output_check(OutputCheck check) { output_check() = std::move(check); }

ProcessOutput Sandbox::run(const std::vector<std::string>& args, Caller caller, uid_t uid,
                           const std::vector<std::string>& extra_env) {
  ProcessOutput output = enter(caller_word(caller), uid, args, extra_env, true);
  // Output of run_command does not pass through here, since it calls enter directly.
  if (output_check()) output_check()(args, output);
  return output;
}

ProcessOutput Sandbox::run_command(const std::vector<std::string>& argv,
                                   const std::vector<std::string>& extra_env) {
  return enter("command", 0, argv, extra_env, true);
}

ProcessOutput Sandbox::run_command_without_binary(const std::vector<std::string>& argv,
                                                  const std::vector<std::string>& extra_env) {
  return enter("command", 0, argv, extra_env, false);
}

void Sandbox::add_accounts(const std::vector<std::pair<std::string, uid_t>>& accounts) {
  // The lines pile up over calls, and both files are rebuilt from the host's plus all lines so
  // far, so a second call keeps the first one's accounts but replaces an /etc/passwd staged by
  // hand. For alice with 71001 this gives alice:x:71001:71001::/nonexistent:/bin/sh and a group of
  // the same name and id.
  for (const auto& [name, uid] : accounts) {
    const std::string id = std::to_string(uid);
    passwd_lines_.push_back(name + ":x:" + id + ":" + id + "::/nonexistent:/bin/sh\n");
    group_lines_.push_back(name + ":x:" + id + ":\n");
  }
  std::string passwd = read_text("/etc/passwd");
  std::string groups = read_text("/etc/group");
  for (const std::string& line : passwd_lines_) passwd += line;
  for (const std::string& line : group_lines_) groups += line;
  place_file("/etc/passwd", passwd);
  place_file("/etc/group", groups);
}

std::string without_timestamp(const std::string& document) {
  // In JSON text this sequence can only be the member's name: inside a string the quotes would be
  // escaped.
  const std::string member = "\"timestamp\":";
  const size_t at = document.find(member);
  if (at == std::string::npos) return document;
  // Only the first match is changed, sign and digits included: "timestamp":1714568400, becomes
  // "timestamp":0, and the rest of the document is kept as it is.
  size_t end = at + member.size();
  if (end < document.size() && document[end] == '-') ++end;
  while (end < document.size() && document[end] >= '0' && document[end] <= '9') ++end;
  return document.substr(0, at) + member + "0" + document.substr(end);
}

}  // namespace kapstats_cli::testing_support
