#include "service/logship/logship.h"

#include "app/app_state.h"
#include "app/folders.h"
#include "app/settings.h"
#include "app/token_slot.h"
#include "build_config.h"
#include "runtime/clock.h"
#include "runtime/json.h"
#include "runtime/log.h"
#include "runtime/runtime.h"
#include "runtime/text.h"
#include "service/api/api.h"
#include "service/logship/redact.h"
#include "url/portal_origin.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace tessaril::logship {

namespace {

// The log file, opened for reading while the log writer goes on appending.
class OpenLog {
 public:
  explicit OpenLog(const std::filesystem::path& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
  ~OpenLog() {
    if (fd_ >= 0) ::close(fd_);
  }
  OpenLog(const OpenLog&) = delete;
  OpenLog& operator=(const OpenLog&) = delete;

  bool is_open() const { return fd_ >= 0; }
  std::optional<std::uint64_t> length() const {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(st.st_size);
  }
  // Up to `count` bytes from `offset`; with `partial_ok` a failed read keeps
  // what was read, otherwise it gives none.
  std::optional<std::string> read(std::uint64_t offset, std::uint64_t count, bool partial_ok = false) const {
    std::string out(count, '\0');
    std::size_t got = 0;
    while (got < count) {
      ssize_t n = ::pread(fd_, out.data() + got, count - got, static_cast<off_t>(offset + got));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        if (!partial_ok) return std::nullopt;
        break;
      }
      if (n == 0) break;
      got += static_cast<std::size_t>(n);
    }
    out.resize(got);
    return out;
  }
  std::string head() const { return head_of(read(0, 200, true).value_or("")); }

 private:
  int fd_;
};

// The offset just after the last line feed of the file, looking back from
// `length` in windows of `window` bytes; 0 when the file has none. The first
// window already read is `last_window`.
std::optional<std::uint64_t> end_of_last_line(const OpenLog& log, std::uint64_t length, std::string_view last_window) {
  std::uint64_t window_start = length - last_window.size();
  std::string window(last_window);
  for (;;) {
    if (auto lf = window.rfind('\n'); lf != std::string::npos) return window_start + lf + 1;
    if (window_start == 0) return 0;
    std::uint64_t size = std::min<std::uint64_t>(skip_window_bytes, window_start);
    window_start -= size;
    auto bytes = log.read(window_start, size);
    if (!bytes || bytes->size() != size) return std::nullopt;
    window = std::move(*bytes);
  }
}

std::string hex16(std::uint64_t v) {
  char out[17];
  std::snprintf(out, sizeof out, "%016llx", static_cast<unsigned long long>(v));
  return out;
}

}  // namespace

LogPaths::LogPaths(std::filesystem::path log_file, std::filesystem::path place_path, files::FileWriters& writers)
    : log(std::move(log_file)), place(std::move(place_path)), place_file(writers.writer_for(place)) {}

std::optional<LogPaths> paths(files::FileWriters& writers, const runtime::GetEnv& env) {
  auto folders = app::app_folders(build::app_id, env);
  if (!folders) return std::nullopt;
  return LogPaths(folders->logs / "tessaril.log", folders->local / "logship.json", writers);
}

std::string place_json(const Place& place) {
  json::Json value = json::Json::object();
  value["install_id"] = place.install_id;
  value["head"] = place.head;
  value["sent_to"] = place.sent_to;
  return json::dump_compact(value);
}

std::optional<Place> read_place_json(std::string_view text) {
  auto value = json::parse_strict(text);
  if (!value || !value->is_object()) return std::nullopt;
  Place place;
  if (auto it = value->find("install_id"); it != value->end()) {
    auto id = json::as_text(*it);
    if (!id) return std::nullopt;
    place.install_id = std::move(*id);
  }
  if (auto it = value->find("head"); it != value->end()) {
    auto head = json::as_text(*it);
    if (!head) return std::nullopt;
    place.head = std::move(*head);
  }
  if (auto it = value->find("sent_to"); it != value->end()) {
    auto sent = json::as_count(*it);
    if (!sent) return std::nullopt;
    place.sent_to = *sent;
  }
  return place;
}

