// tessaril-fake-service: the loopback fake of the service as a program, for
// running the desktop program by hand against it (set the portal address in
// the recorder panel to the origin it prints).
//
//   tessaril-fake-service [--port N] [--ipv6] [--hold-ms N] [--models-source FILE] [--auto-sign-in] [--still-portal]
//                         [--no-bar-answer] [--update-bundle FILE --update-version V [--update-piece-ms N]]
//                         [--auto-slides] [--keep-moments DIR]
//
// --hold-ms holds every portal page that long before its answer (a slow
// portal). SIGUSR1 stops it listening (connections are refused, the port is
// kept); SIGUSR2 has it listen again.
// --models-source serves the website's two speech models (random bytes) and
// writes the file that TESSARIL_MODELS_SOURCE points the program at.
// --auto-sign-in has the start page sign a program without a token in once.
// --auto-slides has GET /v1/auth/me switch the slides watcher on for the account.
// --keep-moments writes the PNG of each screen moment posted to DIR/moment-N.png
// (N from 1, in the order they came), before its "moment" line is printed.
// --still-portal has the start page read desktop_info once instead of every
// 500 ms (the idle benchmark: what the program costs, not the stand-in page).
// --no-bar-answer has the portal's pages never say whether the portal has a
// companion bar of its own (they say it has none otherwise), so the program's
// status strip waits its 6 s for an answer that does not come.
// --update-bundle serves a signed bundle of version V (its signature is
// FILE.minisig) as the public website's new release, with the manifest
// /desktop/latest.json; point the program at the website with
// TESSARIL_UPDATE_WEBSITE={origin}. --update-piece-ms sends the bundle in
// pieces of 256 kB that far apart, so its progress shows.
//
// POST /fake/audio-socket with the body "stall" (read nothing more), "cut" (end
// the TCP connection without a close frame) or "reset" (reset it) does that
// to the newest audio socket still open, as a failing network would; it
// answers 404 when no audio socket is open.
//
// A request it has no answer for gets 404 and the line "unanswered {method}
// {path}" (with " [desktop]" when the desktop program sent it), so a run or a
// test sees a request of the program that the stand-in does not know.
#include "fake_service/fake_service.h"
#include "fake_service/portal_pages.h"
#include "fake_service/screen_moments.h"
#include "fake_service/service_answers.h"
#include "fake_service/website_models.h"
#include "fake_service/website_updates.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

