#include "core/upgrade/ReaderLibrary.h"

#include "common/Text.h"
#include "core/publish/BuildParams.h"
#include "platform/FileDescriptor.h"
#include "platform/MessageBox.h"
#include "platform/Paths.h"
#include "platform/Utf.h"
#include "core/settings/MessageTable.h"

#include <cerrno>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <unistd.h>

namespace upgrade {
namespace {

// KVQView_StreamContent: the content could not be written.
constexpr std::int32_t kStreamStopped = 8;

std::u16string WidePath(const std::string& path)
{
    return platform::Utf8ToUtf16(path);
}

const std::uint16_t* LibraryText(const std::u16string& text)
{
    return reinterpret_cast<const std::uint16_t*>(text.c_str());
}

const char* ExceptionText(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "Unknown exception";
    }
}

// Writes `size` bytes into a new file without a name in `folder`.
bool WriteUnnamedFile(const std::string& folder, const std::uint8_t* data, std::size_t size, platform::UnnamedFile& file)
{
    if (file.Create(folder) && platform::WriteAll(file.Fd(), data, size))
        return true;
    if (file.Error() != 0)
        errno = file.Error();
    file.Discard();
    return false;
}

}  // namespace

ReaderLibrary::ReaderLibrary() : m_libraryPath(platform::ProgramFolder() + "libKvqLib.so") {}

ReaderLibrary::~ReaderLibrary()
{
    if (m_documentLoaded)
        FreeBuffers();
}

void ReaderLibrary::ShowError(const std::string& text, const std::string& caption, bool foreground) const
{
    platform::MessageRequest request;
    request.text = text;
    request.caption = caption;
    request.icon = platform::MsgIcon::Error;
    request.topmost = true;
    request.foreground = foreground;
    request.owner = m_owner;
    platform::Boxes().Show(request);
}

bool ReaderLibrary::LoadReaderLibrary(void* ownerWindow)
{
    m_owner = ownerWindow;
    std::string reason;
    if (!m_library.Load(m_libraryPath)) {
        reason = m_library.ErrorText();
    } else if (!m_library.Resolve("KVQView_Load", m_load) ||
               !m_library.Resolve("KVQView_StreamContent", m_streamContent) || !m_library.Resolve("KVQView_FreeBuffer", m_freeBuffer) ||
               !m_library.Symbol("KVQView_CheckForUpdate") || !m_library.Symbol("KVQView_GetBuffer") ||
               !m_library.Resolve("KVQView_GetKVQInfo", m_getInfo) || !m_library.Symbol("KVQView_PrintReq") ||
               !m_library.Resolve("KVQView_LoadKVQInfo", m_loadInfo) ||
               !m_library.Resolve("KVQView_GetWatermark", m_getWatermark)) {
        reason = m_library.ErrorText();
    } else if (!m_print) {
        try {
            m_print.emplace();
        } catch (const std::bad_alloc&) {
            reason = "no memory for the print settings block: " + platform::LowMemoryError();
        }
    }
    if (reason.empty() && !m_library.Resolve("KVQView_CheckKey", m_checkKey))
        m_checkKey = nullptr;
    if (!reason.empty()) {
        m_load = nullptr;
        m_library.Unload();
        ShowError(settings::MessageText("APP_KVQLOAD_ERR") + " " + reason, "Error loading KVQ Library", true);
        return false;
    }
    m_contentSize = 0;
    return true;
}

bool ReaderLibrary::LoadDocumentInfo(const std::string& path)
{
    if (!IsLoaded())
        return false;
    try {
        std::memset(m_info, 0, sizeof m_info);
        const std::u16string wide = WidePath(path);
        m_documentVersion = m_loadInfo(m_owner, LibraryText(wide), m_info);
        return m_documentVersion >= 1;
    } catch (...) {
        ShowError(ExceptionText(std::current_exception()), "Error processing KVQ file 153");
        return false;
    }
}

