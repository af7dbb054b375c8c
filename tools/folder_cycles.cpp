// Reads the `#include "…"` lines of every source below a folder and fails when
// two folders include each other, directly or through others. A folder is the
// first part of a path below the root (`platform/linux` counts apart from
// `platform`); includes without a folder (generated headers) are skipped.
// A sealed folder may be included from outside only through the headers named
// for it (`--sealed recorder=recorder/recorder.h`).
//
// With `--inside <folder>` the same check runs one level down, over that
// folder's own rooms: each sub-folder is a room, and the files right in the
// folder are one more (named after the folder). Only includes between its
// rooms count.
//
// With `--unique-names` it checks instead that no header name stands in two
// folders, so that an include line or a search by name finds the one meant.
//
//   tessaril_folder_cycles <root> [--sealed <folder>=<header>[,<header>…]]…
//   tessaril_folder_cycles <root> --inside <folder>
//   tessaril_folder_cycles <root> --unique-names
//
// Prints each cycle with one include line for every edge in it, and each
// include of a sealed folder's inside, and exits 1; exits 0 when the folders
// form layers and the seals hold.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string folder_of(const std::string& path) {
  const auto slash = path.find('/');
  if (slash == std::string::npos) return {};
  std::string first = path.substr(0, slash);
  if (first == "platform" && path.compare(slash + 1, 6, "linux/") == 0) return "platform/linux";
  return first;
}

// The room of a path inside `folder` ("recorder/state/core.h" -> "recorder/state",
// "recorder/loop.h" -> "recorder"); empty for a path outside it.
std::string room_of(const std::string& path, const std::string& folder) {
  if (path.compare(0, folder.size() + 1, folder + "/") != 0) return {};
  const auto slash = path.find('/', folder.size() + 1);
  return slash == std::string::npos ? folder : path.substr(0, slash);
}

struct Edge {
  std::string example;  // "file:line: #include "…""
};

}  // namespace

