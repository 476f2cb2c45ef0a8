/*
 * kq.h - support library: error-library identities, error texts, a
 * per-thread error queue and tracked heap allocation.
 *
 * Error queue
 *   Each thread has its own queue of at most KQ_ERR_QUEUE_DEPTH records.
 *   KQ_ErrPutError appends a record; when the queue is full the oldest
 *   record is dropped. A record keeps the library identity (low 16 bits),
 *   function code, reason code, source name, line and optional text.
 *   A thread's records are released when the thread ends.
 *
 * Error texts
 *   KQ_LoadLibErrStrings registers a library name and two text tables for
 *   an identity. The tables are not copied: they must live as long as the
 *   process. Registration is thread-safe; registering an identity again
 *   replaces its texts.
 *
 * Tracked allocation
 *   Every block from KQ_DebugMalloc / KQ_DebugZalloc / KQ_DebugRealloc is
 *   tracked with its size, source name and line until KQ_DebugFree. The
 *   live count and bytes can be read back, the live blocks listed, and the
 *   N-th allocation from now made to fail (for failure-injection tests).
 *   Blocks are wiped before their memory goes back to the system.
 *
 * All functions are safe to call from any thread.
 */
#ifndef KQ_H
#define KQ_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#if defined(_WIN32)
#  if defined(KQ_BUILDING)
#    define KQ_API __declspec(dllexport)
#  else
#    define KQ_API __declspec(dllimport)
#  endif
#else
#  define KQ_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* One entry of a text table; a table ends with an entry of code 0. */
typedef struct KQ_ERR_STRING {
    uint32_t code;
    const char *text;
} KQ_ERR_STRING;

/* KQ_ErrSetErrorData flag: the text is a block from KQ_DebugMalloc /
 * KQ_DebugZalloc handed over to the queue, which releases it. */
#define KQ_ERR_TXT_MALLOCED 0x01

#define KQ_ERR_QUEUE_DEPTH 16
#define KQ_ERR_FILE_MAX 64
#define KQ_ERR_DATA_MAX 256

/* A copy of one queued record, for read-back. */
typedef struct KQ_ERR_RECORD {
    uint32_t lib;                  /* identity as passed (low 16 bits) */
    uint32_t func;
    uint32_t reason;
    int line;
    char file[KQ_ERR_FILE_MAX];    /* source name, truncated if longer */
    char data[KQ_ERR_DATA_MAX];    /* attached text, "" when none */
    int has_data;
} KQ_ERR_RECORD;

/* ---- identities and texts ---------------------------------------- */

/* A new error-library identity; never the same twice in a process. */
KQ_API uint32_t KQ_GetNextErrorLibID(void);

/* Registers name and tables for lib (low 16 bits). Returns 1, or 0 when
 * name is null or the registry cannot grow. */
KQ_API int KQ_LoadLibErrStrings(uint32_t lib, const char *name,
                                const KQ_ERR_STRING *func_texts,
                                const KQ_ERR_STRING *reason_texts);

/* Registered texts, or NULL when none is registered. */
KQ_API const char *KQ_ErrLibName(uint32_t lib);
KQ_API const char *KQ_ErrFuncText(uint32_t lib, uint32_t func);
KQ_API const char *KQ_ErrReasonText(uint32_t lib, uint32_t reason);
/* How many times lib has been registered (0 = never). */
KQ_API uint32_t KQ_ErrLoadCount(uint32_t lib);

/* ---- error queue (per thread) --------------------------------------- */

/* Appends one record to the calling thread's queue. Returns 1 (0 only
 * when the queue could not be set up for this thread). */
KQ_API int KQ_ErrPutError(uint32_t lib, uint32_t func, uint32_t reason,
                          const char *file, int line);

/* Attaches text to the newest record (truncated to KQ_ERR_DATA_MAX - 1
 * bytes). With KQ_ERR_TXT_MALLOCED the block is released here, also when
 * the queue is empty. Returns 1 when attached, 0 otherwise. */
KQ_API int KQ_ErrSetErrorData(char *text, int flags);

/* Empties the calling thread's queue. */
KQ_API void KQ_ErrClean(void);

/* Identity / reason of the newest record, 0 when the queue is empty. */
KQ_API uint32_t KQ_GetLastErrLib(void);
KQ_API uint32_t KQ_GetLastErrReason(void);

/* Number of records in the calling thread's queue. */
KQ_API uint32_t KQ_ErrCount(void);
/* Copies the newest record into *rec without removing it; 1 if any. */
KQ_API int KQ_ErrPeekLast(KQ_ERR_RECORD *rec);
/* Removes the oldest record, copying it into *rec (may be NULL); 1 if any. */
KQ_API int KQ_ErrGet(KQ_ERR_RECORD *rec);

/* ---- tracked allocation --------------------------------------------- */

/* A block of at least size bytes (size 0 gives a valid unique block), or
 * NULL when memory is exhausted or a failure was injected. */
KQ_API void *KQ_DebugMalloc(size_t size, const char *file, int line);
/* As KQ_DebugMalloc, zero-filled. */
KQ_API void *KQ_DebugZalloc(size_t size, const char *file, int line);
/* Resizes a tracked block (NULL block = malloc). On failure the old block
 * stays valid and NULL is returned. Size 0 frees the block, returns NULL. */
KQ_API void *KQ_DebugRealloc(void *block, size_t size, const char *file, int line);
/* Releases a tracked block after wiping it; NULL is ignored. */
KQ_API void KQ_DebugFree(void *block, const char *file, int line);

/* Live (allocated and not yet freed) blocks and their bytes. */
KQ_API size_t KQ_MemLiveBlocks(void);
KQ_API size_t KQ_MemLiveBytes(void);
/* Allocation attempts so far (successful or not). */
KQ_API uint64_t KQ_MemAllocCount(void);
/* Makes the n-th allocation attempt from now fail (1 = the next one);
 * 0 turns failure injection off. Process-wide. */
KQ_API void KQ_MemFailAt(uint64_t n);
/* Failures injected since injection was last armed (KQ_MemFailAt with
 * n != 0); turning injection off keeps the count. */
KQ_API uint64_t KQ_MemFailuresInjected(void);
/* Writes one line per live block ("file:line size") to out; returns the
 * number of live blocks. */
KQ_API size_t KQ_MemReportLive(FILE *out);

/* ---- diagnostics ----------------------------------------------------- */

/* Writes title and a hex dump of len bytes to standard error. */
KQ_API void KQ_ShowHex(const char *title, const void *data, size_t len);

#ifdef __cplusplus
}
#endif

#endif /* KQ_H */
