/*
 * Reads a document file front to back through InputFile, which bounds every length by the file's
 * size at open. It reads the plain header, then the clear information record, from which
 * RecordCipher derives the document's record key and nonce prefix, then each sealed record in the
 * version's StreamOrder. The cipher numbers records by the order of its calls, so records are
 * opened strictly in file order, including those handed to RecordOpener's thread for a large
 * content. Content lands either in a ContentBuffer mapping or, when streaming, in one reused
 * record buffer passed to the sink. A failed read or stream leaves the Document reset.
 */
#include "DocumentReader.h"

#include "Crypto.h"
#include "platform/FileDescriptor.h"

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <new>
#include <sys/mman.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace kvq {

ContentBuffer::~ContentBuffer()
{
    // A default or moved-from buffer holds no mapping, so there is nothing to release.
    if (m_data)
        ::munmap(m_data, m_mapped);
}

ContentBuffer::ContentBuffer(ContentBuffer&& other) noexcept
    : m_data(std::exchange(other.m_data, nullptr)), m_mapped(std::exchange(other.m_mapped, 0))
{
}

ContentBuffer& ContentBuffer::operator=(ContentBuffer&& other) noexcept
{
    if (this != &other) {
        // The current mapping moves into `old`, which unmaps it when this block ends, after the
        // other buffer's mapping has been taken over.
        ContentBuffer old(std::move(*this));
        m_data = std::exchange(other.m_data, nullptr);
        m_mapped = std::exchange(other.m_mapped, 0);
    }
    return *this;
}

bool ContentBuffer::Allocate(std::uint64_t size)
{
    *this = ContentBuffer();
    // mmap refuses a zero length, so an empty content still gets one byte and get() stays non-null
    // after a successful read.
    const std::size_t mapped = static_cast<std::size_t>(size == 0 ? 1 : size);
    void* data = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (data == MAP_FAILED)
        return false;
    // Huge pages first (where allowed), then every page at once: one pass of
    // the kernel instead of a fault per page while the content is read in.
    ::madvise(data, mapped, MADV_HUGEPAGE);
#ifdef MADV_POPULATE_WRITE
    // Only ENOMEM counts as failure; any other error leaves the pages to be faulted in as they are
    // written.
    if (::madvise(data, mapped, MADV_POPULATE_WRITE) != 0 && errno == ENOMEM) {
        ::munmap(data, mapped);
        return false;
    }
#endif
    m_data = static_cast<std::uint8_t*>(data);
    m_mapped = mapped;
    return true;
}

namespace {

// The settings record is a fixed size; the final record holds a few texts.
constexpr std::uint32_t kMaxSettingsRecord = 4096;
constexpr std::uint32_t kMaxFinalRecord = 64 * 1024;

// A regular file read front to back, never past its size as it was at open.
class InputFile {
public:
    // Non-blocking open: a named pipe given as a document must not hang the
    // reader until someone writes to it (it is then refused as no regular file).
    explicit InputFile(const std::string& path) : m_file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK))
    {
        struct stat st {};
        // Anything that is not a regular file is closed here, so IsOpen reports it as a file that
        // cannot be opened.
        if (m_file.IsOpen() && (::fstat(m_file.get(), &st) != 0 || !S_ISREG(st.st_mode)))
            m_file.Close();
        if (m_file.IsOpen()) {
            // The size is taken once; bytes appended after open are never read.
            m_size = static_cast<std::uint64_t>(st.st_size);
            ::posix_fadvise(m_file.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
        }
    }

    bool IsOpen() const { return m_file.IsOpen(); }
    // m_pos never exceeds m_size, because Read and Skip check against this before moving.
    std::uint64_t Remaining() const { return m_size - m_pos; }

    // Exactly `size` bytes, or false.
    bool Read(void* out, std::uint64_t size)
    {
        // Checking against Remaining first is what lets callers refuse a length before allocating
        // anything for it.
        if (size > Remaining() || !platform::ReadExact(m_file.get(), out, size))
            return false;
        m_pos += size;
        return true;
    }

    bool Skip(std::uint64_t size)
    {
        // Skipping is bounded the same way, so a summary length cannot seek past the file's end.
        if (size > Remaining() || ::lseek(m_file.get(), static_cast<off_t>(size), SEEK_CUR) < 0)
            return false;
        m_pos += size;
        return true;
    }

private:
    platform::FileDescriptor m_file;
    std::uint64_t m_size = 0;
    std::uint64_t m_pos = 0;
};