bool ReaderLibrary::LoadDocument(const std::string& path, core::KeyBuffer& keyBuffer, int contentFd)
{
    if (!IsLoaded())
        return false;
    try {
        const std::u16string wide = WidePath(path);
        m_contentWriteError = 0;
        errno = 0;
        const std::int32_t result =
            m_streamContent(m_owner, LibraryText(wide), &keyBuffer, nullptr, nullptr, contentFd, &m_contentSize);
        if (result == kStreamStopped)
            m_contentWriteError = errno != 0 ? errno : EIO;
        if (result != 0)
            return false;
        std::uint8_t scratch[KVQ_INFO_BLOCK_SIZE] = {};
        std::memset(&m_params, 0, sizeof m_params);
        std::memset(m_print->get(), 0, sizeof(core::PrintWatermarkParams));
        m_getInfo(scratch, &m_params, m_print->get());
        for (int i = 0; i < 3; ++i)
            m_images[i] = static_cast<const std::uint8_t*>(m_getWatermark(i, &m_imageSizes[i]));
        if (m_documentVersion < kFirstVersionWithPrintWatermark) {
            m_images[1] = m_images[0];
            m_imageSizes[1] = m_imageSizes[0];
            core::PrintWatermarkParams& print = **m_print;
            core::CopyViewWatermarkToPrint(m_params, print);
            m_params.viewImageBehind = print.printImageBehind;
            m_params.noViewImageOnFirstPage = print.noPrintImageOnFirstPage;
        }
        m_documentLoaded = true;
        return true;
    } catch (...) {
        ShowError(ExceptionText(std::current_exception()), "Error processing KVQ file.");
        return false;
    }
}

std::int32_t ReaderLibrary::CheckDocument(const std::string& path, core::KeyBuffer& keyBuffer,
                                    const std::function<bool(std::uint32_t size)>& record)
{
    if (!IsLoaded())
        return 1;
    if (m_documentLoaded)
        FreeBuffers();
    struct Sink {
        const std::function<bool(std::uint32_t)>& record;
        static std::int32_t Take(void* context, const void*, std::uint32_t size)
        {
            const Sink& sink = *static_cast<const Sink*>(context);
            return !sink.record || sink.record(size) ? 0 : 1;
        }
    } sink{record};
    std::int32_t result = 1;
    try {
        const std::u16string wide = WidePath(path);
        std::uint64_t contentSize = 0;
        result = m_streamContent(m_owner, LibraryText(wide), &keyBuffer, &Sink::Take, &sink, -1, &contentSize);
    } catch (...) {
        ShowError(ExceptionText(std::current_exception()), "Error processing KVQ file.");
        return 1;
    }
    // A document that opened is the library's current one until freed.
    if (result == 0)
        m_freeBuffer();
    return result;
}

std::int32_t ReaderLibrary::CheckKey(const std::string& path, core::KeyBuffer& keyBuffer)
{
    if (!IsLoaded() || !m_checkKey)
        return kCannotTell;
    try {
        const std::u16string wide = WidePath(path);
        return m_checkKey(m_owner, LibraryText(wide), &keyBuffer);
    } catch (...) {
        return kCannotTell;
    }
}

bool ReaderLibrary::ExtractImages(const std::string& folder, ExtractedImages& images)
{
    std::string* paths[3] = {&images.viewImage, &images.printImage, &images.splashImage};
    for (int i = 0; i < 3; ++i) {
        paths[i]->clear();
        images.files[i].Discard();
    }
    if (!m_documentLoaded) {
        errno = EINVAL;
        return false;
    }
    for (int i = 0; i < 3; ++i) {
        if (m_images[i] == nullptr || m_imageSizes[i] == 0)
            continue;
        if (!WriteUnnamedFile(folder, m_images[i], m_imageSizes[i], images.files[i])) {
            const int error = errno;
            for (int k = 0; k < 3; ++k) {
                paths[k]->clear();
                images.files[k].Discard();
            }
            errno = error;
            return false;
        }
        *paths[i] = images.files[i].ProcPath();
    }
    return true;
}

void ReaderLibrary::FreeBuffers()
{
    if (!IsLoaded())
        return;
    try {
        m_freeBuffer();
    } catch (...) {
        ShowError(std::string(ExceptionText(std::current_exception())) + ". Error:" + std::to_string(errno), "Error");
    }
    ForgetBuffers();
}

void ReaderLibrary::ForgetBuffers()
{
    m_documentLoaded = false;
    m_contentSize = 0;
    for (int i = 0; i < 3; ++i) {
        m_images[i] = nullptr;
        m_imageSizes[i] = 0;
    }
}

std::string ReaderLibrary::DocumentHash() const
{
    return common::FromArray(reinterpret_cast<const char*>(m_info) + KVQ_INFO_HASH_OFFSET, 256);
}

std::uint64_t ReaderLibrary::InfoContentSize() const
{
    std::uint64_t size = 0;
    for (int i = 7; i >= 0; --i)
        size = (size << 8) | m_info[8 + i];
    return size;
}

}  // namespace upgrade
