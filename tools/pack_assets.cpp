// Packs a folder of page assets into a C++ source: every file compressed with
// Brotli (22-bit window), every page's style elements given the style-nonce
// placeholder, and the SHA-256 hash sources of the script files and of each
// page's inline scripts computed over the text exactly as it is stored.
//
//   tessaril_pack_assets --out FILE.cpp --header config/assets.h
//                        --namespace tessaril::config::assets --name embedded
//                        [--script-order a.js,b.js] DIR[=PREFIX]...
//
// Each DIR is walked recursively; a file's key is PREFIX (default "/") plus its
// path under DIR. Build errors (an unknown file kind, a page that already has
// nonces, the placeholder text inside a file, two files with one key) stop the
// build with a message.
#include "config/csp.h"

#include <brotli/encode.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using tessaril::config::csp::style_nonce_placeholder;

namespace {

struct PackError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct Packed {
  std::string key;
  std::string content_type;
  std::string stored;                    // Brotli stream
  bool page = false;
  bool script = false;
  std::vector<std::string> inline_hashes;  // pages only
  std::string file_hash;                   // scripts only
};

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw PackError("cannot read " + path.string());
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string hash_source(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_len = 0;
  if (!EVP_Digest(text.data(), text.size(), digest, &digest_len, EVP_sha256(), nullptr) || digest_len != 32)
    throw PackError("SHA-256 failed");
  unsigned char base64[64];
  int n = EVP_EncodeBlock(base64, digest, 32);
  return "'sha256-" + std::string(reinterpret_cast<char*>(base64), static_cast<std::size_t>(n)) + "'";
}

std::string compress(const std::string& plain, bool text) {
  std::string out(BrotliEncoderMaxCompressedSize(plain.size()), '\0');
  std::size_t out_size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, 22, text ? BROTLI_MODE_TEXT : BROTLI_MODE_GENERIC, plain.size(),
                             reinterpret_cast<const uint8_t*>(plain.data()), &out_size,
                             reinterpret_cast<uint8_t*>(out.data())))
    throw PackError("Brotli compression failed");
  out.resize(out_size);
  return out;
}

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool starts_with_nocase(std::string_view text, std::size_t at, std::string_view word) {
  if (at + word.size() > text.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i)
    if (lower(text[at + i]) != word[i]) return false;
  return true;
}

std::size_t find_nocase(std::string_view text, std::string_view word, std::size_t from) {
  for (std::size_t at = from; at + word.size() <= text.size(); ++at)
    if (starts_with_nocase(text, at, word)) return at;
  return std::string_view::npos;
}

// "<name" followed by the end of the tag name.
bool opens_tag(std::string_view text, std::size_t at, std::string_view name) {
  if (at >= text.size() || text[at] != '<' || !starts_with_nocase(text, at + 1, name)) return false;
  std::size_t after = at + 1 + name.size();
  if (after >= text.size()) return false;
  char c = text[after];
  return c == '>' || c == '/' || c == ' ' || c == '\t' || c == '\n' || c == '\f';
}

bool has_nonce_attribute(std::string_view tag) {
  for (std::size_t at = find_nocase(tag, "nonce", 0); at != std::string_view::npos;
       at = find_nocase(tag, "nonce", at + 1)) {
    char before = tag[at - 1];
    std::size_t after = at + 5;
    char next = after < tag.size() ? tag[after] : '>';
    if ((before == ' ' || before == '\t' || before == '\n') && (next == '=' || next == ' ' || next == '>' || next == '/'))
      return true;
  }
  return false;
}