std::string new_install_id() {
  // 128 bits from the system's random source.
  std::uint64_t words[2] = {0, 0};
  std::size_t got = 0;
  auto* bytes = reinterpret_cast<unsigned char*>(words);
  while (got < sizeof words) {
    ssize_t n = ::getrandom(bytes + got, sizeof words - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got < sizeof words) {
    // No random source: the time and the process id still tell installs apart.
    words[0] ^= static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
    words[1] ^= static_cast<std::uint64_t>(::getpid()) << 32 ^ reinterpret_cast<std::uintptr_t>(&got);
  }
  std::string digits = hex16(words[0]) + hex16(words[1]);
  return digits.substr(0, 8) + "-" + digits.substr(8, 4) + "-" + digits.substr(12, 4) + "-" + digits.substr(16, 4) +
         "-" + digits.substr(20, 12);
}

void save_place(const Place& place, const LogPaths& paths) {
  if (auto saved = paths.place_file->save(place_json(place)); !saved)
    log::get("logship")->warn("where the log was last sent up to was not kept: {}", saved.error());
}

Place load_place(const LogPaths& paths) {
  if (auto text = files::read_file(paths.place))
    if (auto place = read_place_json(*text); place && api::is_valid_id(place->install_id)) return *place;
  Place fresh{new_install_id(), "", 0};
  save_place(fresh, paths);
  return fresh;
}

std::string fit_to_send_limit(std::string text, bool cut) {
  if (!cut && text.size() <= send_limit_bytes) return text;
  const std::size_t room = send_limit_bytes - marker_line.size();  // 599,907
  if (cut && text.size() < room + 1) return std::string(marker_line) + text;
  std::size_t start = text.size() - room;
  while (start < text.size() && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) ++start;
  if (start > 0 && text[start - 1] != '\n') {
    auto lf = text.find('\n', start);
    if (lf != std::string::npos && lf < text.size() - 1) start = lf + 1;
  }
  return std::string(marker_line) + text.substr(start);
}

std::string head_of(std::string_view first_bytes) {
  auto lf = first_bytes.find('\n');
  std::string head = text::utf8_lossy(first_bytes.substr(0, lf));
  while (!head.empty() && head.back() == '\r') head.pop_back();
  return head;
}

void skip_to_end(const LogPaths& paths) {
  OpenLog log(paths.log);
  if (!log.is_open()) return;
  auto length = log.length();
  if (!length) return;
  std::string head = log.head();
  std::uint64_t window = std::min(*length, skip_window_bytes);
  auto tail = log.read(*length - window, window);
  if (!tail) return;
  Place place = load_place(paths);
  // The mark stays at the end of a whole line, even when the last one is
  // longer than the window: a partial line is never taken for a whole one.
  auto mark = end_of_last_line(log, *length, *tail);
  if (!mark) return;
  if (head == place.head && *mark == place.sent_to) return;
  save_place(Place{place.install_id, head, *mark}, paths);
}

std::string os_text(std::string_view version_id, std::string_view kernel_release) {
  std::string text = "linux " + std::string(version_id) + " (" + std::string(kernel_release) + ")";
  return text::clip_chars(text::trim_whitespace(text), 60);
}

std::string os_release_version_id(std::string_view os_release) {
  while (!os_release.empty()) {
    auto lf = os_release.find('\n');
    std::string_view line = os_release.substr(0, lf);
    os_release = lf == std::string_view::npos ? std::string_view() : os_release.substr(lf + 1);
    if (!line.starts_with("VERSION_ID=")) continue;
    std::string_view value = line.substr(11);
    while (!value.empty() && (value.back() == '\r' || value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
      const char quote = value.front();
      value = value.substr(1, value.size() - 2);
      if (quote == '\'') return std::string(value);
      std::string out;
      for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\\' && i + 1 < value.size()) ++i;
        out += value[i];
      }
      return out;
    }
    return std::string(value);
  }
  return "";
}

std::string system_os_text() {
  std::string version = os_release_version_id(files::read_file("/etc/os-release").value_or(""));
  struct utsname names {};
  std::string kernel = ::uname(&names) == 0 ? names.release : "";
  return os_text(version, kernel);
}

namespace {

// What a cycle found in the log: the place it began from, and the lines to
// send with the place they end at; no text when nothing whole is new.
struct Reading {
  Place place;
  Place sent;
  std::optional<std::string> text;
  std::string os;  // the system text, read from the system the first time
};

Reading read_new_lines(const LogPaths& paths, const std::string& home, std::string os) {
  Reading out;
  out.os = os.empty() ? system_os_text() : std::move(os);
  out.place = load_place(paths);
  out.sent = out.place;
  // The whole lines added since the mark, from what the log held when its
  // length was read.
  OpenLog log(paths.log);
  if (!log.is_open()) return out;
  auto length = log.length();
  if (!length) return out;
  std::string head = log.head();
  const Place& place = out.place;
  std::uint64_t start = (head != place.head || place.sent_to > *length) ? 0 : place.sent_to;
  const bool cut = *length - start > read_limit_bytes;
  const std::uint64_t read_start = cut ? *length - read_limit_bytes : start;
  if (read_start >= *length) return out;
  auto bytes = log.read(read_start, *length - read_start);
  if (!bytes) return out;

  std::size_t begin = 0;
  if (cut) {
    auto lf = bytes->find('\n');
    begin = lf == std::string::npos ? bytes->size() : lf + 1;  // the broken first line is dropped
  }
  auto last_lf = bytes->rfind('\n');
  const std::size_t end = last_lf == std::string::npos ? 0 : last_lf + 1;
  if (end <= begin) return out;

  out.text = fit_to_send_limit(redact(text::utf8_lossy(std::string_view(*bytes).substr(begin, end - begin)), home), cut);
  out.sent = Place{place.install_id, head, read_start + end};
  return out;
}

}  // namespace

Shipper::Shipper(LogPaths paths, net::NetContext net, boost::asio::any_io_executor files)
    : home(std::getenv("HOME") ? std::getenv("HOME") : ""), paths_(std::move(paths)), net_(net),
      files_(std::move(files)) {}

boost::asio::awaitable<Outcome> Shipper::cycle(CycleInput input) {
  // Every read of the log and every save of logship.json (flushed to the
  // disk) runs on the blocking pool: a worker carries every task.
  if (!input.send_logs) {
    auto skipping = runtime::run_blocking(files_, [paths = paths_] { skip_to_end(paths); });
    co_await std::move(skipping);  // named: the co_await rule
    co_return Outcome::skipped_to_end;
  }
  if (!input.token || text::is_blank(*input.token)) co_return Outcome::signed_out;

  api::Api service = api::new_client(net_, url::portal_origin(input.app_origin), *input.token);

  auto finish = [&](Outcome outcome, std::optional<std::string> note) {
    if (note) {
      if (note != last_note_) log::get("logship")->info("{}", *note);
      last_note_ = std::move(note);
    } else {
      last_note_.reset();
    }
    return outcome;
  };
  auto keep = [this](const Place& sent) {
    return runtime::run_blocking(files_, [sent, paths = paths_] { save_place(sent, paths); });
  };

  auto reading_job = [paths = paths_, home = home, os = os] { return read_new_lines(paths, home, os); };
  auto reading = runtime::run_blocking(files_, std::move(reading_job));
  Reading read = co_await std::move(reading);  // named: the co_await rule
  os = std::move(read.os);
  if (!read.text) co_return finish(Outcome::idle, std::nullopt);
  const Place place = read.place;
  const Place sent = read.sent;

  json::Json body = json::Json::object();
  body["app_version"] = build::version;
  body["install_id"] = sent.install_id;
  body["os"] = os;
  body["text"] = std::move(*read.text);
  api::Request request = api::with_json(api::request("POST", service.origin + "/v1/desktop/logs"), json::dump_compact(body));
  auto answer = co_await api::send(service, std::move(request));

  if (answer) {
    if (sent != place) {
      auto saving = keep(sent);
      co_await std::move(saving);
    }
    co_return finish(Outcome::sent, std::nullopt);
  }
  if (auto* refused = std::get_if<api::Refused>(&answer.error()); refused && (refused->status == 413 || refused->status == 422)) {
    if (sent != place) {
      auto saving = keep(sent);
      co_await std::move(saving);
    }
    co_return finish(Outcome::passed_over, "part of the app's log was refused and passed over: " + refused->message);
  }
  co_return finish(Outcome::failed, "the app's log was not sent this time: " + api::describe_error(answer.error()));
}

boost::asio::awaitable<void> run(std::shared_ptr<app::AppState> state, LogPaths paths, net::NetContext net,
                                 boost::asio::any_io_executor files) {
  Shipper shipper(std::move(paths), net, std::move(files));
  co_await runtime::sleep_for(*net.clock, std::chrono::seconds(60));
  for (;;) {
    // named: the co_await rule
    app::Settings settings = app::settings::snapshot(state->settings);
    CycleInput input{settings.send_logs, settings.app_origin, app::stored_token(state->token)};
    co_await shipper.cycle(std::move(input));
    co_await runtime::sleep_for(*net.clock, std::chrono::seconds(600));
  }
}

}  // namespace tessaril::logship
