/*
 * Wraps the reader shared library found in the program folder. LoadReaderLibrary must come first:
 * it resolves the entry points and allocates the print settings block. On a document,
 * LoadDocumentInfo reads the version and info block. LoadDocument then opens the document with a
 * key buffer and takes the settings, the content buffer and three images. WriteContent and
 * ExtractImages copy those into new files that only the owner can read. FreeBuffers hands the
 * buffers back to the library. Exceptions thrown by library calls are caught and shown as error
 * boxes instead of being passed on.
 */
#include "upgrade/KvqLibrary.h"

#include "common/Text.h"
#include "core/BuildParams.h"
#include "platform/FileDescriptor.h"
#include "platform/FileSystem.h"
#include "platform/MessageBox.h"
#include "platform/Paths.h"
#include "platform/Utf.h"
#include "settings/TntLanguage.h"
#include "upgrade/FreeName.h"

#include <cerrno>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <unistd.h>

namespace upgrade {
namespace {

// Order is view, print, splash, matching the m_images slots and the paths array in ExtractImages.
constexpr const char* kImageNames[3] = {"temp_w1", "temp_w2", "temp_spl"};
constexpr std::uint8_t kPngSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};

// The library takes UTF-16 paths as uint16 pointers. Callers keep the wide string in a local so
// the pointer stays valid during the call.
std::u16string WidePath(const std::string& path)
{
    return platform::Utf8ToUtf16(path);
}

const std::uint16_t* LibraryText(const std::u16string& text)
{
    return reinterpret_cast<const std::uint16_t*>(text.c_str());
}

// Rethrows the stored exception only to read its message. Anything that is not a std::exception
// gets a fixed text.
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

// Creates a new file at `wanted`, or at a free numbered name beside it (see
// ClaimFreeName); never opens an existing file. The file is readable by its
// owner only: it holds deciphered content.
int CreateNewFile(const std::string& wanted, std::string& created)
{
    // fd stays -1 when ClaimFreeName finds no free name. O_EXCL makes an existing file count as
    // taken rather than be opened.
    int fd = -1;
    ClaimFreeName(
        wanted,
        [&fd](const std::string& candidate) {
            fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            return fd >= 0;
        },
        created);
    return fd;
}

// Writes `size` bytes into a new file (see CreateNewFile); on failure nothing
// is left behind. Not flushed to disk: these are scratch files for the
// builder, removed once it has read them.
bool WriteNewFile(const std::string& wanted, const std::uint8_t* data, std::size_t size, std::string& written)
{
    // Cleared first so that a failure always leaves written empty.
    written.clear();
    std::string created;
    platform::FileDescriptor file(CreateNewFile(wanted, created));
    if (!file.IsOpen())
        return false;
    const bool ok = platform::WriteAll(file.get(), data, size);
    // A failed close also counts as a failure, because buffered data may not have reached the
    // file.
    if (!file.Close() || !ok) {
        platform::RemoveFile(created);
        return false;
    }
    written = created;
    return true;
}

}  // namespace

KVQ_LIB::KVQ_LIB() : m_libraryPath(platform::ProgramFolder() + "libKvqLib.so") {}

KVQ_LIB::~KVQ_LIB()
{
    if (m_documentLoaded)
        FreeBuffers();
}

void KVQ_LIB::ShowError(const std::string& text, const std::string& caption, bool foreground) const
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