// Gives every style element the placeholder nonce and hashes every inline
// script, in document order. The browser hashes a script's text with LF line
// ends, so a page must be stored with LF only for the stored text to be the
// hashed one.
std::string prepare_page(const std::string& text, const std::string& key, std::vector<std::string>& hashes) {
  if (text.find('\r') != std::string::npos) throw PackError(key + ": has CR line ends; pages are kept with LF only");

  std::string out;
  out.reserve(text.size() + 128);
  std::size_t i = 0;
  auto element_body = [&](std::string_view name, bool is_script) {
    std::size_t tag_end = text.find('>', i);
    if (tag_end == std::string::npos) throw PackError(key + ": unclosed <" + std::string(name) + "> tag");
    std::string_view tag(text.data() + i, tag_end - i);
    if (has_nonce_attribute(tag)) throw PackError(key + ": a <" + std::string(name) + "> element already has a nonce");
    if (is_script) {
      out.append(tag);
    } else {
      std::size_t insert_at = tag.ends_with("/") ? tag.size() - 1 : tag.size();
      out.append(tag.substr(0, insert_at)).append(" nonce=\"").append(style_nonce_placeholder).append("\"");
      out.append(tag.substr(insert_at));
    }
    out.push_back('>');
    std::string closing = "</" + std::string(name);
    std::size_t content_end = find_nocase(text, closing, tag_end + 1);
    if (content_end == std::string::npos) throw PackError(key + ": <" + std::string(name) + "> is never closed");
    std::string_view content(text.data() + tag_end + 1, content_end - tag_end - 1);
    if (is_script && !content.empty()) hashes.push_back(hash_source(content));
    out.append(content);
    i = content_end;
  };
  while (i < text.size()) {
    if (text.compare(i, 4, "<!--") == 0) {
      std::size_t end = text.find("-->", i + 4);
      end = end == std::string::npos ? text.size() : end + 3;
      out.append(text, i, end - i);
      i = end;
    } else if (opens_tag(text, i, "script")) {
      element_body("script", true);
    } else if (opens_tag(text, i, "style")) {
      element_body("style", false);
    } else {
      out.push_back(text[i++]);
    }
  }
  return out;
}

Packed pack_file(const fs::path& path, const std::string& key) {
  static const std::map<std::string, std::string> types = {
      {".html", "text/html"}, {".css", "text/css"}, {".js", "text/javascript"}, {".png", "image/png"}};
  auto type = types.find(path.extension().string());
  if (type == types.end()) throw PackError(path.string() + ": not a kind of file the pages are made of");

  Packed p;
  p.key = key;
  p.content_type = type->second;
  p.page = p.content_type == "text/html";
  p.script = p.content_type == "text/javascript";
  std::string plain = read_file(path);
  bool text = p.content_type != "image/png";
  if (text && plain.find(style_nonce_placeholder) != std::string::npos)
    throw PackError(path.string() + ": holds the style-nonce placeholder text");
  if (p.page) plain = prepare_page(plain, key, p.inline_hashes);
  if (p.script) p.file_hash = hash_source(plain);
  p.stored = compress(plain, text);
  return p;
}

std::vector<std::string> split_commas(const std::string& list) {
  std::vector<std::string> names;
  std::stringstream s(list);
  for (std::string name; std::getline(s, name, ',');)
    if (!name.empty()) names.push_back(name);
  return names;
}

std::string literal(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out + "\"";
}

