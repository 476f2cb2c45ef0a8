// Support library: error identities and texts, per-thread error queue,
// tracked allocation. See kq.h for the contract.
#include "kq.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

// ---------------------------------------------------------------- texts

struct LibEntry {
    uint32_t lib;
    const char *name;
    const KQ_ERR_STRING *funcs;
    const KQ_ERR_STRING *reasons;
    uint32_t loads;
};

std::mutex g_registry_mutex;
LibEntry *g_libs = nullptr;  // grown with realloc; lives for the process
size_t g_lib_count = 0;
size_t g_lib_capacity = 0;
std::atomic<uint32_t> g_next_lib{128};

LibEntry *find_lib(uint32_t lib) {
    for (size_t i = 0; i < g_lib_count; ++i)
        if (g_libs[i].lib == lib) return &g_libs[i];
    return nullptr;
}

const char *find_text(const KQ_ERR_STRING *table, uint32_t code) {
    if (table == nullptr) return nullptr;
    for (; table->code != 0 || (table->text != nullptr && table->text[0] != '\0'); ++table)
        if (table->code == code) return table->text;
    return nullptr;
}

void copy_trunc(char *dst, size_t cap, const char *src) {
    if (src == nullptr) src = "";
    size_t n = std::strlen(src);
    if (n >= cap) n = cap - 1;
    std::memcpy(dst, src, n);
    dst[n] = '\0';
}

// ---------------------------------------------------------------- queue

struct Queue {
    KQ_ERR_RECORD rec[KQ_ERR_QUEUE_DEPTH];
    unsigned head = 0;   // index of the oldest record
    unsigned count = 0;
    KQ_ERR_RECORD *newest() { return count ? &rec[(head + count - 1) % KQ_ERR_QUEUE_DEPTH] : nullptr; }
};

thread_local Queue t_queue;

// ---------------------------------------------------------- allocation

// Every block carries a header in front of it; live blocks form a
// doubly linked list so that they can be counted and listed.
struct alignas(16) Header {
    Header *prev;
    Header *next;
    size_t size;
    const char *file;
    int line;
    uint32_t magic;
};
constexpr uint32_t kMagicLive = 0x4B51A11C;
constexpr uint32_t kMagicDead = 0x4B51DEAD;

std::mutex g_mem_mutex;
Header *g_live = nullptr;
size_t g_live_blocks = 0;
size_t g_live_bytes = 0;
std::atomic<uint64_t> g_alloc_count{0};
std::atomic<uint64_t> g_fail_countdown{0};  // 0 = off
std::atomic<uint64_t> g_failures{0};

void wipe(void *p, size_t n) {
    // memset, kept by the barrier (the block is freed next, so the compiler
    // could drop the stores); a volatile byte loop costs a cycle a byte.
    std::memset(p, 0, n);
    __asm__ __volatile__("" : : "r"(p) : "memory");
}

bool injected_failure() {
    g_alloc_count.fetch_add(1, std::memory_order_relaxed);
    uint64_t c = g_fail_countdown.load(std::memory_order_relaxed);
    while (c != 0) {
        if (g_fail_countdown.compare_exchange_weak(c, c - 1, std::memory_order_relaxed)) {
            if (c == 1) {
                g_failures.fetch_add(1, std::memory_order_relaxed);
                return true;
            }
            return false;
        }
    }
    return false;
}

void link_block(Header *h) {
    std::lock_guard<std::mutex> lock(g_mem_mutex);
    h->prev = nullptr;
    h->next = g_live;
    if (g_live) g_live->prev = h;
    g_live = h;
    ++g_live_blocks;
    g_live_bytes += h->size;
}

void unlink_block(Header *h) {
    std::lock_guard<std::mutex> lock(g_mem_mutex);
    if (h->prev) h->prev->next = h->next; else g_live = h->next;
    if (h->next) h->next->prev = h->prev;
    --g_live_blocks;
    g_live_bytes -= h->size;
}

