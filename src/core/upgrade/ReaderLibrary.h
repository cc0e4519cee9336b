#pragma once
// ReaderLibrary: the program's wrapper around the reader library libKvqLib.so,
// which opens existing protected documents for the batch upgrade and gives
// back their content, their settings blocks and their embedded images.
//
// Per document the order is fixed: LoadDocumentInfo, then (with the key from
// the server) LoadDocument, which streams the content into a file the caller
// holds, ExtractImages, and last FreeBuffers, after which the images are
// gone. The settings blocks keep the last document's settings until the next
// LoadDocument. Deciphered content and images only ever go into files
// without a name (platform::UnnamedFile), so nothing of them can be seen in a
// folder, even after the process is killed. Everything runs on one thread.

#include "KvqLib.h"
#include "KVQwBlocks.h"
#include "platform/DynamicLibrary.h"
#include "platform/LowMemory.h"
#include "platform/UnnamedFile.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace upgrade {

// The documents of format versions below this one carry one watermark for
// viewing and printing.
constexpr std::int32_t kFirstVersionWithPrintWatermark = 12;

// The image files ExtractImages wrote, without a name, and the paths that
// open them ("/proc/self/fd/N") while this object lives; a path is empty for
// an image the document does not hold.
struct ExtractedImages {
    std::string viewImage;
    std::string printImage;
    std::string splashImage;
    platform::UnnamedFile files[3];
};

class ReaderLibrary {
public:
    ReaderLibrary();
    // Releases the current document and unloads the library.
    ~ReaderLibrary();
    ReaderLibrary(const ReaderLibrary&) = delete;
    ReaderLibrary& operator=(const ReaderLibrary&) = delete;

    // Loads the library from the program's folder, resolves every entry
    // point and sets up the print settings block; on failure tells the user
    // ("Error loading KVQ Library") in a box owned by `ownerWindow` and gives
    // false.
    bool LoadReaderLibrary(void* ownerWindow);
    bool IsLoaded() const { return m_library.IsLoaded() && m_load != nullptr; }

    // Reads the document's information block and format version; true when
    // the version is 1 or more.
    bool LoadDocumentInfo(const std::string& path);

    // Opens and deciphers the document with the key in `keyBuffer`, writing
    // its content into the open file `contentFd` record by record as it is
    // authenticated (the whole content is never held in memory), then reads
    // its settings and images. A document older than format version 12 gets
    // its view watermark (settings and image) as print watermark too. False,
    // without a message, when the library refuses the document (for instance
    // a wrong key) or the content could not be written; what the file holds
    // then is no content.
    bool LoadDocument(const std::string& path, core::KeyBuffer& keyBuffer, int contentFd);

    // Opens the document with the key in `keyBuffer` and authenticates every
    // record of it without keeping the content: `record` is handed the size
    // of each content record once it is authenticated (false stops the
    // reading). Gives the library's result: 0 when the whole document
    // authenticated, else the codes of KVQView_Load (KvqLib.h), or
    // kReaderStopped when `record` stopped it. Holds no document afterwards.
    std::int32_t CheckDocument(const std::string& path, core::KeyBuffer& keyBuffer,
                               const std::function<bool(std::uint32_t size)>& record);
    static constexpr std::int32_t kReaderStopped = 8;

    // Opens only the document's first sealed record (its settings) with the
    // key: 0 when it authenticates (the key is the document's, whatever a
    // later record says), else the codes of KVQView_Load; kCannotTell when
    // the library has no such entry point.
    std::int32_t CheckKey(const std::string& path, core::KeyBuffer& keyBuffer);
    static constexpr std::int32_t kCannotTell = -1;

    // Writes the images into files without a name in `folder` (see
    // ExtractedImages). An image the document does not hold gets no file and
    // an empty path. False when no document is loaded or an image could not
    // be written (errno tells why).
    bool ExtractImages(const std::string& folder, ExtractedImages& images);

    // Lets the library release the current document.
    void FreeBuffers();

    const std::string& LibraryPath() const { return m_libraryPath; }
    std::int32_t DocumentVersion() const { return m_documentVersion; }
    // The document hash from the information block.
    std::string DocumentHash() const;
    // The content size from the information block; 0 when unknown.
    std::uint64_t InfoContentSize() const;
    // errno of the failed write when LoadDocument failed because the content
    // could not be written; 0 otherwise.
    int ContentWriteError() const { return m_contentWriteError; }
    // The size of the content LoadDocument wrote.
    std::uint64_t ContentSize() const { return m_contentSize; }

    // The settings the current document was built with. Offset 1436 of the
    // BuildParams is what the library left there (0 from this library); the
    // print block lies below 4 GiB, so core::AttachPrintBlock can store its
    // address there. No print block before LoadReaderLibrary has succeeded.
    core::BuildParams& Settings() { return m_params; }
    const platform::LowBlock<core::PrintWatermarkParams>* PrintSettings() const
    {
        return m_print ? &*m_print : nullptr;
    }

private:
    // An error box owned by the owner window given to LoadReaderLibrary.
    void ShowError(const std::string& text, const std::string& caption, bool foreground = false) const;
    void ForgetBuffers();

    std::string m_libraryPath;
    platform::DynamicLibrary m_library;
    KVQView_LoadKVQInfo_t m_loadInfo = nullptr;
    KVQView_Load_t m_load = nullptr;
    KVQView_StreamContent_t m_streamContent = nullptr;
    KVQView_CheckKey_t m_checkKey = nullptr;  // null for a library without it
    KVQView_GetKVQInfo_t m_getInfo = nullptr;
    KVQView_GetWatermark_t m_getWatermark = nullptr;
    KVQView_FreeBuffer_t m_freeBuffer = nullptr;
    void* m_owner = nullptr;

    bool m_documentLoaded = false;  // from LoadDocument to FreeBuffers
    std::uint64_t m_contentSize = 0;
    int m_contentWriteError = 0;
    const std::uint8_t* m_images[3] = {};
    std::uint32_t m_imageSizes[3] = {};
    std::int32_t m_documentVersion = 0;
    std::uint8_t m_info[KVQ_INFO_BLOCK_SIZE] = {};
    core::BuildParams m_params{};
    std::optional<platform::LowBlock<core::PrintWatermarkParams>> m_print;
};

}  // namespace upgrade