ReadStatus ReadPlainHeader(InputFile& in, PlainHeader& header)
{
    std::uint8_t fixed[kPlainHeaderFixedSize];
    // Failing on the fixed part means the file is not of this format; failing on the summary after
    // that means a damaged document.
    if (!in.Read(fixed, sizeof fixed) || !DecodePlainHeader(fixed, header))
        return ReadStatus::NotADocument;
    if (header.summaryLength > kMaxRightsSummary || !in.Skip(header.summaryLength))
        return ReadStatus::Damaged;
    return ReadStatus::Ok;
}

// Reads the next record, which must be of `kind` and at most `maxLength`
// bytes long, into the memory `place(length)` gives, still sealed; its tag
// into `tag`.
template <typename Place>
ReadStatus ReadSealedRecord(InputFile& in, RecordKind kind, std::uint32_t maxLength, Place place,
                            RecordHeader& header, std::uint8_t*& data, std::uint8_t (&tag)[kTagSize])
{
    std::uint8_t headerBytes[kRecordHeaderSize];
    // Every check runs before place is called, so a header claiming more bytes than the kind
    // allows, or more than the file still holds with the tag included, allocates nothing.
    if (!in.Read(headerBytes, sizeof headerBytes) || !DecodeRecordHeader(headerBytes, header) ||
        header.kind != kind || header.length > maxLength || header.length + kTagSize > in.Remaining())
        return ReadStatus::Damaged;
    // place may refuse with null, for instance when the length would overrun the caller's buffer.
    data = place(header.length);
    if (!data || !in.Read(data, header.length) || !in.Read(tag, sizeof tag))
        return ReadStatus::Damaged;
    return ReadStatus::Ok;
}

// The same, deciphered in place.
template <typename Place>
ReadStatus ReadRecord(InputFile& in, RecordCipher& cipher, RecordKind kind, std::uint32_t maxLength, Place place,
                      RecordHeader& header, const InfoBytes* finalInfo = nullptr)
{
    std::uint8_t* data = nullptr;
    std::uint8_t tag[kTagSize];
    const ReadStatus status = ReadSealedRecord(in, kind, maxLength, place, header, data, tag);
    if (status != ReadStatus::Ok)
        return status;
    // finalInfo is given only for the final record, binding the clear information record into its
    // associated data.
    return cipher.Open(header, data, tag, finalInfo) ? ReadStatus::Ok : ReadStatus::NotAuthentic;
}

// Deciphers records in place on a thread of its own, in the order they are
// given, while the caller reads the next ones from the file: reading and
// deciphering a large content then share two processors.
class RecordOpener {
public:
    // The worker thread starts here and sleeps until the first Add or Finish.
    explicit RecordOpener(RecordCipher& cipher) : m_cipher(cipher), m_thread([this] { Run(); }) {}
    ~RecordOpener() { Finish(); }
    RecordOpener(const RecordOpener&) = delete;
    RecordOpener& operator=(const RecordOpener&) = delete;

    void Add(const RecordHeader& header, std::uint8_t* data, const std::uint8_t (&tag)[kTagSize])
    {
        // The tag is copied because the caller's tag array ends with its loop iteration; data must
        // stay valid until Finish returns.
        Job job{header, data, {}};
        std::memcpy(job.tag, tag, kTagSize);
        {
            const std::lock_guard<std::mutex> lock(m_lock);
            m_jobs.push_back(job);
        }
        m_added.notify_one();
    }

    // True once a record was not authentic: reading on is wasted.
    bool Failed() const { return m_failed.load(std::memory_order_relaxed); }

    // Waits until every record given is deciphered; true when all were
    // authentic.
    bool Finish()
    {
        {
            const std::lock_guard<std::mutex> lock(m_lock);
            // Setting m_closed under the lock lets Run drain every queued job before it returns.
            m_closed = true;
        }
        m_added.notify_one();
        // joinable is false after a first Finish, so the destructor's call then only returns the
        // result again.
        if (m_thread.joinable())
            m_thread.join();
        // After join, the thread's last store to m_failed is visible, so the relaxed order is
        // enough here.
        return !Failed();
    }

private:
    struct Job {
        RecordHeader header;
        std::uint8_t* data;
        std::uint8_t tag[kTagSize];
    };

