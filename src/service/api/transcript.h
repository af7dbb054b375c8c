#pragma once
// The meeting's transcript as the service has stored it so far: the pages of
// GET /v1/meeting-sessions/{id}/chunks and their strict readers.
#include "app/live_line.h"
#include "runtime/json_fwd.h"
#include "runtime/result.h"
#include "service/api/api.h"

#include <boost/asio/awaitable.hpp>
#include <tl/expected.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaril::api {

// One stored piece of the transcript.
struct ChunkRow {
  std::string content;
  std::optional<std::string> speaker;
  std::optional<std::string> chunk_type;
  std::int64_t sequence_number = 0;
  bool operator==(const ChunkRow&) const = default;
};

// One page of the chunks answer.
struct ChunkPage {
  std::vector<ChunkRow> chunks;
  std::uint64_t total = 0;  // the rows the service holds
  bool operator==(const ChunkPage&) const = default;
};

// Objects or arrays in field order; unknown keys skipped; a key given twice or
// a value of another type is an error (the reader's words).
runtime::Result<ChunkRow> read_chunk_row(const json::Json& value);
runtime::Result<ChunkPage> read_chunk_page(std::string_view body);

inline constexpr std::uint64_t chunk_page_size = 200;
inline constexpr std::uint64_t chunk_pages_at_most = 10;

struct TranscriptSoFar {
  std::vector<live::LiveLine> lines;  // by sequence number, rows of other kinds and blank rows left out
  // False when the service holds more rows than the pages read (the catch-up
  // stops after ten pages): the lines are then not the whole transcript.
  bool complete = true;
};

// The pages in turn (at most ten of 200 rows), sorted by sequence number and
// turned into lines. Any error ends it (earlier pages are dropped).
boost::asio::awaitable<tl::expected<TranscriptSoFar, ApiError>> transcript_so_far(Api api, std::string session_id);

// The lines of rows read from the pages, in the order the sort gives them.
std::vector<live::LiveLine> lines_of_rows(std::vector<ChunkRow> rows);

}  // namespace tessaril::api
