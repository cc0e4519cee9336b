/* The reader library (libKvqLib.so): opens existing protected documents and
 * gives back their content, their settings blocks and their embedded images.
 * Loaded at run time by the writer's batch upgrade.
 *
 * Paths are wide text: UTF-16, NUL-terminated. The library holds one current
 * document; everything it hands out stays valid until KVQView_FreeBuffer. */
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

/* Present for the viewer's sake; they do nothing useful and return 0. */
int32_t KVQView_CheckForUpdate(void);
int32_t KVQView_PrintReq(void);

typedef int32_t (*KVQView_LoadKVQInfo_t)(void *, const uint16_t *, void *);
typedef int32_t (*KVQView_Load_t)(void *, const uint16_t *, uint32_t *, void *);
typedef void (*KVQView_GetKVQInfo_t)(void *, void *, void *);
typedef const void *(*KVQView_GetBuffer_t)(int32_t);
typedef const void *(*KVQView_GetWatermark_t)(int32_t, uint32_t *);
typedef void (*KVQView_FreeBuffer_t)(void);
typedef int32_t (*KVQView_CheckForUpdate_t)(void);
typedef int32_t (*KVQView_PrintReq_t)(void);

#ifdef __cplusplus
}
#endif

#endif
