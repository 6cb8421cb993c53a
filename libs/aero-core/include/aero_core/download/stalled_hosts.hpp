#pragma once

#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace aero_core::download::client {

// The hosts that, during one call, let a request run into its time limit without answering (a
// connection never made, or made and never answered). Such a host is not asked again in the call:
// its later requests fail at once, so an archive that has gone silent costs a call one time limit
// instead of one per request, retry, hour or probe. An answer of any status, even a late or broken
// one, marks nothing. Shared by every agent of the call and by the threads they run on.
class StalledHosts {
 public:
  // "host:port" of an absolute URL, the host in lower case and the scheme's port when none is
  // written; empty when the URL cannot be read.
  static std::string host_of(std::string_view url);

  // Records that the URL's host gave no answer.
  void mark(std::string_view url);
  // The host of the URL, when it stalled earlier in the call.
  std::optional<std::string> stalled_host(std::string_view url) const;
  // Every host that stalled, in name order.
  std::vector<std::string> hosts() const;

 private:
  mutable std::mutex mutex_;
  std::set<std::string, std::less<>> hosts_;
};

}  // namespace aero_core::download::client