    void Run()
    {
        for (;;) {
            Job job;
            {
                std::unique_lock<std::mutex> lock(m_lock);
                // Wakes for a new job or for closing; jobs still queued are taken before closing
                // ends the loop.
                m_added.wait(lock, [this] { return !m_jobs.empty() || m_closed; });
                if (m_jobs.empty())
                    return;
                job = m_jobs.front();
                m_jobs.pop_front();
            }
            // Jobs are taken in the order added, so the cipher's sequence numbers follow the
            // file's record order. After one failure the remaining jobs are dropped without
            // deciphering.
            if (!Failed() && !m_cipher.Open(job.header, job.data, job.tag))
                m_failed.store(true, std::memory_order_relaxed);
        }
    }

    RecordCipher& m_cipher;
    std::mutex m_lock;
    std::condition_variable m_added;
    std::deque<Job> m_jobs;
    bool m_closed = false;
    std::atomic<bool> m_failed{false};
    std::thread m_thread;  // last: starts once the members above exist
};

// Reads a stream of `kind`: full records up to one flagged last, at most
// `limit` bytes in all. `place(offset, length)` gives where its bytes go.
template <typename Place>
ReadStatus ReadStream(InputFile& in, RecordCipher& cipher, RecordKind kind, std::uint32_t chunkSize,
                      std::uint64_t limit, Place place, std::uint64_t& total)
{
    // Example: with chunkSize 65536, 100000 bytes arrive as one full record of 65536 not flagged
    // last and one of 34464 flagged last, leaving total at 100000.
    total = 0;
    RecordHeader header;
    do {
        const auto at = [&](std::uint32_t length) -> std::uint8_t* {
            // limit - total cannot underflow, since every accepted length keeps total at or below
            // limit.
            return length > limit - total ? nullptr : place(total, length);
        };
        const ReadStatus status = ReadRecord(in, cipher, kind, chunkSize, at, header);
        if (status != ReadStatus::Ok)
            return status;
        total += header.length;
        // Only the last record may be shorter than a chunk; a short earlier record is damage to
        // the layout.
        if (!header.last && header.length != chunkSize)
            return ReadStatus::Damaged;
    } while (!header.last);
    return ReadStatus::Ok;
}

ReadStatus ReadImage(InputFile& in, RecordCipher& cipher, RecordKind kind, std::uint32_t chunkSize, std::string& image)
{
    std::uint64_t total = 0;
    return ReadStream(in, cipher, kind, chunkSize, kMaxImageSize,
                      [&](std::uint64_t offset, std::uint32_t length) {
                          // Growing the string record by record keeps image memory to what the
                          // stream has supplied, bounded by kMaxImageSize.
                          image.resize(offset + length);
                          return reinterpret_cast<std::uint8_t*>(image.data()) + offset;
                      },
                      total);
}

ReadStatus ReadContent(InputFile& in, RecordCipher& cipher, const InfoRecord& info, Document& document)
{
    // Checked before allocation, because here the whole content is held in memory; StreamContent
    // has no such bound.
    if (info.contentSize > kMaxReadableContent)
        return ReadStatus::TooLarge;
    // The whole content stream and the final record must still be in the file.
    if (StreamFileSize(info.contentSize, info.chunkSize) + kRecordOverhead > in.Remaining())
        return ReadStatus::Damaged;
    if (!document.content.Allocate(info.contentSize))
        return ReadStatus::OutOfMemory;
    std::uint8_t* content = document.content.get();
    std::uint64_t total = 0;
    // Up to one chunk is read on the calling thread, with the content size itself as the stream
    // limit.
    if (info.contentSize <= info.chunkSize) {
        // One record: nothing to share between two processors.
        const ReadStatus status = ReadStream(in, cipher, RecordKind::Content, info.chunkSize, info.contentSize,
                                             [&](std::uint64_t offset, std::uint32_t) { return content + offset; },
                                             total);
        if (status != ReadStatus::Ok)
            return status;
    } else {
        // From here this thread only reads the file; every Open on the cipher happens on the
        // opener's thread until Finish.
        RecordOpener opener(cipher);
        RecordHeader header;
        do {
            std::uint8_t* data = nullptr;
            std::uint8_t tag[kTagSize];
            const ReadStatus status = ReadSealedRecord(
                in, RecordKind::Content, info.chunkSize,
                [&](std::uint32_t length) { return length > info.contentSize - total ? nullptr : content + total; },
                header, data, tag);
            // A record before this one that was not authentic is told first.
            if (status != ReadStatus::Ok)
                return opener.Finish() ? status : ReadStatus::NotAuthentic;
            // A record is authenticated before its length is judged.
            opener.Add(header, data, tag);
            // Finish runs before every return, so the thread no longer writes into
            // document.content when the caller resets the document.
            if (!header.last && header.length != info.chunkSize)
                return opener.Finish() ? ReadStatus::Damaged : ReadStatus::NotAuthentic;
            total += header.length;
        } while (!header.last && !opener.Failed());
        // Reached after the last record or after an early failure; Finish waits for the records
        // still queued.
        if (!opener.Finish())
            return ReadStatus::NotAuthentic;
    }
    // The records can all be well formed yet add up to less than the information record claims.
    if (total != info.contentSize)
        return ReadStatus::Damaged;
    document.contentSize = static_cast<std::uint32_t>(total);
    return ReadStatus::Ok;
}

