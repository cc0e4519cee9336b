#pragma once
// The protected-document format shared by the builder and the reader library
// (docs/document-format.md describes it byte by byte):
//
//   plain header      u32 L=3, "KVQ", marker, i32 format version, u32 H, H bytes
//                     of rights summary (not authenticated: the writer fills
//                     the document id in place later)
//   information       kInfoRecordSize bytes in the clear: layout, chunk size,
//                     content size, key-derivation salt, nonce prefix, hash text
//   sealed records    settings, view image, [print image,] splash image,
//                     content, final; each record is AES-128-GCM sealed under
//                     a per-document subkey
//
// This header holds the constants, the limits and the encoding of every part
// that is not cryptography (see Crypto.h for that).

#include "KVQwBlocks.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kvq {

// Plain header.
inline constexpr char kFormatName[] = "KVQ";
inline constexpr std::size_t kFormatNameLength = 3;
inline constexpr std::uint8_t kMarker[5] = {0x34, 0x68, 0x09, 0x28, 0x12};
inline constexpr std::size_t kPlainHeaderFixedSize = 4 + kFormatNameLength + 5 + 4 + 4;
inline constexpr std::int32_t kCurrentVersion = 14;
inline constexpr std::int32_t kOldestReadableVersion = 4;
// From this version on a document carries a print watermark (block and image)
// of its own; older ones have one watermark for viewing and printing.
inline constexpr std::int32_t kFirstVersionWithPrintWatermark = 12;
inline constexpr std::uint32_t kMaxRightsSummary = 64 * 1024;

// Cryptographic sizes.
inline constexpr std::size_t kKeySize = 16;
inline constexpr std::size_t kSaltSize = 32;
inline constexpr std::size_t kNoncePrefixSize = 8;
inline constexpr std::size_t kNonceSize = 12;
inline constexpr std::size_t kTagSize = 16;

// Records.
inline constexpr std::uint32_t kDefaultChunkSize = 1u << 20;
inline constexpr std::uint32_t kMinChunkSize = 256;
inline constexpr std::uint32_t kMaxChunkSize = 16u << 20;
inline constexpr std::size_t kRecordHeaderSize = 8;
inline constexpr std::size_t kRecordOverhead = kRecordHeaderSize + kTagSize;
inline constexpr std::uint64_t kMaxImageSize = 64u << 20;
// The reader hands the content out with a 32-bit size.
inline constexpr std::uint64_t kMaxReadableContent = 0xFFFFFFFFu;

// The clear information record.
inline constexpr char kInfoMagic[4] = {'K', 'V', 'Q', 'C'};
inline constexpr std::uint16_t kContainerLayout = 1;
inline constexpr std::uint16_t kCipherSuite = 1;  // HKDF-SHA256 subkey, AES-128-GCM records
inline constexpr std::size_t kHashTextCapacity = 256;  // at most 255 characters and a NUL
inline constexpr std::size_t kInfoRecordSize = 64 + kHashTextCapacity;

using DocumentKey = std::array<std::uint8_t, kKeySize>;

bool HasPrintWatermark(std::int32_t version);
// True for the versions the reader opens: kOldestReadableVersion to kCurrentVersion.
bool IsReadableVersion(std::int32_t version);

// --- plain header -----------------------------------------------------------

struct PlainHeader {
    std::int32_t version = 0;
    std::uint32_t summaryLength = 0;  // H
};

std::string EncodePlainHeader(std::int32_t version, std::string_view rightsSummary);
// Decodes the fixed part (kPlainHeaderFixedSize bytes): false unless it starts
// with L = 3, "KVQ" and the marker.
bool DecodePlainHeader(const std::uint8_t* bytes, PlainHeader& header);

// --- clear information record ---------------------------------------------

struct InfoRecord {
    std::uint32_t chunkSize = kDefaultChunkSize;
    std::uint64_t contentSize = 0;
    std::array<std::uint8_t, kSaltSize> salt{};
    std::array<std::uint8_t, kNoncePrefixSize> noncePrefix{};
    std::string hashText;  // at most kHashTextCapacity - 1 bytes, no NUL
};

using InfoBytes = std::array<std::uint8_t, kInfoRecordSize>;
InfoBytes EncodeInfoRecord(const InfoRecord& info);
// False for a record this layout does not describe or whose values break the
// limits (chunk size, unterminated hash text, non-zero reserved bytes).
bool DecodeInfoRecord(const std::uint8_t* bytes, InfoRecord& info);
// True when a hash text fits the information record.
bool IsStorableHash(std::string_view hashText);

// --- sealed records ---------------------------------------------------------

enum class RecordKind : std::uint8_t {
    Settings = 1,
    ViewImage = 2,
    PrintImage = 3,
    SplashImage = 4,
    Content = 5,
    Final = 6,
};

struct RecordHeader {
    RecordKind kind = RecordKind::Settings;
    bool last = false;
    std::uint32_t length = 0;  // plain text bytes (the ciphertext is as long)
};

void EncodeRecordHeader(const RecordHeader& header, std::uint8_t* bytes);
// False for an unknown kind, unknown flag bits or non-zero reserved bytes.
bool DecodeRecordHeader(const std::uint8_t* bytes, RecordHeader& header);

// The streams of a document of `version`, in file order: every stream is one
// or more records of its kind, the last one flagged; Settings and Final are
// one record each.
std::vector<RecordKind> StreamOrder(std::int32_t version);

// The images a document holds, in the order of the reader library's indices.
enum ImageIndex { kViewImage = 0, kPrintImage = 1, kSplashImage = 2, kImageCount = 3 };
bool IsImageKind(RecordKind kind);
// The image a stream of ViewImage, PrintImage or SplashImage records holds.
ImageIndex ImageIndexOf(RecordKind kind);

// Bytes a stream of `size` plain bytes takes in the file (at least one record).
std::uint64_t StreamFileSize(std::uint64_t size, std::uint32_t chunkSize);

// --- settings record --------------------------------------------------------

// The settings blocks as stored: BuildParams (offset 1436 cleared) and, from
// version 12 on, the print block when there was one.
std::string EncodeSettings(std::int32_t version, const core::BuildParams& params,
                           const core::PrintWatermarkParams* print);
bool DecodeSettings(std::int32_t version, const std::uint8_t* bytes, std::size_t size, core::BuildParams& params,
                    std::optional<core::PrintWatermarkParams>& print);

// --- final record -----------------------------------------------------------

// What the builder was told about the document besides the blocks; sealed in
// the final record. Hash text and content size repeat the clear information
// record and must agree with it.
struct DocumentDetails {
    std::string hashText;
    std::uint64_t contentSize = 0;
    std::int32_t publisherNumber = 0;
    std::string publisherName;
    std::string buildFlags;
    std::uint8_t printNotWindowsOnly = 1;
    std::string unauthorisedMessage;
};

std::string EncodeDetails(const DocumentDetails& details);
bool DecodeDetails(const std::uint8_t* bytes, std::size_t size, DocumentDetails& details);

}  // namespace kvq
