#include "platform/linux/xdg_autostart.h"

#include "runtime/file_writer.h"
#include "runtime/result.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

namespace tessaril::platform::xdg {

namespace fs = std::filesystem;

namespace {

struct EntryKeys {
  std::optional<std::string> exec;
  bool hidden = false;
  bool autostart_disabled = false;  // X-GNOME-Autostart-enabled=false
};

std::string_view trim(std::string_view text) {
  auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

// The keys of the [Desktop Entry] group that decide what the session starts.
EntryKeys entry_keys(const std::string& text) {
  EntryKeys keys;
  bool in_entry = false;
  bool seen_exec = false, seen_hidden = false, seen_enabled = false;
  std::istringstream lines(text);
  std::string raw;
  while (std::getline(lines, raw)) {
    std::string_view line = trim(raw);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      in_entry = line == "[Desktop Entry]";
      continue;
    }
    if (!in_entry) continue;
    auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = trim(line.substr(0, eq));
    std::string_view value = trim(line.substr(eq + 1));
    // A key given twice is not valid; the first one counts.
    if (key == "Exec" && !seen_exec) {
      seen_exec = true;
      keys.exec = std::string(value);
    } else if (key == "Hidden" && !seen_hidden) {
      seen_hidden = true;
      keys.hidden = value == "true";
    } else if (key == "X-GNOME-Autostart-enabled" && !seen_enabled) {
      seen_enabled = true;
      keys.autostart_disabled = value == "false";
    }
  }
  return keys;
}

enum class ReadOutcome { read, absent, failed };

ReadOutcome read_whole(const fs::path& path, std::string& out, std::string& error) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return ReadOutcome::absent;
    error = path.string() + ": " + std::strerror(errno);
    return ReadOutcome::failed;
  }
  if (S_ISDIR(st.st_mode)) {
    error = path.string() + ": " + std::strerror(EISDIR);
    return ReadOutcome::failed;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = path.string() + ": " + std::strerror(errno ? errno : EIO);
    return ReadOutcome::failed;
  }
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) {
    error = path.string() + ": " + std::strerror(EIO);
    return ReadOutcome::failed;
  }
  out = text.str();
  return ReadOutcome::read;
}

bool is_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);  // follows links; a folder does not count
}

// Where the session would find `program`: as written when it holds a "/",
// else the first match on the search path.
std::optional<fs::path> locate(const std::string& program, const std::string& search_path) {
  if (program.find('/') != std::string::npos) return is_file(program) ? std::optional<fs::path>(program) : std::nullopt;
  std::string_view rest = search_path;
  while (true) {
    auto colon = rest.find(':');
    std::string_view dir = rest.substr(0, colon);
    if (!dir.empty()) {
      fs::path candidate = fs::path(std::string(dir)) / program;
      if (is_file(candidate)) return candidate;
    }
    if (colon == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(colon + 1);
  }
}

class XdgAutostart final : public Autostart {
 public:
  explicit XdgAutostart(XdgAutostartOptions options) : o_(std::move(options)) {}

  runtime::Result<AutostartState> read() override {
    std::string text, error;
    auto outcome = read_whole(user_entry(), text, error);
    for (std::size_t i = 0; outcome == ReadOutcome::absent && i < o_.config_dirs.size(); ++i)
      outcome = read_whole(o_.config_dirs[i] / "autostart" / file_name(), text, error);
    if (outcome == ReadOutcome::failed) return tl::unexpected(error);
    AutostartState state;
    if (outcome == ReadOutcome::absent) return state;
    EntryKeys keys = entry_keys(text);
    state.turned_off = keys.hidden || keys.autostart_disabled;
    state.command = classify(keys.exec);
    return state;
  }

  runtime::Result<> enable() override {
    std::string text = "[Desktop Entry]\nType=Application\nName=" + o_.name + "\nExec=" +
                       exec_value(o_.program, "--minimized") + "\nX-GNOME-Autostart-enabled=true\n";
    return write_user_entry(text);
  }

  runtime::Result<> disable() override {
    std::error_code ec;
    fs::remove(user_entry(), ec);
    if (ec) return tl::unexpected(user_entry().string() + ": " + ec.message());
    // A system-wide entry would now apply; the user's own hidden entry masks it.
    auto now = read();
    if (!now) return tl::unexpected(now.error());
    if (now->command == AutostartCommand::missing || now->turned_off) return {};
    return write_user_entry("[Desktop Entry]\nType=Application\nName=" + o_.name + "\nHidden=true\n");
  }

 private:
  XdgAutostartOptions o_;

  std::string file_name() const { return o_.identifier + ".desktop"; }
  fs::path user_entry() const { return o_.config_home / "autostart" / file_name(); }

  runtime::Result<> write_user_entry(const std::string& text) {
    files::FileWriter writer(user_entry());
    auto saved = writer.save(text);
    if (!saved) return tl::unexpected(saved.error());
    return {};
  }

  AutostartCommand classify(const std::optional<std::string>& exec) const {
    if (!exec) return AutostartCommand::missing;
    auto program = exec_program(*exec);
    if (!program) return AutostartCommand::missing;
    if (fs::path(*program).filename() != o_.program.filename()) return AutostartCommand::another_program;
    return locate(*program, o_.search_path) ? AutostartCommand::works : AutostartCommand::program_missing;
  }
};

// Undoes the escapes of a desktop-entry string value (\s \n \t \r \\).
std::string unescape_string(std::string_view value) {
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    char c = value[i];
    if (c == '\\' && i + 1 < value.size()) {
      char n = value[i + 1];
      char plain = n == 's' ? ' ' : n == 'n' ? '\n' : n == 't' ? '\t' : n == 'r' ? '\r' : n == '\\' ? '\\' : 0;
      if (plain) {
        out += plain;
        ++i;
        continue;
      }
    }
    out += c;
  }
  return out;
}

}  // namespace

