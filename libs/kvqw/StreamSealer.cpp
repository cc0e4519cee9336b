#include "StreamSealer.h"

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <vector>

namespace kvqw {
namespace {

// Buffers in flight: enough to keep both threads busy, little memory.
constexpr std::size_t kPoolSize = 4;

// A queue between the two threads. Pop waits for an item; once the queue is
// closed, Pop gives false.
template <typename T>
class Channel {
public:
    void Push(T item)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_items.push_back(std::move(item));
        }
        m_ready.notify_one();
    }
    bool Pop(T& item)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_ready.wait(lock, [this] { return m_closed || !m_items.empty(); });
        if (m_closed)
            return false;
        item = std::move(m_items.front());
        m_items.pop_front();
        return true;
    }
    void Close()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_closed = true;
        }
        m_ready.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<T> m_items;
    bool m_closed = false;
};

struct Chunk {
    kvq::RecordBuffer* buffer = nullptr;  // null: the stream ends in `failure`
    std::uint32_t length = 0;
    bool last = false;
    StreamOutcome::Result failure = StreamOutcome::Result::Ok;
    int readError = 0;
};

// Fills `data` with up to `capacity` bytes; fewer only at the end of the file.
bool ReadFull(int fd, std::uint8_t* data, std::uint32_t capacity, std::uint32_t& length, int& error)
{
    length = 0;
    while (length < capacity) {
        const ssize_t n = ::read(fd, data + length, capacity - length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            error = errno;
            return false;
        }
        if (n == 0)
            break;
        length += static_cast<std::uint32_t>(n);
    }
    return true;
}

// The reader thread. A chunk is passed on only once the next read shows
// whether it is the last one.
void ReadChunks(int source, std::uint64_t limit, kvq::Sha256* hash, Channel<kvq::RecordBuffer*>& free,
                Channel<Chunk>& filled)
{
    std::uint64_t total = 0;
    Chunk pending;
    kvq::RecordBuffer* buffer = nullptr;
    while (free.Pop(buffer)) {
        Chunk chunk{buffer};
        if (!ReadFull(source, buffer->Data(), buffer->Capacity(), chunk.length, chunk.readError)) {
            filled.Push(Chunk{nullptr, 0, false, StreamOutcome::Result::ReadFailed, chunk.readError});
            return;
        }
        if (chunk.length > limit - total) {
            filled.Push(Chunk{nullptr, 0, false, StreamOutcome::Result::TooLarge});
            return;
        }
        total += chunk.length;
        if (hash)
            hash->Update(buffer->Data(), chunk.length);
        if (pending.buffer) {
            if (chunk.length == 0) {
                pending.last = true;
                filled.Push(pending);
                return;
            }
            filled.Push(pending);
        }
        chunk.last = chunk.length < buffer->Capacity();
        if (chunk.last) {
            filled.Push(chunk);
            return;
        }
        pending = chunk;
    }
}

}  // namespace

StreamOutcome SealFile(int source, kvq::DocumentWriter& writer, kvq::RecordKind kind, std::uint64_t limit,
                       kvq::Sha256* hash, const std::function<void(std::uint64_t)>& progress)
{
    ::posix_fadvise(source, 0, 0, POSIX_FADV_SEQUENTIAL);
    std::vector<std::unique_ptr<kvq::RecordBuffer>> pool;
    Channel<kvq::RecordBuffer*> free;
    Channel<Chunk> filled;
    for (std::size_t i = 0; i < kPoolSize; ++i) {
        pool.push_back(std::make_unique<kvq::RecordBuffer>(writer.ChunkSize()));
        free.Push(pool.back().get());
    }
    std::thread reader(ReadChunks, source, limit, hash, std::ref(free), std::ref(filled));

    StreamOutcome outcome;
    Chunk chunk;
    while (filled.Pop(chunk)) {
        if (!chunk.buffer) {
            outcome.result = chunk.failure;
            outcome.readError = chunk.readError;
            break;
        }
        if (!writer.SealAndWrite(kind, chunk.last, *chunk.buffer, chunk.length)) {
            outcome.result = StreamOutcome::Result::WriteFailed;
            break;
        }
        outcome.bytes += chunk.length;
        progress(outcome.bytes);
        if (chunk.last)
            break;
        free.Push(chunk.buffer);
    }
    // Wakes the reader thread should it wait for a buffer after a failure.
    free.Close();
    reader.join();
    return outcome;
}

}  // namespace kvqw
