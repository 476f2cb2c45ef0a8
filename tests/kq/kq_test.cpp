// The support library: error queue, text registry, tracked
// allocation and failure injection.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "kq.h"

namespace {

const KQ_ERR_STRING kFuncs[] = {{1, "one"}, {2, "two"}, {0, ""}};
const KQ_ERR_STRING kReasons[] = {{0, ""}};

TEST(KqErrorQueue, RecordsKeepEveryFieldAndText) {
    KQ_ErrClean();
    EXPECT_EQ(KQ_ErrCount(), 0u);
    EXPECT_EQ(KQ_GetLastErrLib(), 0u);
    KQ_ErrPutError(0x1234, 2, 0x0A000011, "SRC", 470);
    char *text = static_cast<char *>(KQ_DebugZalloc(100, "test", __LINE__));
    ASSERT_NE(text, nullptr);
    std::strcpy(text, "attached");
    size_t live = KQ_MemLiveBlocks();
    EXPECT_EQ(KQ_ErrSetErrorData(text, KQ_ERR_TXT_MALLOCED), 1);
    EXPECT_EQ(KQ_MemLiveBlocks(), live - 1) << "handed-over text must be released by the queue";

    KQ_ERR_RECORD rec;
    ASSERT_EQ(KQ_ErrPeekLast(&rec), 1);
    EXPECT_EQ(rec.lib, 0x1234u);
    EXPECT_EQ(rec.func, 2u);
    EXPECT_EQ(rec.reason, 0x0A000011u);
    EXPECT_STREQ(rec.file, "SRC");
    EXPECT_EQ(rec.line, 470);
    EXPECT_STREQ(rec.data, "attached");
    EXPECT_EQ(KQ_GetLastErrLib(), 0x1234u);
    EXPECT_EQ(KQ_GetLastErrReason(), 0x0A000011u);
    KQ_ErrClean();
    EXPECT_EQ(KQ_ErrCount(), 0u);
}

TEST(KqErrorQueue, BoundedDropsOldestAndIsPerThread) {
    KQ_ErrClean();
    for (int i = 1; i <= KQ_ERR_QUEUE_DEPTH + 3; ++i) KQ_ErrPutError(7, 1, i, "F", i);
    EXPECT_EQ(KQ_ErrCount(), static_cast<uint32_t>(KQ_ERR_QUEUE_DEPTH));
    KQ_ERR_RECORD oldest;
    ASSERT_EQ(KQ_ErrGet(&oldest), 1);
    EXPECT_EQ(oldest.reason, 4u);
    EXPECT_EQ(KQ_GetLastErrReason(), static_cast<uint32_t>(KQ_ERR_QUEUE_DEPTH + 3));

    uint32_t other_count = 99;
    std::thread([&] { other_count = KQ_ErrCount(); }).join();
    EXPECT_EQ(other_count, 0u);
    KQ_ErrClean();
}

TEST(KqErrorQueue, TextWithoutRecordIsStillReleased) {
    KQ_ErrClean();
    size_t live = KQ_MemLiveBlocks();
    char *text = static_cast<char *>(KQ_DebugZalloc(8, "test", __LINE__));
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(KQ_ErrSetErrorData(text, KQ_ERR_TXT_MALLOCED), 0);
    EXPECT_EQ(KQ_MemLiveBlocks(), live);
}

TEST(KqRegistry, TextsAndIdentities) {
    uint32_t a = KQ_GetNextErrorLibID();
    uint32_t b = KQ_GetNextErrorLibID();
    EXPECT_NE(a, b);
    EXPECT_EQ(KQ_ErrLoadCount(a), 0u);
    EXPECT_EQ(KQ_ErrLibName(a), nullptr);
    ASSERT_EQ(KQ_LoadLibErrStrings(a, "LIBA", kFuncs, kReasons), 1);
    EXPECT_STREQ(KQ_ErrLibName(a), "LIBA");
    EXPECT_STREQ(KQ_ErrFuncText(a, 2), "two");
    EXPECT_EQ(KQ_ErrFuncText(a, 3), nullptr);
    EXPECT_EQ(KQ_ErrReasonText(a, 0x0A000001), nullptr);
    EXPECT_EQ(KQ_ErrLoadCount(a), 1u);
    EXPECT_EQ(KQ_ErrLibName(b), nullptr);
}

TEST(KqMemory, TracksReallocAndWipes) {
    size_t blocks = KQ_MemLiveBlocks(), bytes = KQ_MemLiveBytes();
    unsigned char *p = static_cast<unsigned char *>(KQ_DebugZalloc(40, "test", __LINE__));
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 40; ++i) EXPECT_EQ(p[i], 0);
    EXPECT_EQ(KQ_MemLiveBlocks(), blocks + 1);
    EXPECT_EQ(KQ_MemLiveBytes(), bytes + 40);
    std::memset(p, 0xAB, 40);
    p = static_cast<unsigned char *>(KQ_DebugRealloc(p, 100, "test", __LINE__));
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 40; ++i) EXPECT_EQ(p[i], 0xAB);
    EXPECT_EQ(KQ_MemLiveBytes(), bytes + 100);
    KQ_DebugFree(p, "test", __LINE__);
    KQ_DebugFree(nullptr, "test", __LINE__);
    EXPECT_EQ(KQ_MemLiveBlocks(), blocks);
    EXPECT_EQ(KQ_MemLiveBytes(), bytes);
}

TEST(KqMemory, FailsExactlyTheNthAllocation) {
    KQ_MemFailAt(3);
    void *a = KQ_DebugMalloc(1, "t", 1);
    void *b = KQ_DebugMalloc(1, "t", 2);
    void *c = KQ_DebugMalloc(1, "t", 3);
    void *d = KQ_DebugMalloc(1, "t", 4);
    EXPECT_NE(a, nullptr);
    EXPECT_NE(b, nullptr);
    EXPECT_EQ(c, nullptr);
    EXPECT_NE(d, nullptr);
    EXPECT_EQ(KQ_MemFailuresInjected(), 1u);
    KQ_MemFailAt(0);
    EXPECT_EQ(KQ_MemFailuresInjected(), 1u) << "disarming must keep the count";
    // A failed realloc keeps the old block valid.
    KQ_MemFailAt(1);
    EXPECT_EQ(KQ_DebugRealloc(a, 64, "t", 5), nullptr);
    KQ_MemFailAt(0);
    for (void *p : {a, b, d}) KQ_DebugFree(p, "t", 6);
}

}  // namespace
