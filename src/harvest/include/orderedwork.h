#pragma once

#include <cassert>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

// Work items numbered in order, claimed by worker threads in batches of consecutive ones, and
// their results handed to one consumer strictly in that order. How far the work runs ahead of
// the consumer is bounded twice: by the items claimed and not yet taken, and by the bytes the
// results waiting to be taken hold. The consumer may do a batch itself rather than wait for
// the next result.
//
// It is our own rather than a pipeline library's: the core builds on the standard library
// alone, and the consumer that does a pending batch itself while its next result is not ready
// (which a pipeline's serial stage does not) is what keeps a tree of small files fast, where a
// thread put to sleep and woken for every batch costs more than the batch.
//
// The items either come from one producer (Supply::Appended, append() and endItems()), or are
// made by the claim itself (Supply::MadeAtClaim), for work whose next item is known only once
// the one before it is partly done: such a claim may pause the claims after it until
// resumeClaims().
//
// One lock guards everything; the workers and the consumer wait on condition variables of
// their own, and each side is woken only when the other may have let it go on.
template<typename Item, typename Result> class OrderedWork
{
public:
    enum class Supply { Appended, MadeAtClaim };
    enum class Waiting { Wait, DoNotWait };
    // What a claim of a made item leaves: claims go on, wait for resumeClaims(), or there was
    // no item to make (the claim gives none).
    enum class ClaimsAfter { Go, Pause, NoItem };

    struct Limits
    {
        // Items claimed and not yet taken: a claim waits while there are this many.
        std::ptrdiff_t itemsAhead = std::numeric_limits<std::ptrdiff_t>::max();
        // Bytes held by results not yet taken: a claim waits while there are this many.
        std::ptrdiff_t bytesHeld = std::numeric_limits<std::ptrdiff_t>::max();
    };
    struct Claim
    {
        std::ptrdiff_t first = 0; // the number of the first item
        std::vector<Item> items; // copies of the appended items; empty for made items
    };
    struct Taken
    {
        Item item;
        Result result;
    };
    // The size of the next batch of appended items, given how many are unclaimed and whether
    // more may come; a batch is claimed only once that many are there. One when not given.
    using BatchSize = std::function<std::ptrdiff_t(std::ptrdiff_t unclaimed, bool ended)>;
    // The bytes a result holds, counted against Limits::bytesHeld. None when not given.
    using HeldBytes = std::function<std::ptrdiff_t(const Result &)>;
    // Makes the item `number` under the lock, for Supply::MadeAtClaim.
    using MakeItem = std::function<ClaimsAfter(std::ptrdiff_t number)>;

    OrderedWork(Supply supply, Limits limits, BatchSize batchSize = {}, HeldBytes heldBytes = {})
        : m_supply(supply)
        , m_limits(limits)
        , m_batchSize(std::move(batchSize))
        , m_heldBytesOf(std::move(heldBytes))
    {
    }

    // The next item, from the one producer. False once stopped: no more need be found.
    bool append(Item item)
    {
        assert(m_supply == Supply::Appended);
        bool wakeWorkers = false;
        {
            const std::lock_guard lock(m_mutex);
            if (m_stopped)
                return false;
            m_slots.push_back({ std::move(item), {}, 0, false });
            wakeWorkers = m_workersWaiting > 0 && available() - m_nextClaim >= batchSize();
        }
        if (wakeWorkers)
            m_workersWake.notify_all();
        return true;
    }

    // No more items come.
    void endItems()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_ended = true;
        }
        wakeEveryone();
    }

    // No more claims, nor appends. What is claimed is still completed and taken.
    void stop()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_stopped = true;
        }
        wakeEveryone();
    }

    // The next batch to work on; waits (unless told not to) while none may be claimed. None
    // once nothing is left to claim, or the work has stopped. `makeItem` makes a made item;
    // it may call endLocked() or stopLocked().
    std::optional<Claim> claim(Waiting waiting, const MakeItem &makeItem = {})
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            if (m_stopped || (m_ended && m_nextClaim == available()))
                return std::nullopt;
            const std::ptrdiff_t size = batchSize();
            if (!m_claimsPaused && available() - m_nextClaim >= size
                && m_nextClaim - m_base < m_limits.itemsAhead && m_heldBytes < m_limits.bytesHeld) {
                Claim claim;
                claim.first = m_nextClaim;
                if (m_supply == Supply::MadeAtClaim) {
                    const ClaimsAfter after = makeItem(claim.first);
                    if (after == ClaimsAfter::NoItem) {
                        wakeEveryone(); // to see that the work has stopped
                        return std::nullopt;
                    }
                    m_slots.push_back({});
                    m_claimsPaused = after == ClaimsAfter::Pause;
                } else {
                    const auto from = m_slots.cbegin() + (m_nextClaim - m_base);
                    claim.items.reserve(std::size_t(size));
                    for (auto slot = from; slot != from + size; ++slot)
                        claim.items.push_back(slot->item);
                }
                m_nextClaim += size;
                return claim;
            }
            if (waiting == Waiting::DoNotWait)
                return std::nullopt;
            ++m_workersWaiting;
            m_workersWake.wait(lock);
            --m_workersWaiting;
        }
    }

    // Lets the claims go on after a claim that paused them; `update` runs under the lock
    // first, and may call endLocked().
    void resumeClaims(const std::function<void()> &update = {})
    {
        {
            const std::lock_guard lock(m_mutex);
            if (update)
                update();
            m_claimsPaused = false;
        }
        wakeEveryone();
    }

    // For MakeItem and resumeClaims()'s update, which run under the lock.
    void endLocked() { m_ended = true; }
    void stopLocked() { m_stopped = true; }

    // Runs `use` under the lock, for the little state a caller shares beside its items.
    template<typename Use> decltype(auto) locked(Use &&use)
    {
        const std::lock_guard lock(m_mutex);
        return use();
    }

    // Hands over the results of the items of a claim, from `first` on, in order.
    void complete(std::ptrdiff_t first, std::vector<Result> results)
    {
        bool wakeConsumer = false;
        {
            const std::lock_guard lock(m_mutex);
            // The consumer cannot have taken these yet: it takes only completed items.
            const std::ptrdiff_t offset = first - m_base;
            assert(offset >= 0);
            for (std::size_t index = 0; index < results.size(); ++index) {
                Slot &slot = m_slots[std::size_t(offset) + index];
                slot.bytes = m_heldBytesOf ? m_heldBytesOf(results[index]) : 0;
                slot.result = std::move(results[index]);
                slot.ready = true;
                m_heldBytes += slot.bytes;
            }
            wakeConsumer = m_consumerWaits;
        }
        if (wakeConsumer)
            m_consumerWakes.notify_one();
    }

    // Hands over the result of the one item `number`.
    void completeOne(std::ptrdiff_t number, Result result)
    {
        std::vector<Result> results;
        results.push_back(std::move(result));
        complete(number, std::move(results));
    }

    // The next item and its result, in order, once it is complete; none once every item has
    // been taken and no more come, or the work has stopped and every claimed item has been
    // taken. While the next is not complete, `instead` runs outside the lock: when it did some
    // work (true), the pool looks again rather than wait.
    std::optional<Taken> takeNext(const std::function<bool()> &instead = {})
    {
        for (;;) {
            {
                std::unique_lock lock(m_mutex);
                if (nextIsReady()) {
                    Slot &front = m_slots.front();
                    Taken next { std::move(front.item), std::move(front.result) };
                    m_heldBytes -= front.bytes;
                    m_slots.pop_front();
                    ++m_base;
                    const bool wakeWorkers = m_workersWaiting > 0;
                    lock.unlock();
                    if (wakeWorkers)
                        m_workersWake.notify_all();
                    return next;
                }
                if (allTaken())
                    return std::nullopt;
            }
            if (instead && instead())
                continue;
            std::unique_lock lock(m_mutex);
            if (nextIsReady() || allTaken())
                continue;
            m_consumerWaits = true;
            m_consumerWakes.wait(lock);
            m_consumerWaits = false;
        }
    }

    // The items claimed and not yet taken, and the bytes their results hold.
    std::pair<std::ptrdiff_t, std::ptrdiff_t> ahead()
    {
        const std::lock_guard lock(m_mutex);
        return { m_nextClaim - m_base, m_heldBytes };
    }

