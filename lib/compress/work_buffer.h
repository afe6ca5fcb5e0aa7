// The compressor's byte blocks: the streams it writes before they go to the file.
#pragma once
#include <cstdint>
#include <cstring>
#include <memory>

#include "lib/compress/sequence.h"

// Capacity the classic driver gives every work buffer: 1.2 times the input.
inline int32_t workBufferSize(const Sequence& q) { return static_cast<int32_t>(q.inputLength * 1.2); }

// An uninitialised byte block: pages that are never written cost no memory,
// so the classic generous capacities stay cheap.
struct ByteBlock {
  std::unique_ptr<unsigned char[]> data;
  int64_t size = 0;   // capacity
  int64_t length = 0; // bytes in use
  explicit ByteBlock(int64_t n = 0) : data(n > 0 ? new unsigned char[static_cast<size_t>(n)] : nullptr), size(n) {}
  void grow(int64_t newSize) {
    std::unique_ptr<unsigned char[]> bigger(new unsigned char[static_cast<size_t>(newSize)]);
    if (size > 0) std::memcpy(bigger.get(), data.get(), static_cast<size_t>(size));
    data = std::move(bigger);
    size = newSize;
  }
};
