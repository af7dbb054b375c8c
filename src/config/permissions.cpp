#include "config/permissions.h"

#include "runtime/json.h"

#include <algorithm>
#include <set>

namespace tessaril::config {
namespace {

using json::Json;
using Fail = tl::unexpected<std::string>;

std::string dashed(std::string_view command) {
  std::string out(command);
  std::replace(out.begin(), out.end(), '_', '-');
  return out;
}

// Labels are plain names; a pattern character would silently widen a grant.
bool is_plain_label(std::string_view label) {
  return !label.empty() && std::all_of(label.begin(), label.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

runtime::Result<std::vector<std::string>> text_list(const Json& parent, std::string_view key,
                                                    std::string_view where) {
  auto at = parent.find(key);
  if (at == parent.end() || !at->is_array())
    return Fail(std::string(where) + ": \"" + std::string(key) + "\" must be a list of texts");
  std::vector<std::string> out;
  for (const auto& item : *at) {
    if (!item.is_string()) return Fail(std::string(where) + ": \"" + std::string(key) + "\" holds a value that is not a text");
    const auto& text = item.get_ref<const std::string&>();
    if (std::find(out.begin(), out.end(), text) != out.end())
      return Fail(std::string(where) + ": \"" + text + "\" is listed twice");
    out.push_back(text);
  }
  return out;
}

runtime::Result<std::vector<std::string>> label_list(const Json& parent, std::string_view key,
                                                     std::string_view where) {
  auto labels = text_list(parent, key, where);
  if (!labels) return labels;
  for (const auto& label : *labels)
    if (!is_plain_label(label)) return Fail(std::string(where) + ": \"" + label + "\" is not a plain label");
  return labels;
}

}  // namespace

std::string allow_identifier(std::string_view command) { return "allow-" + dashed(command); }
std::string deny_identifier(std::string_view command) { return "deny-" + dashed(command); }

PermissionManifest own_manifest(std::span<const std::string> commands) {
  PermissionManifest manifest;
  for (const auto& command : commands) {
    auto allow = allow_identifier(command);
    auto deny = deny_identifier(command);
    manifest[allow] = PagePermission{allow, {command}, {}};
    manifest[deny] = PagePermission{deny, {}, {command}};
  }
  return manifest;
}

std::string refusal_text(std::string_view key) { return "Command " + std::string(key) + " not allowed by ACL"; }

void PermissionTable::grant(const std::string& key, TableEntry entry) { allowed_[key].push_back(std::move(entry)); }

runtime::Result<> PermissionTable::check(std::string_view key, const Caller& caller) const {
  auto contains = [](const std::vector<std::string>& labels, const std::string& label) {
    return std::find(labels.begin(), labels.end(), label) != labels.end();
  };
  if (caller.page != PageKind::other) {
    for (const auto& entry : entries(key)) {
      if (entry.page != caller.page) continue;
      if (contains(entry.webviews, caller.webview) || contains(entry.windows, caller.window)) return {};
    }
  }
  return tl::unexpected(refusal_text(key));
}

std::vector<std::string> PermissionTable::keys() const {
  std::vector<std::string> out;
  for (const auto& [key, entries] : allowed_) out.push_back(key);
  return out;
}

std::span<const TableEntry> PermissionTable::entries(std::string_view key) const {
  auto at = allowed_.find(key);
  if (at == allowed_.end()) return {};
  return at->second;
}

runtime::Result<PermissionAuthority> load_permissions(std::string_view data_json) {
  auto parsed = json::parse_strict(data_json);
  if (!parsed) return Fail("the permission data is not JSON: " + parsed.error());
  const Json& data = *parsed;
  if (!data.is_object()) return Fail("the permission data must be an object");

  PermissionAuthority out;
  auto commands = text_list(data, "commands", "commands");
  if (!commands) return Fail(commands.error());
  for (const auto& command : *commands)
    if (!is_plain_label(command) || command.find('-') != std::string::npos)
      return Fail("commands: \"" + command + "\" is not a command name");
  out.commands = std::move(*commands);
  out.manifest = own_manifest(out.commands);

  auto shell = data.find("shell");
  if (shell == data.end() || !shell->is_object()) return Fail("shell: must be an object");
  auto operations = text_list(*shell, "operations", "shell");
  if (!operations) return Fail(operations.error());
  out.shell_operations = std::move(*operations);
  auto shell_permissions = shell->find("permissions");
  if (shell_permissions == shell->end() || !shell_permissions->is_object())
    return Fail("shell: \"permissions\" must be an object");
  for (const auto& [identifier, ops] : shell_permissions->items()) {
    if (identifier.rfind("shell:", 0) != 0) return Fail("shell: the permission \"" + identifier + "\" must start with \"shell:\"");
    auto listed = text_list(*shell_permissions, identifier, "shell permission " + identifier);
    if (!listed) return Fail(listed.error());
    for (const auto& op : *listed)
      if (std::find(out.shell_operations.begin(), out.shell_operations.end(), op) == out.shell_operations.end())
        return Fail("shell permission " + identifier + ": \"" + op + "\" is not an operation of the shell");
    out.shell_manifest[identifier] = std::move(*listed);
  }

  auto capabilities = data.find("capabilities");
  if (capabilities == data.end() || !capabilities->is_array()) return Fail("capabilities: must be a list");
  std::set<std::string> seen;
  for (const auto& capability : *capabilities) {
    if (!capability.is_object()) return Fail("capabilities: every capability must be an object");
    auto id = capability.find("identifier");
    if (id == capability.end() || !id->is_string()) return Fail("capabilities: a capability has no identifier");
    const std::string name = id->get<std::string>();
    if (!seen.insert(name).second) return Fail("capability " + name + ": given twice");
    auto windows = label_list(capability, "windows", "capability " + name);
    if (!windows) return Fail(windows.error());
    auto webviews = label_list(capability, "webviews", "capability " + name);
    if (!webviews) return Fail(webviews.error());
    auto remote = capability.find("remote");
    if (remote == capability.end() || !remote->is_boolean()) return Fail("capability " + name + ": \"remote\" must be true or false");
    auto permissions = text_list(capability, "permissions", "capability " + name);
    if (!permissions) return Fail(permissions.error());

    std::vector<PageKind> pages{PageKind::local};
    if (remote->get<bool>()) pages.push_back(PageKind::portal);
    for (const auto& permission : *permissions) {
      std::vector<std::string> keys;
      if (auto own = out.manifest.find(permission); own != out.manifest.end()) {
        if (!own->second.commands_denied.empty())
          return Fail("capability " + name + ": names \"" + permission + "\", but nothing is denied to any page");
        keys = own->second.commands_allowed;
      } else if (auto of_shell = out.shell_manifest.find(permission); of_shell != out.shell_manifest.end()) {
        keys = of_shell->second;
      } else {
        return Fail("capability " + name + ": no manifest holds the permission \"" + permission + "\"");
      }
      for (const auto& key : keys)
        for (auto page : pages) {
          // A key granted twice by one capability for one kind of page adds nothing.
          auto existing = out.table.entries(key);
          bool have = std::any_of(existing.begin(), existing.end(),
                                  [&](const TableEntry& e) { return e.capability == name && e.page == page; });
          if (!have) out.table.grant(key, TableEntry{name, page, *windows, *webviews});
        }
    }
  }
  return out;
}

runtime::Result<PermissionAuthority> program_permissions() { return load_permissions(permission_data); }

}  // namespace tessaril::config
