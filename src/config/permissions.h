#pragma once
// Who may call what. The pages reach native code only through named page
// commands and a few operations of the shell (page events, the page's own
// window position); each is granted to windows and web views by label, for
// the program's own local pages and, for some, for remote pages of the
// portal origin. Nothing is denied anywhere: what no capability grants is
// refused with one text.
//
// All of it comes from one data file, permissions/permissions.json, compiled
// into the program; the page harness's stand-in bridge reads the same file.
#include "runtime/result.h"

#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tessaril::config {

// ---- the program's own permission manifest -------------------------------

// One permission of a page command: "allow-<command>" allows it,
// "deny-<command>" denies it ("_" in the command becomes "-").
struct PagePermission {
  std::string identifier;
  std::vector<std::string> commands_allowed;  // the one command of an allow- permission
  std::vector<std::string> commands_denied;   // the one command of a deny- permission
};

std::string allow_identifier(std::string_view command);  // bar_dismiss → "allow-bar-dismiss"
std::string deny_identifier(std::string_view command);   // bar_dismiss → "deny-bar-dismiss"

// Two permissions for every page command, kept in byte order of their identifiers.
using PermissionManifest = std::map<std::string, PagePermission>;
PermissionManifest own_manifest(std::span<const std::string> commands);

// ---- the resolved table --------------------------------------------------

// The kind of page that calls, told by its origin as the engine reports it.
enum class PageKind {
  local,   // one of the program's own pages
  portal,  // a remote page of the configured portal origin (scheme, host and port exact)
  other,   // any other remote page, and a document whose origin is opaque or unknown
};

struct Caller {
  std::string window;   // label of the window that holds the calling web view
  std::string webview;  // label of the calling web view
  PageKind page = PageKind::other;
};

// One grant of one key (a page command, or a shell operation such as
// "event:listen") by one capability, for one kind of page.
struct TableEntry {
  std::string capability;
  PageKind page = PageKind::local;    // local or portal; never other
  std::vector<std::string> windows;   // labels, matched exactly
  std::vector<std::string> webviews;  // labels, matched exactly
};

// The text a refused call is rejected with.
std::string refusal_text(std::string_view key);  // "Command {key} not allowed by ACL"

class PermissionTable {
 public:
  void grant(const std::string& key, TableEntry entry);

  // Allowed when an entry of the key holds for the kind of page and names the
  // calling web view or the window that holds it; else the refusal text.
  runtime::Result<> check(std::string_view key, const Caller& caller) const;

  std::vector<std::string> keys() const;  // in byte order
  std::span<const TableEntry> entries(std::string_view key) const;

 private:
  std::map<std::string, std::vector<TableEntry>, std::less<>> allowed_;
};

// ---- the authority built from the data file -------------------------------

struct PermissionAuthority {
  std::vector<std::string> commands;          // the program's page commands, in the file's order
  std::vector<std::string> shell_operations;  // the shell's operations the bridge offers
  PermissionManifest manifest;                // the program's own
  std::map<std::string, std::vector<std::string>> shell_manifest;  // shell permission → its operations
  PermissionTable table;
};

// Reads a permission data file; an error names what does not fit (a
// permission no manifest holds, a label that is not a plain label, ...).
runtime::Result<PermissionAuthority> load_permissions(std::string_view data_json);

// The data file the program was built with, as text.
extern const std::string_view permission_data;

// The program's authority, built from `permission_data`.
runtime::Result<PermissionAuthority> program_permissions();

}  // namespace tessaril::config