int main(int argc, char** argv) {
  std::map<std::string, std::set<std::string>> sealed;  // folder -> the headers others may include
  std::vector<std::string> positional;
  std::string inside;  // empty: the folders of the root
  bool unique_names = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--unique-names") {
      unique_names = true;
    } else if (arg == "--inside" && i + 1 < argc) {
      inside = argv[++i];
      while (!inside.empty() && inside.back() == '/') inside.pop_back();
    } else if (arg == "--sealed" && i + 1 < argc) {
      const std::string spec = argv[++i];
      const auto eq = spec.find('=');
      if (eq == std::string::npos) {
        std::fprintf(stderr, "--sealed wants <folder>=<header>[,<header>…], not %s\n", spec.c_str());
        return 2;
      }
      auto& headers = sealed[spec.substr(0, eq)];
      for (std::size_t at = eq + 1; at <= spec.size();) {
        const auto comma = std::min(spec.find(',', at), spec.size());
        headers.insert(spec.substr(at, comma - at));
        at = comma + 1;
      }
    } else {
      positional.push_back(arg);
    }
  }
  if (positional.size() != 1 || (!inside.empty() && !sealed.empty()) ||
      (unique_names && (!inside.empty() || !sealed.empty()))) {
    std::fprintf(stderr,
                 "usage: %s <source root> [--sealed <folder>=<header>[,<header>…]]…\n"
                 "       %s <source root> --inside <folder>\n"
                 "       %s <source root> --unique-names\n",
                 argv[0], argv[0], argv[0]);
    return 2;
  }
  const fs::path root = positional.front();
  if (!fs::is_directory(root)) {
    std::fprintf(stderr, "%s is not a folder\n", root.c_str());
    return 2;
  }
  if (!inside.empty() && !fs::is_directory(root / inside)) {
    std::fprintf(stderr, "%s is not a folder of %s\n", inside.c_str(), root.c_str());
    return 2;
  }
  if (unique_names) {
    std::map<std::string, std::set<std::string>> by_name;  // file name -> its paths
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      const auto ext = entry.path().extension();
      if (entry.is_regular_file() && (ext == ".h" || ext == ".hpp"))
        by_name[entry.path().filename().string()].insert(fs::relative(entry.path(), root).generic_string());
    }
    bool twice = false;
    for (const auto& [name, paths] : by_name) {
      if (paths.size() < 2) continue;
      twice = true;
      std::printf("one header name in two folders: %s:", name.c_str());
      for (const auto& path : paths) std::printf(" %s", path.c_str());
      std::printf("\n");
    }
    if (!twice) std::printf("%zu header names, each in one folder\n", by_name.size());
    return twice ? 1 : 0;
  }

  const auto group = [&](const std::string& path) { return inside.empty() ? folder_of(path) : room_of(path, inside); };

  const std::regex include_line(R"(^\s*#\s*include\s*"([^"]+)\")");
  std::map<std::string, std::map<std::string, Edge>> edges;
  std::set<std::string> folders;
  std::vector<std::string> seal_breaks;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    const auto ext = entry.path().extension();
    if (ext != ".h" && ext != ".cpp" && ext != ".hpp" && ext != ".inl") continue;
    const std::string relative = fs::relative(entry.path(), root).generic_string();
    const std::string from = group(relative);
    if (from.empty()) continue;
    folders.insert(from);
    std::ifstream in(entry.path());
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
      std::smatch m;
      if (!std::regex_search(line, m, include_line)) continue;
      const std::string to = group(m[1].str());
      if (to.empty() || to == from) continue;
      if (auto seal = sealed.find(to); seal != sealed.end() && !seal->second.count(m[1].str()))
        seal_breaks.push_back(relative + ":" + std::to_string(number) + ": " + line);
      auto& edge = edges[from][to];
      if (edge.example.empty()) edge.example = relative + ":" + std::to_string(number) + ": " + line;
    }
  }

  // Tarjan's strongly connected components: every component of more than one
  // folder is a cycle.
  std::map<std::string, int> index, low;
  std::set<std::string> on_stack;
  std::vector<std::string> stack;
  std::vector<std::vector<std::string>> cycles;
  int next = 0;
  std::function<void(const std::string&)> visit = [&](const std::string& v) {
    index[v] = low[v] = next++;
    stack.push_back(v);
    on_stack.insert(v);
    for (const auto& [w, edge] : edges[v]) {
      if (!index.count(w)) {
        visit(w);
        low[v] = std::min(low[v], low[w]);
      } else if (on_stack.count(w)) {
        low[v] = std::min(low[v], index[w]);
      }
    }
    if (low[v] == index[v]) {
      std::vector<std::string> component;
      std::string w;
      do {
        w = stack.back();
        stack.pop_back();
        on_stack.erase(w);
        component.push_back(w);
      } while (w != v);
      if (component.size() > 1) cycles.push_back(component);
    }
  };
  for (const auto& f : folders)
    if (!index.count(f)) visit(f);

  for (const auto& b : seal_breaks) std::printf("the inside of a sealed folder, included from outside: %s\n", b.c_str());
  if (cycles.empty()) {
    if (!seal_breaks.empty()) return 1;
    if (inside.empty())
      std::printf("%zu folders, no cycle\n", folders.size());
    else
      std::printf("%zu rooms of %s, no cycle\n", folders.size(), inside.c_str());
    return 0;
  }
  for (auto& component : cycles) {
    std::sort(component.begin(), component.end());
    const std::set<std::string> members(component.begin(), component.end());
    std::printf(inside.empty() ? "folders that include each other:" : "rooms that include each other:");
    for (const auto& f : component) std::printf(" %s", f.c_str());
    std::printf("\n");
    for (const auto& from : component)
      for (const auto& [to, edge] : edges[from])
        if (members.count(to)) std::printf("  %s -> %s   %s\n", from.c_str(), to.c_str(), edge.example.c_str());
  }
  return 1;
}
