#include "service/api/transcript.h"

#include "runtime/json.h"
#include "service/api/endpoints.h"
#include "runtime/text.h"

#include <algorithm>

namespace tessaril::api {

namespace {

using Error = tl::unexpected<std::string>;

runtime::Result<std::optional<std::string>> optional_text(const json::Json& v, const char* key) {
  if (v.is_null()) return std::optional<std::string>();
  if (!v.is_string()) return Error(std::string(key) + " is not a text");
  return std::optional<std::string>(v.get<std::string>());
}

// The members of a record, by field, from its object or array form; none
// for a field that is missing. Unknown keys are skipped.
runtime::Result<std::vector<const json::Json*>> fields(const json::Json& value,
                                                       std::initializer_list<const char*> names,
                                                       const char* what) {
  std::vector<const json::Json*> out(names.size(), nullptr);
  if (value.is_object()) {
    std::size_t i = 0;
    for (const char* name : names) {
      if (auto it = value.find(name); it != value.end()) out[i] = &*it;
      ++i;
    }
    return out;
  }
  if (value.is_array()) {
    if (value.size() > names.size()) return Error(std::string(what) + " has more values than fields");
    for (std::size_t i = 0; i < value.size(); ++i) out[i] = &value[i];
    return out;
  }
  return Error(std::string(what) + " is neither an object nor an array");
}

}  // namespace

runtime::Result<ChunkRow> read_chunk_row(const json::Json& value) {
  auto f = fields(value, {"content", "speaker", "chunk_type", "sequence_number"}, "a chunk");
  if (!f) return Error(f.error());
  ChunkRow row;
  if (const json::Json* content = (*f)[0]) {
    if (!content->is_string()) return Error("content is not a text");
    row.content = content->get<std::string>();
  }
  if (const json::Json* speaker = (*f)[1]) {
    auto text = optional_text(*speaker, "speaker");
    if (!text) return Error(text.error());
    row.speaker = std::move(*text);
  }
  if (const json::Json* type = (*f)[2]) {
    auto text = optional_text(*type, "chunk_type");
    if (!text) return Error(text.error());
    row.chunk_type = std::move(*text);
  }
  if (const json::Json* number = (*f)[3]) {
    auto n = json::as_int(*number);
    if (!n) return Error("sequence_number: " + n.error());
    row.sequence_number = *n;
  }
  return row;
}

runtime::Result<ChunkPage> read_chunk_page(std::string_view body) {
  auto parsed = json::parse_strict(body);
  if (!parsed) return Error(parsed.error());
  auto f = fields(*parsed, {"chunks", "total"}, "the page");
  if (!f) return Error(f.error());
  ChunkPage page;
  if (const json::Json* chunks = (*f)[0]) {
    if (!chunks->is_array()) return Error("chunks is not an array");
    page.chunks.reserve(chunks->size());
    for (const auto& item : *chunks) {
      auto row = read_chunk_row(item);
      if (!row) return Error(row.error());
      page.chunks.push_back(std::move(*row));
    }
  }
  if (const json::Json* total = (*f)[1]) {
    auto n = json::as_count(*total);
    if (!n) return Error("total: " + n.error());
    page.total = *n;
  }
  return page;
}

std::vector<live::LiveLine> lines_of_rows(std::vector<ChunkRow> rows) {
  std::stable_sort(rows.begin(), rows.end(),
                   [](const ChunkRow& a, const ChunkRow& b) { return a.sequence_number < b.sequence_number; });
  std::vector<live::LiveLine> lines;
  for (auto& row : rows) {
    if (row.chunk_type && *row.chunk_type != "transcript") continue;
    auto content = text::trim_whitespace(row.content);
    if (content.empty()) continue;
    std::string speaker = row.speaker ? std::string(text::trim_whitespace(*row.speaker)) : std::string();
    lines.push_back({std::move(speaker), std::string(content)});
  }
  return lines;
}

boost::asio::awaitable<tl::expected<TranscriptSoFar, ApiError>> transcript_so_far(Api api, std::string session_id) {
  if (!is_valid_id(session_id)) co_return tl::unexpected(ApiError(Unreachable{not_a_meeting_id}));
  std::vector<ChunkRow> rows;
  TranscriptSoFar out;
  for (std::uint64_t page = 1; page <= chunk_pages_at_most; ++page) {
    auto r = with_query(request("GET", api.origin + "/v1/meeting-sessions/" + session_id + "/chunks"),
                        {{"page", std::to_string(page)}, {"page_size", std::to_string(chunk_page_size)}});
    auto sending = send(api, std::move(r));  // named: see the co_await rule in runtime/runtime.h
    auto body = co_await std::move(sending);
    if (!body) co_return tl::unexpected(std::move(body.error()));
    auto read = read_chunk_page(*body);
    if (!read) co_return tl::unexpected(ApiError(Unreachable{"unexpected answer from /chunks: " + read.error()}));
    const std::size_t held = read->chunks.size();
    for (auto& row : read->chunks) rows.push_back(std::move(row));
    if (held < chunk_page_size || rows.size() >= read->total) break;
    if (page == chunk_pages_at_most) out.complete = false;  // the service holds more than was read
  }
  out.lines = lines_of_rows(std::move(rows));
  co_return out;
}

}  // namespace tessaril::api
