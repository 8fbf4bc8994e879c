// The update checker's transport and download without the window, for the
// benches: "updateprobe fetch URL [CAFILE]" fetches a feed-sized body;
// "updateprobe download URL SIZE SHA256HEX TARGET [CAFILE]" downloads a
// package into TARGET through the download sink. Exit 0 on success.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include "common/async/runtime.h"
#include "update/checker.h"
#include "update/download.h"

using namespace korvane;

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: updateprobe fetch URL [CAFILE] | download URL SIZE SHA256 TARGET [CAFILE]\n");
    return 2;
  }
  std::string mode = argv[1];
  update::TransportLimits limits;
  int ca_at = mode == "fetch" ? 3 : 6;
  if (argc > ca_at) limits.ca_file = argv[ca_at];
  auto transport = std::make_shared<update::HttpsTransport>("korvane/probe", limits);
  if (mode == "fetch") {
    update::MemorySink sink;
    // The blocking fetch alone: no runtime threads for one request.
    auto r = transport->fetch_now(argv[2], update::kFeedLimit, sink, {});
    if (!r) std::fprintf(stderr, "updateprobe: %s\n", std::string(code_text(r.error().code())).c_str());
    return r ? 0 : 1;
  }
  if (mode != "download" || argc < 6) return 2;
  auto rt = async::core_runtime();
  if (!rt) return 1;
  update::AvailableUpdate offer;
  offer.url = argv[2];
  offer.size = std::strtoull(argv[3], nullptr, 10);
  std::string hex = argv[4];
  for (std::size_t i = 0; i < 32 && 2 * i + 1 < hex.size(); ++i)
    offer.sha256[i] = static_cast<std::uint8_t>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
  offer.version = *update::Version::parse("1.0.0");
  auto progress = std::make_shared<update::DownloadProgress>();
  auto fut = asio::co_spawn((*rt)->executor(),
                            update::download(**rt, *transport, offer, update::install::Other{}, argv[5], progress, {}),
                            asio::use_future);
  auto out = fut.get();
  async::stop_core_runtime();
  if (out.kind != update::DownloadOutcome::Kind::downloaded) {
    std::fprintf(stderr, "updateprobe: %s\n", out.error ? std::string(code_text(out.error->code())).c_str() : "failed");
    return 1;
  }
  return 0;
}