Header *header_of(void *block) {
    Header *h = static_cast<Header *>(block) - 1;
    if (h->magic != kMagicLive) {
        std::fprintf(stderr, "kq: invalid or double free of %p\n", block);
        std::abort();
    }
    return h;
}

void *allocate(size_t size, const char *file, int line, bool zero) {
    if (injected_failure()) return nullptr;
    if (size > SIZE_MAX - sizeof(Header)) return nullptr;
    Header *h = static_cast<Header *>(zero ? std::calloc(1, sizeof(Header) + size)
                                           : std::malloc(sizeof(Header) + size));
    if (h == nullptr) return nullptr;
    h->size = size;
    h->file = file;
    h->line = line;
    h->magic = kMagicLive;
    link_block(h);
    return h + 1;
}

void release(Header *h) {
    unlink_block(h);
    h->magic = kMagicDead;
    wipe(h + 1, h->size);
    std::free(h);
}

}  // namespace

extern "C" {

uint32_t KQ_GetNextErrorLibID(void) {
    return g_next_lib.fetch_add(1, std::memory_order_relaxed);
}

int KQ_LoadLibErrStrings(uint32_t lib, const char *name, const KQ_ERR_STRING *func_texts,
                         const KQ_ERR_STRING *reason_texts) {
    if (name == nullptr) return 0;
    lib &= 0xFFFF;
    std::lock_guard<std::mutex> lock(g_registry_mutex);
    LibEntry *e = find_lib(lib);
    if (e == nullptr) {
        if (g_lib_count == g_lib_capacity) {
            size_t cap = g_lib_capacity ? g_lib_capacity * 2 : 8;
            void *grown = std::realloc(g_libs, cap * sizeof(LibEntry));
            if (grown == nullptr) return 0;
            g_libs = static_cast<LibEntry *>(grown);
            g_lib_capacity = cap;
        }
        e = &g_libs[g_lib_count++];
        *e = LibEntry{lib, nullptr, nullptr, nullptr, 0};
    }
    e->name = name;
    e->funcs = func_texts;
    e->reasons = reason_texts;
    ++e->loads;
    return 1;
}

const char *KQ_ErrLibName(uint32_t lib) {
    std::lock_guard<std::mutex> lock(g_registry_mutex);
    const LibEntry *e = find_lib(lib & 0xFFFF);
    return e ? e->name : nullptr;
}

const char *KQ_ErrFuncText(uint32_t lib, uint32_t func) {
    std::lock_guard<std::mutex> lock(g_registry_mutex);
    const LibEntry *e = find_lib(lib & 0xFFFF);
    return e ? find_text(e->funcs, func) : nullptr;
}

const char *KQ_ErrReasonText(uint32_t lib, uint32_t reason) {
    std::lock_guard<std::mutex> lock(g_registry_mutex);
    const LibEntry *e = find_lib(lib & 0xFFFF);
    return e ? find_text(e->reasons, reason) : nullptr;
}

uint32_t KQ_ErrLoadCount(uint32_t lib) {
    std::lock_guard<std::mutex> lock(g_registry_mutex);
    const LibEntry *e = find_lib(lib & 0xFFFF);
    return e ? e->loads : 0;
}

int KQ_ErrPutError(uint32_t lib, uint32_t func, uint32_t reason, const char *file, int line) {
    Queue &q = t_queue;
    KQ_ERR_RECORD *r;
    if (q.count == KQ_ERR_QUEUE_DEPTH) {
        r = &q.rec[q.head];
        q.head = (q.head + 1) % KQ_ERR_QUEUE_DEPTH;
    } else {
        r = &q.rec[(q.head + q.count) % KQ_ERR_QUEUE_DEPTH];
        ++q.count;
    }
    r->lib = lib;
    r->func = func;
    r->reason = reason;
    r->line = line;
    copy_trunc(r->file, sizeof r->file, file);
    r->data[0] = '\0';
    r->has_data = 0;
    return 1;
}

int KQ_ErrSetErrorData(char *text, int flags) {
    KQ_ERR_RECORD *r = t_queue.newest();
    if (r != nullptr && text != nullptr) {
        copy_trunc(r->data, sizeof r->data, text);
        r->has_data = 1;
    }
    if ((flags & KQ_ERR_TXT_MALLOCED) && text != nullptr) KQ_DebugFree(text, "kq", __LINE__);
    return r != nullptr && text != nullptr;
}

void KQ_ErrClean(void) {
    t_queue.head = 0;
    t_queue.count = 0;
}

uint32_t KQ_GetLastErrLib(void) {
    const KQ_ERR_RECORD *r = t_queue.newest();
    return r ? r->lib : 0;
}

uint32_t KQ_GetLastErrReason(void) {
    const KQ_ERR_RECORD *r = t_queue.newest();
    return r ? r->reason : 0;
}

uint32_t KQ_ErrCount(void) { return t_queue.count; }

int KQ_ErrPeekLast(KQ_ERR_RECORD *rec) {
    const KQ_ERR_RECORD *r = t_queue.newest();
    if (r == nullptr) return 0;
    if (rec) *rec = *r;
    return 1;
}

int KQ_ErrGet(KQ_ERR_RECORD *rec) {
    Queue &q = t_queue;
    if (q.count == 0) return 0;
    if (rec) *rec = q.rec[q.head];
    q.head = (q.head + 1) % KQ_ERR_QUEUE_DEPTH;
    --q.count;
    return 1;
}

void *KQ_DebugMalloc(size_t size, const char *file, int line) { return allocate(size, file, line, false); }

void *KQ_DebugZalloc(size_t size, const char *file, int line) { return allocate(size, file, line, true); }

void *KQ_DebugRealloc(void *block, size_t size, const char *file, int line) {
    if (block == nullptr) return allocate(size, file, line, false);
    Header *old = header_of(block);
    if (size == 0) {
        release(old);
        return nullptr;
    }
    // Always move to a fresh block so that the old contents can be wiped.
    void *fresh = allocate(size, file, line, false);
    if (fresh == nullptr) return nullptr;
    std::memcpy(fresh, block, old->size < size ? old->size : size);
    release(old);
    return fresh;
}

void KQ_DebugFree(void *block, const char *, int) {
    if (block == nullptr) return;
    release(header_of(block));
}

size_t KQ_MemLiveBlocks(void) {
    std::lock_guard<std::mutex> lock(g_mem_mutex);
    return g_live_blocks;
}

size_t KQ_MemLiveBytes(void) {
    std::lock_guard<std::mutex> lock(g_mem_mutex);
    return g_live_bytes;
}

uint64_t KQ_MemAllocCount(void) { return g_alloc_count.load(std::memory_order_relaxed); }

void KQ_MemFailAt(uint64_t n) {
    // Switching injection off keeps the count, so that a test may disarm
    // first and then ask whether its failure point was reached.
    if (n != 0) g_failures.store(0, std::memory_order_relaxed);
    g_fail_countdown.store(n, std::memory_order_relaxed);
}

uint64_t KQ_MemFailuresInjected(void) { return g_failures.load(std::memory_order_relaxed); }

size_t KQ_MemReportLive(FILE *out) {
    std::lock_guard<std::mutex> lock(g_mem_mutex);
    for (const Header *h = g_live; h != nullptr && out != nullptr; h = h->next)
        std::fprintf(out, "%s:%d %zu\n", h->file ? h->file : "?", h->line, h->size);
    return g_live_blocks;
}

void KQ_ShowHex(const char *title, const void *data, size_t len) {
    const unsigned char *p = static_cast<const unsigned char *>(data);
    std::fprintf(stderr, "%s (%zu bytes):", title ? title : "", len);
    for (size_t i = 0; i < len; ++i)
        std::fprintf(stderr, "%s%02X", (i % 16 == 0) ? "\n  " : " ", p[i]);
    std::fputc('\n', stderr);
}

}  // extern "C"
