#pragma once
// The update offered by the update check and the state of its download.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace tessaril::update {

struct UpdateOffer {
  std::string version;
  std::string url;
  bool operator==(const UpdateOffer&) const = default;
};

namespace download {
struct None { bool operator==(const None&) const = default; };
struct Checking { bool operator==(const Checking&) const = default; };
struct Downloading {
  std::optional<std::uint8_t> percent;  // none when the download gives no percentage
  bool operator==(const Downloading&) const = default;
};
struct Ready {
  std::string version;
  bool operator==(const Ready&) const = default;
};
struct AfterCall {
  std::string version;
  bool operator==(const AfterCall&) const = default;
};
struct Installing {
  std::string version;
  bool operator==(const Installing&) const = default;
};
struct Website {
  bool opened = false;  // the download page was opened
  bool operator==(const Website&) const = default;
};
struct Failed {
  std::string reason;
  bool operator==(const Failed&) const = default;
};
}  // namespace download

using UpdateDownload = std::variant<download::None, download::Checking, download::Downloading, download::Ready,
                                    download::AfterCall, download::Installing, download::Website, download::Failed>;

}  // namespace tessaril::update
