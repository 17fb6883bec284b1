// The bundle signature file: any bytes give its two parts or a reason, never a fault; a signature
// read from it is always of the right size, and reading it costs memory in proportion to its
// size, however deeply it nests (the heap is watched through the sanitizer's allocation hooks).
// The Makefile lets this target's inputs grow to a mebibyte, deep enough for a nesting bomb.
#include <sanitizer/allocator_interface.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <variant>

#include "app/update/bundle_signature.h"

namespace {

// Bytes this thread holds on the heap while it reads, and the most it held.
thread_local bool watching = false;
thread_local std::int64_t held = 0;
thread_local std::int64_t most = 0;

void onMalloc(const volatile void*, size_t size) {
  if (!watching) return;
  held += static_cast<std::int64_t>(size);
  if (held > most) most = held;
}

void onFree(const volatile void* pointer) {
  if (watching && pointer) held -= static_cast<std::int64_t>(__sanitizer_get_allocated_size(pointer));
}

// A few copies of the text and a constant: the parser holds the token being read twice (its text
// and its raw bytes), each grown by doubling; the strings kept; an error's message. A nesting
// bomb held over 25 times its size.
constexpr std::int64_t kCopies = 16;
constexpr std::int64_t kConstant = 64 * 1024;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  __sanitizer_install_malloc_and_free_hooks(onMalloc, onFree);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  held = most = 0;
  watching = true;
  {
    const auto parsed = sorim::parseSignatureFile(text);
    if (const auto* file = std::get_if<sorim::SignatureFile>(&parsed))
      if (file->signature.size() != 64) std::abort();
  }
  watching = false;
  if (most > kCopies * static_cast<std::int64_t>(size) + kConstant) {
    std::fprintf(stderr, "reading %zu bytes held %lld bytes at once\n", size,
                 static_cast<long long>(most));
    std::abort();
  }
  return 0;
}
