/*
 * Turns each non-cryptographic part of a protected document into bytes and back: the plain header,
 * the clear information record, record headers, the settings record and the final record's
 * details. Encoders build strings through ByteWriter or fill fixed arrays. Decoders read
 * caller-supplied bytes and return false on anything the layout forbids, possibly leaving the
 * output partly filled. StreamOrder and HasPrintWatermark decide from the version alone which
 * streams and which print block a document holds.
 */
#include "KvqFormat.h"

#include "Bytes.h"

#include <algorithm>
#include <cstring>

namespace kvq {

bool HasPrintWatermark(std::int32_t version)
{
    return version >= kFirstVersionWithPrintWatermark;
}

bool IsReadableVersion(std::int32_t version)
{
    return version >= kOldestReadableVersion && version <= kCurrentVersion;
}

// --- plain header -----------------------------------------------------------

std::string EncodePlainHeader(std::int32_t version, std::string_view rightsSummary)
{
    ByteWriter out;
    out.U32(kFormatNameLength);
    out.Raw(kFormatName, kFormatNameLength);
    out.Raw(kMarker, sizeof kMarker);
    out.U32(static_cast<std::uint32_t>(version));
    out.Sized(rightsSummary);
    return out.Bytes();
}

// Needs kPlainHeaderFixedSize (20) readable bytes: 4 for L, 3 for the name and 5 for the marker
// put the version at 12 and the summary length at 16, hence 9 and 13 past the name.
bool DecodePlainHeader(const std::uint8_t* bytes, PlainHeader& header)
{
    if (GetU32(bytes) != kFormatNameLength || std::memcmp(bytes + 4, kFormatName, kFormatNameLength) != 0 ||
        std::memcmp(bytes + 4 + kFormatNameLength, kMarker, sizeof kMarker) != 0)
        return false;
    header.version = static_cast<std::int32_t>(GetU32(bytes + 9 + kFormatNameLength));
    header.summaryLength = GetU32(bytes + 13 + kFormatNameLength);
    return true;
}

// --- clear information record ---------------------------------------------
//
//   0   4  "KVQC"
//   4   2  container layout (1)
//   6   2  cipher suite (1)
//   8   4  chunk size
//  12   4  reserved, 0
//  16   8  content size
//  24  32  salt
//  56   8  nonce prefix
//  64 256  hash text, NUL-padded

bool IsStorableHash(std::string_view hashText)
{
    // Under 256 bytes so a terminating NUL still fits. No embedded NUL, because strnlen in
    // DecodeInfoRecord would stop there and cut the text short.
    return hashText.size() < kHashTextCapacity && hashText.find('\0') == std::string_view::npos;
}

InfoBytes EncodeInfoRecord(const InfoRecord& info)
{
    // Value-initialised so the reserved bytes 12-15 and the hash padding are zero, as
    // DecodeInfoRecord demands.
    InfoBytes b{};
    std::memcpy(b.data(), kInfoMagic, 4);
    PutU16(b.data() + 4, kContainerLayout);
    PutU16(b.data() + 6, kCipherSuite);
    PutU32(b.data() + 8, info.chunkSize);
    PutU64(b.data() + 16, info.contentSize);
    std::memcpy(b.data() + 24, info.salt.data(), kSaltSize);
    std::memcpy(b.data() + 56, info.noncePrefix.data(), kNoncePrefixSize);
    // At most 255 bytes are copied, so byte 319 stays NUL; a longer text is cut silently unless
    // IsStorableHash rejected it first.
    std::memcpy(b.data() + 64, info.hashText.data(), std::min(info.hashText.size(), kHashTextCapacity - 1));
    return b;
}

bool DecodeInfoRecord(const std::uint8_t* bytes, InfoRecord& info)
{
    if (std::memcmp(bytes, kInfoMagic, 4) != 0 || GetU16(bytes + 4) != kContainerLayout ||
        GetU16(bytes + 6) != kCipherSuite || GetU32(bytes + 12) != 0)
        return false;
    info.chunkSize = GetU32(bytes + 8);
    if (info.chunkSize < kMinChunkSize || info.chunkSize > kMaxChunkSize)
        return false;
    info.contentSize = GetU64(bytes + 16);
    std::memcpy(info.salt.data(), bytes + 24, kSaltSize);
    std::memcpy(info.noncePrefix.data(), bytes + 56, kNoncePrefixSize);
    const char* hash = reinterpret_cast<const char*>(bytes + 64);
    // With no NUL in all 256 bytes the text is unterminated and refused; otherwise every byte
    // after it must be zero, e.g. "abc" leaves bytes 67 to 319 all 0.
    const std::size_t length = ::strnlen(hash, kHashTextCapacity);
    if (length == kHashTextCapacity)
        return false;
    for (std::size_t i = length; i < kHashTextCapacity; ++i) {
        if (hash[i] != 0)
            return false;
    }
    info.hashText.assign(hash, length);
    return true;
}

// --- sealed records ---------------------------------------------------------
//
//   0  1  kind
//   1  1  flags: bit 0 = last record of its stream
//   2  2  reserved, 0
//   4  4  length of the plain text (and of the ciphertext)

void EncodeRecordHeader(const RecordHeader& header, std::uint8_t* bytes)
{
    bytes[0] = static_cast<std::uint8_t>(header.kind);
    bytes[1] = header.last ? 1 : 0;
    PutU16(bytes + 2, 0);
    PutU32(bytes + 4, header.length);
}

bool DecodeRecordHeader(const std::uint8_t* bytes, RecordHeader& header)
{
    // Accepts kinds 1 (Settings) to 6 (Final) and flag bit 0 only; the length is not checked
    // against the chunk size here.
    if (bytes[0] < static_cast<std::uint8_t>(RecordKind::Settings) ||
        bytes[0] > static_cast<std::uint8_t>(RecordKind::Final) || (bytes[1] & ~1u) != 0 || GetU16(bytes + 2) != 0)
        return false;
    header.kind = static_cast<RecordKind>(bytes[0]);
    header.last = bytes[1] != 0;
    header.length = GetU32(bytes + 4);
    return true;
}

std::vector<RecordKind> StreamOrder(std::int32_t version)
{
    // From version 12 a PrintImage stream sits between the view and splash images, giving six
    // streams instead of five.
    if (HasPrintWatermark(version))
        return {RecordKind::Settings,    RecordKind::ViewImage, RecordKind::PrintImage,
                RecordKind::SplashImage, RecordKind::Content,   RecordKind::Final};
    return {RecordKind::Settings, RecordKind::ViewImage, RecordKind::SplashImage, RecordKind::Content,
            RecordKind::Final};
}

bool IsImageKind(RecordKind kind)
{
    return kind == RecordKind::ViewImage || kind == RecordKind::PrintImage || kind == RecordKind::SplashImage;
}

ImageIndex ImageIndexOf(RecordKind kind)
{
    // Every kind other than ViewImage and PrintImage gives kSplashImage, so the result means
    // something only when IsImageKind holds.
    return kind == RecordKind::ViewImage ? kViewImage : kind == RecordKind::PrintImage ? kPrintImage : kSplashImage;
}

std::uint64_t StreamFileSize(std::uint64_t size, std::uint32_t chunkSize)
{
    // An empty stream still takes one last-flagged record. Example: 2,500,000 bytes in 1 MiB
    // chunks is 3 records, 2,500,000 + 3 × 24 = 2,500,072 bytes.
    const std::uint64_t records = size == 0 ? 1 : (size + chunkSize - 1) / chunkSize;
    return size + records * kRecordOverhead;
}

// --- settings record --------------------------------------------------------
//
//   u32 1464, BuildParams; u32 808 or 0, print block (0 always below version 12)

std::string EncodeSettings(std::int32_t version, const core::BuildParams& params,
                           const core::PrintWatermarkParams* print)
{
    core::BuildParams stored = params;
    // Offset 1436 holds a memory address, meaningless in a file, so it is stored as 0.
    stored.printBlockAddress = 0;
    ByteWriter out;
    out.U32(sizeof stored);
    out.Raw(&stored, sizeof stored);
    // With no print block, or below version 12, a zero length is written instead.
    if (print && HasPrintWatermark(version)) {
        out.U32(sizeof *print);
        out.Raw(print, sizeof *print);
    } else {
        out.U32(0);
    }
    return out.Bytes();
}

bool DecodeSettings(std::int32_t version, const std::uint8_t* bytes, std::size_t size, core::BuildParams& params,
                    std::optional<core::PrintWatermarkParams>& print)
{
    ByteReader in(bytes, size);
    std::uint32_t paramsSize = 0, printSize = 0;
    // Sizes must match exactly: 1464 for BuildParams, then 808 or 0 for the print block.
    if (!in.U32(paramsSize) || paramsSize != sizeof params || !in.Raw(&params, sizeof params) || !in.U32(printSize))
        return false;
    print.reset();
    // An 808-byte block below version 12 falls to the next branch and fails, as does any other
    // non-zero size.
    if (printSize == sizeof(core::PrintWatermarkParams) && HasPrintWatermark(version)) {
        print.emplace();
        if (!in.Raw(&*print, sizeof *print))
            return false;
    } else if (printSize != 0) {
        return false;
    }
    // Cleared so PrintBlockOf on the decoded block yields null instead of a stored address.
    params.printBlockAddress = 0;
    return in.AtEnd();
}

// --- final record -----------------------------------------------------------
//
//   u64 content size; sized hash text; u32 publisher number; u8 flag (argument
//   11); sized publisher name; sized build flags; sized unauthorised message.
//   "sized" = u32 length and the bytes.

std::string EncodeDetails(const DocumentDetails& details)
{
    ByteWriter out;
    // Field order must mirror DecodeDetails exactly; nothing in the bytes tells fields apart.
    out.U64(details.contentSize);
    out.Sized(details.hashText);
    out.U32(static_cast<std::uint32_t>(details.publisherNumber));
    out.U8(details.printNotWindowsOnly);
    out.Sized(details.publisherName);
    out.Sized(details.buildFlags);
    out.Sized(details.unauthorisedMessage);
    return out.Bytes();
}

bool DecodeDetails(const std::uint8_t* bytes, std::size_t size, DocumentDetails& details)
{
    ByteReader in(bytes, size);
    std::uint32_t publisher = 0;
    const bool ok = in.U64(details.contentSize) && in.Sized(details.hashText) && in.U32(publisher) &&
                    in.U8(details.printNotWindowsOnly) && in.Sized(details.publisherName) &&
                    in.Sized(details.buildFlags) && in.Sized(details.unauthorisedMessage) && in.AtEnd();
    // Assigned even on failure; the u32 round trip keeps negative numbers, e.g. -1 is stored as
    // 0xFFFFFFFF.
    details.publisherNumber = static_cast<std::int32_t>(publisher);
    return ok;
}

}  // namespace kvq
