#include "net/gzip.h"

#include <zlib.h>

#include <algorithm>
#include <cstddef>

namespace kelvast::net {

namespace {
// Output grows by this much at a time; the decoded size is not known in advance.
constexpr std::size_t kOutputStep = std::size_t{64} * 1024;
// zlib counts in uInt; larger pieces go through in slices.
constexpr std::size_t kMaxSlice = 1u << 30;
}  // namespace

struct GzipDecoder::State {
  z_stream z{};
  bool ready = false;
  bool inMember = false;  // bytes of a member were read and its end has not come yet
  std::uint64_t maxOutput = UINT64_MAX;
  std::uint64_t decoded = 0;
  bool overLimit = false;
  std::string failure;
};

GzipDecoder::GzipDecoder(std::uint64_t maxOutput) : state_(std::make_unique<State>()) {
  state_->maxOutput = maxOutput;
  // 16 + the largest window: a gzip wrapper, and nothing else, is accepted.
  state_->ready = inflateInit2(&state_->z, 16 + MAX_WBITS) == Z_OK;
  if (!state_->ready) state_->failure = "out of memory";
}

GzipDecoder::~GzipDecoder() {
  if (state_->ready) inflateEnd(&state_->z);
}

Status GzipDecoder::feed(std::string_view piece, std::string& out) {
  State& s = *state_;
  if (!s.failure.empty()) return fail(ErrorKind::Network, s.failure);
  z_stream& z = s.z;
  while (!piece.empty()) {
    std::size_t slice = std::min(piece.size(), kMaxSlice);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(piece.data()));
    z.avail_in = static_cast<uInt>(slice);
    while (z.avail_in > 0) {
      s.inMember = true;
      // Never more room than one byte past the limit: that byte shows the limit is passed, and
      // nothing beyond it is inflated.
      std::size_t room = kOutputStep;
      if (s.maxOutput - s.decoded < room)
        room = static_cast<std::size_t>(s.maxOutput - s.decoded) + 1;
      std::size_t before = out.size();
      out.resize(before + room);
      z.next_out = reinterpret_cast<Bytef*>(out.data() + before);
      z.avail_out = static_cast<uInt>(room);
      int rc = inflate(&z, Z_NO_FLUSH);
      std::size_t produced = room - z.avail_out;
      out.resize(before + produced);
      s.decoded += produced;
      if (s.decoded > s.maxOutput) {
        s.overLimit = true;
        s.failure = "gzip body decodes to more than the limit";
      } else if (rc == Z_STREAM_END) {
        // Another member may follow; whatever follows must be one.
        inflateReset(&z);
        s.inMember = false;
      } else if (rc == Z_MEM_ERROR) {
        s.failure = "out of memory";
      } else if (rc != Z_OK) {
        s.failure = "gzip body is corrupt";
        if (z.msg != nullptr) s.failure += std::string(": ") + z.msg;
      }
      if (!s.failure.empty()) return fail(ErrorKind::Network, s.failure);
    }
    piece.remove_prefix(slice);
  }
  return {};
}

bool GzipDecoder::overLimit() const {
  return state_->overLimit;
}

Status GzipDecoder::finish() const {
  if (!state_->failure.empty()) return fail(ErrorKind::Network, state_->failure);
  if (state_->inMember) return fail(ErrorKind::Network, "gzip body is truncated");
  return {};
}

}  // namespace kelvast::net
