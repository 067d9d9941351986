// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/client/AnnexBWriter.h"

#include <cerrno>
#include <cstring>

#include "base/Error.h"
#include "protocol/VideoPayload.h"

namespace zyno::client {

AnnexBWriter::AnnexBWriter(const std::string& path)
    : file_(std::fopen(path.c_str(), "wb"), &std::fclose) {
  if (!file_)
    throw Error("zyno.client", errno, "cannot write " + path + ": " + std::strerror(errno));
}

void AnnexBWriter::writeUnit(ByteView unit) {
  static const uint8_t startCode[] = {0, 0, 0, 1};
  std::fwrite(startCode, 1, sizeof startCode, file_.get());
  std::fwrite(unit.data(), 1, unit.size(), file_.get());
}

void AnnexBWriter::writeConfiguration(ByteView payload) {
  auto sets = VideoPayload::parseParameterSets(payload);
  if (!sets) return;
  for (const Bytes& set : *sets) writeUnit(set);
  std::fflush(file_.get());
}

void AnnexBWriter::writeFrame(ByteView payload) {
  auto frame = VideoPayload::parseFrame(payload);
  if (!frame) return;
  ByteView data = frame->data;
  size_t at = 0;
  while (at + 4 <= data.size()) {
    const uint32_t length = readBE<uint32_t>(data, at);
    at += 4;
    if (length > data.size() - at) break;  // a damaged sample: keep what was whole
    writeUnit(data.subspan(at, length));
    at += length;
  }
  std::fflush(file_.get());
}

}  // namespace zyno::client