// The desktop program's own requests, told from the portal page's by the program's user agent.
bool from_the_program(const tessaril::fake::Request& r) {
  const auto agent = r.header("User-Agent");
  return agent && agent->rfind("TessarilDesktop/", 0) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  tessaril::fake::Options options;
  tessaril::fake::PortalPageOptions pages;
  std::string models_source;
  std::string update_bundle, update_version;
  long update_piece_ms = 0;
  bool auto_slides = false;
  std::string keep_moments;
  int moments_kept = 0;  // read on the service's thread only
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--port" && i + 1 < argc) {
      options.port = static_cast<std::uint16_t>(std::strtoul(argv[++i], nullptr, 10));
    } else if (arg == "--ipv6") {
      options.ipv6 = true;
    } else if (arg == "--hold-ms" && i + 1 < argc) {
      pages.hold = std::chrono::milliseconds(std::strtoul(argv[++i], nullptr, 10));
    } else if (arg == "--models-source" && i + 1 < argc) {
      models_source = argv[++i];
    } else if (arg == "--auto-sign-in") {
      pages.auto_sign_in = true;
    } else if (arg == "--auto-slides") {
      auto_slides = true;
    } else if (arg == "--keep-moments" && i + 1 < argc) {
      keep_moments = argv[++i];
    } else if (arg == "--still-portal") {
      pages.still = true;
    } else if (arg == "--no-bar-answer") {
      pages.answer_bar = false;
    } else if (arg == "--update-bundle" && i + 1 < argc) {
      update_bundle = argv[++i];
    } else if (arg == "--update-version" && i + 1 < argc) {
      update_version = argv[++i];
    } else if (arg == "--update-piece-ms" && i + 1 < argc) {
      update_piece_ms = std::strtol(argv[++i], nullptr, 10);
    } else {
      std::fprintf(stderr,
                   "usage: %s [--port N] [--ipv6] [--hold-ms N] [--models-source FILE] [--auto-sign-in] "
                   "[--still-portal] [--no-bar-answer] [--update-bundle FILE --update-version V [--update-piece-ms N]] "
                   "[--auto-slides] [--keep-moments DIR]\n",
                   argv[0]);
      return 2;
    }
  }

  // Wait for the end signals on this thread only.
  sigset_t ends;
  sigemptyset(&ends);
  sigaddset(&ends, SIGINT);
  sigaddset(&ends, SIGTERM);
  sigaddset(&ends, SIGUSR1);
  sigaddset(&ends, SIGUSR2);
  pthread_sigmask(SIG_BLOCK, &ends, nullptr);

  try {
    tessaril::fake::FakeService service(options);
    // The oldest rule answers only what no other rule does.
    service.on("*", "/*", [](const tessaril::fake::Request& r) {
      std::printf("unanswered %s %s%s\n", r.method.c_str(), r.path.c_str(), from_the_program(r) ? " [desktop]" : "");
      std::fflush(stdout);
      return tessaril::fake::Answer::json(404, R"({"detail":"Not Found"})");
    });
    tessaril::fake::answer_like_the_service(service);
    tessaril::fake::serve_portal_pages(service, pages);
    if (auto_slides)
      service.on("GET", "/v1/auth/me", tessaril::fake::Answer::json(200, R"({"email":"sam@example.com","auto_slides":true})"));
    service.on("POST", "/fake/audio-socket", [&service](const tessaril::fake::Request& r) {
      using Step = tessaril::fake::WsStep;
      std::optional<Step::Do> what;
      if (r.body == "stall") what = Step::Do::stall;
      if (r.body == "cut") what = Step::Do::hang_up;
      if (r.body == "reset") what = Step::Do::drop;
      if (!what) return tessaril::fake::Answer::json(400, R"({"detail":"stall, cut or reset"})");
      const auto sockets = service.websockets();
      std::optional<std::size_t> newest;
      for (std::size_t i = 0; i < sockets.size(); ++i)
        if (sockets[i].upgrade.path.ends_with("/audio-stream") && !sockets[i].client_gone) newest = i;
      if (!newest) return tessaril::fake::Answer::json(404, R"({"detail":"no audio socket is open"})");
      // This runs on the server's own thread, which takes the step: hand it over.
      std::thread([&service, index = *newest, step = Step{0, *what}] { service.websocket_do(index, step); }).detach();
      return tessaril::fake::Answer::json(200, "{\"socket\":" + std::to_string(*newest) + "}");
    });
    if (!models_source.empty()) {
      const auto models = tessaril::fake::serve_website_models(service);
      const std::string tmp = models_source + ".tmp";
      std::ofstream(tmp) << tessaril::fake::model_source_json(service.origin(), models);
      std::filesystem::rename(tmp, models_source);
    }
    if (!update_bundle.empty()) {
      const auto read = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        if (!in) throw std::runtime_error("cannot read " + path);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      };
      tessaril::fake::WebsiteRelease release{update_version, read(update_bundle), read(update_bundle + ".minisig"),
                                             service.origin()};
      tessaril::fake::WebsiteReleaseOptions pieces;
      if (update_piece_ms > 0) {
        pieces.piece_bytes = 256 * 1024;
        pieces.piece_delay = std::chrono::milliseconds(update_piece_ms);
      }
      tessaril::fake::serve_website_release(service, release, pieces);
    }
    service.set_observer([&keep_moments, &moments_kept](const tessaril::fake::Request& r) {
      // Method and path only: headers carry the sign-in token.
      // The desktop program's own requests are marked, so a reader can tell
      // them from the portal page's.
      std::printf("%s %s%s\n", r.method.c_str(), r.path.c_str(), from_the_program(r) ? " [desktop]" : "");
      // What the portal start page got from the program's desktop_info (and
      // nothing else of a report: reports carry the page's token).
      if (r.path == "/fake/report") {
        auto report = nlohmann::ordered_json::parse(r.body, nullptr, false);
        if (report.is_object() && report.value("page", "") == "dashboard" && report.contains("desktop_info"))
          std::printf("report dashboard: desktop_info %s\n", report["desktop_info"].dump().c_str());
        if (report.is_object() && report.value("page", "") == "post-meeting")
          std::printf("report post-meeting: %s\n", report.value("href", "").c_str());
        if (report.is_object() && report.value("page", "") == "update-now")
          std::printf("report update-now: %s\n", report["answer"].dump().c_str());
        if (report.is_object() && report.value("page", "") == "logout")
          std::printf("report logout: handed_over %s\n", report["handed_over"].dump().c_str());
        if (report.is_object() && report.value("page", "") == "portal-reads")
          std::printf("report portal-reads: get_state %s get_transcript %s\n", report["get_state"].dump().c_str(),
                      report["get_transcript"].dump().c_str());
      }
      // The bodies of a recording's start and end (they carry no token).
      if ((r.method == "POST" && r.path == "/v1/live/start") ||
          (r.method == "PATCH" && r.path.rfind("/v1/meeting-sessions/", 0) == 0))
        std::printf("body %s %s %s\n", r.method.c_str(), r.path.c_str(), r.body.c_str());
      if (auto moment = tessaril::fake::describe_screen_moment(r)) {
        if (auto png = tessaril::fake::screen_moment_png(r); png && !keep_moments.empty()) {
          const std::string file = keep_moments + "/moment-" + std::to_string(++moments_kept) + ".png";
          std::ofstream(file + ".tmp", std::ios::binary) << *png;
          std::filesystem::rename(file + ".tmp", file);
        }
        std::printf("moment %s %s\n", r.path.c_str(), moment->c_str());
      }
      std::fflush(stdout);
    });
    // What the sockets carry, one line a message: the authentication frame by
    // its type only (it holds the token), audio by its size and the loudest
    // sample of each channel (the microphone left, the call audio right).
    service.set_ws_observer([](const tessaril::fake::Request& upgrade, const tessaril::fake::WsFrame& frame) {
      using Kind = tessaril::fake::WsFrame::Kind;
      const char* path = upgrade.path.c_str();
      switch (frame.kind) {
        case Kind::text: {
          auto message = nlohmann::json::parse(frame.payload, nullptr, false);
          if (message.is_object() && message.value("type", "") == "auth")
            std::printf("ws %s text auth\n", path);
          else
            std::printf("ws %s text %s\n", path, frame.payload.c_str());
          break;
        }
        case Kind::binary: {
          int left = 0, right = 0;
          const auto& b = frame.payload;
          for (std::size_t i = 0; i + 4 <= b.size(); i += 4) {
            const auto sample = [&](std::size_t at) {
              const int v = static_cast<std::int16_t>(static_cast<std::uint8_t>(b[at]) |
                                                      (static_cast<std::uint8_t>(b[at + 1]) << 8));
              return v < 0 ? -v : v;
            };
            left = std::max(left, sample(i));
            right = std::max(right, sample(i + 2));
          }
          std::printf("ws %s binary %zu left %d right %d\n", path, b.size(), left, right);
          break;
        }
        case Kind::close:
          std::printf("ws %s close %s\n", path, frame.code ? std::to_string(*frame.code).c_str() : "none");
          break;
        default: break;
      }
      std::fflush(stdout);
    });
    std::printf("fake service listening on %s\n", service.origin().c_str());
    if (options.ipv6) std::printf("and on %s\n", service.origin_v6().c_str());
    std::fflush(stdout);
    for (;;) {
      int which = 0;
      sigwait(&ends, &which);
      if (which == SIGUSR1) {
        service.stop_listening();
        std::printf("fake service stopped\n");
      } else if (which == SIGUSR2) {
        std::printf(service.start_listening() ? "fake service listening again\n" : "fake service could not listen\n");
      } else {
        break;
      }
      std::fflush(stdout);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "fake service: %s\n", e.what());
    return 1;
  }
  return 0;
}
