// Decoding of gzip-compressed bodies as they arrive.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "error.h"

namespace kelvast::net {

// Decodes a gzip stream handed over in pieces: one member, or several back to back as gzip
// writes them. Anything else, and a stream that stops inside a member, is an error: a cut or
// damaged body must not pass for a whole one.
class GzipDecoder {
 public:
  // maxOutput bounds what the whole stream may decode to: a small body can inflate to gigabytes.
  explicit GzipDecoder(std::uint64_t maxOutput = UINT64_MAX);
  ~GzipDecoder();
  GzipDecoder(const GzipDecoder&) = delete;
  GzipDecoder& operator=(const GzipDecoder&) = delete;

  // Appends what the piece decodes to out. The error is a cause for a message, such as
  // "gzip body is corrupt: incorrect data check". Decoding stops as soon as the output passes
  // maxOutput: out then holds maxOutput + 1 bytes of this stream, and overLimit() is true.
  Status feed(std::string_view piece, std::string& out);
  bool overLimit() const;
  // After the last piece: fails when the stream ended inside a member.
  Status finish() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace kelvast::net