// Symbol only checks that an entry exists and Resolve also keeps it. If any entry or the print
// block is missing, the library is unloaded and a foreground error box names the reason.
bool KVQ_LIB::LoadReaderLibrary(void* ownerWindow)
{
    m_owner = ownerWindow;
    std::string reason;
    if (!m_library.Load(m_libraryPath)) {
        reason = m_library.ErrorText();
    } else if (!m_library.Resolve("KVQView_Load", m_load) || !m_library.Resolve("KVQView_FreeBuffer", m_freeBuffer) ||
               !m_library.Symbol("KVQView_CheckForUpdate") || !m_library.Resolve("KVQView_GetBuffer", m_getBuffer) ||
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
    if (!reason.empty()) {
        m_load = nullptr;
        m_library.Unload();
        ShowError(settings::MessageText("APP_KVQLOAD_ERR") + " " + reason, "Error loading KVQ Library", true);
        return false;
    }
    // No document is loaded yet after a fresh library load.
    m_contentSize = 0;
    return true;
}

bool KVQ_LIB::LoadDocumentInfo(const std::string& path)
{
    if (!IsLoaded())
        return false;
    try {
        // The info block is zeroed before each call, so nothing from an earlier document remains
        // in it.
        std::memset(m_info, 0, sizeof m_info);
        const std::u16string wide = WidePath(path);
        m_documentVersion = m_loadInfo(m_owner, LibraryText(wide), m_info);
        // The library returns the version, and anything below 1 means the info could not be read.
        return m_documentVersion >= 1;
    } catch (...) {
        ShowError(ExceptionText(std::current_exception()), "Error processing KVQ file 153");
        return false;
    }
}

bool KVQ_LIB::LoadDocument(const std::string& path, core::KeyBuffer& keyBuffer)
{
    if (!IsLoaded())
        return false;
    try {
        const std::u16string wide = WidePath(path);
        // A nonzero return from the load entry is a failure, and nothing else is fetched.
        if (m_load(m_owner, LibraryText(wide), &m_contentSize, &keyBuffer) != 0)
            return false;
        std::uint8_t scratch[KVQ_INFO_BLOCK_SIZE] = {};
        // Both settings blocks are zeroed before the library fills them, so fields it does not
        // write read as zero.
        std::memset(&m_params, 0, sizeof m_params);
        std::memset(m_print->get(), 0, sizeof(core::PrintWatermarkParams));
        m_getInfo(scratch, &m_params, m_print->get());
        m_content = static_cast<const std::uint8_t*>(m_getBuffer(0));
        for (int i = 0; i < 3; ++i)
            m_images[i] = static_cast<const std::uint8_t*>(m_getWatermark(i, &m_imageSizes[i]));
        // Older documents have no print watermark of their own. The print image slot reuses the
        // view image, the print block gets the view settings, and the view placement flags are
        // then read back from that print block.
        if (m_documentVersion < kFirstVersionWithPrintWatermark) {
            m_images[1] = m_images[0];
            m_imageSizes[1] = m_imageSizes[0];
            core::PrintWatermarkParams& print = **m_print;
            core::CopyViewWatermarkToPrint(m_params, print);
            m_params.viewImageBehind = print.printImageBehind;
            m_params.noViewImageOnFirstPage = print.noPrintImageOnFirstPage;
        }
        // A null content pointer is accepted only when the content size is zero.
        m_documentLoaded = m_content != nullptr || m_contentSize == 0;
        return m_documentLoaded;
    } catch (...) {
        ShowError(ExceptionText(std::current_exception()), "Error processing KVQ file.");
        return false;
    }
}

bool KVQ_LIB::WriteContent(const std::string& path, std::string& writtenPath)
{
    writtenPath.clear();
    return m_documentLoaded && WriteNewFile(path, m_content, m_contentSize, writtenPath);
}

bool KVQ_LIB::ExtractImages(const std::string& folder, ExtractedImages& images)
{
    images = {};
    if (!m_documentLoaded)
        return false;
    std::string* paths[3] = {&images.viewImage, &images.printImage, &images.splashImage};
    // A folder without a trailing "/" gets one. An empty folder stays empty, so the files go into
    // the working directory.
    const std::string base = folder.empty() || folder.back() == '/' ? folder : folder + "/";
    for (int i = 0; i < 3; ++i) {
        // Images the document lacks are skipped, and their paths stay empty.
        if (m_images[i] == nullptr || m_imageSizes[i] == 0)
            continue;
        const bool png = m_imageSizes[i] >= sizeof kPngSignature &&
                         std::memcmp(m_images[i], kPngSignature, sizeof kPngSignature) == 0;
        const std::string wanted = base + kImageNames[i] + (png ? ".png" : ".jpg");
        // If any image fails, every image already written is removed and all paths are cleared, so
        // the caller gets either all the images or none.
        if (!WriteNewFile(wanted, m_images[i], m_imageSizes[i], *paths[i])) {
            for (std::string* written : paths)
                if (!written->empty())
                    platform::RemoveFile(*written);
            images = {};
            return false;
        }
    }
    return true;
}

void KVQ_LIB::FreeBuffers()
{
    if (!IsLoaded())
        return;
    try {
        m_freeBuffer();
    } catch (...) {
        ShowError(std::string(ExceptionText(std::current_exception())) + ". Error:" + std::to_string(errno), "Error");
    }
    // The pointers are dropped even when the free call threw, so they are not used again.
    ForgetBuffers();
}

void KVQ_LIB::ForgetBuffers()
{
    m_documentLoaded = false;
    m_content = nullptr;
    m_contentSize = 0;
    for (int i = 0; i < 3; ++i) {
        m_images[i] = nullptr;
        m_imageSizes[i] = 0;
    }
}

std::string KVQ_LIB::DocumentHash() const
{
    // Reads the hash from a fixed offset in the info block filled by LoadDocumentInfo.
    return common::FromArray(reinterpret_cast<const char*>(m_info) + KVQ_INFO_HASH_OFFSET, 256);
}

}  // namespace upgrade