ReadStatus StreamContent(InputFile& in, RecordCipher& cipher, const InfoRecord& info, const ContentSink& sink)
{
    // The same file-size bound as ReadContent, without the content size limit, since only one
    // record is held at a time.
    if (StreamFileSize(info.contentSize, info.chunkSize) + kRecordOverhead > in.Remaining())
        return ReadStatus::Damaged;
    // One chunk buffer, reused for every record; nothing of an earlier record is kept.
    const std::unique_ptr<std::uint8_t[]> record(new (std::nothrow) std::uint8_t[info.chunkSize]);
    if (!record)
        return ReadStatus::OutOfMemory;
    std::uint64_t total = 0;
    RecordHeader header;
    do {
        const ReadStatus status = ReadRecord(
            in, cipher, RecordKind::Content, info.chunkSize,
            [&](std::uint32_t length) { return length > info.contentSize - total ? nullptr : record.get(); }, header);
        if (status != ReadStatus::Ok)
            return status;
        if (!header.last && header.length != info.chunkSize)
            return ReadStatus::Damaged;
        total += header.length;
        // A record reaches the sink only after Open succeeded; an empty last record is not passed
        // on.
        if (header.length > 0 && !sink(record.get(), header.length))
            return ReadStatus::Stopped;
    } while (!header.last);
    // total can only fall short here, because place refuses any length beyond contentSize.
    return total == info.contentSize ? ReadStatus::Ok : ReadStatus::Damaged;
}

ReadStatus ReadFinal(InputFile& in, RecordCipher& cipher, const InfoRecord& info, const InfoBytes& infoBytes,
                     Document& document)
{
    std::string sealed;
    RecordHeader header;
    const ReadStatus status = ReadRecord(
        in, cipher, RecordKind::Final, kMaxFinalRecord,
        [&](std::uint32_t length) {
            // The length is already bounded by kMaxFinalRecord when place runs.
            sealed.resize(length);
            return reinterpret_cast<std::uint8_t*>(sealed.data());
        },
        header, &infoBytes);
    if (status != ReadStatus::Ok)
        return status;
    DocumentDetails& details = document.details;
    // The sealed details must agree with the clear information record, and the file must end right
    // after this record, so trailing bytes count as damage.
    if (!header.last || !DecodeDetails(reinterpret_cast<const std::uint8_t*>(sealed.data()), sealed.size(), details) ||
        details.hashText != info.hashText || details.contentSize != info.contentSize || in.Remaining() != 0)
        return ReadStatus::Damaged;
    return ReadStatus::Ok;
}

// Reads the sealed part; the content goes to `sink` when one is given, else
// into the document.
ReadStatus ReadSealed(InputFile& in, const DocumentKey& key, std::int32_t version, Document& document,
                      const ContentSink* sink)
{
    InfoBytes infoBytes;
    InfoRecord info;
    // The clear information record holds the salt and nonce prefix the cipher is built from, so it
    // is read before any sealed record.
    if (!in.Read(infoBytes.data(), infoBytes.size()) || !DecodeInfoRecord(infoBytes.data(), info))
        return ReadStatus::Damaged;
    RecordCipher cipher(key, info, version);
    // A cipher that could not be set up is reported as OutOfMemory.
    if (!cipher.IsReady())
        return ReadStatus::OutOfMemory;

    // Each kind is read in the version's order, each record advancing the cipher's sequence by
    // one.
    for (const RecordKind kind : StreamOrder(version)) {
        ReadStatus status = ReadStatus::Ok;
        switch (kind) {
        case RecordKind::Settings: {
            std::uint8_t settings[kMaxSettingsRecord];
            RecordHeader header;
            // place ignores the length because maxLength already caps it at the buffer's size.
            status = ReadRecord(in, cipher, kind, sizeof settings, [&](std::uint32_t) { return settings; }, header);
            if (status == ReadStatus::Ok &&
                (!header.last ||
                 !DecodeSettings(version, settings, header.length, document.buildParams, document.print)))
                status = ReadStatus::Damaged;
            break;
        }
        case RecordKind::ViewImage:
        case RecordKind::PrintImage:
        case RecordKind::SplashImage:
            status = ReadImage(in, cipher, kind, info.chunkSize, document.images[ImageIndexOf(kind)]);
            break;
        case RecordKind::Content:
            // With a sink, only one record is held at a time; without one, the whole content is
            // mapped into the document.
            status = sink ? StreamContent(in, cipher, info, *sink) : ReadContent(in, cipher, info, document);
            break;
        case RecordKind::Final:
            // infoBytes are the bytes as read, so any change to the clear information record fails
            // the final record's authentication.
            status = ReadFinal(in, cipher, info, infoBytes, document);
            break;
        }
        if (status != ReadStatus::Ok)
            return status;
    }
    return ReadStatus::Ok;
}

}  // namespace

