// Wiping memory that held secrets: the one byte-wiping helper of the
// library and the tool.
//
// Plain scalar code for every CPU. The cores for other instruction sets
// include this header before their target pragmas, so the function is
// compiled for the baseline of the architecture and may be inlined into
// any of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace dovod {

// Clears n bytes at p (p may be null when n is 0), although the memory is
// dead afterwards: a barrier after each store makes the compiler assume the
// memory is read, so it can neither drop the stores nor merge them into a
// string instruction (whose start-up costs more than the stores on the
// short lengths wiped on the hot paths). Sixteen bytes a store, inline.
inline void wipe(void *p, size_t n) {
    typedef uint64_t zero16 __attribute__((vector_size(16)));
    unsigned char *q = static_cast<unsigned char *>(p);
    const zero16 zero = {};
    size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        std::memcpy(q + i, &zero, 16);
        __asm__ __volatile__("" : : "r"(q + i) : "memory");
    }
    for (; i < n; ++i) {
        q[i] = 0;
        __asm__ __volatile__("" : : "r"(q + i) : "memory");
    }
}

// The same for a block of kilobytes (the curve engine's scrub of the stack
// after a computation on secrets): there the compiler's block clear (a
// string store on x86-64) is faster than stores one at a time, and one
// barrier after it keeps it.
inline void wipe_block(void *p, size_t n) {
    std::memset(p, 0, n);
    __asm__ __volatile__("" : : "r"(p) : "memory");
}

// Clears n bytes of the stack below the caller's frame: after a call into
// code that may have left secrets there (compiler spills, copies that were
// not wiped), made from the same frame as that call, it overwrites the
// frames the callee used, to a depth of n bytes (on Windows x64, whose
// frames are larger, a fixed margin more). Not inline, so that its frame
// lies where the callee's lay.
void scrub_stack(size_t n);

}  // namespace dovod