std::optional<std::string> exec_program(std::string_view exec_value) {
  std::string command = unescape_string(exec_value);
  std::size_t i = 0;
  while (i < command.size() && (command[i] == ' ' || command[i] == '\t' || command[i] == '\n')) ++i;
  if (i == command.size()) return std::nullopt;
  std::string token;
  if (command[i] == '"') {
    bool closed = false;
    for (++i; i < command.size(); ++i) {
      char c = command[i];
      if (c == '"') {
        closed = true;
        break;
      }
      if (c == '\\' && i + 1 < command.size() && std::string_view("\"`$\\").find(command[i + 1]) != std::string_view::npos) c = command[++i];
      token += c;
    }
    if (!closed) return std::nullopt;
  } else {
    for (; i < command.size() && command[i] != ' ' && command[i] != '\t' && command[i] != '\n'; ++i) token += command[i];
  }
  // "%%" is a literal percent sign; the field codes stand only in arguments.
  std::string program;
  for (std::size_t k = 0; k < token.size(); ++k) {
    program += token[k];
    if (token[k] == '%' && k + 1 < token.size() && token[k + 1] == '%') ++k;
  }
  if (program.empty()) return std::nullopt;
  return program;
}

std::string exec_value(const fs::path& program, std::string_view arguments) {
  // Quoted for the command line, then escaped for the string value.
  std::string quoted = "\"";
  for (char c : program.string()) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
    if (c == '%') quoted += '%';
  }
  quoted += '"';
  std::string out;
  for (char c : quoted) {
    if (c == '\\') out += "\\\\";
    else if (c == '\n') out += "\\n";
    else if (c == '\t') out += "\\t";
    else if (c == '\r') out += "\\r";
    else out += c;
  }
  if (!arguments.empty()) {
    out += ' ';
    out += arguments;
  }
  return out;
}

std::optional<XdgAutostartOptions> xdg_autostart_options(std::string identifier, std::string name,
                                                         fs::path program, const runtime::GetEnv& env) {
  XdgAutostartOptions o;
  auto absolute = [](const std::optional<std::string>& v) { return v && !v->empty() && (*v)[0] == '/'; };
  if (auto v = env("XDG_CONFIG_HOME"); absolute(v)) {
    o.config_home = *v;
  } else if (auto home = env("HOME")) {
    o.config_home = fs::path(*home) / ".config";
  } else {
    return std::nullopt;
  }
  std::string dirs = env("XDG_CONFIG_DIRS").value_or("");
  std::string_view rest = dirs;
  while (!rest.empty()) {
    auto colon = rest.find(':');
    std::string dir(rest.substr(0, colon));
    if (!dir.empty() && dir[0] == '/') o.config_dirs.emplace_back(dir);
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  if (o.config_dirs.empty()) o.config_dirs.emplace_back("/etc/xdg");
  o.search_path = env("PATH").value_or("/usr/local/bin:/usr/bin:/bin");
  o.identifier = std::move(identifier);
  o.name = std::move(name);
  o.program = std::move(program);
  return o;
}

std::unique_ptr<Autostart> make_xdg_autostart(XdgAutostartOptions options) {
  return std::make_unique<XdgAutostart>(std::move(options));
}

}  // namespace tessaril::platform::xdg
