/*
 * Compresses a body in two steps to get an empty last block, and rewrites the content size in a
 * finished frame's header byte by byte.
 */
#include "support/zstd_frames.h"

#include <gtest/gtest.h>
#include <zstd.h>

std::string ZstdEndingInAnEmptyBlock(const std::string& body, bool checksum) {
  ZSTD_CCtx* cctx = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_checksumFlag, checksum ? 1 : 0);
  ZSTD_CCtx_setPledgedSrcSize(cctx, body.size());
  std::string out(ZSTD_compressBound(body.size()) + 64, '\0');
  ZSTD_outBuffer o{out.data(), out.size(), 0};
  ZSTD_inBuffer in{body.data(), body.size(), 0};
  EXPECT_EQ(ZSTD_compressStream2(cctx, &o, &in, ZSTD_e_flush), 0u);
  EXPECT_EQ(in.pos, in.size);
  ZSTD_inBuffer none{nullptr, 0, 0};
  // The flush has emitted the data, so ending adds only the empty last block and any checksum.
  EXPECT_EQ(ZSTD_compressStream2(cctx, &o, &none, ZSTD_e_end), 0u);
  ZSTD_freeCCtx(cctx);
  out.resize(o.pos);
  // The last block's header: last, raw, no bytes.
  const size_t block_end = out.size() - (checksum ? 4 : 0);
  EXPECT_EQ(out.substr(block_end - 3, 3), std::string("\x01\x00\x00", 3));
  return out;
}

std::string WithDeclaredSize(std::string wire, uint64_t declared) {
  const unsigned char fhd = static_cast<unsigned char>(wire[4]);
  const unsigned fcs_flag = fhd >> 6;
  const bool single_segment = (fhd >> 5) & 1;
  const size_t widths[] = {single_segment ? 1u : 0u, 2, 4, 8};
  const size_t width = widths[fcs_flag];
  EXPECT_GT(width, 0u);
  // Past 4 magic bytes and the descriptor come an optional window byte and a dictionary ID of 0,
  // 1, 2 or 4 bytes.
  const size_t at = 5 + (single_segment ? 0 : 1) + (fhd & 3 ? (1u << ((fhd & 3) - 1)) : 0);
  // A two-byte field stores the size less 256: 300 goes in as 44.
  if (width == 2) declared -= 256;
  for (size_t i = 0; i < width; ++i) wire[at + i] = static_cast<char>(declared >> (8 * i));
  return wire;
}
