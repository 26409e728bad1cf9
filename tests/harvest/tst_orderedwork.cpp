// The ordered work on its own: results reach the consumer in order whatever the work times, the
// items ahead and the bytes held never pass their bounds, the consumer that works instead of
// waiting gets the same, made items follow each other across paused claims, and a stop ends the
// claims while what was claimed is still handed over.

#include "orderedwork.h"

#include <QTest>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

namespace {

using Work = OrderedWork<int, int>;

// A short pause of a length drawn at random, so that workers finish out of order.
void randomPause(std::mt19937 &random, int maximumMicroseconds)
{
    std::uniform_int_distribution<int> length(0, maximumMicroseconds);
    std::this_thread::sleep_for(std::chrono::microseconds(length(random)));
}

// The bytes the result of item `item` holds: 1 to 7.
std::ptrdiff_t bytesOf(int result)
{
    return std::ptrdiff_t(result / 2 % 7 + 1);
}

// The largest numbers of items ahead and of bytes held seen by the workers.
struct Peaks
{
    void see(std::pair<std::ptrdiff_t, std::ptrdiff_t> ahead)
    {
        const std::lock_guard lock(mutex);
        items = std::max(items, ahead.first);
        bytes = std::max(bytes, ahead.second);
    }

    std::mutex mutex;
    std::ptrdiff_t items = 0;
    std::ptrdiff_t bytes = 0;
};

} // namespace

class OrderedWorkTest : public QObject
{
    Q_OBJECT

private slots:
    void keepsOrderWithinBounds_data();
    void keepsOrderWithinBounds();
    void madeItemsFollowPausedClaims();
    void stopEndsClaims();
};

void OrderedWorkTest::keepsOrderWithinBounds_data()
{
    QTest::addColumn<int>("items");
    QTest::addColumn<int>("threads");
    QTest::addColumn<int>("batch");
    QTest::addColumn<int>("itemsAhead");
    QTest::addColumn<int>("bytesHeld");
    QTest::addColumn<bool>("consumerWorks");

    QTest::newRow("one at a time, one worker") << 300 << 1 << 1 << 4 << 1000 << false;
    QTest::newRow("one at a time, four workers") << 600 << 4 << 1 << 3 << 1000 << false;
    QTest::newRow("batches, bound by count") << 900 << 3 << 8 << 16 << 100000 << false;
    QTest::newRow("batches, bound by bytes") << 900 << 3 << 4 << 1000 << 20 << false;
    QTest::newRow("consumer works too") << 900 << 2 << 5 << 30 << 40 << true;
    QTest::newRow("consumer alone works") << 200 << 0 << 3 << 10 << 10 << true;
}

// Items are appended while workers claim them, and each result is the item doubled: the
// consumer must see 0, 2, 4, ... and every item once. A claim happens only below both bounds,
// so at most one batch more than the bound is ever ahead, and held bytes pass their bound by at
// most the batches that were being worked on when it was reached.
void OrderedWorkTest::keepsOrderWithinBounds()
{
    QFETCH(int, items);
    QFETCH(int, threads);
    QFETCH(int, batch);
    QFETCH(int, itemsAhead);
    QFETCH(int, bytesHeld);
    QFETCH(bool, consumerWorks);

    Work work(
        Work::Supply::Appended, { itemsAhead, bytesHeld },
        [batch](std::ptrdiff_t unclaimed, bool ended) {
            return ended ? std::clamp<std::ptrdiff_t>(unclaimed, 1, batch) : batch;
        },
        [](const int &result) { return bytesOf(result); });
    Peaks peaks;
    std::atomic<int> worked { 0 };
    const auto doClaim = [&](const Work::Claim &claim, std::mt19937 &random) {
        peaks.see(work.ahead());
        std::vector<int> results;
        for (const int item : claim.items) {
            randomPause(random, 200);
            results.push_back(item * 2);
            ++worked;
        }
        work.complete(claim.first, std::move(results));
        peaks.see(work.ahead());
    };
    std::vector<std::thread> workers;
    for (int thread = 0; thread < threads; ++thread) {
        workers.emplace_back([&, thread] {
            std::mt19937 random(unsigned(thread + 1));
            while (const std::optional<Work::Claim> claim = work.claim(Work::Waiting::Wait))
                doClaim(*claim, random);
        });
    }
    std::atomic<bool> appendRefused { false };
    std::thread producer([&] {
        std::mt19937 random(99);
        for (int item = 0; item < items; ++item) {
            if (item % 50 == 0)
                randomPause(random, 500);
            if (!work.append(item))
                appendRefused = true;
        }
        work.endItems();
    });

    std::mt19937 consumerRandom(7);
    std::vector<int> taken;
    const auto instead = [&] {
        const std::optional<Work::Claim> claim = work.claim(Work::Waiting::DoNotWait);
        if (claim)
            doClaim(*claim, consumerRandom);
        return claim.has_value();
    };
    while (const std::optional<Work::Taken> next
        = consumerWorks ? work.takeNext(instead) : work.takeNext()) {
        QCOMPARE(next->result, next->item * 2);
        taken.push_back(next->item);
        // A slow consumer lets the workers run up to the bounds.
        if (taken.size() % 16 == 0)
            randomPause(consumerRandom, 2000);
    }
    producer.join();
    for (std::thread &worker : workers)
        worker.join();

    QVERIFY(!appendRefused);
    QCOMPARE(int(taken.size()), items);
    for (int index = 0; index < items; ++index)
        QCOMPARE(taken[std::size_t(index)], index);
    QCOMPARE(worked.load(), items);
    QVERIFY2(peaks.items <= itemsAhead - 1 + batch, qPrintable(QString::number(peaks.items)));
    // Every thread that works may have claimed a batch just below the bound on bytes.
    const int working = threads + (consumerWorks ? 1 : 0);
    QVERIFY2(peaks.bytes <= bytesHeld - 1 + working * batch * 7,
        qPrintable(QString::number(peaks.bytes)));
    QCOMPARE(work.ahead().first, std::ptrdiff_t(0));
    QCOMPARE(work.ahead().second, std::ptrdiff_t(0));
}