ReadStatus ReadSummary(const std::string& path, DocumentSummary& summary)
{
    // Reset first so that a failure leaves no values from an earlier call.
    summary = DocumentSummary{};
    InputFile in(path);
    if (!in.IsOpen())
        return ReadStatus::CannotOpen;
    PlainHeader header;
    const ReadStatus status = ReadPlainHeader(in, header);
    if (status != ReadStatus::Ok)
        return status;
    summary.version = header.version;
    InfoBytes infoBytes;
    InfoRecord info;
    // A missing or undecodable information record still gives Ok, with summary.info left empty.
    if (in.Read(infoBytes.data(), infoBytes.size()) && DecodeInfoRecord(infoBytes.data(), info))
        summary.info = std::move(info);
    return ReadStatus::Ok;
}

namespace {

ReadStatus Read(const std::string& path, const DocumentKey& key, Document& document, const ContentSink* sink)
{
    // Cleared at the start and again on any failure, which also unmaps content from an earlier
    // read.
    document = Document{};
    InputFile in(path);
    if (!in.IsOpen())
        return ReadStatus::CannotOpen;
    PlainHeader header;
    ReadStatus status = ReadPlainHeader(in, header);
    if (status == ReadStatus::Ok && !IsReadableVersion(header.version))
        status = ReadStatus::UnsupportedVersion;
    if (status == ReadStatus::Ok) {
        document.version = header.version;
        // Growing the image and final record strings can throw bad_alloc; it becomes OutOfMemory
        // instead of escaping.
        try {
            status = ReadSealed(in, key, header.version, document, sink);
        } catch (const std::bad_alloc&) {
            status = ReadStatus::OutOfMemory;
        }
    }
    if (status != ReadStatus::Ok)
        document = Document{};
    return status;
}

}  // namespace

ReadStatus ReadDocument(const std::string& path, const DocumentKey& key, Document& document)
{
    return Read(path, key, document, nullptr);
}

ReadStatus StreamDocument(const std::string& path, const DocumentKey& key, Document& document,
                          const ContentSink& sink)
{
    return Read(path, key, document, &sink);
}

ReadStatus CheckKey(const std::string& path, const DocumentKey& key)
{
    InputFile in(path);
    if (!in.IsOpen())
        return ReadStatus::CannotOpen;
    PlainHeader header;
    ReadStatus status = ReadPlainHeader(in, header);
    if (status != ReadStatus::Ok)
        return status;
    if (!IsReadableVersion(header.version))
        return ReadStatus::UnsupportedVersion;
    InfoBytes infoBytes;
    InfoRecord info;
    if (!in.Read(infoBytes.data(), infoBytes.size()) || !DecodeInfoRecord(infoBytes.data(), info))
        return ReadStatus::Damaged;
    // Only versions whose first sealed record is the settings can be checked this way.
    if (StreamOrder(header.version).front() != RecordKind::Settings)
        return ReadStatus::UnsupportedVersion;
    RecordCipher cipher(key, info, header.version);
    if (!cipher.IsReady())
        return ReadStatus::OutOfMemory;
    std::uint8_t settings[kMaxSettingsRecord];
    RecordHeader record;
    status = ReadRecord(in, cipher, RecordKind::Settings, sizeof settings, [&](std::uint32_t) { return settings; },
                        record);
    // The deciphered settings are wiped whatever the status.
    Wipe(settings, sizeof settings);
    return status;
}

}  // namespace kvq