private:
    struct Slot
    {
        Item item;
        Result result;
        std::ptrdiff_t bytes = 0;
        bool ready = false;
    };

    // The items there are to claim: those appended, or any number of made ones until the end.
    std::ptrdiff_t available() const
    {
        if (m_supply == Supply::MadeAtClaim)
            return m_ended ? m_nextClaim : std::numeric_limits<std::ptrdiff_t>::max();
        return m_base + std::ptrdiff_t(m_slots.size());
    }
    std::ptrdiff_t batchSize() const
    {
        if (m_supply == Supply::MadeAtClaim || !m_batchSize)
            return 1;
        return m_batchSize(available() - m_nextClaim, m_ended);
    }
    bool nextIsReady() const { return !m_slots.empty() && m_slots.front().ready; }
    // Every item claimed has been taken, and no more will be.
    bool allTaken() const
    {
        return m_base == m_nextClaim && (m_stopped || (m_ended && m_nextClaim == available()));
    }
    void wakeEveryone()
    {
        m_workersWake.notify_all();
        m_consumerWakes.notify_one();
    }

    const Supply m_supply;
    const Limits m_limits;
    const BatchSize m_batchSize;
    const HeldBytes m_heldBytesOf;
    std::mutex m_mutex;
    std::condition_variable m_workersWake;
    std::condition_variable m_consumerWakes;
    // The items from m_base on, claimed or not; the consumer drops each from the front as it
    // takes it.
    std::deque<Slot> m_slots;
    std::ptrdiff_t m_base = 0; // the number of the item at the front
    std::ptrdiff_t m_nextClaim = 0; // the number of the first item of the next claim
    std::ptrdiff_t m_heldBytes = 0;
    bool m_ended = false;
    bool m_stopped = false;
    bool m_claimsPaused = false;
    bool m_consumerWaits = false;
    int m_workersWaiting = 0;
};
