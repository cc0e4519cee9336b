/* The reader library (libKvqLib.so): opens existing protected documents and
 * gives back their content, their settings blocks and their embedded images.
 * Loaded at run time by the writer's batch upgrade.
 *
 * Paths are wide text: UTF-16, NUL-terminated; a byte of a file name that is
 * not UTF-8 travels as the lone surrogate U+DC80..U+DCFF (0x80..0xFF). The
 * library holds one current document; everything it hands out stays valid
 * until KVQView_FreeBuffer. */
#ifndef KVQLIB_H
#define KVQLIB_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KVQ_INFO_BLOCK_SIZE 3264
#define KVQ_INFO_HASH_OFFSET 1924

/* Reads the document information into the 3264-byte block: the format
 * version (int32) at offset 0, the content size (uint64, 0 when unknown) at
 * offset 8 and the document hash as NUL-terminated text at offset 1924; every
 * other byte is 0. Needs no key. Returns the format version (1 or more); -1
 * when the file cannot be opened; 0 when it is no protected document, or one
 * of a version this library opens (4 to 14) whose hash cannot be read. */
int32_t KVQView_LoadKVQInfo(void *owner, const uint16_t *path, void *info);

/* Opens and deciphers the document with the key in `keyBuffer` (a KeyBuffer:
 * bytes 0-15 the document key) and checks all of it. Returns 0 on success and
 * stores the content size in `contentSize`; on failure: 1 the file cannot be
 * read, 2 no protected document, 3 a format version other than 4 to 14,
 * 4 truncated or damaged, 5 wrong key or changed contents, 6 content of 4 GiB
 * or more, 7 out of memory. The whole content is held in memory until
 * KVQView_FreeBuffer or the next KVQView_Load. */
int32_t KVQView_Load(void *owner, const uint16_t *path, uint32_t *contentSize, void *keyBuffer);

/* Fills a BuildParams (1464 bytes) and a PrintWatermarkParams (808 bytes) with
 * the settings the current document was built with; BuildParams offset 1436
 * is left 0. `scratch` is a 3264-byte block the library may use. */
void KVQView_GetKVQInfo(void *scratch, void *buildParams, void *printParams);

/* The deciphered content of the current document. Pass 0. */
const void *KVQView_GetBuffer(int32_t reserved);

/* An embedded image of the current document: 0 view watermark, 1 print
 * watermark, 2 splash. Gives null (size 0) when there is none. */
const void *KVQView_GetWatermark(int32_t index, uint32_t *size);

/* Releases everything handed out for the current document. */
void KVQView_FreeBuffer(void);

/* Receives the content from KVQView_StreamContent: called once per record,
 * in order, with `size` bytes (never 0) that have been authenticated. Return
 * 0 to go on; anything else stops the reading. */
typedef int32_t (*KVQView_ContentSink)(void *context, const void *data, uint32_t size);

/* Opens the document like KVQView_Load (same key buffer, same checks) but
 * does not hold its content: the content is handed out record by record, to
 * `sink` (with `context`) when it is not null, else written to the open file
 * descriptor `fd` (retrying short writes). Memory stays at one record
 * (1 MiB for the writer's documents) whatever the document's size, and the
 * content may be 4 GiB or larger. Each record is authenticated before it is
 * handed out and the first one that fails ends the call; a truncated or
 * changed document shows only at the end, so what was handed out is to be
 * used only when the call returns 0.
 *
 * Returns 0 and stores the content size in `contentSize` (may be null); the
 * settings and images then are those of the current document, as after
 * KVQView_Load (KVQView_GetKVQInfo, KVQView_GetWatermark), and
 * KVQView_GetBuffer gives null. On failure the codes of KVQView_Load (6 does
 * not occur), or 8 when the sink stopped or `fd` could not be written (errno
 * tells why); there is no current document then. */
int32_t KVQView_StreamContent(void *owner, const uint16_t *path, void *keyBuffer, KVQView_ContentSink sink,
                              void *context, int32_t fd, uint64_t *contentSize);

/* Opens only the first sealed record of the document (its settings) with
 * the key in `keyBuffer`. Returns 0 when that record authenticates: the key
 * is the document's, so a later record that fails under it was changed or
 * damaged. Otherwise the codes of KVQView_Load (5: another key, or a changed
 * first record). Holds no document and leaves the current one alone. */
int32_t KVQView_CheckKey(void *owner, const uint16_t *path, void *keyBuffer);

/* Present for the viewer's sake; they do nothing useful and return 0. */
int32_t KVQView_CheckForUpdate(void);
int32_t KVQView_PrintReq(void);

typedef int32_t (*KVQView_LoadKVQInfo_t)(void *, const uint16_t *, void *);
typedef int32_t (*KVQView_Load_t)(void *, const uint16_t *, uint32_t *, void *);
typedef void (*KVQView_GetKVQInfo_t)(void *, void *, void *);
typedef const void *(*KVQView_GetBuffer_t)(int32_t);
typedef const void *(*KVQView_GetWatermark_t)(int32_t, uint32_t *);
typedef void (*KVQView_FreeBuffer_t)(void);
typedef int32_t (*KVQView_StreamContent_t)(void *, const uint16_t *, void *, KVQView_ContentSink, void *, int32_t,
                                           uint64_t *);
typedef int32_t (*KVQView_CheckKey_t)(void *, const uint16_t *, void *);
typedef int32_t (*KVQView_CheckForUpdate_t)(void);
typedef int32_t (*KVQView_PrintReq_t)(void);

#ifdef __cplusplus
}
#endif

#endif