std::string emit(const std::vector<Packed>& files, const std::vector<std::string>& script_order,
                 const std::string& header, const std::string& ns, const std::string& name) {
  std::ostringstream o;
  o << "// Generated by tessaril_pack_assets; do not edit.\n"
    << "#include \"" << header << "\"\n\n#include <cstdint>\n#include <string_view>\n\n"
    << "namespace {\n\nusing namespace std::string_view_literals;\n"
    << "using tessaril::config::assets::Asset;\nusing tessaril::config::assets::PageHashes;\n\n";
  for (std::size_t n = 0; n < files.size(); ++n) {
    o << "// " << files[n].key << "\nconstexpr std::uint8_t stored_" << n << "[] = {";
    const std::string& s = files[n].stored;
    for (std::size_t b = 0; b < s.size(); ++b) {
      if (b % 24 == 0) o << "\n   ";
      o << ' ' << static_cast<unsigned>(static_cast<unsigned char>(s[b])) << ',';
    }
    o << "\n};\n";
  }

  std::string table_span = "{}";
  if (!files.empty()) {
    o << "\nconstexpr Asset table[] = {\n";
    for (std::size_t n = 0; n < files.size(); ++n)
      o << "    {" << literal(files[n].key) << "sv, " << literal(files[n].content_type) << "sv, stored_" << n << "},\n";
    o << "};\n";
    table_span = "table";
  }

  std::vector<const Packed*> scripts;
  for (const auto& f : files)
    if (f.script) scripts.push_back(&f);
  auto rank = [&](const Packed* p) {
    std::string file = p->key.substr(p->key.rfind('/') + 1);
    auto it = std::find(script_order.begin(), script_order.end(), file);
    return static_cast<std::size_t>(it - script_order.begin());
  };
  std::stable_sort(scripts.begin(), scripts.end(), [&](auto* a, auto* b) { return rank(a) < rank(b); });
  std::string script_span = "{}";
  if (!scripts.empty()) {
    o << "\nconstexpr std::string_view script_files[] = {\n";
    for (auto* s : scripts) o << "    " << literal(s->file_hash) << "sv,  // " << s->key << "\n";
    o << "};\n";
    script_span = "script_files";
  }

  std::string pages_span = "{}";
  std::size_t page_count = 0;
  for (std::size_t n = 0; n < files.size(); ++n) {
    if (!files[n].page) continue;
    ++page_count;
    if (files[n].inline_hashes.empty()) continue;
    o << "\nconstexpr std::string_view inline_" << n << "[] = {\n";
    for (const auto& h : files[n].inline_hashes) o << "    " << literal(h) << "sv,\n";
    o << "};\n";
  }
  if (page_count) {
    o << "\nconstexpr PageHashes pages[] = {\n";
    for (std::size_t n = 0; n < files.size(); ++n) {
      if (!files[n].page) continue;
      o << "    {" << literal(files[n].key) << "sv, "
        << (files[n].inline_hashes.empty() ? std::string("{}") : "inline_" + std::to_string(n)) << "},\n";
    }
    o << "};\n";
    pages_span = "pages";
  }

  o << "\n}  // namespace\n\nnamespace " << ns << " {\n\n"
    << "constinit const tessaril::config::assets::AssetSet " << name << "{" << table_span << ", " << script_span << ", "
    << pages_span << "};\n\n}  // namespace " << ns << "\n";
  return o.str();
}

int run(int argc, char** argv) {
  std::string out_path, header, ns, name;
  std::vector<std::string> script_order;
  std::vector<std::pair<fs::path, std::string>> roots;
  for (int a = 1; a < argc; ++a) {
    std::string arg = argv[a];
    auto value = [&]() -> std::string {
      if (a + 1 >= argc) throw PackError(arg + " needs a value");
      return argv[++a];
    };
    if (arg == "--out") out_path = value();
    else if (arg == "--header") header = value();
    else if (arg == "--namespace") ns = value();
    else if (arg == "--name") name = value();
    else if (arg == "--script-order") script_order = split_commas(value());
    else {
      auto eq = arg.find('=');
      std::string prefix = eq == std::string::npos ? "/" : arg.substr(eq + 1);
      if (!prefix.starts_with("/") || !prefix.ends_with("/")) throw PackError("a key prefix starts and ends with /");
      roots.emplace_back(arg.substr(0, eq), prefix);
    }
  }
  if (out_path.empty() || header.empty() || ns.empty() || name.empty())
    throw PackError("usage: tessaril_pack_assets --out F --header H --namespace N --name V DIR[=PREFIX]...");

  std::map<std::string, fs::path> keyed;  // sorted by key, byte order, as the lookup expects
  for (const auto& [dir, prefix] : roots) {
    if (!fs::is_directory(dir)) throw PackError(dir.string() + " is not a folder");
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
      if (!entry.is_regular_file()) continue;
      fs::path rel = fs::relative(entry.path(), dir);
      bool hidden = false;
      for (const auto& part : rel) hidden = hidden || part.string().starts_with(".");
      if (hidden) continue;
      std::string key = prefix + rel.generic_string();
      if (!keyed.emplace(key, entry.path()).second) throw PackError("two files for the key " + key);
    }
  }

  std::vector<Packed> files;
  for (const auto& [key, path] : keyed) files.push_back(pack_file(path, key));

  std::string source = emit(files, script_order, header, ns, name);
  fs::create_directories(fs::path(out_path).parent_path());
  // Written through a temporary name so an interrupted build leaves no half file.
  std::string tmp = out_path + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << source;
    if (!out.flush()) throw PackError("cannot write " + tmp);
  }
  fs::rename(tmp, out_path);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tessaril_pack_assets: %s\n", e.what());
    return 1;
  }
}
