/*
 * Writes a TestDocument to disk through DocumentWriter in the call order the builder uses.
 * WriteTestDocument first rejects inputs the writer cannot store, then opens the file and turns
 * any failure into a reason text. WriteAll walks StreamOrder for the document's version, so
 * streams that version lacks, such as PrintImage below 12, are never written.
 */
#include "TestDocumentWriter.h"

#include "DocumentWriter.h"
#include "common/Base64.h"
#include "common/Text.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace kvqtest {
namespace {

const std::string& StreamBytes(const TestDocument& document, kvq::RecordKind kind)
{
    // Only Content reaches the default branch: WriteAll handles Settings and Final itself.
    switch (kind) {
    case kvq::RecordKind::ViewImage:
        return document.viewImage;
    case kvq::RecordKind::PrintImage:
        return document.printImage;
    case kvq::RecordKind::SplashImage:
        return document.splashImage;
    default:
        return document.content;
    }
}

bool WriteAll(kvq::DocumentWriter& writer, const TestDocument& document)
{
    if (!writer.IsReady() || !writer.Begin(document.rightsSummary))
        return false;
    for (const kvq::RecordKind kind : kvq::StreamOrder(document.formatVersion)) {
        bool ok = true;
        if (kind == kvq::RecordKind::Settings) {
            ok = writer.WriteSettings(document.buildParams, document.printParams ? &*document.printParams : nullptr);
        } else if (kind == kvq::RecordKind::Final) {
            // Hash and content size go to Finish, which takes them for both the information record
            // and the final record, so the two agree.
            kvq::DocumentDetails details;
            details.hashText = document.hashText;
            details.contentSize = document.content.size();
            details.publisherNumber = document.publisherNumber;
            details.publisherName = document.publisherName;
            details.buildFlags = "00000000";
            details.unauthorisedMessage = common::FromArray(document.buildParams.unauthorisedMessage,
                                                            sizeof document.buildParams.unauthorisedMessage);
            ok = writer.Finish(details);
        } else {
            ok = writer.WriteStream(kind, StreamBytes(document, kind));
        }
        if (!ok)
            return false;
    }
    return true;
}

}  // namespace

bool WriteTestDocument(const std::string& path, const TestDocument& document, std::string* error)
{
    std::string reason;
    // Checked before open, so bad input leaves any existing file untouched.
    if (!kvq::IsStorableHash(document.hashText)) {
        reason = "the hash text is longer than 255 characters";
    } else if (document.rightsSummary.size() > kvq::kMaxRightsSummary) {
        reason = "the rights summary is too long";
    } else {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) {
            reason = "cannot create " + path + ": " + std::strerror(errno);
        } else {
            kvq::DocumentWriter writer(fd, document.formatVersion, document.key, document.chunkSize);
            const bool written = WriteAll(writer, document);
            // Closed even when writing failed, so the descriptor is not leaked.
            const bool closed = ::close(fd) == 0;
            if (!written || !closed)
                reason = "cannot write " + path + ": " + std::strerror(writer.WriteError() ? writer.WriteError() : EIO);
        }
    }
    if (error)
        *error = reason;
    // An empty reason means success; on success `error` is set to empty too.
    return reason.empty();
}

std::string KeyText(const kvq::DocumentKey& key)
{
    // The 16 key bytes give 24 Base64 characters.
    return common::Base64Encode(std::string_view(reinterpret_cast<const char*>(key.data()), key.size()));
}

}  // namespace kvqtest