// Items made at their claim, each starting where the one before ends, which is known only once
// the worker has worked out the end: the claims after it wait for that. Every item must follow
// the one before it, with at most `itemsAhead` made and not taken.
void OrderedWorkTest::madeItemsFollowPausedClaims()
{
    constexpr int itemsAhead = 3;
    constexpr int total = 400;
    struct Span
    {
        int begin = 0;
        int end = 0;
    };
    OrderedWork<int, Span> work(OrderedWork<int, Span>::Supply::MadeAtClaim, { itemsAhead });
    using Made = OrderedWork<int, Span>;
    int nextBegin = 0; // guarded by the work's lock
    Peaks peaks;
    std::vector<std::thread> workers;
    for (int thread = 0; thread < 3; ++thread) {
        workers.emplace_back([&, thread] {
            std::mt19937 random(unsigned(thread + 11));
            for (;;) {
                Span span;
                const std::optional<Made::Claim> claim
                    = work.claim(Made::Waiting::Wait, [&](std::ptrdiff_t) {
                          span.begin = nextBegin;
                          return Made::ClaimsAfter::Pause;
                      });
                if (!claim)
                    return;
                peaks.see(work.ahead());
                randomPause(random, 100); // finding the end
                span.end = span.begin + 1 + span.begin % 5;
                work.resumeClaims([&] {
                    nextBegin = span.end;
                    if (nextBegin >= total)
                        work.endLocked();
                });
                randomPause(random, 300); // the work itself
                work.completeOne(claim->first, span);
            }
        });
    }
    int handedEnd = 0;
    while (const std::optional<Made::Taken> next = work.takeNext()) {
        QCOMPARE(next->result.begin, handedEnd);
        QVERIFY(next->result.end > next->result.begin);
        handedEnd = next->result.end;
    }
    for (std::thread &worker : workers)
        worker.join();
    QVERIFY(handedEnd >= total);
    QVERIFY2(peaks.items <= itemsAhead, qPrintable(QString::number(peaks.items)));
}

// A stop in the middle: no claim after it, appends refused, and the consumer still gets every
// claimed item in order and then the end, without waiting for items no one will claim.
void OrderedWorkTest::stopEndsClaims()
{
    Work work(Work::Supply::Appended, { 8 });
    std::atomic<int> worked { 0 };
    std::vector<std::thread> workers;
    for (int thread = 0; thread < 2; ++thread) {
        workers.emplace_back([&, thread] {
            std::mt19937 random(unsigned(thread + 21));
            while (const std::optional<Work::Claim> claim = work.claim(Work::Waiting::Wait)) {
                randomPause(random, 300);
                ++worked;
                work.complete(claim->first, { claim->items.front() });
            }
        });
    }
    for (int item = 0; item < 1000; ++item)
        QVERIFY(work.append(item));

    int taken = 0;
    std::ptrdiff_t claimedAtStop = -1;
    while (const std::optional<Work::Taken> next = work.takeNext()) {
        QCOMPARE(next->item, taken);
        ++taken;
        if (taken == 20) {
            work.stop();
            claimedAtStop = taken + work.ahead().first;
        }
    }
    QVERIFY(!work.append(1000));
    for (std::thread &worker : workers)
        worker.join();
    // Nothing was claimed after the stop, and everything claimed before it was taken.
    QCOMPARE(std::ptrdiff_t(taken), claimedAtStop);
    QVERIFY(taken <= 20 + 8);
    QCOMPARE(worked.load(), taken);
}

QTEST_GUILESS_MAIN(OrderedWorkTest)
#include "tst_orderedwork.moc"
