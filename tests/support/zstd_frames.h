// zstd frames of the shapes that test the decoder's own check of a frame's
// declared content size, for the decoder's unit tests and the end-to-end
// tests alike.
#ifndef ZARV_TESTS_SUPPORT_ZSTD_FRAMES_H_
#define ZARV_TESTS_SUPPORT_ZSTD_FRAMES_H_

#include <cstdint>
#include <string>

// One frame of `body` with its content size in the header, whose blocks all
// hold data but are not the last; the last block is empty (a flush, then
// the end, as a streaming encoder makes it).
std::string ZstdEndingInAnEmptyBlock(const std::string& body, bool checksum);

// The frame of `wire` (one zstd frame with its content size in the header)
// made to declare `declared` bytes instead, in a field of the same width.
std::string WithDeclaredSize(std::string wire, uint64_t declared);

#endif  // ZARV_TESTS_SUPPORT_ZSTD_FRAMES_H_
