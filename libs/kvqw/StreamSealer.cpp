#include "StreamSealer.h"

#include <algorithm>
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

// Chunks in flight: enough to keep both threads busy, little memory.
constexpr std::size_t kPoolSize = 4;

// A queue between two threads. Pop waits for an item; once the queue is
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

// The chunk buffers of one chunk size and the thread that hashes them.
class Pipeline {
public:
    explicit Pipeline(std::uint32_t chunkSize) : m_chunkSize(chunkSize), m_record(chunkSize), m_owner(::getpid())
    {
        for (std::size_t i = 0; i < kPoolSize; ++i) {
            m_chunks.push_back(std::make_unique<std::uint8_t[]>(chunkSize));
            m_free.Push(m_chunks.back().get());
        }
        m_hasher = std::thread([this] { HashChunks(); });
    }
    ~Pipeline()
    {
        m_toHash.Close();
        m_hasher.join();
    }
    Pipeline(const Pipeline&) = delete;
    Pipeline& operator=(const Pipeline&) = delete;

    std::uint32_t ChunkSize() const { return m_chunkSize; }
    // A pipeline made before a fork has no hash thread in the child.
    bool BelongsToThisProcess() const { return m_owner == ::getpid(); }

    StreamOutcome Seal(int source, kvq::DocumentWriter& writer, kvq::RecordKind kind, std::uint64_t expectedSize,
                       kvq::Sha256* hash, const std::function<void(std::uint64_t)>& progress);

private:
    struct Chunk {
        std::uint8_t* data = nullptr;
        std::uint32_t length = 0;
        kvq::Sha256* hash = nullptr;
    };

    void HashChunks()
    {
        Chunk chunk;
        while (m_toHash.Pop(chunk)) {
            if (chunk.hash)
                chunk.hash->Update(chunk.data, chunk.length);
            m_free.Push(chunk.data);
        }
    }
    // Waits until the hash thread has handed every chunk back.
    void Drain()
    {
        std::vector<std::uint8_t*> back(kPoolSize);
        for (std::uint8_t*& chunk : back)
            m_free.Pop(chunk);
        for (std::uint8_t* chunk : back)
            m_free.Push(chunk);
    }

    const std::uint32_t m_chunkSize;
    std::vector<std::unique_ptr<std::uint8_t[]>> m_chunks;
    kvq::RecordBuffer m_record;  // the sealed record, written from here
    Channel<std::uint8_t*> m_free;
    Channel<Chunk> m_toHash;
    const pid_t m_owner;
    std::thread m_hasher;
};

StreamOutcome Pipeline::Seal(int source, kvq::DocumentWriter& writer, kvq::RecordKind kind,
                             std::uint64_t expectedSize, kvq::Sha256* hash,
                             const std::function<void(std::uint64_t)>& progress)
{
    ::posix_fadvise(source, 0, 0, POSIX_FADV_SEQUENTIAL);
    StreamOutcome outcome;
    bool last = false;
    while (!last) {
        std::uint8_t* chunk = nullptr;
        m_free.Pop(chunk);
        std::uint32_t length = 0;
        if (!ReadFull(source, chunk, m_chunkSize, length, outcome.readError)) {
            m_free.Push(chunk);
            outcome.result = StreamOutcome::Result::ReadFailed;
            break;
        }
        if (length > expectedSize - outcome.bytes) {
            m_free.Push(chunk);
            outcome.result = StreamOutcome::Result::TooLarge;
            break;
        }
        // A short chunk ends the file; a full one ends it when the expected
        // size is reached and nothing follows.
        last = length < m_chunkSize;
        if (!last && outcome.bytes + length == expectedSize) {
            std::uint8_t probe = 0;
            std::uint32_t more = 0;
            if (!ReadFull(source, &probe, 1, more, outcome.readError)) {
                m_free.Push(chunk);
                outcome.result = StreamOutcome::Result::ReadFailed;
                break;
            }
            if (more != 0) {
                m_free.Push(chunk);
                outcome.result = StreamOutcome::Result::TooLarge;
                break;
            }
            last = true;
        }
        const bool written = writer.SealAndWrite(kind, last, chunk, length, m_record);
        m_toHash.Push(Chunk{chunk, length, hash});
        if (!written) {
            outcome.result = StreamOutcome::Result::WriteFailed;
            break;
        }
        outcome.bytes += length;
        progress(outcome.bytes);
    }
    Drain();
    return outcome;
}

// Pipelines not in use, kept for the next document.
std::mutex g_idleLock;
std::vector<std::unique_ptr<Pipeline>> g_idle;

std::unique_ptr<Pipeline> TakePipeline(std::uint32_t chunkSize)
{
    std::lock_guard<std::mutex> lock(g_idleLock);
    // One made before a fork has its thread in the parent only: neither
    // usable nor safe to destroy here.
    for (std::unique_ptr<Pipeline>& pipeline : g_idle)
        if (!pipeline->BelongsToThisProcess())
            (void)pipeline.release();
    g_idle.erase(std::remove(g_idle.begin(), g_idle.end(), nullptr), g_idle.end());
    const auto match = std::find_if(g_idle.begin(), g_idle.end(),
                                    [chunkSize](const auto& pipeline) { return pipeline->ChunkSize() == chunkSize; });
    if (match == g_idle.end())
        return std::make_unique<Pipeline>(chunkSize);
    std::unique_ptr<Pipeline> pipeline = std::move(*match);
    g_idle.erase(match);
    return pipeline;
}

void GiveBack(std::unique_ptr<Pipeline> pipeline)
{
    std::lock_guard<std::mutex> lock(g_idleLock);
    g_idle.push_back(std::move(pipeline));
}

}  // namespace

StreamOutcome SealFile(int source, kvq::DocumentWriter& writer, kvq::RecordKind kind, std::uint64_t expectedSize,
                       kvq::Sha256* hash, const std::function<void(std::uint64_t)>& progress)
{
    std::unique_ptr<Pipeline> pipeline = TakePipeline(writer.ChunkSize());
    const StreamOutcome outcome = pipeline->Seal(source, writer, kind, expectedSize, hash, progress);
    GiveBack(std::move(pipeline));
    return outcome;
}

}  // namespace kvqw
